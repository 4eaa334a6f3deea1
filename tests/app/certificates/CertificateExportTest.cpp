// Reading a certificate's value, the default export name, the wrapped path
// of the export message and the written file.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateExport.h"
#include "ObjectCryptoki.h"
#include "TestSupport.h"

using namespace tolmar::certificates;
using testsupport::Bytes;
using testsupport::ObjectCryptoki;

namespace {

// The value is read in two GetAttributeValue calls, first the length and then the bytes, and the
// output holds exactly the 1500 bytes. An empty value reads as empty, and an unknown handle
// returns CKR_OBJECT_HANDLE_INVALID.
TEST(ReadCertificateValue, ExactlyTheReportedLength) {
  ObjectCryptoki token;
  token.objects = {testsupport::Certificate(5, {1}, "A", "B")};
  token.objects[0].attributes[CKA_VALUE] = Bytes(1500, 0x42);
  Bytes value;
  ASSERT_EQ(ReadCertificateValue(token, 1, 5, value), 0u);
  EXPECT_EQ(value, Bytes(1500, 0x42));
  EXPECT_EQ(token.calls["GetAttributeValue"], 2);

  token.objects[0].attributes[CKA_VALUE].clear();
  EXPECT_EQ(ReadCertificateValue(token, 1, 5, value), 0u);
  EXPECT_TRUE(value.empty());
  EXPECT_EQ(ReadCertificateValue(token, 1, 6, value), CKR_OBJECT_HANDLE_INVALID);
  token.calls.clear();
  // When the second call fails, its code is returned and the output is left empty rather than
  // holding the earlier value.
  token.failAt = {{"GetAttributeValue", {2, CKR_USER_NOT_LOGGED_IN}}};
  token.objects[0].attributes[CKA_VALUE] = {1, 2};
  EXPECT_EQ(ReadCertificateValue(token, 1, 5, value), CKR_USER_NOT_LOGGED_IN);
  EXPECT_TRUE(value.empty());
}

TEST(CleanFileName, NineCharactersBecomeBlanks) {
  EXPECT_EQ(GetCleanFileName("A/B:C", ".cer"), "A B C.cer");
  EXPECT_EQ(GetCleanFileName("\"x/y:z*w\\v<u>t?s|r", "cer"), " x y z w v u t s r.cer");
  EXPECT_EQ(GetCleanFileName("Error", ".cer"), "Error.cer");
}

// A line feed follows the first 70 characters and then every further 69. Exactly 70 characters
// therefore end in a line feed, 70 + 69 + 1 characters make three lines, and short paths stay as
// they are.
TEST(WrappedPath, LineFeedEverySeventyThenSixtyNine) {
  const wxString seventy(70, 'a');
  EXPECT_EQ(WrapPathForDisplay(seventy), seventy + "\n");
  EXPECT_EQ(WrapPathForDisplay(seventy + "b"), seventy + "\nb");
  const wxString path = wxString(70, 'a') + wxString(69, 'b') + "c";
  EXPECT_EQ(WrapPathForDisplay(path), wxString(70, 'a') + "\n" + wxString(69, 'b') + "\nc");
  EXPECT_EQ(WrapPathForDisplay("short"), "short");
}

TEST(WriteCertificateFile, ReplacesWithTheBytesUnderTheUmask) {
  testsupport::TempDir dir;
  const std::string path = dir / "out.cer";
  testsupport::WriteFile(path, "an older and longer content");
  // Umask 022 is set only around the first write and then the old mask is restored, so the new
  // file below must get 0666 less the old mask. Replacing a longer file leaves exactly the three
  // new bytes.
  const mode_t old = umask(022);
  EXPECT_TRUE(WriteCertificateFile(path, {0x30, 0x01, 0x00}));
  umask(old);
  EXPECT_EQ(testsupport::ReadFile(path), std::string("\x30\x01\x00", 3));
  EXPECT_TRUE(WriteCertificateFile(dir / "new.cer", {1}));
  EXPECT_EQ(testsupport::FileMode(dir / "new.cer") & 0777, 0666u & ~old);
  EXPECT_FALSE(WriteCertificateFile(dir.path(), {1}));
  EXPECT_FALSE(WriteCertificateFile(dir / "missing/x.cer", {1}));
}

// WriteCertificateFile run in a child process whose files may not grow
// beyond `limit` bytes (a write past it fails as on a full disk); its
// result and error number.
std::pair<bool, int> WriteWithSizeLimit(const std::string& path, const Bytes& bytes, rlim_t limit) {
  // The child sends back two ints through the pipe: 1 or 0 for the result, and the error number
  // WriteCertificateFile reported.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {false, -1};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with EFBIG instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    setrlimit(RLIMIT_FSIZE, &small);
    int error = -1;
    const int answer[2] = {WriteCertificateFile(path, bytes, &error) ? 1 : 0, error};
    const ssize_t sent = write(pipeFds[1], answer, sizeof answer);
    // _exit keeps the forked copy from running the test framework's exit handlers; status 1 means
    // the answer was not fully sent.
    _exit(sent == sizeof answer ? 0 : 1);
  }
  close(pipeFds[1]);
  int answer[2] = {0, -1};
  // If fork failed, child is -1 and nothing is read, so the result is {false, -1}, as for a short
  // read.
  const ssize_t got = child > 0 ? read(pipeFds[0], answer, sizeof answer) : -1;
  close(pipeFds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (got != sizeof answer) return {false, -1};
  return {answer[0] == 1, answer[1]};
}

// Sorted entry names, so a test can show that no temporary or partial file stays behind.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteCertificateFile, FailedWriteKeepsTheOldFileAndSaysWhy) {
  testsupport::TempDir dir;
  const std::string path = dir / "exported.cer";
  const std::string before = "the certificate exported last time";
  testsupport::WriteFile(path, before);
  const Bytes certificate(4096, 0x5A);
  // A 4096-byte certificate under a 1024-byte file limit must fail with EFBIG and leave the
  // earlier content untouched.
  const auto [written, error] = WriteWithSizeLimit(path, certificate, 1024);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(testsupport::ReadFile(path), before);
  // The partly written file went away.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"exported.cer"});

