// The settings dialog shown for real: what this edition shows, Save,
// Cancel and the close box against the settings file's bytes, and the
// hidden pages reached as the dialog reaches them (or, for the PNGs, put
// into the notebook by the test).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "DialogScript.h"
#include "GuiApp.h"
#include "MessageBoxDlg.h"
#include "PkcsLogging.h"
#include "SettingsDlg.h"
#include "Snapshot.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The dialog is made with the toolkit's automatic id and this name.
const char kName[] = "wxID_ANY";

// Replaces the whole line that starts with key= by key=value and leaves the rest of the text as it
// was. The search includes the newline before the key, so a key is matched only at the start of a
// line, and never on the text's first line. Example: on "a=1\nB=0\n" with key "B" and value "1",
// start is 3+1=4 and end is 7, so the three characters "B=0" become "B=1".
std::string WithValue(std::string text, const std::string& key, const std::string& value) {
  const size_t start = text.find("\n" + key + "=") + 1;
  const size_t end = text.find('\n', start);
  text.replace(start, end - start, key + "=" + value);
  return text;
}

// Looks up the named window and downcasts it to the type the caller expects. If the window is of
// another kind, it throws with the control's name, so the test fails on that name instead of
// dereferencing a null pointer.
template <typename T>
T& Control(wxWindow& parent, const char* name) {
  T* control = dynamic_cast<T*>(&kit::Find(parent, name));
  if (!control) throw std::runtime_error(std::string("wrong kind of control: ") + name);
  return *control;
}

// Collects the tab captions in page order, so a single comparison checks both the captions and how
// many pages the notebook holds.
std::vector<std::string> Tabs(wxNotebook& notebook) {
  std::vector<std::string> tabs;
  for (size_t i = 0; i < notebook.GetPageCount(); ++i) tabs.push_back(notebook.GetPageText(i).ToStdString());
  return tabs;
}

// Each test gets its own temporary folder, with HOME and XDG_CONFIG_HOME pointing into it. The
// application's m_is64Bit flag is set to true here and put back to false in TearDown, so a test
// that clears it cannot affect the tests after it.
class SettingsDlgTest : public testing::Test {
 protected:
  void SetUp() override { kit::App().m_is64Bit = true; }
  void TearDown() override { kit::App().m_is64Bit = false; }

  // Reads the settings file from the path the model reports. Tests take these bytes before and
  // after the dialog to show that it wrote exactly the expected lines, or nothing at all.
  std::string Bytes() const { return ReadFile(m_settings->GetConfigFilePath().ToStdString()); }
  // Builds the dialog, runs `step` inside its modal loop, returns the end code.
  int Run(kit::DialogAction step) {
    // The step is registered under the dialog's name before ShowModal starts the modal loop.
    // ShowModal returns only once the step closes the dialog, and the end code is whatever that
    // close produced.
    kit::DialogScript script;
    script.On(kName, std::move(step));
    SettingsDlg dialog(nullptr, -1, "", m_settings.get());
    const int code = dialog.ShowModal();
    // Fails the test if a dialog opened that no step was registered for, or if a registered step
    // never ran.
    EXPECT_TRUE(script.Unexpected().empty());
    EXPECT_EQ(script.Pending(), 0u);
    return code;
  }

  TempDir m_dir;
  ScopedEnv m_home{"HOME", m_dir / "home"};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  // Members are built in declaration order, so the settings model is created only after both
  // environment variables point into m_dir. Destruction runs in reverse: the model goes first,
  // then the variables are restored, then the folder is removed.
  std::unique_ptr<TolmarSettings> m_settings = std::make_unique<TolmarSettings>(true);
};

