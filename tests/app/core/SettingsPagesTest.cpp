/*
 * Tests the settings dialog's page functions against a real settings model whose file lives in a
 * temporary folder. The fixture builds its members in declaration order: first the temporary
 * folder, then HOME and XDG_CONFIG_HOME pointed into it, then the model, which writes its default
 * file there when it is constructed. Loaded() plays the dialog filling a page from the model.
 * Tests change the page, call SaveAppSettings and compare the file with the text from before,
 * edited one key line at a time by WithValue. Password strength ratings are checked on texts on
 * either side of each score boundary.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "SettingsPages.h"
#include "TestSupport.h"
#include "TolmarSettings.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using tolmar::settingsdlg::AppSettingsPage;

namespace {

// `text` with the value of `key` replaced.
std::string WithValue(std::string text, const std::string& key, const std::string& value) {
  // The match runs from the newline before the key up to "=", so only a whole key name at the
  // start of a line matches. The key must sit on a line after the first, and +1 skips that newline
  // to reach the line's start.
  const size_t start = text.find("\n" + key + "=") + 1;
  // Every line, the last included, ends in '\n', so the end is that line's newline, and the
  // newline is kept.
  const size_t end = text.find('\n', start);
  text.replace(start, end - start, key + "=" + value);
  return text;
}

class SettingsPagesTest : public testing::Test {
 protected:
  TempDir m_dir;
  ScopedEnv m_home{"HOME", m_dir / "home"};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  // The argument true makes the default file fill in the 64-bit PKCS log path, as a first run
  // does.
  TolmarSettings m_settings{true};
  std::string File() const { return m_settings.GetConfigFilePath().ToStdString(); }

  // The page as the dialog loads it from the model.
  AppSettingsPage Loaded() const {
    AppSettingsPage page;
    page.launchAtStartup = m_settings.GetBoolLaunchAtStartup();
    page.minimizeToTray = m_settings.GetBoolMinimizeToTray();
    page.askOnExit = m_settings.GetBoolAskOnExit();
    page.askToChangeDefaultPin = m_settings.GetBoolAskToChangeDefaultPin();
    page.installCertificate = m_settings.GetBoolInstallCertificate();
    page.removeCertificate = m_settings.GetBoolRemoveCertificate();
    page.enablePinCache = m_settings.GetBoolEnablePinCache();
    // Hidden row: the spin control keeps its creation values.
    page.autoLogout = false;
    // 100 differs from the stored IntAutoLogoutTime (1 by default), so any save that wrote the
    // hidden row would show up in the file.
    page.autoLogoutTime = 100;
    return page;
  }
};

// Language is the one key the snapshot leaves empty, although the default file holds a value for
// it. Keys never set read their defaults, such as AskOnExit true and 10 RSA key pairs.
TEST_F(SettingsPagesTest, SnapshotHoldsEveryKeyButTheLanguage) {
  m_settings.SetBoolMinimizeToTray(true);
  m_settings.SetIntAutoLogoutTime(250);
  m_settings.SetStrTokenLabel("My token");
  m_settings.SetStrDefaultSoPinValue("87654321");
  m_settings.SetStrKsp64LogLocation("/var/log/k.log");
  const STRUCT_SETTINGS_SNAPSHOT snapshot = tolmar::settingsdlg::LoadCurrentSettings(m_settings);
  EXPECT_TRUE(snapshot.BoolMinimizeToTray);
  EXPECT_TRUE(snapshot.BoolAskOnExit);
  EXPECT_EQ(snapshot.IntAutoLogoutTime, 250);
  EXPECT_EQ(snapshot.StrTokenLabel, "My token");
  EXPECT_EQ(snapshot.IntMaxRsaKeyPairs, 10);
  EXPECT_EQ(snapshot.StrDefaultSoPinValue, "87654321");
  EXPECT_EQ(snapshot.StrKsp64LogLocation, "/var/log/k.log");
  // The PKCS path follows the HOME that the fixture set.
  EXPECT_EQ(snapshot.StrPkcs86LogLocation, m_dir / "home/Public/Vexa PKCS/Logs/PKCS_X86.LOG");
  EXPECT_EQ(snapshot.StrDefaultLanguage, "");
}

// The two setters already write the file, so `before` is taken after them. Saving the page
// unchanged must then leave every byte as it was, and the hidden row's 100 must not replace the
// stored 1.
TEST_F(SettingsPagesTest, SaveWithoutChangesLeavesTheFileAsItWas) {
  m_settings.SetIntAutoLogoutTime(1);
  m_settings.SetBoolInstallCertificate(true);  // a hidden row's stored value
  const std::string before = ReadFile(File());
  tolmar::settingsdlg::SaveAppSettings(m_settings, Loaded());
  EXPECT_EQ(ReadFile(File()), before);
  EXPECT_EQ(m_settings.GetIntAutoLogoutTime(), 1);
  EXPECT_TRUE(m_settings.GetBoolInstallCertificate());
}

TEST_F(SettingsPagesTest, SaveWritesThePageKeysOnly) {
  const std::string before = ReadFile(File());
  AppSettingsPage page = Loaded();
  page.minimizeToTray = true;
  page.askOnExit = false;
  page.askToChangeDefaultPin = false;
  page.launchAtStartup = true;
  page.installCertificate = true;
  page.removeCertificate = true;
  page.enablePinCache = true;
  page.autoLogout = true;  // its row is hidden: not written
  // Zero is the success result.
  EXPECT_EQ(tolmar::settingsdlg::SaveAppSettings(m_settings, page), 0);

  // Seven page keys change, while BoolAutoLogout keeps its stored 0 even though the page says
  // true.
  std::string expected = before;
  for (const char* key : {"BoolLaunchAtStartup", "BoolMinimizeToTray", "BoolInstallCertificate",
                          "BoolRemoveCertificate", "BoolEnablePinCache"})
    expected = WithValue(expected, key, "1");
  expected = WithValue(expected, "BoolAskOnExit", "0");
  expected = WithValue(expected, "BoolAskToChangeDefaultPin", "0");
  EXPECT_EQ(ReadFile(File()), expected);
}

// A save that cannot reach the file answers the system's error of the first
// write, the model then holds what the file holds, and the message names the
// file and the reason.
TEST_F(SettingsPagesTest, SaveThatCannotBeWrittenTellsWhyAndKeepsNothing) {
  const std::string before = ReadFile(File());
  AppSettingsPage page = Loaded();
  page.minimizeToTray = true;
  page.askOnExit = false;
  int error = 0;
  {
    // The limit lasts only for the save; leaving the block lifts it before the file is read back.
    testsupport::FileSizeLimit limit(0);
    error = tolmar::settingsdlg::SaveAppSettings(m_settings, page);
  }
  // The result is the errno of the first failed write, here EFBIG because the file may not grow.
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadFile(File()), before);
  // Both keys read their stored values, not the page's, so the failed save is not kept in the
  // model.
  EXPECT_FALSE(m_settings.GetBoolMinimizeToTray());
  EXPECT_TRUE(m_settings.GetBoolAskOnExit());
  // The text quotes the path and appends the system's description of the error number.
  EXPECT_EQ(tolmar::settingsdlg::SaveFailureText("/home/u/.config/PIRELL/PIRELL.CFG", EFBIG),
            "The settings could not be saved to \"/home/u/.config/PIRELL/PIRELL.CFG\". File too large");
  EXPECT_EQ(tolmar::settingsdlg::SaveFailureText("/x/PIRELL.CFG", EACCES),
            "The settings could not be saved to \"/x/PIRELL.CFG\". Permission denied");
}

TEST_F(SettingsPagesTest, ShownAutoLogoutRowIsSavedToo) {
  AppSettingsPage page = Loaded();
  // With autoLogoutShown set, both auto-logout keys are written, and they are the only lines that
  // change.
  page.autoLogoutShown = true;
  page.autoLogout = true;
  page.autoLogoutTime = 42;
  const std::string before = ReadFile(File());
  tolmar::settingsdlg::SaveAppSettings(m_settings, page);
  EXPECT_EQ(ReadFile(File()), WithValue(WithValue(before, "BoolAutoLogout", "1"), "IntAutoLogoutTime", "42"));
}

// Each PIN page puts back the value a first-run file holds for its own PIN and changes only that
// line; the user page leaves the SO PIN as it was set.
TEST_F(SettingsPagesTest, PinPagesPutTheFactoryValueBack) {
  m_settings.SetStrDefaultUserPinValue("11112222");
  m_settings.SetStrDefaultSoPinValue("33334444");
  const std::string before = ReadFile(File());
  tolmar::settingsdlg::SaveUserPinSettings(m_settings);
  EXPECT_EQ(ReadFile(File()), WithValue(before, "StrDefaultUserPinValue", "29470381"));
  tolmar::settingsdlg::SaveSoPinSettings(m_settings);
  EXPECT_EQ(ReadFile(File()), WithValue(WithValue(before, "StrDefaultUserPinValue", "29470381"),
                                        "StrDefaultSoPinValue", "29470381"));
}

struct StrengthCase {
  const char* pin;
  const char* rating;
};

class PasswordStrengthTest : public testing::TestWithParam<StrengthCase> {};

// Texts scoring on each side of every boundary (19/20, 39/40, 59/60, 79/80).
TEST_P(PasswordStrengthTest, RatesAtTheCheckersBoundaries) {
  EXPECT_EQ(tolmar::settingsdlg::GetPasswordStrength(wxString::FromUTF8(GetParam().pin)), GetParam().rating);
}

// Cases are paired across each boundary, and the empty text rates VERY WEAK.
INSTANTIATE_TEST_SUITE_P(Boundaries, PasswordStrengthTest,
                         testing::Values(StrengthCase{"", "VERY WEAK"}, StrengthCase{"baAQA", "VERY WEAK"},
                                         StrengthCase{"@!", "WEAK"}, StrengthCase{"2020!", "WEAK"},
                                         StrengthCase{"@0x!", "GOOD"}, StrengthCase{"xA@A@0", "GOOD"},
                                         StrengthCase{"x!@!B", "STRONG"}, StrengthCase{"1!1!aQ1", "STRONG"},
                                         StrengthCase{"099!!Ab", "VERY STRONG"}));

TEST(PasswordStrength, TextOutsideAsciiIsRatedAsItsBytes) {
  // "Z\u00e9!9" is five bytes of UTF-8, which score 40: GOOD. Its two bytes
  // for the accented letter count as neither letters nor symbols.
  EXPECT_EQ(tolmar::settingsdlg::GetPasswordStrength(wxString::FromUTF8("Z\xc3\xa9!9")), "GOOD");
}

}  // namespace
