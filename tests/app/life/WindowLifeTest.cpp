// The main window's menu commands and its end over the fake modules: the
// close box and Quit as a decision table through the window (the exit
// question and minimising reached through the window's seams), Save Details
// byte for byte, the About box from the Help menu, and the language change
// that rebuilds the window.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>

#include "DialogScript.h"
#include "FakeMainWindow.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "MainWindowView.h"
#include "MessageBoxDlg.h"
#include "Snapshot.h"
#include "StatusRecorder.h"
#include "TestSupport.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// A window whose exit question answers as told and whose minimising is
// recorded (both need a window manager).
class SeamFrame : public TolmarFrame {
 public:
  using TolmarFrame::TolmarFrame;
  using TolmarFrame::m_bAskingOnExit;
  using TolmarFrame::m_bInitializing;
  // Returned by the overridden exit question in place of a user's answer; wxNO keeps the window
  // unless a test says otherwise.
  int answer = wxNO;
  // Counts every time the window reached its exit question, so the tests can tell a close that
  // asked from one that did not.
  int asked = 0;
  int iconized = 0;
  // Runs inside the question, while the window still counts as asking, so a test can send a second
  // close at that moment.
  std::function<void()> whileAsking;
  // Replaces the message box: counts the call, runs the hook once if set, and hands back the
  // prepared answer.
  int NotifyOnApplicationExit() override {
    ++asked;
    if (whileAsking) whileAsking();
    return answer;
  }
  // Counts the minimising instead of doing it, because a real iconize needs a window manager.
  void IconizeFrame() override { ++iconized; }
};

// Processes the menu event synchronously through the window's handler chain, so its effects can be
// checked as soon as the call returns.
void SendMenu(TolmarFrame& frame, long id) {
  wxCommandEvent event(wxEVT_MENU, static_cast<int>(id));
  event.SetEventObject(&frame);
  frame.ProcessWindowEvent(event);
}

// Sends a close event; true when it was vetoed.
bool SendClose(TolmarFrame& frame, bool canVeto = true) {
  // The veto is read back from the event after the window has handled it. With canVeto false, the
  // close is one the window cannot refuse, so a refusal cannot show up as a veto.
  wxCloseEvent event(wxEVT_CLOSE_WINDOW, frame.GetId());
  event.SetEventObject(&frame);
  event.SetCanVeto(canVeto);
  frame.ProcessWindowEvent(event);
  return event.GetVeto();
}

// The reader name ends in the id's decimal digits, so id 0 gives "Tavu5 Virtual Reader 00 00"; the
// name keeps this shape only for single-digit ids.
fakep11::Slot TokenSlot(CK_SLOT_ID id) {
  return kit::FakeSlotOf(id, "Tavu5 Virtual Reader 00 0" + std::to_string(id),
                         kit::FakeToken("Quenta Token 64", "TAVU5-64", "0102030405C1"));
}

// A window over the fake modules, not started by the application object.
class LifeWindow : public kit::FakeMainWindow<SeamFrame>, public testing::Test {
 protected:
  // The share folder under the fake home is made before Prepare, so the file chooser finds it; the
  // short pump after Open lets the window's pending events run.
  void SetUp() override {
    // GTK's file chooser keeps its recent files there.
    std::filesystem::create_directories(m_dir / "home/.local/share");
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Open();
    kit::Pump(50);
  }
  // wx deletes top-level windows late, so a window that called Destroy is detected here as
  // scheduled for destruction until the next idle pass deletes it.
  bool Destroyed() const { return wxTheApp->IsScheduledForDestruction(m_frame); }
  // Polls the fake slots and selects the token of slot 0.
  void ShowToken() {
    // Fills the fake world with one token slot, lets a poll pick it up and selects it; 15 detail
    // rows are what a selected token lists.
    m_world.Set({TokenSlot(0)});
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    kit::SelectSlot(*m_frame, 0);
    ASSERT_EQ(m_frame->DetailsList()->GetItemCount(), 15);
  }

  // Points HOME at the temporary folder for the fixture's lifetime, so the file chooser and the
  // window read and write nothing outside it.
  ScopedEnv m_home{"HOME", m_dir / "home"};
};

// ---------------------------------------------------------------------------
// Close and quit

enum class Trigger { CloseBox, CloseBoxNoVeto, QuitItem, ApplicationQuit };

// Each row gives the settings, the window's flags and the question's answer before the trigger,
// and then what the window must have done.
struct LifeRow {
  const char* name;
  Trigger trigger;
  bool minimizeToTray;
  bool askOnExit;
  // Stands for an exit question already open when the trigger arrives.
  bool askingOnExit;
  bool initializing;
  int answer;
  // What the window did:
  int asked;
  bool destroyed;
  bool iconized;
  bool vetoed;
  // The value m_bAskingOnExit must hold after the trigger has been handled.
  bool askingAfter;
};