// Covers the visible layout, the defaults of a new file, and Cancel leaving the file untouched.
TEST_F(SettingsDlgTest, ThisEditionShowsTheApplicationSettingsPageOnly) {
  const std::string before = Bytes();
  const int code = Run([](wxDialog& d) {
    EXPECT_EQ(d.GetTitle(), "Quenta Manager - Settings");
    EXPECT_EQ(d.GetName(), "wxID_ANY");
    EXPECT_FALSE(d.HasFlag(wxRESIZE_BORDER));
    // The four group buttons exist in the dialog but are hidden, which is why the dialog opens on
    // its single General page.
    for (const char* button : {"ID_BTN_GENERAL", "ID_BTN_INITIALIZATION", "ID_BTN_LOGGING_PREF", "ID_BTN_DEFAULT"})
      EXPECT_FALSE(kit::IsShown(d, button)) << button;
    EXPECT_EQ(kit::Text(d, "ID_LBL_HEADER"), "GENERAL");
    EXPECT_EQ(Tabs(Control<wxNotebook>(d, "ID_NB_SETTINGS")), std::vector<std::string>{"Application Settings"});
    EXPECT_EQ(kit::Text(d, "ID_LBL_APP_SETTINGS_DESC"), "Set up all the basic utility operations");
    EXPECT_EQ(kit::Text(d, "ID_CHK_MINIMIZE_TO_TRAY"), "Minimize this utility to dock on window close");
    EXPECT_EQ(kit::Text(d, "ID_CHK_ASK_ON_EXIT"), "Always notify upon closing this utility");
    EXPECT_EQ(kit::Text(d, "ID_CHK_ASK_TO_CHANGE_PIN"),
              "Always ask to change default User PIN upon login (Recommended)");
    // The defaults of a new settings file.
    EXPECT_FALSE(Control<wxCheckBox>(d, "ID_CHK_MINIMIZE_TO_TRAY").GetValue());
    EXPECT_TRUE(Control<wxCheckBox>(d, "ID_CHK_ASK_ON_EXIT").GetValue());
    EXPECT_TRUE(Control<wxCheckBox>(d, "ID_CHK_ASK_TO_CHANGE_PIN").GetValue());
    // IsShownOnScreen is false when the window or any of its parents is hidden, so it confirms
    // these rows cannot be seen even though their page is on screen.
    for (const char* hidden : {"ID_CHK_LAUNCH_AT_STARTUP", "ID_CHK_AUTO_LOGOUT", "ID_SPN_LOGOUT_MINS",
                               "ID_LBL_LOGOUT_MINS", "ID_CHK_INSTALL_CERTIFICATE", "ID_CHK_REMOVE_CERTIFICATE",
                               "ID_CHK_ENABLE_PIN_CACHE"})
      EXPECT_FALSE(kit::Find(d, hidden).IsShownOnScreen()) << hidden;
    for (const char* shown : {"ID_CHK_MINIMIZE_TO_TRAY", "ID_CHK_ASK_ON_EXIT", "ID_CHK_ASK_TO_CHANGE_PIN"})
      EXPECT_TRUE(kit::Find(d, shown).IsShownOnScreen()) << shown;
    EXPECT_EQ(kit::Text(d, "ID_BTN_LEFT"), "Cancel");
    EXPECT_EQ(kit::Text(d, "ID_BTN_RIGHT"), "Save");
    // Minimum size: at least 600 pixels wide, and the header panel plus the notebook at least 400
    // pixels tall.
    EXPECT_GE(d.GetSize().GetWidth(), 600);
    EXPECT_GE(kit::Find(d, "ID_NB_SETTINGS").GetSize().GetHeight() +
                  kit::Find(d, "ID_PNL_HEADER").GetSize().GetHeight(),
              400);
    // A non-empty result from SavePng is taken to mean the picture was written.
    EXPECT_FALSE(kit::SavePng(d, "settings-application-settings").empty());
    kit::Press(d, "ID_BTN_LEFT");
  });
  // Cancel ends the dialog with wxID_CANCEL, and the file's bytes must be identical to those read
  // before it opened.
  EXPECT_EQ(code, wxID_CANCEL);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(SettingsDlgTest, SaveWithoutChangesWritesTheSameValuesBack) {
  // Stores values for rows the page hides. Save has to carry them through to the file unchanged.
  m_settings->SetIntAutoLogoutTime(1);
  m_settings->SetBoolInstallCertificate(true);  // stored for hidden rows
  m_settings->SetBoolLaunchAtStartup(true);
  m_settings->SetBoolEnablePinCache(true);
  const std::string before = Bytes();
  EXPECT_EQ(Run([](wxDialog& d) {
              // The hidden log-out row keeps its creation values.
              EXPECT_EQ(Control<wxSpinCtrl>(d, "ID_SPN_LOGOUT_MINS").GetValue(), 100);
              kit::Press(d, "ID_BTN_RIGHT");
            }),
            wxID_OK);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(m_settings->GetIntAutoLogoutTime(), 1);
}

TEST_F(SettingsDlgTest, SaveWritesTheVisibleCheckBoxes) {
  const std::string before = Bytes();
  EXPECT_EQ(Run([](wxDialog& d) {
              // Flips each of the three visible boxes away from its default before pressing Save.
              kit::Tick(d, "ID_CHK_ASK_ON_EXIT", false);
              kit::Tick(d, "ID_CHK_MINIMIZE_TO_TRAY", true);
              kit::Tick(d, "ID_CHK_ASK_TO_CHANGE_PIN", false);
              kit::Press(d, "ID_BTN_RIGHT");
            }),
            wxID_OK);
  // The expected text is the earlier file with exactly these three lines edited. Any other change
  // the save made would make the byte comparison fail.
  std::string expected = WithValue(before, "BoolAskOnExit", "0");
  expected = WithValue(expected, "BoolMinimizeToTray", "1");
  expected = WithValue(expected, "BoolAskToChangeDefaultPin", "0");
  EXPECT_EQ(Bytes(), expected);

  // The main window's Quit now asks no question.
  struct CountingFrame : TolmarFrame {
    using TolmarFrame::TolmarFrame;
    int asked = 0;
    // The comma operator increments the counter first and then returns wxNO.
    int NotifyOnApplicationExit() override { return ++asked, wxNO; }
  };
  // The frame reads the model that Save just changed. With BoolAskOnExit now 0, Quit must not call
  // NotifyOnApplicationExit.
  auto* frame = new CountingFrame(nullptr, nullptr, m_settings.get());
  wxCommandEvent quit;
  frame->OnMnuQuitSelected(quit);
  EXPECT_EQ(frame->asked, 0);
  // Runs pending events after Quit so that anything the frame queued is handled before the test
  // ends.
  kit::Pump(20);
}

// No settings file could be made at start-up (its folder cannot be
// written): Save says so as for a locked file, with the file's path and the
// system's reason, and the dialog, still up, shows again what the model
// answers without a file. Nothing reaches the disk; once the folder can be
// written, Save makes the file.
TEST_F(SettingsDlgTest, SaveWithoutAFileThatCannotBeMadeSaysSoAndKeepsNothing) {
  // The folder is the file's path up to its last slash. The default bytes are kept so the
  // first-run file written at the end can be compared against them.
  const std::string file = m_settings->GetConfigFilePath().ToStdString();
  const std::string folder = file.substr(0, file.rfind('/'));
  const std::string defaults = Bytes();
  // Deletes the file and makes its folder unwritable. The lock is held in an optional so it can be
  // released partway through the test with reset.
  ASSERT_EQ(unlink(file.c_str()), 0);
  std::optional<testsupport::Unwritable> lock(folder);
  ASSERT_TRUE(lock->ok()) << lock->Why();
  // A fresh model is built while the folder is locked, so it cannot create its file and starts
  // with none.
  m_settings = std::make_unique<TolmarSettings>(true);
  ASSERT_FALSE(m_settings->IsConfigFileExisting());

  struct Shown {
    bool minimize, askOnExit, askToChangePin;
  };
  // Captures the three visible boxes at one moment, so the state before and after the failed save
  // can be compared.
  auto shown = [](wxDialog& d) {
    return Shown{Control<wxCheckBox>(d, "ID_CHK_MINIMIZE_TO_TRAY").GetValue(),
                 Control<wxCheckBox>(d, "ID_CHK_ASK_ON_EXIT").GetValue(),
                 Control<wxCheckBox>(d, "ID_CHK_ASK_TO_CHANGE_PIN").GetValue()};
  };
  // Both captures start all ticked. The all-unticked checks below can therefore pass only if the
  // step actually ran and recorded the boxes.
  Shown opened{true, true, true};
  Shown afterTheBox{true, true, true};
  bool stillUp = false;
  std::string message;
  kit::DialogScript script;
  // Save opens the message box inside this step, and its own script entry answers it. When Press
  // returns, the settings dialog is checked again: it must still be modal, and its boxes are
  // captured a second time.
  script.On(kName, [&](wxDialog& d) {
    opened = shown(d);
    kit::Tick(d, "ID_CHK_ASK_ON_EXIT", true);
    kit::Press(d, "ID_BTN_RIGHT");
    stillUp = d.IsModal();
    afterTheBox = shown(d);
    EXPECT_FALSE(kit::SavePng(d, "settings-after-failed-save-without-file").empty());
    kit::Press(d, "ID_BTN_LEFT");
  });
  // Answers the failure box: reads its text, requires a single OK button with the left button
  // hidden, and clicks OK.
  script.On("TOLMAR_MESSAGE_BOX_DLG", [&](wxDialog& d) {
    auto& box = dynamic_cast<MessageBoxDlg&>(d);
    // The label is converted as UTF-8, so the path and the system's reason compare byte for byte
    // with std::string.
    message = box.GetMessageLabel()->GetLabel().ToStdString(wxConvUTF8);
    EXPECT_EQ(box.GetRightButton()->GetLabel(), "OK");
    EXPECT_FALSE(box.GetLeftButton()->IsShown());
    EXPECT_FALSE(kit::SavePng(d, "settings-save-failed-without-file").empty());
    box.ClickOk();
  });
  int code = 0;
  {
    SettingsDlg dialog(nullptr, -1, "", m_settings.get());
    code = dialog.ShowModal();
  }
  // Exactly two dialogs ran, in this order: the settings dialog, then the message box opened from
  // inside it.
  EXPECT_EQ(script.Names(), (std::vector<std::string>{kName, "TOLMAR_MESSAGE_BOX_DLG"}));
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(code, wxID_CANCEL);
  // The wrapped label reads with line breaks where it wraps.
  std::replace(message.begin(), message.end(), '\n', ' ');
  // The message joins the file's quoted path and the reason the lock reports.
  EXPECT_EQ(message, "The settings could not be saved to \"" + file + "\". " + lock->Reason());
  EXPECT_TRUE(stillUp);
  // Without a file the model answers nothing stored: every box unticked.
  EXPECT_FALSE(opened.minimize || opened.askOnExit || opened.askToChangePin);
  EXPECT_FALSE(afterTheBox.minimize || afterTheBox.askOnExit || afterTheBox.askToChangePin);
  EXPECT_FALSE(m_settings->GetBoolAskOnExit());
  // The folder is still empty, so the failed save left no partial or temporary file behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // Unlocks the folder. The model still has no file, so this Save is the one that creates it.
  lock.reset();
  EXPECT_EQ(Run([](wxDialog& d) {
              kit::Tick(d, "ID_CHK_ASK_ON_EXIT", true);
              kit::Press(d, "ID_BTN_RIGHT");
            }),
            wxID_OK);
  // A first run's file with what the page showed.
  EXPECT_EQ(Bytes(), WithValue(defaults, "BoolAskToChangeDefaultPin", "0"));
}

// The parameter chooses how the dialog is dismissed: false presses Cancel, true uses the close
// box.
class SettingsDlgDismissTest : public SettingsDlgTest, public testing::WithParamInterface<bool> {};

// Cancel and the close box write nothing, even after every box changed.
TEST_P(SettingsDlgDismissTest, WritesNothing) {
  const bool closeBox = GetParam();
  const std::string before = Bytes();
  EXPECT_EQ(Run([closeBox](wxDialog& d) {
              // These three ticks move every visible box away from its stored value, so any write
              // would show up in the file.
              kit::Tick(d, "ID_CHK_ASK_ON_EXIT", false);
              kit::Tick(d, "ID_CHK_MINIMIZE_TO_TRAY", true);
              kit::Tick(d, "ID_CHK_ASK_TO_CHANGE_PIN", false);
              if (closeBox)
                kit::CloseBox(d);
              else
                kit::Press(d, "ID_BTN_LEFT");
            }),
            wxID_CANCEL);
  EXPECT_EQ(Bytes(), before);
  // Opened again, the dialog shows the stored values.
  Run([](wxDialog& d) {
    EXPECT_TRUE(Control<wxCheckBox>(d, "ID_CHK_ASK_ON_EXIT").GetValue());
    EXPECT_FALSE(Control<wxCheckBox>(d, "ID_CHK_MINIMIZE_TO_TRAY").GetValue());
    kit::CloseBox(d);
  });
}

// Names the two instances Cancel and CloseBox, so the test results show which way the dialog was
// dismissed.
INSTANTIATE_TEST_SUITE_P(Ways, SettingsDlgDismissTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "CloseBox" : "Cancel");
                         });

