// The main window over the fake modules, driven by real mouse clicks and
// keys (XTest): a click that comes while a command runs and the second
// click of a double click start nothing; Escape cancels a command's
// dialog with the command's own text, and closes a manager right after it
// opens though nothing activated it; a settings file with a bad value
// shows no toolkit box and leaves polling alone; opening Settings, a menu
// and the About box, and stopping polling, print nothing on the console.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>

#include "DialogScript.h"
#include "FakeMainWindow.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "Keys.h"
#include "LogInDlg.h"
#include "MainWindowView.h"
#include "ManagerKinds.h"
#include "Snapshot.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"

namespace {

fakep11::Slot TokenSlot(CK_FLAGS extraFlags = 0) {
  return kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00",
                         kit::FakeToken("Quenta Token 64", "TAVU5-64", "0102030405C1", extraFlags));
}

class MainWindowInput : public kit::FakeMainWindow<>, public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Prepare({TokenSlot(m_tokenFlags)}));
    Open();
    kit::Pump(50);
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    kit::SelectSlot(*m_frame, 0);
    kit::Pump(50);
  }

  size_t CallsOf(const std::string& entry) {
    const std::vector<std::string> entries = kit::Entries(Token()->Calls());
    return static_cast<size_t>(std::count(entries.begin(), entries.end(), entry));
  }

  // Logs the User in through the command, the dialog filled by program.
  void LogIn() {
    kit::DialogScript script;
    script.On(LogInDlg::kWindowName, [](wxDialog& d) {
      kit::Type(d, "ID_TXT_PIN", "13572468");
      kit::Press(d, "ID_BTN_RIGHT");
    });
    wxCommandEvent click;
    m_frame->OnBtnLoginClick(click);
    ASSERT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Logout");
    kit::Pump(100);
  }

  // The mouse over the middle of a button.
  static void MoveOnto(wxWindow& button) {
    wxUIActionSimulator sim;
    const wxRect rect = button.GetScreenRect();
    sim.MouseMove(rect.GetPosition() + wxPoint(rect.GetWidth() / 2, rect.GetHeight() / 2));
    kit::Pump(50);
  }

  CK_FLAGS m_tokenFlags = 0;
};

// A double click on Logout logs out once; its second click does not log
// in again (no log-in dialog).
TEST_F(MainWindowInput, DoubleClickOnLogoutLogsOutOnce) {
  LogIn();
  const size_t mark = status.Size();
  kit::DialogScript script;  // no step: a log-in dialog would be listed as unexpected
  MoveOnto(*m_frame->Button(TolmarFrame::ID_BTN_LOGIN));
  wxUIActionSimulator sim;
  sim.MouseDblClick();
  kit::Pump(1500);
  EXPECT_EQ(CallsOf("C_Logout"), 1u);
  EXPECT_TRUE(script.Met().empty()) << script.Names().front();
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  EXPECT_EQ(status.Since(mark),
            (std::vector<std::string>{"Logging out . . .", "User has logged out successfully."}));
  // A click after that is a command again.
  kit::Pump(500);
  script.On(LogInDlg::kWindowName, [](wxDialog& d) { kit::CloseBox(d); });
  sim.MouseClick();
  EXPECT_TRUE(kit::PumpUntil([&] { return script.Pending() == 0; }, 3000));
  EXPECT_TRUE(kit::PumpUntil([&] { return status.Last() == "User has not logged in because the operation was cancelled."; }, 3000));
}

// Two single clicks, the second made while the log-out still runs: the
// second waits in the toolkit's queue until the command is over and is then
// dropped.
TEST_F(MainWindowInput, ClickWhileACommandRunsIsIgnored) {
  LogIn();
  Token()->SetDelay("C_Logout", 300);
  kit::DialogScript script;
  MoveOnto(*m_frame->Button(TolmarFrame::ID_BTN_LOGIN));
  wxUIActionSimulator sim;
  sim.MouseClick();
  // Not handled yet: the second click, further apart than a double click,
  // is queued behind the first.
  wxMilliSleep(700);
  sim.MouseClick();
  kit::Pump(2000);
  EXPECT_EQ(CallsOf("C_Logout"), 1u);
  EXPECT_TRUE(script.Met().empty()) << script.Names().front();
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  EXPECT_EQ(status.Last(), "User has logged out successfully.");
}