class CloseTable : public LifeWindow, public testing::WithParamInterface<LifeRow> {};

// Only the two close-box triggers send a close event, so vetoed stays false for both menu
// triggers.
TEST_P(CloseTable, WindowDoesWhatTheRowSays) {
  const LifeRow& row = GetParam();
  m_settings->SetBoolMinimizeToTray(row.minimizeToTray);
  m_settings->SetBoolAskOnExit(row.askOnExit);
  m_frame->m_bAskingOnExit = row.askingOnExit;
  m_frame->m_bInitializing = row.initializing;
  m_frame->answer = row.answer;
  bool vetoed = false;
  switch (row.trigger) {
    case Trigger::CloseBox:
      vetoed = SendClose(*m_frame);
      break;
    case Trigger::CloseBoxNoVeto:
      vetoed = SendClose(*m_frame, false);
      break;
    case Trigger::QuitItem:
      SendMenu(*m_frame, TolmarFrame::ID_MNU_QUIT);
      break;
    case Trigger::ApplicationQuit:
      SendMenu(*m_frame, wxID_EXIT);
      break;
  }
  EXPECT_EQ(m_frame->asked, row.asked);
  EXPECT_EQ(Destroyed(), row.destroyed);
  EXPECT_EQ(m_frame->iconized, row.iconized ? 1 : 0);
  EXPECT_EQ(vetoed, row.vetoed);
  EXPECT_EQ(m_frame->m_bAskingOnExit, row.askingAfter);
  // Cleared after the checks so the window is no longer marked as initialising when the fixture
  // ends.
  m_frame->m_bInitializing = false;
}

// Shorthand that keeps the close-box rows on one line.
constexpr Trigger kClose = Trigger::CloseBox;
// Reading a row: "AskedNo" has tray off and asking on, so the close box asks once, gets wxNO,
// vetoes, and keeps the window. "QuitWithoutQuestion" shows that Quit ignores the tray setting and
// destroys the window. "SecondCloseWhileAsking" destroys without asking and leaves the asking flag
// set.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloseTable,
    testing::Values(
        //     name                  trigger  tray   ask    asking init   answer  asked destroyed iconized vetoed askingAfter
        LifeRow{"TrayIconizesEvenWhenAsking", kClose, true, true, false, false, wxYES, 0, false, true, true, false},
        LifeRow{"NoQuestionDestroys", kClose, false, false, false, false, wxNO, 0, true, false, false, false},
        LifeRow{"SecondCloseWhileAsking", kClose, false, true, true, false, wxNO, 0, true, false, false, true},
        LifeRow{"AskedYes", kClose, false, true, false, false, wxYES, 1, true, false, false, true},
        LifeRow{"AskedNo", kClose, false, true, false, false, wxNO, 1, false, false, true, false},
        LifeRow{"AskedNoCannotVeto", Trigger::CloseBoxNoVeto, false, true, false, false, wxNO, 1, false, false,
                false, false},
        LifeRow{"QuitWithoutQuestion", Trigger::QuitItem, true, false, true, false, wxNO, 0, true, false, false,
                true},
        LifeRow{"QuitAskedYes", Trigger::QuitItem, true, true, false, false, wxYES, 1, true, false, false, false},
        LifeRow{"QuitAskedNo", Trigger::QuitItem, false, true, false, false, wxNO, 1, false, false, false, false},
        LifeRow{"ApplicationQuitAskedYes", Trigger::ApplicationQuit, false, true, false, false, wxYES, 1, true,
                false, false, false},
        LifeRow{"CloseRefusedWhileInitialising", kClose, false, false, false, true, wxYES, 0, false, false, true,
                false},
        LifeRow{"TrayStillIconizesWhileInitialising", kClose, true, false, false, true, wxYES, 0, false, true, true,
                false},
        LifeRow{"QuitRefusedWhileInitialising", Trigger::QuitItem, false, true, false, true, wxYES, 0, false, false,
                false, false}),
    [](const testing::TestParamInfo<LifeRow>& info) { return std::string(info.param.name); });

// The hook clears itself before the nested close, so that close cannot run it again. That close
// must end the window without a veto, and the outer question's later wxNO leaves the window
// destroyed and the count at 1.
TEST_F(LifeWindow, SecondCloseWhileTheQuestionIsOpenEndsTheWindowWithoutAskingAgain) {
  m_frame->whileAsking = [this] {
    m_frame->whileAsking = nullptr;
    EXPECT_TRUE(m_frame->m_bAskingOnExit);
    EXPECT_FALSE(SendClose(*m_frame));
    EXPECT_TRUE(Destroyed());
  };
  m_frame->answer = wxNO;
  SendClose(*m_frame);
  EXPECT_EQ(m_frame->asked, 1);
  EXPECT_TRUE(Destroyed());
}