TEST_F(SettingsDlgTest, StoredValuesOutsideTheSpinRangeStayUntouched) {
  // Stores a log-out time the spin control cannot hold, with auto log-out on. Save must not
  // replace it with whatever value the control clamps it to.
  m_settings->SetIntAutoLogoutTime(250);
  m_settings->SetBoolAutoLogout(true);
  const std::string before = Bytes();
  Run([](wxDialog& d) { kit::Press(d, "ID_BTN_RIGHT"); });
  EXPECT_EQ(Bytes(), before);
}

// ---------------------------------------------------------------------------
// Navigation (the buttons are hidden in this edition; their events still work)

TEST_F(SettingsDlgTest, LoggingPreferenceGroupShowsThePkcsPage) {
  // These stored values should fill the PKCS page when the group opens.
  m_settings->SetBoolEnablePkcs86Log(true);
  m_settings->SetStrPkcs86LogLocation("/var/log/token.log");
  Run([](wxDialog& d) {
    auto& dialog = static_cast<SettingsDlg&>(d);
    auto& notebook = Control<wxNotebook>(d, "ID_NB_SETTINGS");
    // The hidden group buttons still respond to events, so ticking this one switches the dialog to
    // the Logging Preference group.
    kit::Tick(d, "ID_BTN_LOGGING_PREF");
    EXPECT_EQ(dialog.GetCurrentGroup(), SettingsDlg::kGroupLoggingPreference);
    EXPECT_EQ(kit::Text(d, "ID_LBL_HEADER"), "LOGGING PREFERENCE");
    EXPECT_EQ(Tabs(notebook), std::vector<std::string>{"PKCS#11"});
    // The notebook shows the same page object the dialog keeps, not a copy.
    EXPECT_EQ(notebook.GetPage(0), dialog.GetPkcsPage());
    EXPECT_TRUE(Control<wxToggleButton>(d, "ID_BTN_LOGGING_PREF").GetValue());
    EXPECT_FALSE(Control<wxToggleButton>(d, "ID_BTN_GENERAL").GetValue());
    // Filled from the stored settings.
    EXPECT_TRUE(Control<wxCheckBox>(d, "ID_CHECKBOX11").GetValue());
    EXPECT_EQ(kit::Text(d, "ID_TEXTCTRL7"), "/var/log/token.log");
    EXPECT_TRUE(kit::IsEnabled(d, "ID_TEXTCTRL7"));
    EXPECT_TRUE(kit::IsEnabled(d, "ID_BTN_BROWSE_PKCS86_LOG_LOC"));
    EXPECT_FALSE(Control<wxCheckBox>(d, "ID_CHECKBOX12").GetValue());
    EXPECT_FALSE(kit::IsEnabled(d, "ID_TEXTCTRL8"));
    EXPECT_FALSE(kit::IsEnabled(d, "ID_BTN_BROWSE_PKCS64_LOG_LOC"));
    EXPECT_FALSE(kit::SavePng(d, "settings-pkcs11").empty());

    // Pressing the pressed button again rebuilds nothing.
    kit::Tick(d, "ID_BTN_LOGGING_PREF");
    // The page object is unchanged after the second press, so nothing was rebuilt.
    EXPECT_EQ(notebook.GetPage(0), dialog.GetPkcsPage());
    // Pressing Initialization leaves the current group at Logging Preference.
    kit::Tick(d, "ID_BTN_INITIALIZATION");
    EXPECT_EQ(dialog.GetCurrentGroup(), SettingsDlg::kGroupLoggingPreference);
    // Returning to General brings back its header and its single tab.
    kit::Tick(d, "ID_BTN_GENERAL");
    EXPECT_EQ(dialog.GetCurrentGroup(), SettingsDlg::kGroupGeneral);
    EXPECT_EQ(kit::Text(d, "ID_LBL_HEADER"), "GENERAL");
    EXPECT_EQ(Tabs(notebook), std::vector<std::string>{"Application Settings"});
    kit::CloseBox(d);
  });
}

