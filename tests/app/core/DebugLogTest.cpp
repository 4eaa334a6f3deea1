/*
 * Checks TolmarDebug's log file under TMPDIR. Its name ends with the start time, nothing is
 * written unless the pirell folder already exists, and the LOG overloads produce fixed line forms
 * in a file of mode 0600. It also checks that no write goes through a symbolic link at the folder
 * or at the file name. The fixture points TMPDIR at a fresh directory for each test, so every path
 * is built from m_tmp.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TolmarDebug.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

class DebugLogTest : public testing::Test {
 protected:
  TempDir m_tmp;
  // Declared after m_tmp, so the directory exists before TMPDIR names it, and TMPDIR is restored
  // before the directory is removed.
  ScopedEnv m_env{"TMPDIR", m_tmp.path()};
};

TEST_F(DebugLogTest, FileNameCarriesTheStartTime) {
  TolmarDebug log(900000);
  const std::string prefix = m_tmp.path() + "/pirell/pirelltestlog.txt";
  ASSERT_EQ(log.GetPath().compare(0, prefix.size(), prefix), 0);
  const std::string when = log.GetPath().substr(prefix.size());
  // 24 characters is the ctime-style date without its trailing newline.
  EXPECT_EQ(when.size(), 24u) << when;  // e.g. "Sat Dec 13 19:05:01 2026"
  EXPECT_EQ(when.find('\n'), std::string::npos);
}

TEST_F(DebugLogTest, WithoutTheFolderNothingIsWritten) {
  TolmarDebug log(900000);
  log.LOG("message", true);
  EXPECT_FALSE(testsupport::Exists(m_tmp.path() + "/pirell"));
  EXPECT_FALSE(testsupport::Exists(log.GetPath()));
}

TEST_F(DebugLogTest, WritesTheThreeLineForms) {
  ASSERT_EQ(mkdir((m_tmp.path() + "/pirell").c_str(), 0700), 0);
  TolmarDebug log(900000);
  log.LOG("only a message", true);
  log.LOG("with a value", "text", true);
  log.LOG("decimal", 255, false, true);
  log.LOG("hex", 255, true, true);
  // The hex form keeps only the low 32 bits: 0x123456789ABCDEF0 prints as 0x9ABCDEF0.
  log.LOG("hex of a wide value", 0x123456789ABCDEF0UL, true, true);
  // With the last argument false no newline follows, so the next call continues the same line.
  log.LOG("first", "a", false);
  log.LOG("second", "b", true);
  // A message without a value is written with a tab and a single blank.
  EXPECT_EQ(ReadFile(log.GetPath()),
            "only a message\t \n"
            "with a value\ttext\n"
            "decimal\t255\n"
            "hex\t0x000000FF\n"
            "hex of a wide value\t0x9ABCDEF0\n"
            "first\tasecond\tb\n");
  EXPECT_EQ(testsupport::FileMode(log.GetPath()), 0600u);
}

TEST_F(DebugLogTest, RefusesAFolderThatIsALink) {
  const std::string real = m_tmp / "real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  // The folder name is a link to a real directory; the log must not be created through it.
  ASSERT_EQ(symlink(real.c_str(), (m_tmp.path() + "/pirell").c_str()), 0);
  TolmarDebug log(900000);
  log.LOG("message", true);
  EXPECT_FALSE(testsupport::Exists(log.GetPath()));
}

TEST_F(DebugLogTest, DoesNotFollowALinkAtTheFileName) {
  ASSERT_EQ(mkdir((m_tmp.path() + "/pirell").c_str(), 0700), 0);
  TolmarDebug log(900000);
  const std::string target = m_tmp / "target";
  testsupport::WriteFile(target, "untouched");
  // The link sits at the exact log path before the first write.
  ASSERT_EQ(symlink(target.c_str(), log.GetPath().c_str()), 0);
  log.LOG("message", true);
  EXPECT_EQ(ReadFile(target), "untouched");
}

}  // namespace
