/*
 * Checks that saving the PKCS#11 logging page writes four small files, an on/off switch and a log
 * path for each of the 86 and 64 variants, into a folder under the configuration home, and mirrors
 * the values into the settings. Each test gets its own temporary HOME and XDG_CONFIG_HOME, so the
 * folder sits at a known place inside the temp dir. The cases cover truncating old content, empty
 * paths, non-ASCII paths, a folder that cannot be made, and a linked folder or file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "PkcsLogging.h"
#include "TestSupport.h"
#include "TolmarSettings.h"

using testsupport::Exists;
using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;
using tolmar::pkcslog::PkcsLoggingPage;

namespace {

class PkcsLoggingTest : public testing::Test {
 protected:
  TempDir m_dir;
  ScopedEnv m_home{"HOME", m_dir / "home"};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  // Members are built in declaration order, so the environment overrides are in place before the
  // settings object and the folder path are made.
  TolmarSettings m_settings{true};
  const std::string m_folder = m_dir / "config/Vexa PKCS";

  std::string In(const char* name) const { return m_folder + "/" + name; }
  // Arguments follow the aggregate's field order: 86 switch, 86 path, 64 switch, 64 path.
  static PkcsLoggingPage Page(bool on86, const char* at86, bool on64, const char* at64) {
    return PkcsLoggingPage{on86, wxString::FromUTF8(at86), on64, wxString::FromUTF8(at64)};
  }
};

TEST_F(PkcsLoggingTest, WritesTheSwitchAndPathFilesOwnerOnly) {
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(false, "/logs/x86.log", true, "/logs/x64.log"));
  EXPECT_EQ(ReadFile(In("config86.txt")), "0");
  EXPECT_EQ(ReadFile(In("path86.txt")), "/logs/x86.log");
  EXPECT_EQ(ReadFile(In("config64.txt")), "1");
  EXPECT_EQ(ReadFile(In("path64.txt")), "/logs/x64.log");
  // The folder is owner-only (0700) and each file owner read/write only (0600).
  EXPECT_EQ(FileMode(m_folder), 0700u);
  for (const char* name : {"config86.txt", "path86.txt", "config64.txt", "path64.txt"})
    EXPECT_EQ(FileMode(In(name)), 0600u) << name;
  EXPECT_FALSE(m_settings.GetBoolEnablePkcs86Log());
  EXPECT_EQ(m_settings.GetStrPkcs86LogLocation(), "/logs/x86.log");
  EXPECT_TRUE(m_settings.GetBoolEnablePkcs64Log());
  EXPECT_EQ(m_settings.GetStrPkcs64LogLocation(), "/logs/x64.log");
}

TEST_F(PkcsLoggingTest, ExistingFilesAreTruncatedFirst) {
  mkdir(m_folder.c_str(), 0700);
  WriteFile(In("config86.txt"), "1 and more text\n");
  // The old content is longer than what is saved next, so leftover bytes after "/n.log" would show
  // if the file were not truncated before writing.
  WriteFile(In("path86.txt"), "/a/much/longer/path/than/the/new/one.log\n");
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(false, "/n.log", false, "/m.log"));
  EXPECT_EQ(ReadFile(In("config86.txt")), "0");
  EXPECT_EQ(ReadFile(In("path86.txt")), "/n.log");
}

TEST_F(PkcsLoggingTest, EmptyLocationIsResetToTheRelativeDefault) {
  // A system without the 64-bit flag: that line stays empty.
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(true, "/x.log", false, ""));
  EXPECT_EQ(ReadFile(In("config64.txt")), "0");
  EXPECT_EQ(ReadFile(In("path64.txt")), "");
  // The path file is left empty, yet the setting falls back to the relative default; the 86 side
  // keeps what was given.
  EXPECT_EQ(m_settings.GetStrPkcs64LogLocation(), "Public/Vexa PKCS/Logs/PKCS_X64.LOG");
  EXPECT_FALSE(m_settings.GetBoolEnablePkcs64Log());
  EXPECT_TRUE(m_settings.GetBoolEnablePkcs86Log());
  EXPECT_EQ(m_settings.GetStrPkcs86LogLocation(), "/x.log");
}

TEST_F(PkcsLoggingTest, LocationOutsideAsciiIsWrittenAsItsMultibyteText) {
  // The name is copied into a string because the pointer setlocale returns may be overwritten by
  // the next call; the UTF-8 locale is set only around the save and restored right after it.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous ? previous : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const char* location = "/logs/\xc5\xbe\xc3\xa9\xc3\xa0.log";  // three letters, six bytes
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(true, location, false, location));
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(ReadFile(In("path86.txt")), location);
  EXPECT_EQ(ReadFile(In("path64.txt")), location);
  // 13 is six characters of "/logs/", three letters and four of ".log": the setting counts
  // characters while the file holds the multibyte bytes.
  EXPECT_EQ(m_settings.GetStrPkcs86LogLocation().length(), 13u);
}

TEST_F(PkcsLoggingTest, FolderThatCannotBeMadeSwitchesBothOffAndWritesNothing) {
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(true, "/a.log", true, "/b.log"));
  // The configuration home turns into a file: nothing can be made under it.
  ScopedEnv elsewhere("XDG_CONFIG_HOME", m_dir / "plain-file");
  WriteFile(m_dir / "plain-file", "x");
  // This save fails, so both switches go off and both locations return to their relative defaults.
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(true, "/c.log", true, "/d.log"));
  EXPECT_FALSE(m_settings.GetBoolEnablePkcs86Log());
  EXPECT_FALSE(m_settings.GetBoolEnablePkcs64Log());
  EXPECT_EQ(m_settings.GetStrPkcs86LogLocation(), "Public/Vexa PKCS/Logs/PKCS_X86.LOG");
  EXPECT_EQ(m_settings.GetStrPkcs64LogLocation(), "Public/Vexa PKCS/Logs/PKCS_X64.LOG");
  // The files of the first save are untouched.
  EXPECT_EQ(ReadFile(In("path86.txt")), "/a.log");
  EXPECT_EQ(ReadFile(In("config64.txt")), "1");
}

TEST_F(PkcsLoggingTest, LinkedFolderIsNotWrittenThrough) {
  mkdir((m_dir / "elsewhere").c_str(), 0700);
  // The folder itself is a link; the save does not follow it and ends as a failure, with the 86
  // switch off and its default path.
  ASSERT_EQ(symlink((m_dir / "elsewhere").c_str(), m_folder.c_str()), 0);
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(true, "/a.log", true, "/b.log"));
  EXPECT_FALSE(Exists(m_dir / "elsewhere/config86.txt"));
  EXPECT_FALSE(m_settings.GetBoolEnablePkcs86Log());
  EXPECT_EQ(m_settings.GetStrPkcs86LogLocation(), "Public/Vexa PKCS/Logs/PKCS_X86.LOG");
}

TEST_F(PkcsLoggingTest, LinkedFileIsSkippedWithoutChange) {
  mkdir(m_folder.c_str(), 0700);
  WriteFile(m_dir / "target", "keep");
  // Only config86.txt is a link: its target keeps "keep", the other three files are still written
  // and the setting keeps the switch on.
  ASSERT_EQ(symlink((m_dir / "target").c_str(), In("config86.txt").c_str()), 0);
  tolmar::pkcslog::SavePkcsLogging(m_settings, Page(true, "/a.log", true, "/b.log"));
  EXPECT_EQ(ReadFile(m_dir / "target"), "keep");
  EXPECT_TRUE(m_settings.GetBoolEnablePkcs86Log());
  EXPECT_EQ(ReadFile(In("path86.txt")), "/a.log");
  EXPECT_EQ(ReadFile(In("config64.txt")), "1");
}

TEST_F(PkcsLoggingTest, BrowseProposals) {
  using tolmar::pkcslog::BrowseFileName;
  using tolmar::pkcslog::BrowseStartFolder;
  using tolmar::pkcslog::BrowseTitle;
  EXPECT_EQ(BrowseTitle(tolmar::pkcslog::kCsp), "Save Vexa CSP log as");
  EXPECT_EQ(BrowseTitle(tolmar::pkcslog::kPkcs), "Save Vexa PKCS log as");
  EXPECT_EQ(BrowseTitle(tolmar::pkcslog::kKsp), "Save Vexa KSP log as");
  EXPECT_EQ(BrowseFileName(tolmar::pkcslog::kCsp, false), "CSP_x86.LOG");
  EXPECT_EQ(BrowseFileName(tolmar::pkcslog::kPkcs, true), "PKCS_x64.LOG");
  EXPECT_EQ(BrowseFileName(tolmar::pkcslog::kKsp, true), "KSP_x64.LOG");
  // The parent folder is returned for a longer path; a bare name, an empty string and a path
  // directly under the root all give an empty string.
  EXPECT_EQ(BrowseStartFolder("/Public/Vexa PKCS/Logs/PKCS_X86.LOG"), "/Public/Vexa PKCS/Logs");
  EXPECT_EQ(BrowseStartFolder("PKCS_X86.LOG"), "");
  EXPECT_EQ(BrowseStartFolder(""), "");
  EXPECT_EQ(BrowseStartFolder("/x.log"), "");
  // DefaultLocation is absolute under HOME, while the reset value kept in the settings is the
  // relative form.
  EXPECT_EQ(tolmar::pkcslog::DefaultLocation(false), m_dir / "home/Public/Vexa PKCS/Logs/PKCS_X86.LOG");
  EXPECT_EQ(tolmar::pkcslog::DefaultLocation(true), m_dir / "home/Public/Vexa PKCS/Logs/PKCS_X64.LOG");
}

}  // namespace