// ---------------------------------------------------------------------------
// Hidden pages

// Puts a page the notebook does not hold into it, for its picture.
void ShowPage(wxDialog& d, wxWindow* page, const char* tab) {
  // Adds the page as the selected tab. It stays in the notebook until the dialog is destroyed.
  auto& notebook = Control<wxNotebook>(d, "ID_NB_SETTINGS");
  notebook.AddPage(page, tab, true);
  d.GetSizer()->SetSizeHints(&d);  // the PIN pages are taller than the dialog built for its first page
  kit::Pump(300);  // the notebook settles before the picture
}

TEST_F(SettingsDlgTest, TokenSettingsPageIsBuiltButNeverShown) {
  // Values stored for the token page. The checks below show the page does not load them.
  m_settings->SetStrTokenLabel("Stored label");
  m_settings->SetIntMaxRsaKeyPairs(7);
  const std::string before = Bytes();
  Run([](wxDialog& d) {
    auto& dialog = static_cast<SettingsDlg&>(d);
    // The page exists but the notebook does not hold it, so FindPage returns wxNOT_FOUND.
    EXPECT_EQ(Control<wxNotebook>(d, "ID_NB_SETTINGS").FindPage(dialog.GetTokenSettingsPage()), wxNOT_FOUND);
    // The label field shows its built-in text instead of the stored label, and the key-pair spin
    // shows 1 instead of the stored 7.
    EXPECT_EQ(kit::Text(d, "ID_TXT_TOKEN_LABEL"), "Vexa Card OS 5");
    EXPECT_FALSE(kit::IsEnabled(d, "ID_TXT_TOKEN_LABEL"));
    EXPECT_FALSE(Control<wxCheckBox>(d, "ID_CHK_TOKEN_LABEL_WITH_SN").GetValue());
    EXPECT_TRUE(Control<wxCheckBox>(d, "ID_CHK_DEFAULT_TOKEN_LABEL").GetValue());
    auto& keyPairs = Control<wxSpinCtrl>(d, "ID_SPN_MAX_KEY_PAIRS");
    EXPECT_EQ(keyPairs.GetValue(), 1);
    EXPECT_EQ(keyPairs.GetMin(), 1);
    EXPECT_EQ(keyPairs.GetMax(), 10);
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "Invalid token label.");
    // Ticking serial-number labelling and unticking the default label still leaves the label field
    // disabled.
    kit::Tick(d, "ID_CHK_TOKEN_LABEL_WITH_SN");
    kit::Tick(d, "ID_CHK_DEFAULT_TOKEN_LABEL", false);
    EXPECT_FALSE(kit::IsEnabled(d, "ID_TXT_TOKEN_LABEL"));
    ShowPage(d, dialog.GetTokenSettingsPage(), "Token Settings");
    EXPECT_FALSE(kit::SavePng(d, "settings-token-settings").empty());
    kit::Press(d, "ID_BTN_RIGHT");
  });
  // Save after these changes leaves the file untouched, so the token page contributes nothing to
  // it.
  EXPECT_EQ(Bytes(), before);
}

