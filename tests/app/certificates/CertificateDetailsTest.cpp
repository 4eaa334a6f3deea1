/*
 * Checks the certificate viewer: the parsers that turn the openssl program's output lines into
 * shown values, the lookup of one attribute in subject DER through OpenSSL, the extractors on a
 * CertificateFile built from bytes or from a path, and the program runner and search-path lookup.
 * Certificates are built in memory from a CertificateSpec. The path tests point TMPDIR at a folder
 * of the test's own so every working copy can be counted and seen removed, and marker files show
 * that no shell ever interprets a path or argument.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <wx/arrstr.h>

#include "CertificateDetails.h"
#include "CertificateFixture.h"
#include "ExternalProgram.h"
#include "TestSupport.h"

using testsupport::CertificateSpec;
using testsupport::Exists;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;
using tolmar::certview::CertificateFile;

namespace certview = tolmar::certview;

namespace {

// Turns UTF-8 literals into the wxString lines the parsers take.
std::vector<wxString> Lines(std::initializer_list<const char*> lines) {
  std::vector<wxString> out;
  for (const char* line : lines) out.push_back(wxString::FromUTF8(line));
  return out;
}

// Names in a folder except . and ..; a folder that cannot be opened gives an empty list, which the
// cleanup checks read as no working copy.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

std::vector<unsigned char> Der(const CertificateSpec& spec = CertificateSpec()) {
  return testsupport::MakeCertificate(spec);
}

std::string NameDer(const testsupport::NameEntries& entries) {
  CertificateSpec spec;
  spec.subject = entries;
  const std::vector<unsigned char> cert = Der(spec);
  // The subject name's DER sits inside the certificate; let OpenSSL cut it out.
  const unsigned char* in = cert.data();
  // The certificate is parsed back only to reach its subject; i2d_X509_NAME with a null output
  // pointer allocates the buffer, hence OPENSSL_free.
  X509* x = d2i_X509(nullptr, &in, static_cast<long>(cert.size()));
  unsigned char* name = nullptr;
  const int length = i2d_X509_NAME(X509_get_subject_name(x), &name);
  std::string bytes(reinterpret_cast<char*>(name), static_cast<size_t>(length));
  OPENSSL_free(name);
  X509_free(x);
  return bytes;
}

wxString Convert(const std::string& der, int nid) {
  return certview::ConvertDERToString(reinterpret_cast<const unsigned char*>(der.data()),
                                      static_cast<uint32_t>(der.size()), nid);
}

// ---------------------------------------------------------------------------
// Parsing the program's output

TEST(CertificateOutput, PurposesKeepTheYesLinesAfterTheHeading) {
  const auto output = Lines({"Certificate purposes:", "SSL client : Yes", "SSL client CA : No", "SSL server : No",
                             "S/MIME signing : Yes", "S/MIME signing CA : No"});
  // Only lines after the heading that end in ": Yes" are named here, each by its text before " :",
  // joined by "; ".
  EXPECT_EQ(certview::ParsePurposes(output), "SSL client; S/MIME signing");
  EXPECT_EQ(certview::ParsePurposes(Lines({"Certificate purposes:", "SSL client : No", "CRL signing : No"})), "");
  EXPECT_EQ(certview::ParsePurposes(Lines({"Certificate purposes:"})), "");
  EXPECT_EQ(certview::ParsePurposes({}), "");
  // A kept line without " :" is shown whole.
  EXPECT_EQ(certview::ParsePurposes(Lines({"h", "odd line", "Any Purpose : Yes"})), "odd line; Any Purpose");
}

TEST(CertificateOutput, SerialNumberIsGroupedInPairs) {
  EXPECT_EQ(certview::ParseSerialNumber(Lines({"serial=0A1B2C3D"})), "0A:1B:2C:3D");
  EXPECT_EQ(certview::ParseSerialNumber(Lines({"serial=0A1B2C"})), "0A:1B:2C");
  // An odd digit count leaves the last digit as a group of its own; only the first serial= line
  // counts, as the next case shows.
  EXPECT_EQ(certview::ParseSerialNumber(Lines({"serial=ABC"})), "AB:C");
  EXPECT_EQ(certview::ParseSerialNumber(Lines({"noise", "serial=01", "serial=02"})), "01");
  EXPECT_EQ(certview::ParseSerialNumber(Lines({"nothing here"})), "");
}

TEST(CertificateOutput, DatesTakeTheLastMarkedLine) {
  const auto output = Lines({"notBefore=Jan  1 00:00:00 2024 GMT", "notAfter=Feb  2 00:00:00 2025 GMT"});
  EXPECT_EQ(certview::ParseDate(output, "notBefore="), "Jan  1 00:00:00 2024 GMT");
  EXPECT_EQ(certview::ParseDate(output, "notAfter="), "Feb  2 00:00:00 2025 GMT");
  // Of two marked lines the later one wins, unlike the serial.
  EXPECT_EQ(certview::ParseDate(Lines({"notAfter=A", "notAfter=B"}), "notAfter="), "B");
  EXPECT_EQ(certview::ParseDate(Lines({"other"}), "notAfter="), "");
}

TEST(CertificateOutput, FingerprintSplitsTitlesFromValues) {
  wxString titles, values;
  certview::ParseFingerprint(Lines({"SHA1 Fingerprint=AB:CD"}), titles, values);
  EXPECT_EQ(titles, "SHA1 Fingerprint");
  EXPECT_EQ(values, "AB:CD");
  // Lines without "=" are dropped, a value is split only at its first "=", and the outputs of the
  // first call are replaced, not appended to.
  certview::ParseFingerprint(Lines({"SHA1 Fingerprint=AB", "no equals", "MD5 Fingerprint=C=D"}), titles, values);
  EXPECT_EQ(titles, "SHA1 Fingerprint\nMD5 Fingerprint");
  EXPECT_EQ(values, "AB\nC=D");
}

// ---------------------------------------------------------------------------
// Names through the library

TEST(CertificateNames, FirstEntryOfTheAttributeOrNotPartOfTheCertificate) {
  // CN appears twice so that the first entry can be seen to win.
  const std::string name = NameDer({{"CN", "First"}, {"CN", "Second"}, {"O", "Org"}});
  EXPECT_EQ(Convert(name, NID_commonName), "First");
  EXPECT_EQ(Convert(name, NID_organizationName), "Org");
  EXPECT_EQ(Convert(name, NID_organizationalUnitName), "<Not part of the Certificate>");
  // Bytes that are not a whole name, a null pointer with a length, and an empty name all fall back
  // to the same text as an absent attribute.
  EXPECT_EQ(Convert("\x30\x03garbage", NID_commonName), "<Not part of the Certificate>");
  EXPECT_EQ(certview::ConvertDERToString(nullptr, 5, NID_commonName), "<Not part of the Certificate>");
  EXPECT_EQ(Convert(name.substr(0, 0), NID_commonName), "<Not part of the Certificate>");
}

TEST(CertificateNames, TextOutsideAsciiIsKept) {
  const std::string name = NameDer({{"CN", "\xc5\xbd\x61\x62\x61 \xd0\x98\xd0\xb2"}});  // Žaba Ив
  EXPECT_EQ(Convert(name, NID_commonName), wxString::FromUTF8("\xc5\xbd\x61\x62\x61 \xd0\x98\xd0\xb2"));
}

// ---------------------------------------------------------------------------
// Every value of one certificate

class CertificateDetailsTest : public testing::Test {
 protected:
  TempDir m_dir;
  // Working copies go under this test's own folder, so none can hide.
  ScopedEnv m_tmp{"TMPDIR", m_dir / "tmp"};
  // ScopedEnv only names the folder; SetUp creates it owner-only before any working copy is made.
  void SetUp() override { mkdir((m_dir / "tmp").c_str(), 0700); }
};

TEST_F(CertificateDetailsTest, ValuesMatchOpenSsl) {
  CertificateSpec spec;
  spec.issuer = {{"CN", "Example CA"}, {"O", "Example Trust"}};
  spec.extendedKeyUsage = "clientAuth,emailProtection";
  const std::vector<unsigned char> der = Der(spec);
  const CertificateFile file = CertificateFile::FromDer(der);

  // The subject values come from the default CertificateSpec; only the issuer and extended key
  // usage are set here.
  const certview::NameFields subject = certview::ExtractSubject(file);
  EXPECT_EQ(subject.commonName, "Alice Example");
  EXPECT_EQ(subject.organization, "Example Org");
  EXPECT_EQ(subject.organizationUnit, "Signing Unit");
  const certview::NameFields issuer = certview::ExtractIssuer(file);
  EXPECT_EQ(issuer.commonName, "Example CA");
  EXPECT_EQ(issuer.organization, "Example Trust");
  EXPECT_EQ(issuer.organizationUnit, "<Not part of the Certificate>");

  // failed starts true so the check shows the extraction clears it.
  bool failed = true;
  EXPECT_EQ(certview::ExtractSerialNumber(file, failed), "0A:1B:2C:3D");
  EXPECT_FALSE(failed);
  // SerialHex reads the DER itself, so both routes must agree on the same digits.
  EXPECT_EQ(testsupport::SerialHex(der), "0A1B2C3D");
  EXPECT_EQ(certview::ExtractStartDate(file), testsupport::NotBefore(der));
  EXPECT_EQ(certview::ExtractEndDate(file), testsupport::NotAfter(der));
  wxString titles, values;
  certview::ExtractFingerPrint(file, titles, values);
  EXPECT_EQ(titles, "SHA1 Fingerprint");
  EXPECT_EQ(values, testsupport::Sha1Fingerprint(der));

  const wxString purposes = certview::ExtractPurpose(file, failed);
  EXPECT_FALSE(failed);
  // The purposes come back joined by "; ", so each name is trimmed before matching; SSL server is
  // absent because the extended key usage names only client and e-mail use.
  const wxArrayString names = wxSplit(purposes, ';');
  auto has = [&](const char* name) {
    for (const wxString& n : names)
      if (n.Strip(wxString::both) == name) return true;
    return false;
  };
  EXPECT_TRUE(has("SSL client")) << purposes;
  EXPECT_TRUE(has("S/MIME signing")) << purposes;
  EXPECT_FALSE(has("SSL server")) << purposes;

  const wxString details = certview::ExtractFormattedDetails(file);
  EXPECT_TRUE(details.StartsWith("Certificate:\n")) << details;
  EXPECT_TRUE(details.Contains("Alice Example"));
  // The text form carries the serial as (0xa1b2c3d): lower case, without the leading zero.
  EXPECT_TRUE(details.Contains("(0xa1b2c3d)"));
  EXPECT_TRUE(details.EndsWith("\n"));
}

TEST_F(CertificateDetailsTest, FileIsReadOnceAndNoWorkingCopyIsLeft) {
  const std::string path = m_dir / "cert.cer";
  const std::vector<unsigned char> der = Der();
  WriteFile(path, std::string(der.begin(), der.end()));
  {
    // The working copy exists from construction, before any extraction is run.
    const CertificateFile file = CertificateFile::FromPath(path);
    // While it lives the copy is private: one owner-only folder with one
    // owner-only file.
    const std::vector<std::string> folders = Entries(m_dir / "tmp");
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = m_dir / ("tmp/" + folders[0]);
    EXPECT_EQ(testsupport::FileMode(folder), 0700u);
    ASSERT_EQ(Entries(folder).size(), 1u);
    EXPECT_EQ(testsupport::FileMode(folder + "/" + Entries(folder)[0]), 0600u);
    unlink(path.c_str());  // later runs read the copy, not the file
    bool failed = true;
    EXPECT_EQ(certview::ExtractSerialNumber(file, failed), "0A:1B:2C:3D");
    EXPECT_EQ(certview::ExtractSubject(file).commonName, "Alice Example");
  }
  // Once the file is destroyed, neither the copy nor its folder is left.
  EXPECT_TRUE(Entries(m_dir / "tmp").empty());
}

TEST_F(CertificateDetailsTest, PathWithShellCharactersRunsNothingButOpenssl) {
  // The folder name holds quotes, a semicolon, command substitutions, backticks and an ampersand;
  // any shell reading the path would run a touch.
  const std::string folder = m_dir / "a \"b\" 'c'; touch PWNED1; $(touch PWNED2) `touch PWNED3` & d";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/my cert;$(id).cer";
  const std::vector<unsigned char> der = Der();
  WriteFile(path, std::string(der.begin(), der.end()));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // Working in m_dir makes a stray relative touch land where the checks look.
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);

  bool failed = true;
  const CertificateFile file = CertificateFile::FromPath(path);
  EXPECT_EQ(certview::ExtractSerialNumber(file, failed), "0A:1B:2C:3D");
  EXPECT_EQ(certview::ExtractSubject(file).commonName, "Alice Example");
  // The program itself also takes such a path as one argument.
  const tolmar::program::RunResult direct = tolmar::program::Run(
      certview::OpensslProgram(), {"x509", "-inform", "DER", "-in", path, "-serial", "-noout"});
  EXPECT_TRUE(direct.Succeeded());
  // The path reaches openssl as one -in argument, so exactly the serial line comes back.
  EXPECT_EQ(direct.lines, std::vector<std::string>{"serial=0A1B2C3D"});

  ASSERT_EQ(chdir(previous), 0);
  for (const char* marker : {"PWNED1", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(Exists(m_dir / marker)) << marker;
    EXPECT_FALSE(Exists(folder + "/" + marker)) << marker;
  }
}

// Bytes that do not parse: names give <Error 2>, the other extractors their error texts, and both
// purpose and serial set failed.
TEST_F(CertificateDetailsTest, SomethingElseThanACertificate) {
  const CertificateFile file = CertificateFile::FromDer({'n', 'o', 't', ' ', 'D', 'E', 'R'});
  EXPECT_EQ(certview::ExtractSubject(file).commonName, "<Error 2>");
  EXPECT_EQ(certview::ExtractIssuer(file).organizationUnit, "<Error 2>");
  bool failed = false;
  EXPECT_EQ(certview::ExtractPurpose(file, failed), "");
  EXPECT_TRUE(failed);
  EXPECT_EQ(certview::ExtractSerialNumber(file, failed), "<Certificate Error>");
  EXPECT_TRUE(failed);
  EXPECT_EQ(certview::ExtractStartDate(file), "<Certificate Error>");
  EXPECT_EQ(certview::ExtractEndDate(file), "<Certificate Error>");
  wxString titles, values;
  certview::ExtractFingerPrint(file, titles, values);
  EXPECT_EQ(titles, "Fingerprint");
  EXPECT_EQ(values, "<Error>");
  EXPECT_EQ(certview::ExtractFormattedDetails(file), "");
}

TEST_F(CertificateDetailsTest, MissingFileAndEmptyPath) {
  const CertificateFile missing = CertificateFile::FromPath(m_dir / "no-such.cer");
  // A path that does not exist gives <Error 1> for the names, unlike the <Error 2> of bad content.
  EXPECT_EQ(certview::ExtractSubject(missing).organization, "<Error 1>");
  bool failed = false;
  EXPECT_EQ(certview::ExtractSerialNumber(missing, failed), "<Certificate Error>");
  EXPECT_TRUE(failed);

  // An empty path: the builders that check it do nothing; the dates fail.
  const CertificateFile none = CertificateFile::FromPath("");
  EXPECT_EQ(certview::ExtractSubject(none).commonName, "<Error 1>");
  EXPECT_EQ(certview::ExtractPurpose(none, failed), "");
  EXPECT_FALSE(failed);
  EXPECT_EQ(certview::ExtractSerialNumber(none, failed), "");
  EXPECT_FALSE(failed);
  EXPECT_EQ(certview::ExtractStartDate(none), "<Certificate Error>");
  // titles and values start non-empty to show they are cleared.
  wxString titles = "x", values = "y";
  certview::ExtractFingerPrint(none, titles, values);
  EXPECT_EQ(titles, "");
  EXPECT_EQ(values, "");
  EXPECT_EQ(certview::ExtractFormattedDetails(none), "");
  // No working copy is left by either file.
  EXPECT_TRUE(Entries(m_dir / "tmp").empty());
}

// ---------------------------------------------------------------------------
// Running a program

class ExternalProgramTest : public testing::Test {
 protected:
  TempDir m_dir;
  // Writes an owner-only /bin/sh script under folder, creating the folder if it is missing, and
  // returns its path.
  std::string Script(const std::string& folder, const std::string& name, const std::string& body) {
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
  }
};

TEST_F(ExternalProgramTest, ArgumentsArriveUnchanged) {
  // The script prints each argument on its own line, so unchanged lines prove nothing split,
  // quoted or expanded them; the empty argument survives too.
  const std::string echo = Script(m_dir / "bin", "args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  const std::vector<std::string> args{"plain", "with blank", "\"quoted\"", "a;b", "$(touch X)", "`touch Y`", "'", ""};
  const tolmar::program::RunResult result = tolmar::program::Run(echo, args);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.lines, args);
  // X and Y would appear in the current folder had a shell run the substitutions.
  EXPECT_FALSE(Exists("X"));
  EXPECT_FALSE(Exists("Y"));
}

TEST_F(ExternalProgramTest, ExitStatusAndOutputWithoutFinalLineEnd) {
  const std::string fail = Script(m_dir / "bin", "fail", "printf 'one\\r\\ntwo'; echo oops >&2; exit 3\n");
  const tolmar::program::RunResult result = tolmar::program::Run(fail, {});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_FALSE(result.Succeeded());
  // The CR before the LF is dropped, the last line is kept without a line end, and the stderr line
  // is not among the lines.
  EXPECT_EQ(result.lines, (std::vector<std::string>{"one", "two"}));
  // A missing program and a relative path both give exit status -1.
  EXPECT_EQ(tolmar::program::Run(m_dir / "bin/none", {}).exitStatus, -1);
  EXPECT_EQ(tolmar::program::Run("relative/program", {}).exitStatus, -1);
}

TEST_F(ExternalProgramTest, SearchPathTakesTheFirstAbsoluteExecutable) {
  const std::string first = Script(m_dir / "one", "tool", "exit 0\n");
  const std::string second = Script(m_dir / "two", "tool", "exit 0\n");
  mkdir((m_dir / "zero").c_str(), 0700);
  WriteFile(m_dir / "zero/tool", "not executable");
  using tolmar::program::FindOnSearchPath;
  // zero/tool exists but is not executable, so the tool in one is taken before the one in two.
  EXPECT_EQ(FindOnSearchPath("tool", m_dir / "zero" + ":" + m_dir / "one" + ":" + m_dir / "two"), first);
  // A relative entry is skipped, and the trailing slash does not double in the returned path.
  EXPECT_EQ(FindOnSearchPath("tool", "relative:" + m_dir / "two/"), second);
  // An empty entry and a missing folder give nothing.
  EXPECT_EQ(FindOnSearchPath("tool", ":" + m_dir / "missing"), "");
  EXPECT_EQ(FindOnSearchPath("../tool", m_dir / "one"), "");
  // The openssl program is found by absolute path.
  EXPECT_EQ(certview::OpensslProgram().front(), '/');
}

}  // namespace
