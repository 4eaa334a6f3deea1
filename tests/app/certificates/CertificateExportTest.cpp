// Reading a certificate's value, the default export name, the wrapped path
// of the export message and the written file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateExport.h"
#include "ObjectCryptoki.h"
#include "TestSupport.h"

using namespace tolmar::certificates;
using testsupport::Bytes;
using testsupport::ObjectCryptoki;

namespace {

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
  const mode_t old = umask(022);
  EXPECT_TRUE(WriteCertificateFile(path, {0x30, 0x01, 0x00}));
  umask(old);
  EXPECT_EQ(testsupport::ReadFile(path), std::string("\x30\x01\x00", 3));
  EXPECT_TRUE(WriteCertificateFile(dir / "new.cer", {1}));
  EXPECT_EQ(testsupport::FileMode(dir / "new.cer") & 0777, 0666u & ~old);
  EXPECT_FALSE(WriteCertificateFile(dir.path(), {1}));
  EXPECT_FALSE(WriteCertificateFile(dir / "missing/x.cer", {1}));
}

}  // namespace