// Control names for one PIN page, so a single test body covers both the User PIN and SO PIN pages.
// The user field chooses which page getter ShowPage uses.
struct PinPageNames {
  const char* png;
  const char* tab;
  const char* plain;
  const char* masked;
  const char* rating;
  const char* showCharacters;
  const char* useDefault;
  const char* type;
  const char* typeDescription;
  const char* errorLimit;
  const char* minLength;
  const char* maxLength;
  bool user;
};

class PinPageTest : public SettingsDlgTest, public testing::WithParamInterface<PinPageNames> {};

TEST_P(PinPageTest, ShowCharactersMovesTheTextWithoutTextEvents) {
  const PinPageNames& n = GetParam();
  Run([&n](wxDialog& d) {
    auto& dialog = static_cast<SettingsDlg&>(d);
    auto& plain = Control<wxTextCtrl>(d, n.plain);
    auto& masked = Control<wxTextCtrl>(d, n.masked);
    // Starting state: the masked field is shown and the plain field hidden. Type, rating, and the
    // error-limit and length spins show their built-in values, and the error limit wraps around at
    // its ends.
    EXPECT_TRUE(masked.HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(plain.IsShown());
    EXPECT_TRUE(masked.IsShown());
    EXPECT_EQ(kit::Text(d, n.type), "Default Value");
    EXPECT_EQ(kit::Text(d, n.rating), "WEAK");
    auto& errorLimit = Control<wxSpinCtrl>(d, n.errorLimit);
    EXPECT_EQ(errorLimit.GetValue(), 8);
    EXPECT_EQ(errorLimit.GetMin(), 1);
    EXPECT_TRUE(errorLimit.HasFlag(wxSP_WRAP));
    EXPECT_EQ(Control<wxSpinCtrl>(d, n.minLength).GetValue(), 4);
    EXPECT_EQ(Control<wxSpinCtrl>(d, n.maxLength).GetValue(), 8);
    EXPECT_EQ(Control<wxSpinCtrl>(d, n.maxLength).GetMin(), 4);

    // ChangeValue sends no text event. The counters are bound only after it, so setting up the
    // field counts nothing.
    masked.ChangeValue("Ab3!");
    int textEvents = 0;
    // Both handlers call Skip, so the dialog's own text handlers still run while the events are
    // counted.
    plain.Bind(wxEVT_TEXT, [&](wxCommandEvent& e) { ++textEvents, e.Skip(); });
    masked.Bind(wxEVT_TEXT, [&](wxCommandEvent& e) { ++textEvents, e.Skip(); });
    // Showing the characters copies the masked text into the plain field and swaps which field is
    // visible.
    kit::Tick(d, n.showCharacters, true);
    EXPECT_TRUE(plain.IsShown());
    EXPECT_FALSE(masked.IsShown());
    EXPECT_EQ(plain.GetValue(), "Ab3!");
    EXPECT_TRUE(plain.IsEnabled());
    // A ninth character is refused.
    plain.ChangeValue("12345678");
    plain.SetInsertionPointEnd();
    plain.WriteText("9");
    EXPECT_EQ(plain.GetValue(), "12345678");
    // Hiding the characters copies the plain text back. Zero text events over the whole sequence
    // shows that both copies use setters that send no event.
    kit::Tick(d, n.showCharacters, false);
    EXPECT_EQ(masked.GetValue(), "12345678");
    EXPECT_TRUE(masked.IsShown());
    EXPECT_EQ(textEvents, 0);
    // The rating label stays as built whatever the fields hold.
    EXPECT_EQ(kit::Text(d, n.rating), "WEAK");

    // Another type changes nothing else.
    const wxString description = kit::Text(d, n.typeDescription);
    // Choosing the third type leaves the description and the fields' enabled state as they were.
    kit::Choose(d, n.type, 2);
    EXPECT_EQ(kit::Text(d, n.typeDescription), description);
    EXPECT_TRUE(masked.IsEnabled());

    // With the default value in use the fields are disabled for good.
    kit::Tick(d, n.useDefault, true);
    // Show characters still swaps which field is visible while both stay disabled.
    kit::Tick(d, n.showCharacters, true);
    EXPECT_TRUE(plain.IsShown());
    EXPECT_FALSE(plain.IsEnabled());
    EXPECT_FALSE(masked.IsEnabled());
    kit::Tick(d, n.useDefault, false);
    EXPECT_FALSE(plain.IsEnabled());

    // The page chosen by the parameter is put into the notebook so its picture can be taken.
    ShowPage(d, n.user ? dialog.GetUserPinPage() : dialog.GetSoPinPage(), n.tab);
    EXPECT_FALSE(kit::SavePng(d, n.png).empty());
    kit::CloseBox(d);
  });
}

// One instance per PIN page, named User and So.
INSTANTIATE_TEST_SUITE_P(
    Pages, PinPageTest,
    testing::Values(PinPageNames{"settings-user-pin", "User PIN", "ID_TXT_DEF_USER_PIN_CHAR", "ID_TXT_DEF_USER_PIN",
                                 "ID_LBL_USER_PIN_STR", "ID_CHK_SHOW_DEFAULT_USER_PIN_CHAR",
                                 "ID_CHK_USE_VEXA_DEFAULT_USER_PIN", "ID_CBX_USER_PIN_TYPE",
                                 "ID_LBL_USER_PIN_TYPE_DESC", "ID_SPN_USER_PIN_ERROR_LIMIT", "ID_SPN_USER_PIN_MIN_LEN",
                                 "ID_SPN_USER_PIN_MAX_LEN", true},
                    PinPageNames{"settings-so-pin", "SO PIN", "ID_TEXTCTRL1", "ID_TEXTCTRL10", "ID_STATICTEXT33",
                                 "ID_CHK_SHOW_DEFAULT_SO_PIN_CHAR", "ID_CHK_USE_VEXA_DEFAULT_SO_PIN",
                                 "ID_CBX_SO_PIN_TYPE", "ID_LBL_SO_PIN_TYPE_DESC", "ID_SPN_SO_PIN_ERROR_LIMIT",
                                 "ID_SPN_SO_PIN_MIN_LEN", "ID_SPN_SO_PIN_MAX_LEN", false}),
    [](const testing::TestParamInfo<PinPageNames>& info) { return std::string(info.param.user ? "User" : "So"); });

TEST_F(SettingsDlgTest, PinPagesRateStrengthAndSaveTheFactoryValue) {
  // Stored PIN values. The saves below write something other than these.
  m_settings->SetStrDefaultUserPinValue("11112222");
  m_settings->SetStrDefaultSoPinValue("33334444");
  const std::string before = Bytes();
  Run([&](wxDialog& d) {
    auto& dialog = static_cast<SettingsDlg&>(d);
    // Around each of the checker's boundaries.
    const std::pair<const char*, const char*> cases[] = {
        {"", "VERY WEAK"},  {"baAQA", "VERY WEAK"},  {"@!", "WEAK"},       {"2020!", "WEAK"},
        {"@0x!", "GOOD"},   {"xA@A@0", "GOOD"},      {"x!@!B", "STRONG"},  {"1!1!aQ1", "STRONG"},
        {"099!!Ab", "VERY STRONG"}};
    // Each case sends a PIN through the dialog's strength checker and compares the rating text it
    // returns.
    for (const auto& [pin, rating] : cases) EXPECT_EQ(dialog.GetPasswordStrength(pin), rating) << pin;
    // Saving the User PIN page writes the value shown in the expected text, not the stored
    // "11112222", and touches no other line.
    dialog.SaveUserPinSettings();
    EXPECT_EQ(Bytes(), WithValue(before, "StrDefaultUserPinValue", "29470381"));
    // The SO save writes the same value to its own line, and the User line from the previous save
    // stays in place.
    dialog.SaveSoPinSettings();
    EXPECT_EQ(Bytes(), WithValue(WithValue(before, "StrDefaultUserPinValue", "29470381"), "StrDefaultSoPinValue",
                                 "29470381"));
    kit::CloseBox(d);
  });
}

TEST_F(SettingsDlgTest, PkcsSwitchSetsItsLine) {
  Run([](wxDialog& d) {
    auto& location = Control<wxTextCtrl>(d, "ID_TEXTCTRL7");
    // The path is set without an event, so ticking the box is the only thing that acts on it.
    location.ChangeValue("/somewhere/else.log");
    // Ticking enables the line, keeps the typed path, and selects all of it, from 0 to its length.
    kit::Tick(d, "ID_CHECKBOX11", true);
    EXPECT_TRUE(kit::IsEnabled(d, "ID_TEXTCTRL7"));
    EXPECT_TRUE(kit::IsEnabled(d, "ID_BTN_BROWSE_PKCS86_LOG_LOC"));
    EXPECT_EQ(location.GetValue(), "/somewhere/else.log");
    long from = 0, to = 0;
    location.GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, static_cast<long>(location.GetValue().length()));
    // Unticking disables the line and replaces the path with the default location for the 86 line.
    kit::Tick(d, "ID_CHECKBOX11", false);
    EXPECT_FALSE(kit::IsEnabled(d, "ID_TEXTCTRL7"));
    EXPECT_FALSE(kit::IsEnabled(d, "ID_BTN_BROWSE_PKCS86_LOG_LOC"));
    EXPECT_EQ(location.GetValue(), tolmar::pkcslog::DefaultLocation(false));
    // Unticking the 64 line's box fills its field with the default location for the 64 line.
    kit::Tick(d, "ID_CHECKBOX12", false);
    EXPECT_EQ(kit::Text(d, "ID_TEXTCTRL8"), tolmar::pkcslog::DefaultLocation(true));
    kit::CloseBox(d);
  });
}