// Escape in the log-in dialog cancels the command with its own text.
TEST_F(MainWindowInput, EscapeInTheLogInDialogCancels) {
  kit::DialogScript script;
  bool shown = false;
  script.On(LogInDlg::kWindowName, [&shown](wxDialog& d) {
    shown = true;
    kit::ActivateForKeys(d);
    EXPECT_NE(kit::SavePng(d, "login-dialog-before-escape"), "");
    wxUIActionSimulator keys;
    keys.Char(WXK_ESCAPE);
    kit::EndIfStillUp(d);
  });
  MoveOnto(*m_frame->Button(TolmarFrame::ID_BTN_LOGIN));
  wxUIActionSimulator sim;
  sim.MouseClick();
  EXPECT_TRUE(kit::PumpUntil([&] { return shown && !m_frame->IsPollPaused() && status.Last() != "Preparing to login . . ."; }, 6000));
  EXPECT_EQ(status.Last(), "User has not logged in because the operation was cancelled.");
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  EXPECT_EQ(CallsOf("C_VEXA_Login"), 0u);
}

// The end code of every dialog shown, read as its ShowModal returns (the
// manager itself is gone once the command ends).
class EndCodes : public wxModalDialogHook {
 public:
  using Ends = std::vector<std::pair<std::string, int>>;
  EndCodes() { Register(); }
  ~EndCodes() override { Unregister(); }
  EndCodes(const EndCodes&) = delete;
  EndCodes& operator=(const EndCodes&) = delete;
  const Ends& Codes() const { return m_codes; }

 protected:
  int Enter(wxDialog*) override { return wxID_NONE; }
  void Exit(wxDialog* dialog) override {
    m_codes.emplace_back(dialog->GetName().ToStdString(), dialog->GetReturnCode());
  }

 private:
  Ends m_codes;
};

struct ManagerCase {
  const char* name;
  int type;  // tolmar::managers kind
  const char* windowName;
  const char* title;
  // A module entry failing the first load, which leaves every control
  // disabled; or null.
  const char* failingEntry;
  // Where the keys go: the item view, or the dialog itself.
  const char* focusName;
};

void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.name; }

class EscapeInOpenedManager : public MainWindowInput, public testing::WithParamInterface<ManagerCase> {};

// Escape right after a manager opens, with nothing activating it: no window
// manager, no raise by the test, the pointer away from it (with no window
// focused, X gives the keys to the window under the pointer). The manager
// takes the keyboard focus itself; Escape ends it as its close box does
// (5101), and the window tells the manager closed with the User still
// logged in.
TEST_P(EscapeInOpenedManager, ClosesItWithoutAnActivation) {
  const ManagerCase& c = GetParam();
  LogIn();
  if (c.failingEntry != nullptr) Token()->Script(c.failingEntry, {{CKR_DEVICE_ERROR, -1}});
  const wxSize screen = wxGetDisplaySize();
  wxUIActionSimulator().MouseMove(screen.GetWidth() - 1, screen.GetHeight() - 1);
  kit::Pump(50);
  EndCodes ends;
  kit::DialogScript script;
  bool focused = false;
  script.On(c.windowName, [&](wxDialog& shown) {
    EXPECT_FALSE(shown.GetScreenRect().Contains(wxGetMousePosition()));
    // A user's key comes once the window is up; a manager that takes the
    // focus has it by then.
    focused = kit::PumpUntil([&] { return shown.IsActive(); }, 1000);
    const wxWindow* focus = wxWindow::FindFocus();
    EXPECT_EQ(focus != nullptr ? focus->GetName().ToStdString() : "", c.focusName);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    kit::EndIfStillUp(shown);
  });
  const size_t mark = status.Size();
  m_frame->OpenCryptoManager(c.type);
  EXPECT_TRUE(focused);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(ends.Codes(), (EndCodes::Ends{{c.windowName, wxID_CANCEL}}));
  const std::string title = c.title;
  EXPECT_EQ(status.Since(mark),
            (std::vector<std::string>{"Loading " + title + " . . .", "Loading " + title + " . . .",
                                      title + " is currently active . . .", title + " has been closed."}));
  EXPECT_TRUE(m_frame->IsEnabled());
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel().ToStdString(), "Logout");
}