// With the default wxNO both closes are vetoed and both ask, so the asking flag was cleared after
// the first question.
TEST_F(LifeWindow, AnsweringNoLeavesTheWindowAndTheNextCloseAsksAgain) {
  EXPECT_TRUE(SendClose(*m_frame));
  EXPECT_TRUE(SendClose(*m_frame));
  EXPECT_EQ(m_frame->asked, 2);
  EXPECT_FALSE(Destroyed());
  EXPECT_TRUE(m_frame->IsShown());
}

// The real question, answered through the dialog hook.
TEST_F(LifeWindow, ExitQuestionText) {
  // Calls the base class's question directly, past the override, while the script answers the real
  // message box with wxID_NO, which comes back as wxNO.
  kit::DialogScript script;
  script.AnswerMessageBox(wxID_NO);
  EXPECT_EQ(m_frame->TolmarFrame::NotifyOnApplicationExit(), wxNO);
  ASSERT_EQ(script.Met().size(), 1u);
  EXPECT_EQ(script.Met()[0].title, "Quenta Manager");
  EXPECT_EQ(script.Met()[0].message,
            "Some security features might not be available when this application is closed. Do you still want to "
            "continue?");
}

// ---------------------------------------------------------------------------
// Save Details

const char kSavedRows[] =
    "Slot Description\tTavu5 Virtual Reader 00 00\r\n"
    "Slot Manufacturer\tVirtual\r\n"
    "Slot Flags\t\tCKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT\r\n"
    "Token Name\t\tQuenta Token 64\r\n"
    "Token Manufacturer\tVexa\r\n"
    "Token Model\t\tTAVU5-64\r\n"
    "Token Serial Number\t0102030405C1\r\n"
    "Token Flags\t\tCKF_RNG, CKF_LOGIN_REQUIRED, CKF_USER_PIN_INITIALIZED, CKF_TOKEN_INITIALIZED\r\n"
    "Maximum PIN Length\t8\r\n"
    "Minimum PIN Length\t4\r\n"
    "Total Public Space\t65536\r\n"
    "Free Public Space\t40000\r\n"
    "Total Private Space\t65536\r\n"
    "Free Private Space\t40000\r\n"
    "Token Hardware Version\t1.00\r\n";

// The file is filled with 4000 bytes first, so any tail left past the saved text would break the
// exact comparison below.
TEST_F(LifeWindow, SaveDetailsWritesTheRowsAsShown) {
  ShowToken();
  EXPECT_TRUE(m_frame->MainMenuBar()->IsEnabled(TolmarFrame::ID_MNU_SAVE_DETAILS));
  const std::string path = m_dir / "SlotTokenInfo.txt";
  testsupport::WriteFile(path, std::string(4000, 'x'));  // rewritten from the start
  kit::DialogScript script;
  script.ChooseFile(path);
  const size_t mark = status.Size();
  SendMenu(*m_frame, TolmarFrame::ID_MNU_SAVE_DETAILS);
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Preparing to save slot and token information . . .",
                                                          "Saving slot and token information . . .",
                                                          "Slot and token information was saved successfully."}));
  EXPECT_EQ(script.Names(), std::vector<std::string>{"wxFileDialog"});
  EXPECT_TRUE(script.Unexpected().empty());

  const std::string saved = ReadFile(path);
  // The header is a rule of 56 equals signs, a line holding a three-letter day, a two-digit day, a
  // three-letter month, a four-digit year and a time, then the rule and a blank line, all with
  // CRLF endings.
  const std::string rule(56, '=');
  const std::regex header(rule +
                          "\r\nQuenta Manager Log created at [A-Z][a-z]{2} [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                          "[0-9]{2}:[0-9]{2}:[0-9]{2}\r\n" +
                          rule + "\r\n\r\n");
  std::smatch match;
  // match_continuous anchors the header at the file's first byte, and everything after it must
  // equal kSavedRows exactly.
  ASSERT_TRUE(std::regex_search(saved, match, header, std::regex_constants::match_continuous)) << saved;
  EXPECT_EQ(saved.substr(match.length()), kSavedRows);
}