  // A new file is not left behind empty either.
  const auto [newWritten, newError] = WriteWithSizeLimit(dir / "new.cer", certificate, 1024);
  EXPECT_FALSE(newWritten);
  EXPECT_EQ(newError, EFBIG);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"exported.cer"});

  // Within the limit the same child writes it.
  const auto [small, smallError] = WriteWithSizeLimit(path, Bytes(512, 0x30), 1024);
  EXPECT_TRUE(small);
  EXPECT_EQ(smallError, 0);
  EXPECT_EQ(testsupport::ReadFile(path), std::string(512, '\x30'));
}

// Each place that cannot be written gives its own errno through the out parameter, and none of the
// attempts adds or changes anything in the folder.
TEST(WriteCertificateFile, ErrorNumbersOfThePlacesItCannotWrite) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.path(), EISDIR},
      {dir / "missing/x.cer", ENOENT},
      {dir / "file/x.cer", ENOTDIR},
      {"/dev/null", EINVAL},  // a device is never replaced by a file
  };
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_FALSE(WriteCertificateFile(c.path, {1}, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path << ": " << std::strerror(error);
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(testsupport::ReadFile(dir / "file"), "x");
}

// A replaced file keeps its 0640 mode rather than taking the umask default. Writing through a
// symlink replaces the target's content, while the link itself stays a link and no other entry
// appears.
TEST(WriteCertificateFile, ReplacedFileKeepsItsModeAndLinksStay) {
  testsupport::TempDir dir;
  const std::string path = dir / "kept.cer";
  testsupport::WriteFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_TRUE(WriteCertificateFile(path, {0x30, 0x00}));
  EXPECT_EQ(testsupport::FileMode(path) & 0777, 0640u);
  EXPECT_EQ(testsupport::ReadFile(path), std::string("\x30\x00", 2));
  // Through a link: the file it names is replaced, the link stays a link.
  ASSERT_EQ(symlink("kept.cer", (dir / "link.cer").c_str()), 0);
  EXPECT_TRUE(WriteCertificateFile(dir / "link.cer", {0x30, 0x01, 0x05}));
  struct stat st {};
  ASSERT_EQ(lstat((dir / "link.cer").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::ReadFile(path), std::string("\x30\x01\x05", 3));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"kept.cer", "link.cer"}));
}

}  // namespace