INSTANTIATE_TEST_SUITE_P(
    Managers, EscapeInOpenedManager,
    testing::Values(ManagerCase{"Certificates", tolmar::managers::kCertificateManager,
                                "TOLMAR_CERTIFICATE_MANAGER_DLG", "Certificate Manager", nullptr,
                                "ID_TRE_CERTIFICATES"},
                    ManagerCase{"CertificatesWhoseFirstLoadFailed", tolmar::managers::kCertificateManager,
                                "TOLMAR_CERTIFICATE_MANAGER_DLG", "Certificate Manager", "C_FindObjectsInit",
                                "TOLMAR_CERTIFICATE_MANAGER_DLG"},
                    ManagerCase{"SecretKeys", tolmar::managers::kSecretKeyManager, "TOLMAR_SECRET_KEY_MANAGER_DLG",
                                "Secret Key Manager", nullptr, "ID_LST_ITEMS"},
                    ManagerCase{"DataObjects", tolmar::managers::kDataObjectManager,
                                "TOLMAR_DATA_OBJECT_MANAGER_DLG", "Data Object Manager", nullptr, "ID_LST_ITEMS"}),
    [](const testing::TestParamInfo<ManagerCase>& info) { return std::string(info.param.name); });

// A settings file whose boolean holds 2: the key's default (ask), no toolkit
// box at the Settings opening or after the log-in, and polling goes on.
class BadSettingsWindow : public MainWindowInput {
 protected:
  void SetUp() override {
    const std::string file = m_settings->GetConfigFilePath().ToStdString();
    std::string text = testsupport::ReadFile(file);
    text.replace(text.find("BoolAskToChangeDefaultPin=1"), 27, "BoolAskToChangeDefaultPin=2");
    testsupport::WriteFile(file, text);
    m_settings = std::make_unique<TolmarSettings>(true);
    ASSERT_EQ(testsupport::ReadFile(file), text);
    m_tokenFlags = CKF_USER_PIN_TO_BE_CHANGED;
    MainWindowInput::SetUp();
  }
};