TEST_F(LifeWindow, SaveDetailsDialogOffersTheDefaultNameAndTextFiles) {
  ShowToken();
  // Returning wxID_NONE from Enter lets the dialog go on to the script's hook, which answers with
  // an empty choice, so the save ends as cancelled.
  struct Peek : wxModalDialogHook {
    wxString message, name, wildcard;
    long style = 0;
    int Enter(wxDialog* dialog) override {
      if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
        message = files->GetMessage();
        name = files->GetFilename();
        wildcard = files->GetWildcard();
        style = files->GetWindowStyle();
      }
      return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
  } peek;
  kit::DialogScript script;  // asked after the peek: it cancels
  script.ChooseFile("");
  peek.Register();
  SendMenu(*m_frame, TolmarFrame::ID_MNU_SAVE_DETAILS);
  peek.Unregister();
  EXPECT_EQ(peek.message, "Save Slot and Token Information as");
  EXPECT_EQ(peek.name, "SlotTokenInfo.txt");
  EXPECT_EQ(peek.wildcard, "Text Files (*.txt)|*.txt");
  EXPECT_TRUE(peek.style & wxFD_SAVE);
  EXPECT_TRUE(peek.style & wxFD_OVERWRITE_PROMPT);
  EXPECT_EQ(status.Last(), "Slot and token information was not saved because the operation was cancelled.");
}

// With no detail rows the command ends at once: no dialog opens and no status text is written.
TEST_F(LifeWindow, SaveDetailsWithoutRowsDoesNothing) {
  const size_t mark = status.Size();
  kit::DialogScript script;
  SendMenu(*m_frame, TolmarFrame::ID_MNU_SAVE_DETAILS);
  EXPECT_TRUE(script.Met().empty());
  EXPECT_TRUE(status.Since(mark).empty());
}

// The list emptied while the file dialog was open: nothing is written, also
// when the dialog was answered.
class SaveDetailsListEmptied : public LifeWindow, public testing::WithParamInterface<bool> {};

// The hook empties the details list as the file dialog opens. Chosen and cancelled answers both
// end in the same failure text, with no file written.
TEST_P(SaveDetailsListEmptied, ReportsTheUpdatedList) {
  ShowToken();
  struct Empties : wxModalDialogHook {
    TolmarFrame* frame = nullptr;
    int Enter(wxDialog* dialog) override {
      if (dynamic_cast<wxFileDialog*>(dialog)) frame->ClearLstSlotTokenInfo();
      return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
  } empties;
  empties.frame = m_frame;
  const std::string path = m_dir / "details.txt";
  kit::DialogScript script;
  // True chooses a real path, and false answers with an empty one.
  script.ChooseFile(GetParam() ? wxString(path) : wxString());
  empties.Register();  // asked before the script
  SendMenu(*m_frame, TolmarFrame::ID_MNU_SAVE_DETAILS);
  empties.Unregister();
  EXPECT_EQ(status.Last(), "Slot list has been updated. Failed to save slot and token information.");
  EXPECT_FALSE(testsupport::Exists(path));
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveDetailsListEmptied, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Chosen" : "Cancelled");
                         });

TEST_F(LifeWindow, SaveDetailsReportsAPathThatCannotBeWritten) {
  ShowToken();
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {{"/proc/SlotTokenInfo.txt", nullptr}, {"/dev/full", "No space left on device"}};
  for (const auto& c : cases) {
    kit::DialogScript script;
    script.ChooseFile(c.path);
    SendMenu(*m_frame, TolmarFrame::ID_MNU_SAVE_DETAILS);
    const std::string last = status.Last();
    EXPECT_EQ(last.rfind("Failed to save slot and token information. ", 0), 0u) << last;
    if (c.reason) {
      EXPECT_EQ(last, std::string("Failed to save slot and token information. ") + c.reason);
    }
  }
  EXPECT_FALSE(testsupport::Exists("/proc/SlotTokenInfo.txt"));
}

// ---------------------------------------------------------------------------
// Help

TEST_F(LifeWindow, AboutBoxOpensFromTheHelpMenu) {
  kit::DialogScript script;
  script.On("wxID_ANY", [](wxDialog& d) {
    EXPECT_EQ(d.GetTitle(), "About Quenta Manager...");
    // The About box's client area is checked to the exact pixel.
    EXPECT_EQ(d.GetClientSize(), wxSize(547, 319));
    EXPECT_FALSE(kit::SavePng(d, "about-box-from-menu").empty());
    kit::CloseBox(d);
  });
  SendMenu(*m_frame, TolmarFrame::ID_MNU_ABOUT);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());
  ASSERT_EQ(script.Met().size(), 1u);
  EXPECT_EQ(script.Met()[0].title, "About Quenta Manager...");
  // Help Topics does nothing.
  SendMenu(*m_frame, TolmarFrame::ID_MNU_HELP_TOPICS);
  EXPECT_EQ(script.Met().size(), 1u);
}

// ---------------------------------------------------------------------------
// The initialisation road's outcomes over the fake token module

fakep11::Slot BlankSlot(CK_SLOT_ID id) {
  // An empty label and only CKF_RNG, without CKF_TOKEN_INITIALIZED, make the window treat this
  // token as blank.
  CK_TOKEN_INFO blank = kit::FakeToken("", "TAVU5-32", "0102030405C4");
  blank.flags = CKF_RNG;
  return kit::FakeSlotOf(id, "Tavu5 Virtual Reader 00 0" + std::to_string(id), blank);
}

