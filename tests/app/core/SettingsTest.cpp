/*
 * Tests the settings model against real files under a temporary HOME and XDG_CONFIG_HOME. When
 * built, the model keeps a file whose lines are exactly its keys in order. Otherwise it writes the
 * 43 default lines, with mode 0600, in a 0700 folder. A value that its key's type cannot hold
 * reads as that key's default and is logged. Each setter writes the file at once; a write that
 * fails is not kept, and TakeWriteError reports its errno once. Prepare must run before a model is
 * built, since the model checks the file when it is constructed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "TestSupport.h"
#include "TolmarSettings.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The 43 default lines in file order, with the public log folder of `home`.
std::string DefaultFile(const std::string& home, bool is64Bit) {
  // HOME decides the log folder, so the expected text matches whichever temporary home the fixture
  // chose.
  const std::string logs = home + "/Public/Vexa PKCS/Logs/";
  // A 32-bit model leaves the last value empty but keeps its line.
  return "StrDefaultLanguage=bg\n"
         "BoolLaunchAtStartup=0\n"
         "BoolMinimizeToTray=0\n"
         "BoolAskOnExit=1\n"
         "BoolAskToChangeDefaultPin=1\n"
         "BoolAutoLogout=0\n"
         "IntAutoLogoutTime=1\n"
         "BoolInstallCertificate=0\n"
         "BoolRemoveCertificate=0\n"
         "BoolEnablePinCache=0\n"
         "StrTokenLabel=Vexa Card OS 5\n"
         "BoolAppendSerialNumberToLabel=0\n"
         "IntMaxRsaKeyPairs=10\n"
         "IntUserPinType=0\n"
         "IntUserPinErrorLimit=8\n"
         "StrDefaultUserPinValue=29470381\n"
         "IntUserPinMinLen=4\n"
         "IntUserPinMaxLen=8\n"
         "BoolRandomUserPinUseNumbers=1\n"
         "BoolRandomUserPinUseUppercaseLetters=1\n"
         "BoolRandomUserPinUseLowercaseLetters=1\n"
         "BoolRandomUserPinUseSymbols=1\n"
         "IntSoPinType=0\n"
         "IntSoPinErrorLimit=8\n"
         "StrDefaultSoPinValue=29470381\n"
         "IntSoPinMinLen=4\n"
         "IntSoPinMaxLen=8\n"
         "BoolRandomSoPinUseNumbers=1\n"
         "BoolRandomSoPinUseUppercaseLetters=1\n"
         "BoolRandomSoPinUseLowercaseLetters=1\n"
         "BoolRandomSoPinUseSymbols=1\n"
         "BoolEnableCsp86Log=0\n"
         "StrCsp86LogLocation=\n"
         "BoolEnableCsp64Log=0\n"
         "StrCsp64LogLocation=\n"
         "BoolEnableKsp86Log=0\n"
         "StrKsp86LogLocation=\n"
         "BoolEnableKsp64Log=0\n"
         "StrKsp64LogLocation=\n"
         "BoolEnablePkcs86Log=0\n"
         "StrPkcs86LogLocation=" + logs + "PKCS_X86.LOG\n"
         "BoolEnablePkcs64Log=0\n"
         "StrPkcs64LogLocation=" + (is64Bit ? logs + "PKCS_X64.LOG" : std::string()) + "\n";
}

// A valid file with values of every kind, none of them the defaults.
std::string CustomFile() {
  // Built from the model's own key list, so the order and count follow the model whatever keys it
  // has.
  std::string text;
  for (size_t i = 0; i < TolmarSettings::kKeyCount; ++i) {
    const std::string key = TolmarSettings::GetKeyNames()[i].ToStdString();
    std::string value;
    // Chosen keys get values unlike their defaults (bg, 1, 4) and unlike the generic ones, so the
    // reads show they came from the file.
    if (key == "StrDefaultLanguage") value = "es";
    else if (key == "IntUserPinMinLen") value = "6";
    else if (key == "BoolAskOnExit") value = "0";
    else if (key == "StrTokenLabel") value = "";  // empty values are fine
    else if (key.rfind("Bool", 0) == 0) value = "1";
    else if (key.rfind("Int", 0) == 0) value = "3";
    else value = "some text";
    text += key + "=" + value + "\n";
  }
  return text;
}

class SettingsTest : public testing::Test {
 protected:
  TempDir m_dir;
  // Declared before the ScopedEnv members, which are built after these from the same paths.
  std::string m_home = m_dir / "home";
  std::string m_config = m_dir / "config";
  ScopedEnv m_homeEnv{"HOME", m_home};
  ScopedEnv m_configEnv{"XDG_CONFIG_HOME", m_config};
  std::string File() const { return m_config + "/PIRELL/PIRELL.CFG"; }
  // The folders get 0700, as on a first run. Call this before building a model, which checks the
  // file on construction.
  void Prepare(const std::string& bytes) {
    mkdir(m_config.c_str(), 0700);
    mkdir((m_config + "/PIRELL").c_str(), 0700);
    WriteFile(File(), bytes);
  }
};

// The test checks the file's mode 0600 and its folder's mode 0700 as well as the bytes.
TEST_F(SettingsTest, FirstRunWritesTheDefaultsInOrder) {
  TolmarSettings settings(true);
  EXPECT_TRUE(settings.IsConfigFileExisting());
  EXPECT_EQ(ReadFile(File()), DefaultFile(m_home, true));
  EXPECT_EQ(testsupport::FileMode(File()), 0600u);
  EXPECT_EQ(testsupport::FileMode(m_config + "/PIRELL"), 0700u);
  EXPECT_EQ(settings.GetStrDefaultLanguage(), "bg");
  EXPECT_TRUE(settings.GetBoolAskOnExit());
  EXPECT_FALSE(settings.GetBoolMinimizeToTray());
  EXPECT_EQ(settings.GetIntMaxRsaKeyPairs(), 10);
  EXPECT_EQ(settings.GetStrTokenLabel(), "Vexa Card OS 5");
}

// false leaves the PKCS 64 path empty while keeping its line.
TEST_F(SettingsTest, ThirtyTwoBitDefaultLeavesThePkcs64PathEmpty) {
  TolmarSettings settings(false);
  EXPECT_EQ(ReadFile(File()), DefaultFile(m_home, false));
  EXPECT_EQ(settings.GetStrPkcs64LogLocation(), "");
}

TEST_F(SettingsTest, ValidFileIsLeftUntouched) {
  const std::string custom = CustomFile();
  Prepare(custom);
  TolmarSettings settings(true);
  EXPECT_TRUE(settings.IsConfigFileExisting());
  EXPECT_EQ(ReadFile(File()), custom);
  EXPECT_EQ(settings.GetStrDefaultLanguage(), "es");
  EXPECT_EQ(settings.GetIntUserPinMinLen(), 6);
  EXPECT_FALSE(settings.GetBoolAskOnExit());
  EXPECT_TRUE(settings.GetBoolAutoLogout());
  EXPECT_EQ(settings.GetStrTokenLabel(), "");
  EXPECT_EQ(settings.GetStrCsp86LogLocation(), "some text");
}

// Blank and whitespace-only lines after the last key do not make the file invalid, and they stay
// in it.
TEST_F(SettingsTest, TrailingBlankLinesAreAccepted) {
  const std::string custom = CustomFile() + "\n\n   \n";
  Prepare(custom);
  TolmarSettings settings(true);
  EXPECT_EQ(ReadFile(File()), custom);
}

struct InvalidCase {
  const char* name;
  std::string (*make)();
};

class InvalidSettingsTest : public SettingsTest, public testing::WithParamInterface<InvalidCase> {};

// Any structural fault discards all the custom values: the file becomes the full default text and
// reads "bg".
TEST_P(InvalidSettingsTest, IsRewrittenWithTheDefaults) {
  Prepare(GetParam().make());
  TolmarSettings settings(true);
  EXPECT_TRUE(settings.IsConfigFileExisting());
  EXPECT_EQ(ReadFile(File()), DefaultFile(m_home, true));
  EXPECT_EQ(settings.GetStrDefaultLanguage(), "bg");
}

INSTANTIATE_TEST_SUITE_P(
    Files, InvalidSettingsTest,
    testing::Values(
        InvalidCase{"Empty", [] { return std::string(); }},
        InvalidCase{"SwappedKeys",
                    [] {
                      auto lines = testsupport::Lines(CustomFile());
                      std::swap(lines[1], lines[2]);
                      std::string text;
                      for (auto& l : lines) text += l + "\n";
                      return text;
                    }},
        InvalidCase{"ExtraLine", [] { return CustomFile() + "Extra=1\n"; }},
        InvalidCase{"LineWithoutEquals",
                    [] {
                      std::string text = CustomFile();
                      // 21 is the length of "BoolLaunchAtStartup=1", and the space leaves the line
                      // without '='.
                      text.replace(text.find("BoolLaunchAtStartup=1"), 21, "BoolLaunchAtStartup 1");
                      return text;
                    }},
        InvalidCase{"MissingLastKey",
                    [] {
                      std::string text = CustomFile();
                      // Cutting at the last key's name leaves the text ending on the previous
                      // line's newline, with the last key missing entirely.
                      return text.substr(0, text.find("StrPkcs64LogLocation"));
                    }}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

// Values edited by hand into something their key's type cannot hold: the
// key's default, silently (the toolkit's own reading warns in a box that
// names the key), with the line in the application log. The file stays as
// it is; a key missing from the file still reads false or 0.
struct BadValue {
  const char* key;
  const char* value;
  bool isBool;
  int expected;  // the key's default
};

// Lets gtest print a case as key=value.
void PrintTo(const BadValue& bad, std::ostream* os) { *os << bad.key << "=" << bad.value; }

class BadValueTest : public SettingsTest, public testing::WithParamInterface<BadValue> {};

// Records what the toolkit would show or print.
class RecordingLog : public wxLog {
 public:
  std::vector<std::string> lines;

 protected:
  // Every message the toolkit would show or print lands in `lines` instead, whatever its level.
  void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { lines.push_back(text.ToStdString()); }
};

TEST_P(BadValueTest, ReadsTheDefaultAndLogsTheLine) {
  const BadValue& bad = GetParam();
  std::string text = CustomFile();
  // The leading newline anchors the key to the start of a line, and +1 keeps that newline.
  const size_t start = text.find(std::string("\n") + bad.key + "=") + 1;
  text.replace(start, text.find('\n', start) - start, std::string(bad.key) + "=" + bad.value);
  Prepare(text);
  TolmarSettings settings(true);
  // The model must keep the file as written, because a bad value is not a structural fault.
  ASSERT_EQ(ReadFile(File()), text);

  auto* recorder = new RecordingLog;
  // SetActiveTarget returns the old target. It is restored before the recorder is deleted, so the
  // toolkit never holds a deleted target.
  wxLog* previous = wxLog::SetActiveTarget(recorder);
  // The log size is taken before the reads, so AppLogSince sees only what they write.
  const size_t mark = testsupport::AppLogSize();
  int got = -1;
  // Each of the two reads must log the line, which is checked below as the line appearing twice in
  // a row.
  for (int pass = 0; pass < 2; ++pass) {  // every read, not only the first
    if (std::string(bad.key) == "BoolAskToChangeDefaultPin") got = settings.GetBoolAskToChangeDefaultPin();
    else if (std::string(bad.key) == "BoolMinimizeToTray") got = settings.GetBoolMinimizeToTray();
    else if (std::string(bad.key) == "IntUserPinMaxLen") got = settings.GetIntUserPinMaxLen();
    else if (std::string(bad.key) == "IntMaxRsaKeyPairs") got = settings.GetIntMaxRsaKeyPairs();
  }
  // Flushing makes buffered toolkit messages reach the recorder before it is checked.
  wxLog::FlushActive();
  wxLog::SetActiveTarget(previous);
  // gtest evaluates the streamed message only on failure, so front() is read only when the list is
  // non-empty.
  EXPECT_TRUE(recorder->lines.empty()) << recorder->lines.front();
  delete recorder;

  EXPECT_EQ(got, bad.expected);
  // A tab separates the prefix from key=value, and the value appears as the file holds it, even
  // when empty.
  const std::string line = std::string("TolmarSettings - invalid value, default used:\t") + bad.key + "=" + bad.value + "\n";
  const std::string log = testsupport::AppLogSince(mark);
  EXPECT_NE(log.find(line + line), std::string::npos) << log;
  // The other keys read what the file holds.
  EXPECT_EQ(settings.GetIntUserPinMinLen(), 6);
  EXPECT_FALSE(settings.GetBoolAskOnExit());
  EXPECT_EQ(ReadFile(File()), text);
}

// An empty value is invalid for both kinds. 99999999999 exceeds int, so it reads the default 10
// rather than a cut-down number.
INSTANTIATE_TEST_SUITE_P(
    Values, BadValueTest,
    testing::Values(BadValue{"BoolAskToChangeDefaultPin", "2", true, 1}, BadValue{"BoolMinimizeToTray", "2", true, 0},
                    BadValue{"BoolMinimizeToTray", "yes", true, 0}, BadValue{"BoolMinimizeToTray", "", true, 0},
                    BadValue{"IntUserPinMaxLen", "abc", false, 8}, BadValue{"IntUserPinMaxLen", "", false, 8},
                    BadValue{"IntMaxRsaKeyPairs", "99999999999", false, 10}),
    [](const testing::TestParamInfo<BadValue>& info) {
      // Keys repeat across cases, so the index keeps the names unique: BoolMinimizeToTray_1, _2
      // and _3.
      std::string name = std::string(info.param.key) + "_" + std::to_string(info.index);
      return name;
    });

// A key with no line of its own reads false or 0, not its default (1 and 4 here), and nothing is
// logged as invalid.
TEST_F(SettingsTest, MissingKeyStillReadsFalseOrZero) {
  std::string text = CustomFile();
  // The key's line is there for the file check, but under another name.
  text.replace(text.find("BoolAskOnExit=0"), 15, "BoolAskOnExitX=0");
  text.replace(text.find("IntUserPinMinLen=6"), 18, "IntUserPinMinLenX=6");
  Prepare(text);
  TolmarSettings settings(true);
  ASSERT_EQ(ReadFile(File()), text);
  const size_t mark = testsupport::AppLogSize();
  EXPECT_FALSE(settings.GetBoolAskOnExit());
  EXPECT_EQ(settings.GetIntUserPinMinLen(), 0);
  EXPECT_EQ(testsupport::AppLogSince(mark).find("invalid value"), std::string::npos);
}

// Each setter rewrites the file at once and changes only its own line, and the mode stays 0600.
TEST_F(SettingsTest, SetterWritesAtOnceAndKeepsTheOrder) {
  TolmarSettings settings(true);
  settings.SetStrDefaultLanguage("pt_BR");
  settings.SetIntUserPinMaxLen(12);
  settings.SetBoolAskOnExit(false);
  std::string expected = DefaultFile(m_home, true);
  expected.replace(expected.find("StrDefaultLanguage=bg"), 21, "StrDefaultLanguage=pt_BR");
  expected.replace(expected.find("IntUserPinMaxLen=8"), 18, "IntUserPinMaxLen=12");
  expected.replace(expected.find("BoolAskOnExit=1"), 15, "BoolAskOnExit=0");
  EXPECT_EQ(ReadFile(File()), expected);
  EXPECT_EQ(testsupport::FileMode(File()), 0600u);
  EXPECT_EQ(settings.GetIntUserPinMaxLen(), 12);
  // A second model reads what the first wrote.
  TolmarSettings again(true);
  EXPECT_EQ(again.GetStrDefaultLanguage(), "pt_BR");
}

// Writes that cannot reach the file, for root too: the file cannot grow (its
// new text goes nowhere), or a folder stands at its path (the new text
// cannot take its place, nor be read). Each setter's write fails; the first
// failure's system error is told once, the file keeps its bytes, no
// temporary file is left, and the model answers what the file holds. The
// next write that reaches the file is no failure and changes its one line.
TEST_F(SettingsTest, WriteThatCannotReachTheFileIsToldAndNotKept) {
  struct Case {
    const char* what;
    int error;
  };
  const Case cases[] = {{"the file cannot grow", EFBIG}, {"a folder at the file's path", EISDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(CustomFile());
    TolmarSettings settings(true);
    const std::string moved = m_dir / "moved.cfg";
    // The limit stays in scope for both setters and is lifted before the file is read.
    if (c.error == EFBIG) {
      testsupport::FileSizeLimit limit(0);
      settings.SetBoolAskOnExit(true);
      settings.SetIntUserPinMinLen(7);
    } else {
      // The file is moved aside and a non-empty folder takes its path, so nothing can be renamed
      // onto it.
      ASSERT_EQ(rename(File().c_str(), moved.c_str()), 0);
      ASSERT_EQ(mkdir(File().c_str(), 0700), 0);
      WriteFile(File() + "/inside", "x");
      settings.SetBoolAskOnExit(true);
      settings.SetIntUserPinMinLen(7);
      // The steps are undone in reverse order, so the original bytes are back at the path before
      // they are compared.
      unlink((File() + "/inside").c_str());
      rmdir(File().c_str());
      ASSERT_EQ(rename(moved.c_str(), File().c_str()), 0);
    }
    // Two failed setters report one error: the first call takes it and the second finds 0.
    EXPECT_EQ(settings.TakeWriteError(), c.error);
    EXPECT_EQ(settings.TakeWriteError(), 0);
    EXPECT_EQ(ReadFile(File()), CustomFile());
    // The failed writes leave no other file in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_config + "/PIRELL"))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"PIRELL.CFG"});
    // The model answers the file's values (false and 6), not the ones the setters tried to write.
    EXPECT_FALSE(settings.GetBoolAskOnExit());
    EXPECT_EQ(settings.GetIntUserPinMinLen(), 6);

    // A later write that reaches the file reports no error and changes only its own line.
    settings.SetIntUserPinMinLen(5);
    EXPECT_EQ(settings.TakeWriteError(), 0);
    std::string expected = CustomFile();
    expected.replace(expected.find("IntUserPinMinLen=6"), 18, "IntUserPinMinLen=5");
    EXPECT_EQ(ReadFile(File()), expected);
    EXPECT_EQ(testsupport::FileMode(File()), 0600u);
  }
}

TEST_F(SettingsTest, UnusableFolderLeavesNoFileBehind) {
  // A regular file where the configuration folder should be.
  WriteFile(m_config, "not a folder");
  // Without a usable folder, the model starts with no file. Getters then read empty, false and 0,
  // and a setter makes neither folder nor file, so the blocking file keeps its bytes.
  TolmarSettings settings(true);
  EXPECT_FALSE(settings.IsConfigFileExisting());
  EXPECT_EQ(settings.GetStrDefaultLanguage(), "");
  EXPECT_FALSE(settings.GetBoolAskOnExit());
  EXPECT_EQ(settings.GetIntUserPinMinLen(), 0);
  settings.SetStrDefaultLanguage("es");
  EXPECT_EQ(ReadFile(m_config), "not a folder");
  EXPECT_FALSE(testsupport::Exists(m_config + "/PIRELL"));
}

// No settings file could be made at start-up: its folder cannot be written,
// or stands where it cannot be made. The model answers nothing stored; each
// write tries to make the file, and one that cannot is told with the
// system's reason, leaves nothing on disk and is not kept. Once the cause is
// gone the next write makes the file a first run makes, with that value.
TEST_F(SettingsTest, WriteWithoutAFileThatCannotBeMadeIsToldAndNotKept) {
  enum class Block { LockedFolder, LockedParent, FileForParent };
  struct Case {
    const char* what;
    Block block;
  };
  const Case cases[] = {{"its folder cannot be written", Block::LockedFolder},
                        {"its folder is missing and its parent cannot be written", Block::LockedParent},
                        {"a file stands where its parent should be", Block::FileForParent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no configuration folder at all.
    std::filesystem::remove_all(m_config);
    std::optional<testsupport::Unwritable> lock;
    // ENOTDIR and its text are what a file blocking the parent should give; the locked cases take
    // the error and reason from the lock instead.
    int error = ENOTDIR;
    std::string reason = "Not a directory";
    if (c.block == Block::FileForParent) {
      WriteFile(m_config, "not a folder");
    } else {
      mkdir(m_config.c_str(), 0700);
      if (c.block == Block::LockedFolder) mkdir((m_config + "/PIRELL").c_str(), 0700);
      // LockedFolder makes the file's own folder unwritable. LockedParent locks the configuration
      // folder, so the file's folder cannot be made.
      lock.emplace(c.block == Block::LockedFolder ? m_config + "/PIRELL" : m_config);
      // The case stops, with the lock's explanation, if the lock could not be set.
      ASSERT_TRUE(lock->ok()) << lock->Why();
      error = lock->Error();
      reason = lock->Reason();
    }
    TolmarSettings settings(true);
    EXPECT_FALSE(settings.IsConfigFileExisting());
    // Failing to make the file at start-up is not reported as a write error.
    EXPECT_EQ(settings.TakeWriteError(), 0);
    const size_t mark = testsupport::AppLogSize();
    settings.SetBoolAskOnExit(true);
    settings.SetIntUserPinMinLen(7);
    // Two failed setters again report one error, and neither value is kept.
    EXPECT_EQ(settings.TakeWriteError(), error);
    EXPECT_EQ(settings.TakeWriteError(), 0);
    EXPECT_FALSE(settings.GetBoolAskOnExit());
    EXPECT_EQ(settings.GetIntUserPinMinLen(), 0);
    EXPECT_EQ(settings.GetStrDefaultLanguage(), "");
    EXPECT_FALSE(testsupport::Exists(File()));
    std::error_code missing;
    // A locked folder stays empty; in the other cases the file's folder is never made.
    if (c.block == Block::LockedFolder)
      EXPECT_TRUE(std::filesystem::is_empty(m_config + "/PIRELL", missing));
    else
      EXPECT_FALSE(testsupport::Exists(m_config + "/PIRELL"));
    // The line gives the file path and the system's reason, separated by a space, after a tab.
    const std::string line = "TolmarSettings - the file could not be written:\t" + File() + " " + reason + "\n";
    EXPECT_NE(testsupport::AppLogSince(mark).find(line), std::string::npos) << testsupport::AppLogSince(mark);

    // The cause is removed here, and for FileForParent the blocking file is deleted too.
    lock.reset();
    if (c.block == Block::FileForParent) unlink(m_config.c_str());
    // The first write that succeeds makes the full default file with only this value changed. The
    // earlier failed AskOnExit is not in it, so that key reads its default, true.
    settings.SetIntUserPinMinLen(5);
    EXPECT_EQ(settings.TakeWriteError(), 0);
    std::string expected = DefaultFile(m_home, true);
    expected.replace(expected.find("IntUserPinMinLen=4"), 18, "IntUserPinMinLen=5");
    EXPECT_EQ(ReadFile(File()), expected);
    EXPECT_EQ(testsupport::FileMode(File()), 0600u);
    EXPECT_EQ(testsupport::FileMode(m_config + "/PIRELL"), 0700u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_config + "/PIRELL", missing))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"PIRELL.CFG"});
    EXPECT_EQ(settings.GetIntUserPinMinLen(), 5);
    EXPECT_TRUE(settings.GetBoolAskOnExit());
    // From now on a write changes its one line.
    settings.SetBoolAskOnExit(false);
    EXPECT_EQ(settings.TakeWriteError(), 0);
    expected.replace(expected.find("BoolAskOnExit=1"), 15, "BoolAskOnExit=0");
    EXPECT_EQ(ReadFile(File()), expected);
    // A new model accepts this file as valid and leaves it unchanged.
    TolmarSettings again(true);
    EXPECT_TRUE(again.IsConfigFileExisting());
    EXPECT_EQ(again.GetIntUserPinMinLen(), 5);
    EXPECT_EQ(ReadFile(File()), expected);
  }
}

TEST_F(SettingsTest, SymlinkedFileIsNotFollowed) {
  const std::string target = m_dir / "elsewhere.txt";
  WriteFile(target, "keep me\n");
  mkdir(m_config.c_str(), 0700);
  mkdir((m_config + "/PIRELL").c_str(), 0700);
  // The file's path is a symbolic link to another file.
  ASSERT_EQ(symlink(target.c_str(), File().c_str()), 0);
  TolmarSettings settings(true);
  // A link at the path does not count as an existing file.
  EXPECT_FALSE(settings.IsConfigFileExisting());
  settings.SetBoolAskOnExit(true);
  // The write fails with ELOOP, the target keeps its text, and the link stays in place.
  EXPECT_EQ(settings.TakeWriteError(), ELOOP);
  EXPECT_EQ(ReadFile(target), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink(File()));
}

}  // namespace