TEST_F(BadSettingsWindow, NoWarningBoxAndPollingGoesOn) {
  kit::DialogScript script;
  script.On("wxID_ANY", [](wxDialog& d) {
    EXPECT_TRUE(dynamic_cast<wxCheckBox&>(kit::Find(d, "ID_CHK_ASK_TO_CHANGE_PIN")).GetValue());
    kit::CloseBox(d);
  });
  m_frame->ProcessCommand(TolmarFrame::ID_MNU_SETTINGS);
  kit::Pump(300);  // idle time, when the toolkit would show its warning
  script.On(LogInDlg::kWindowName, [](wxDialog& d) {
    kit::Type(d, "ID_TXT_PIN", "29470381");
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On("TOLMAR_CHANGE_PIN_DLG", [](wxDialog& d) {
    kit::Pump(300);
    kit::CloseBox(d);
  });
  wxCommandEvent click;
  m_frame->OnBtnLoginClick(click);
  kit::Pump(300);
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"wxID_ANY", "TOLMAR_LOGIN_DLG", "TOLMAR_CHANGE_PIN_DLG"}));
  EXPECT_TRUE(script.Unexpected().empty()) << script.Unexpected().front();
  EXPECT_EQ(status.Last(), "User has logged in successfully but default User PIN has not been changed. ");
  // The card is pulled: the next pass shows it.
  m_world.Set({kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00")});
  EXPECT_TRUE(kit::PumpUntil(
      [&] { return kit::TreeTexts(*m_frame) == std::vector<std::string>{"Tavu5 Virtual Reader 00 00 [No Card Present]"}; },
      5000));
  EXPECT_TRUE(script.Unexpected().empty());
}

// What the process writes to its standard error meanwhile (the toolkit's
// criticals, pixman's complaints, the toolkit's debug lines).
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    m_saved = dup(2);
    char path[] = "/tmp/quenta-stderr.XXXXXX";
    m_fd = mkstemp(path);
    unlink(path);
    dup2(m_fd, 2);
  }
  ~StderrCapture() { Take(); }
  std::string Take() {
    if (m_saved < 0) return m_text;
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    m_saved = -1;
    lseek(m_fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(m_fd, buffer, sizeof buffer)) > 0) m_text.append(buffer, static_cast<size_t>(n));
    close(m_fd);
    return m_text;
  }

 private:
  int m_saved = -1;
  int m_fd = -1;
  std::string m_text;
};

using Console = MainWindowInput;

TEST_F(Console, SettingsOpeningPrintsNothing) {
  kit::DialogScript script;
  script.On("wxID_ANY", [](wxDialog& d) {
    kit::Pump(300);
    EXPECT_NE(kit::SavePng(d, "settings-opened-from-menu"), "");
    kit::CloseBox(d);
  });
  StderrCapture console;
  m_frame->ProcessCommand(TolmarFrame::ID_MNU_SETTINGS);
  kit::Pump(200);
  EXPECT_EQ(console.Take(), "");
  EXPECT_EQ(script.Names(), std::vector<std::string>{"wxID_ANY"});
}

TEST_F(Console, AboutOpeningPrintsNothing) {
  kit::DialogScript script;
  script.On("wxID_ANY", [](wxDialog& d) {
    kit::Pump(300);
    kit::CloseBox(d);
  });
  StderrCapture console;
  m_frame->ProcessCommand(TolmarFrame::ID_MNU_ABOUT);
  kit::Pump(200);
  EXPECT_EQ(console.Take(), "");
  EXPECT_EQ(script.Names(), std::vector<std::string>{"wxID_ANY"});
}

// A menu walked with the keyboard: its items highlighted, then closed, as
// the toolkit reports it to the window (the Language submenu, Help).
TEST_F(Console, MenuWalkPrintsNothing) {
  const wxString message = m_frame->MainStatusBar()->GetStatusText(1);
  StderrCapture console;
  for (wxMenu* menu : {m_frame->OptionsMenu(), m_frame->LanguageMenu(), m_frame->HelpMenu()}) {
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, menu);
    m_frame->ProcessWindowEvent(open);
    for (wxMenuItem* item : menu->GetMenuItems()) {
      wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, item->GetId(), menu);
      m_frame->ProcessWindowEvent(highlight);
    }
    wxMenuEvent close(wxEVT_MENU_CLOSE, 0, menu);
    m_frame->ProcessWindowEvent(close);
    kit::Pump(100);
  }
  EXPECT_EQ(console.Take(), "");
  EXPECT_EQ(m_frame->MainStatusBar()->GetStatusText(1), message);
}

// The window's end: polling paused, then stopped.
TEST_F(Console, StoppingPollingPrintsNothing) {
  StderrCapture console;
  m_frame->PausePoll();
  m_frame->DeletePollingThread2();
  EXPECT_EQ(m_frame->PollingThread(), nullptr);
  kit::Pump(100);
  EXPECT_EQ(console.Take(), "");
}

}  // namespace