class InitOutcomes : public LifeWindow {
 protected:
  void SetUp() override {
    LifeWindow::SetUp();
    m_world.Set({BlankSlot(0)});
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    kit::SelectSlot(*m_frame, 0);
    ASSERT_EQ(status.Last(), "Token has not been initialized.");
    // The call log is cleared after selection, so Entries covers only what the initialisation
    // does.
    m_world.TokenModule()->ClearCalls();
  }
  // Presses Initialize Token, accepts the dialog and waits for the window
  // to be given back; the status texts from the press on.
  std::vector<std::string> Initialise() {
    kit::DialogScript script;
    script.On("TOLMAR_INITIALIZE_TOKEN_DLG", [](wxDialog& d) { kit::Press(d, "ID_BTN_RIGHT"); });
    const size_t mark = status.Size();
    // The press carries no event object, unlike the rig's own button press, and reaches the
    // handler all the same.
    wxCommandEvent press(wxEVT_BUTTON, static_cast<int>(TolmarFrame::ID_BTN_INITIALIZE_TOKEN));
    m_frame->ProcessWindowEvent(press);
    EXPECT_EQ(script.Pending(), 0u);
    // Waits until the worker has given the window back, so the status texts are complete when they
    // are returned.
    EXPECT_TRUE(kit::PumpUntil([this] { return !m_frame->IsInitializing(); }));
    return status.Since(mark);
  }
  std::vector<std::string> Entries() { return kit::Entries(m_world.TokenModule()->Calls()); }
};

TEST_F(InitOutcomes, FailureIsShownAndTheWindowGivenBack) {
  // The initialisation entry point answers CKR_DEVICE_ERROR; the status ends in the generic
  // token-and-slot failure.
  m_world.TokenModule()->Script("C_VEXA_InitToken", {{CKR_DEVICE_ERROR}});
  EXPECT_EQ(Initialise(), (std::vector<std::string>{
                              "Preparing to initialize token . . .",
                              "Initializing token . . . Please do not remove card/token.",
                              "Failed to initialize token. Some problem has occurred with the token and/or slot."}));
  EXPECT_TRUE(m_frame->SlotTree()->IsEnabled());
  EXPECT_EQ(kit::ButtonStates(*m_frame)[0], true);
  EXPECT_FALSE(m_frame->IsPollPaused());
}

TEST_F(InitOutcomes, UnreadableTokenAfterwardsIsReportedAndTheWindowGivenBack) {
  // The first read is the worker's check of the card in the slot.
  m_world.TokenModule()->Script("C_GetTokenInfo", {fakep11::kAsUsual, {CKR_DEVICE_ERROR}});
  EXPECT_EQ(Initialise(), (std::vector<std::string>{
                              "Preparing to initialize token . . .",
                              "Initializing token . . . Please do not remove card/token.",
                              "Failed to initialize token. Some problem has occurred with the token and/or slot."}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"C_GetTokenInfo", "C_VEXA_InitToken", "C_GetTokenInfo"}));
  EXPECT_EQ(m_frame->DetailsList()->GetItemCount(), 0);
  EXPECT_TRUE(m_frame->SlotTree()->IsEnabled());
  EXPECT_FALSE(m_frame->IsPollPaused());
}

TEST_F(InitOutcomes, PinLongerThanTheCardTakesIsRefusedBeforeTheCard) {
  // A default User PIN of 17 characters is refused before any call reaches the token module, so
  // Entries stays empty.
  m_settings->SetStrDefaultUserPinValue("12345678901234567");
  EXPECT_EQ(Initialise(), (std::vector<std::string>{
                              "Preparing to initialize token . . .",
                              "Failed to initialize token. The specified PIN is too long or too short."}));
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(kit::ButtonStates(*m_frame)[0], true);
}

TEST_F(InitOutcomes, SuccessEventWithAnotherIntegerIsIgnored) {
  // The delay keeps the worker running while a look-alike event is sent; it is set back to 0 at
  // the end so it does not carry into other tests.
  m_world.TokenModule()->SetDelay("C_VEXA_InitToken", 500);
  kit::DialogScript script;
  script.On("TOLMAR_INITIALIZE_TOKEN_DLG", [](wxDialog& d) { kit::Press(d, "ID_BTN_RIGHT"); });
  wxCommandEvent press(wxEVT_BUTTON, static_cast<int>(TolmarFrame::ID_BTN_INITIALIZE_TOKEN));
  m_frame->ProcessWindowEvent(press);
  ASSERT_TRUE(m_frame->IsInitializing());
  const size_t mark = status.Size();
  // An update event with integer 1 and the success text is ignored: no status is written, and the
  // window stays in its initialising state until the real end.
  wxCommandEvent other(wxEVT_COMMAND_GUI_THREAD_UPDATE, 0);
  other.SetInt(1);
  other.SetString("Token has been initialized successfully.");
  m_frame->ProcessWindowEvent(other);
  EXPECT_TRUE(status.Since(mark).empty());
  EXPECT_TRUE(m_frame->IsInitializing());
  EXPECT_TRUE(kit::PumpUntil([this] { return !m_frame->IsInitializing(); }));
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Updating token information . . .",
                                                          "Token has been initialized successfully."}));
  m_world.TokenModule()->SetDelay("C_VEXA_InitToken", 0);
}