// What a file dialog was asked to show; lets the script answer it.
class FileDialogRecorder : public wxModalDialogHook {
 public:
  struct Seen {
    std::string title, folder, file, wildcard;
    long style;
  };
  std::vector<Seen> seen;
  FileDialogRecorder() { Register(); }
  ~FileDialogRecorder() override { Unregister(); }

 protected:
  // Records a file dialog's title, folder, file name, filter and style when it is about to be
  // shown. Returning wxID_NONE lets the dialog go on normally. m_last makes sure one dialog is
  // recorded only once until Exit clears it.
  int Enter(wxDialog* dialog) override {
    if (auto* files = dynamic_cast<wxFileDialog*>(dialog); files && files != m_last) {
      m_last = files;
      seen.push_back({files->GetMessage().ToStdString(), files->GetDirectory().ToStdString(),
                      files->GetFilename().ToStdString(), files->GetWildcard().ToStdString(), files->GetWindowStyle()});
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { m_last = nullptr; }

 private:
  wxFileDialog* m_last = nullptr;
};

TEST_F(SettingsDlgTest, BrowseFillsTheLocationWithTheChosenFile) {
  const std::string folder = m_dir / "logs";
  // The logs folder must exist, because the first file dialog is expected to open in it.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  m_settings->SetBoolEnablePkcs86Log(true);
  m_settings->SetStrPkcs86LogLocation(folder + "/PKCS_X86.LOG");
  kit::DialogScript script;
  // Answers are used in order: the first Browse receives the chosen file, and the second receives
  // an empty answer.
  script.ChooseFile(folder + "/chosen.LOG");
  script.ChooseFile("");  // the second Browse is cancelled
  script.On(kName, [&](wxDialog& d) {
    kit::Press(d, "ID_BTN_BROWSE_PKCS86_LOG_LOC");
    EXPECT_EQ(kit::Text(d, "ID_TEXTCTRL7"), folder + "/chosen.LOG");
    kit::Press(d, "ID_BTN_BROWSE_CSP64_LOG_LOC");
    // The cancelled Browse leaves the CSP 64 field empty.
    EXPECT_EQ(kit::Text(d, "ID_TEXTCTRL4"), "");
    kit::CloseBox(d);
  });
  FileDialogRecorder files;  // asked first, answers nothing
  SettingsDlg dialog(nullptr, -1, "", m_settings.get());
  dialog.ShowModal();
  // The settings dialog came first, followed by one file dialog for each Browse.
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"wxID_ANY", "wxFileDialog", "wxFileDialog"}));
  ASSERT_EQ(files.seen.size(), 2u);
  // The folder comes from the stored location's directory. The proposed name is "PKCS_x86.LOG",
  // whereas the stored name was "PKCS_X86.LOG". The dialog is a save dialog without an overwrite
  // prompt.
  EXPECT_EQ(files.seen[0].title, "Save Vexa PKCS log as");
  EXPECT_EQ(files.seen[0].folder, folder);
  EXPECT_EQ(files.seen[0].file, "PKCS_x86.LOG");
  EXPECT_EQ(files.seen[0].wildcard, "Log Files (*.LOG)|*.LOG");
  EXPECT_TRUE(files.seen[0].style & wxFD_SAVE);
  EXPECT_FALSE(files.seen[0].style & wxFD_OVERWRITE_PROMPT);
  EXPECT_EQ(files.seen[1].title, "Save Vexa CSP log as");
  EXPECT_EQ(files.seen[1].file, "CSP_x64.LOG");
  // Both queued answers were used.
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(SettingsDlgTest, SavePkcsLoggingWritesTheSwitchFilesFromThePage) {
  const std::string before = Bytes();
  Run([](wxDialog& d) {
    kit::Tick(d, "ID_CHECKBOX11", true);
    Control<wxTextCtrl>(d, "ID_TEXTCTRL7").ChangeValue("/logs/x86.log");
    kit::Tick(d, "ID_CHECKBOX12", true);
    Control<wxTextCtrl>(d, "ID_TEXTCTRL8").ChangeValue("/logs/x64.log");
    // Called directly, because this page is never reached through Save. The Cancel that follows
    // does not undo the files or lines this call wrote.
    static_cast<SettingsDlg&>(d).SavePkcsLogging();
    kit::Press(d, "ID_BTN_LEFT");
  });
  // The switch files are written to a folder under the test's XDG_CONFIG_HOME.
  const std::string folder = m_dir / "config/Vexa PKCS/";
  EXPECT_EQ(ReadFile(folder + "config86.txt"), "1");
  EXPECT_EQ(ReadFile(folder + "path86.txt"), "/logs/x86.log");
  EXPECT_EQ(ReadFile(folder + "config64.txt"), "1");
  EXPECT_EQ(ReadFile(folder + "path64.txt"), "/logs/x64.log");
  // Only the four PKCS lines in the settings file change. Each takes the page's switch or path.
  std::string expected = WithValue(before, "BoolEnablePkcs86Log", "1");
  expected = WithValue(expected, "StrPkcs86LogLocation", "/logs/x86.log");
  expected = WithValue(expected, "BoolEnablePkcs64Log", "1");
  expected = WithValue(expected, "StrPkcs64LogLocation", "/logs/x64.log");
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(SettingsDlgTest, WithoutTheSixtyFourBitFlagTheSixtyFourBitLinesHide) {
  // Replaces the true set by SetUp. TearDown resets the flag either way.
  kit::App().m_is64Bit = false;
  m_settings->SetBoolEnablePkcs64Log(true);
  m_settings->SetStrPkcs64LogLocation("/stored/x64.log");
  Run([](wxDialog& d) {
    // Every control of the 64 lines is hidden, while the 86 line's box stays visible.
    for (const char* name : {"ID_CHECKBOX25", "ID_TEXTCTRL4", "ID_BTN_BROWSE_CSP64_LOG_LOC", "ID_CHECKBOX12",
                             "ID_TEXTCTRL8", "ID_BTN_BROWSE_PKCS64_LOG_LOC", "ID_CHECKBOX10", "ID_TEXTCTRL6",
                             "ID_BTN_BROWSE_KSP64_LOG_LOC"})
      EXPECT_FALSE(kit::IsShown(d, name)) << name;
    EXPECT_TRUE(kit::IsShown(d, "ID_CHECKBOX11"));
    // The stored 64 values are not loaded: the box stays unticked and the field stays empty.
    EXPECT_FALSE(Control<wxCheckBox>(d, "ID_CHECKBOX12").GetValue());
    EXPECT_EQ(kit::Text(d, "ID_TEXTCTRL8"), "");
    static_cast<SettingsDlg&>(d).SavePkcsLogging();
    kit::CloseBox(d);
  });
  const std::string folder = m_dir / "config/Vexa PKCS/";
  // Saving writes the 64 switch off and an empty path, and the model's 64 location becomes the
  // text asserted below instead of the stored path.
  EXPECT_EQ(ReadFile(folder + "config64.txt"), "0");
  EXPECT_EQ(ReadFile(folder + "path64.txt"), "");
  EXPECT_EQ(m_settings->GetStrPkcs64LogLocation(), "Public/Vexa PKCS/Logs/PKCS_X64.LOG");
}

// Control names for the 86 line of the CSP page or the KSP page. csp chooses both the page getter
// and the instance name.
struct OtherLogPage {
  const char* png;
  const char* tab;
  const char* check86;
  const char* field86;
  const char* browse86;
  bool csp;
};

class OtherLogPageTest : public SettingsDlgTest, public testing::WithParamInterface<OtherLogPage> {};

// The CSP and KSP switches change nothing; their lines stay enabled.
TEST_P(OtherLogPageTest, SwitchesDoNothing) {
  const OtherLogPage& p = GetParam();
  const std::string before = Bytes();
  Run([&p](wxDialog& d) {
    auto& dialog = static_cast<SettingsDlg&>(d);
    EXPECT_TRUE(kit::IsEnabled(d, p.field86));
    // Switching the box on and off leaves the path field and the Browse button enabled, and the
    // field empty.
    kit::Tick(d, p.check86, true);
    kit::Tick(d, p.check86, false);
    EXPECT_TRUE(kit::IsEnabled(d, p.field86));
    EXPECT_TRUE(kit::IsEnabled(d, p.browse86));
    EXPECT_EQ(kit::Text(d, p.field86), "");
    ShowPage(d, p.csp ? dialog.GetCspPage() : dialog.GetKspPage(), p.tab);
    EXPECT_FALSE(kit::SavePng(d, p.png).empty());
    // Save writes nothing to the settings file after these toggles.
    kit::Press(d, "ID_BTN_RIGHT");
  });
  EXPECT_EQ(Bytes(), before);
}

// One instance per page, named Csp and Ksp.
INSTANTIATE_TEST_SUITE_P(Pages, OtherLogPageTest,
                         testing::Values(OtherLogPage{"settings-csp", "CSP", "ID_CHECKBOX8", "ID_TEXTCTRL2",
                                                      "ID_BTN_BROWSE_CSP86_LOG_LOC", true},
                                         OtherLogPage{"settings-ksp", "KSP", "ID_CHECKBOX9", "ID_TEXTCTRL5",
                                                      "ID_BTN_BROWSE_KSP86_LOG_LOC", false}),
                         [](const testing::TestParamInfo<OtherLogPage>& info) {
                           return std::string(info.param.csp ? "Csp" : "Ksp");
                         });

}  // namespace