// ---------------------------------------------------------------------------
// Language: the application object over the fake modules

std::string Checked(wxMenu* menu) {
  // Concatenates the labels of all checked items, so exactly one check gives that label and none
  // gives an empty string.
  std::string checked;
  for (wxMenuItem* item : menu->GetMenuItems())
    if (item->IsChecked()) checked += item->GetItemLabelText().ToStdString();
  return checked;
}

std::string WithLanguage(std::string text, const std::string& code) {
  // Replaces the value on the first StrDefaultLanguage= line with code, up to its line end, and
  // expects the key to be in the text.
  const size_t start = text.find("StrDefaultLanguage=");
  const size_t end = text.find('\n', start);
  return text.replace(start, end - start, "StrDefaultLanguage=" + code);
}

class LanguageChange : public testing::Test {
 protected:
  // Both modules are reset and English is stored before OnInit, so each test starts from the same
  // language and slot list.
  void SetUp() override {
    m_world.TokenModule()->Reset();
    m_world.PollModule()->Reset();
    m_world.Set({TokenSlot(0)});
    TolmarSettings(true).SetStrDefaultLanguage("en");
    kit::App().boxes.clear();
    ASSERT_TRUE(kit::App().OnInit());
    m_frame = kit::App().GetMainFrame();
    ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
    m_file = kit::App().GetSettings()->GetConfigFilePath().ToStdString();
  }
  // The frame is destroyed and the pump lets its late deletion run before OnExit. The Spanish
  // catalogue flag is cleared because one test sets it.
  void TearDown() override {
    if (TolmarFrame* frame = kit::App().GetMainFrame()) frame->Destroy();
    kit::Pump(50);
    kit::App().OnExit();
    kit::App().m_hasEsCatalog = false;
    m_world.TokenModule()->Reset();
    m_world.PollModule()->Reset();
  }
  // Logs the User of slot 0 in, as the log-in command leaves the record.
  void LoggedIn(CK_SESSION_HANDLE session) {
    // Writes the record fields directly; the session handle given here shows up again in the
    // module's call arguments, such as "session=77".
    STRUCT_TOLMAR_TREE_ITEM& record = m_frame->Record(0);
    record.hSession = session;
    record.bIsLoggedIn = true;
    record.strUserPin = TolmarFunction::EncryptDecryptString("13572468");
  }
  std::vector<std::string> SessionCalls() {
    // Keeps only log-out and close-session calls with their arguments, so the order of ending a
    // log-in can be compared.
    std::vector<std::string> calls;
    for (const fakep11::Call& call : m_world.TokenModule()->Calls())
      if (call.entry == "C_Logout" || call.entry == "C_CloseSession") calls.push_back(call.entry + " " + call.args);
    return calls;
  }

  kit::FakeWorld m_world;
  // Members are built in declaration order, so m_dir has to come before the environment guards
  // that use it.
  TempDir m_dir;
  ScopedEnv m_home{"HOME", m_dir / "home"};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  ScopedEnv m_modules{"QUENTA_MODULE_DIR", kit::FakeModule::Folder()};
  TolmarFrame* m_frame = nullptr;
  std::string m_file;
  kit::StatusRecorder status;
};

TEST_F(LanguageChange, YesStoresTheCodeEndsTheLogInsAndRebuildsTheWindow) {
  LoggedIn(77);
  const std::string before = ReadFile(m_file);
  m_world.TokenModule()->ClearCalls();
  kit::DialogScript script;
  script.AnswerMessageBox(wxID_YES);
  SendMenu(*m_frame, TolmarFrame::ID_MNU_LANGUAGE_ES);
  ASSERT_EQ(script.MessageBoxTexts(),
            std::vector<std::string>{"Application needs to restart for the new language settings to take effect. "
                                     "Restart application now?"});
  EXPECT_EQ(script.Met()[0].title, "Quenta Manager");
  EXPECT_EQ(ReadFile(m_file), WithLanguage(before, "es"));

  // The old window is on its way out, its polling thread already gone and
  // its log-in ended; the new one polls.
  TolmarFrame* rebuilt = kit::App().GetMainFrame();
  ASSERT_NE(rebuilt, m_frame);
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(m_frame));
  EXPECT_FALSE(m_frame->IsShown());
  EXPECT_EQ(m_frame->PollingThread(), nullptr);
  // The old window logs the User out before closing the session, and its record is left with no
  // session, no log-in and no PIN.
  EXPECT_EQ(SessionCalls(), (std::vector<std::string>{"C_Logout session=77", "C_CloseSession session=77"}));
  EXPECT_EQ(m_frame->Record(0).hSession, 0u);
  EXPECT_FALSE(m_frame->Record(0).bIsLoggedIn);
  EXPECT_TRUE(m_frame->Record(0).strUserPin.empty());
  EXPECT_NE(rebuilt->PollingThread(), nullptr);
  EXPECT_TRUE(rebuilt->IsShown());
  EXPECT_EQ(kit::App().GetTopWindow(), rebuilt);
  const size_t mark = status.Size();
  EXPECT_TRUE(status.WaitFor("Slot list has been updated.", 10000, mark));
  EXPECT_EQ(kit::TreeTexts(*rebuilt), std::vector<std::string>{"Tavu5 Virtual Reader 00 00 [Card Present]"});
  EXPECT_FALSE(rebuilt->Record(0).bIsLoggedIn);
}

TEST_F(LanguageChange, NoKeepsTheStoredCodeAndTheWindow) {
  LoggedIn(78);
  const std::string before = ReadFile(m_file);
  m_world.TokenModule()->ClearCalls();
  kit::DialogScript script;
  script.AnswerMessageBox(wxID_NO);
  SendMenu(*m_frame, TolmarFrame::ID_MNU_LANGUAGE_ES);
  EXPECT_EQ(script.Pending(), 0u);
  // Answering No still stores "es" in the file; only the window and its check mark stay on
  // English.
  EXPECT_EQ(ReadFile(m_file), WithLanguage(before, "es"));
  EXPECT_EQ(kit::App().GetMainFrame(), m_frame);
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(m_frame));
  EXPECT_NE(m_frame->PollingThread(), nullptr);
  EXPECT_EQ(Checked(m_frame->LanguageMenu()), "English");
  EXPECT_EQ(m_frame->SelectedLanguage(), TolmarFrame::ID_MNU_LANGUAGE_EN);
  EXPECT_TRUE(SessionCalls().empty());
  EXPECT_TRUE(m_frame->Record(0).bIsLoggedIn);
}

TEST_F(LanguageChange, TheLanguageInUseAsksNothing) {
  const std::string before = ReadFile(m_file);
  kit::DialogScript script;
  SendMenu(*m_frame, TolmarFrame::ID_MNU_LANGUAGE_EN);
  // Choosing the language already in use opens no box and writes nothing.
  EXPECT_TRUE(script.Met().empty());
  EXPECT_EQ(ReadFile(m_file), before);
  EXPECT_EQ(kit::App().GetMainFrame(), m_frame);
  EXPECT_EQ(Checked(m_frame->LanguageMenu()), "English");
}

// The settings file cannot be written (locked): the language chosen is not
// stored, so the window says why, as the settings dialog does, and neither
// asks to restart nor restarts in the old language; the check mark stays on
// the language in use. Once the file can be written again the choice is
// stored, the question comes, and the window comes back in Spanish.
TEST_F(LanguageChange, ChoiceThatCannotBeStoredIsToldAndNothingRestarts) {
  // With the Spanish catalogue installed the menu offers Spanish.
  kit::App().m_hasEsCatalog = true;
  // The frame is rebuilt after the catalogue flag is set, so its Language menu now offers Spanish.
  kit::App().CreateMainFrame(true);
  m_frame = kit::App().GetMainFrame();
  ASSERT_NE(m_frame->LanguageMenu()->FindChildItem(TolmarFrame::ID_MNU_LANGUAGE_ES), nullptr);
  ASSERT_EQ(Checked(m_frame->LanguageMenu()), "English");
  const std::string before = ReadFile(m_file);
  // Kept in an optional so the lock can be lifted halfway through the test with reset.
  std::optional<testsupport::Unwritable> lock(m_file);
  ASSERT_TRUE(lock->ok()) << lock->Why();

  kit::DialogScript script;
  script.AnswerMessageBox(wxID_YES);  // what a restart question would be answered
  std::string message;
  std::string checkedUnderTheBox;
  script.On("TOLMAR_MESSAGE_BOX_DLG", [&](wxDialog& d) {
    auto& box = dynamic_cast<MessageBoxDlg&>(d);
    message = box.GetMessageLabel()->GetLabel().ToStdString(wxConvUTF8);
    checkedUnderTheBox = Checked(m_frame->LanguageMenu());
    EXPECT_EQ(box.GetRightButton()->GetLabel(), "OK");
    EXPECT_FALSE(box.GetLeftButton()->IsShown());
    EXPECT_FALSE(kit::SavePng(d, "language-save-failed-message").empty());
    box.ClickOk();
  });
  SendMenu(*m_frame, TolmarFrame::ID_MNU_LANGUAGE_ES);
  EXPECT_EQ(script.Names(), std::vector<std::string>{"TOLMAR_MESSAGE_BOX_DLG"});
  EXPECT_TRUE(script.MessageBoxTexts().empty());
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(script.Pending(), 1u);  // no question took the Yes
  // The wrapped label reads with line breaks where it wraps.
  std::replace(message.begin(), message.end(), '\n', ' ');
  EXPECT_EQ(message, "The settings could not be saved to \"" + m_file + "\". " + lock->Reason());
  EXPECT_EQ(checkedUnderTheBox, "English");
  EXPECT_EQ(Checked(m_frame->LanguageMenu()), "English");
  EXPECT_EQ(m_frame->SelectedLanguage(), TolmarFrame::ID_MNU_LANGUAGE_EN);
  // A window on its way out is gone at the next pump: nothing more of it.
  ASSERT_EQ(kit::App().GetMainFrame(), m_frame);
  ASSERT_FALSE(wxTheApp->IsScheduledForDestruction(m_frame));
  EXPECT_NE(m_frame->PollingThread(), nullptr);
  EXPECT_EQ(kit::App().GetSettings()->GetStrDefaultLanguage(), "en");
  EXPECT_EQ(ReadFile(m_file), before);
  std::vector<std::string> names;
  // Only the settings file remains in its folder, so the failed save left no other file behind.
  for (const auto& entry : std::filesystem::directory_iterator(m_file.substr(0, m_file.rfind('/'))))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"PIRELL.CFG"});
  EXPECT_FALSE(kit::SavePng(*m_frame, "main-window-after-failed-language-save").empty());

  // With the lock lifted, the same menu choice is stored, the restart question takes the waiting
  // Yes, and a Spanish window replaces this one.
  lock.reset();
  SendMenu(*m_frame, TolmarFrame::ID_MNU_LANGUAGE_ES);
  EXPECT_EQ(script.MessageBoxTexts(),
            std::vector<std::string>{"Application needs to restart for the new language settings to take effect. "
                                     "Restart application now?"});
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(ReadFile(m_file), WithLanguage(before, "es"));
  TolmarFrame* rebuilt = kit::App().GetMainFrame();
  ASSERT_NE(rebuilt, m_frame);
  EXPECT_EQ(rebuilt->SelectedLanguage(), TolmarFrame::ID_MNU_LANGUAGE_ES);
  EXPECT_EQ(Checked(rebuilt->LanguageMenu()), "Spanish");
}

// No settings file can be made (its folder cannot be written): the window
// starts and polls all the same, without Settings and with English alone,
// and nothing is written.
TEST(NoSettingsFile, WindowStartsAndRunsWithoutIt) {
  kit::FakeWorld world;
  world.TokenModule()->Reset();
  world.PollModule()->Reset();
  world.Set({TokenSlot(0)});
  TempDir dir;
  ScopedEnv home{"HOME", dir / "home"};
  ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
  ScopedEnv modules{"QUENTA_MODULE_DIR", kit::FakeModule::Folder()};
  // The settings folder exists but cannot be written, so no settings file can be created in it
  // before OnInit.
  std::filesystem::create_directories(dir / "config/PIRELL");
  testsupport::Unwritable lock(dir / "config/PIRELL");
  ASSERT_TRUE(lock.ok()) << lock.Why();
  kit::StatusRecorder status;
  kit::App().boxes.clear();
  ASSERT_TRUE(kit::App().OnInit());
  TolmarFrame* frame = kit::App().GetMainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_TRUE(status.WaitFor("Slot list has been updated."));
  EXPECT_FALSE(kit::App().GetSettings()->IsConfigFileExisting());
  auto labels = [](wxMenu* menu) {
    std::vector<std::string> texts;
    for (wxMenuItem* item : menu->GetMenuItems()) texts.push_back(item->GetItemLabelText().ToStdString());
    return texts;
  };
  // Without a settings file the Options menu holds only Language, and that menu holds only
  // English.
  EXPECT_EQ(labels(frame->OptionsMenu()), std::vector<std::string>{"Language"});
  EXPECT_EQ(labels(frame->LanguageMenu()), std::vector<std::string>{"English"});
  EXPECT_EQ(Checked(frame->LanguageMenu()), "English");
  EXPECT_TRUE(kit::App().boxes.empty());
  // The folder stays empty: starting and polling wrote nothing into it.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "config/PIRELL"));
  // Cleans up as the LanguageChange fixture does, since this test has no fixture of its own.
  frame->Destroy();
  kit::Pump(50);
  kit::App().OnExit();
  world.TokenModule()->Reset();
  world.PollModule()->Reset();
}

}  // namespace
