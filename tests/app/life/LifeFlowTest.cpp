// The token initialisation road and the settings dialog from the menu, on
// the real modules with virtual cards in the rig: a blank 32 KB card
// initialised on the worker thread (its progress, the refused close and
// quit, the new details, the card's commands), an initialised token that
// asks for the SO PIN first, and the settings dialog with polling paused.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include "CardStates.h"
#include "DialogScript.h"
#include "GuiApp.h"
#include "MainWindowView.h"
#include "MessageBoxDlg.h"
#include "RigWorld.h"
#include "Snapshot.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"

namespace {

std::string AsciiHex(const std::string& text) {
  std::string hex;
  char byte[4];
  for (unsigned char c : text) {
    std::snprintf(byte, sizeof byte, "%02X", c);
    hex += hex.empty() ? byte : std::string(" ") + byte;
  }
  return hex;
}

void SendMenu(TolmarFrame& frame, long id) {
  wxCommandEvent event(wxEVT_MENU, static_cast<int>(id));
  event.SetEventObject(&frame);
  frame.ProcessWindowEvent(event);
}

class LifeFlow : public kit::RigWorld {
 protected:
  TolmarFrame& Frame() { return *kit::RigWorld::Frame(); }
  TolmarSettings& Settings() { return *kit::App().GetSettings(); }
  std::string Cell(int row) { return Frame().StringifiedCellContent(row, 1).ToStdString(); }
  void Select(int index) { kit::SelectSlot(Frame(), index); }
  void PressInitialize() {
    // The button is hidden in this edition; its handler is bound all the same.
    wxCommandEvent event(wxEVT_BUTTON, static_cast<int>(TolmarFrame::ID_BTN_INITIALIZE_TOKEN));
    event.SetEventObject(Frame().Button(TolmarFrame::ID_BTN_INITIALIZE_TOKEN));
    Frame().ProcessWindowEvent(event);
  }
  // Commands the card received from trace line `from` on.
  std::vector<std::string> Commands(int slot, size_t from) {
    std::vector<std::string> commands;
    for (const std::string& line : CardIn(slot).Apdus(from))
      if (line.rfind("> ", 0) == 0) commands.push_back(line.substr(2));
    return commands;
  }
  static size_t Count(const std::vector<std::string>& commands, const std::string& part) {
    size_t n = 0;
    for (const std::string& command : commands) n += command.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // The answer to a User log-in on a session of its own, closed again.
  CK_RV UserLogIn(int index, const char* pin) {
    Frame().PausePoll();
    Tavu5Cryptoki& cryptoki = *kit::App().GetCryptoki();
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = cryptoki.OpenSession(Frame().Record(index).ulSlotID, &session);
    if (rv == CKR_OK) rv = cryptoki.LogIn(CKU_USER, session, pin);
    if (session != 0) cryptoki.CloseSession(session);
    Frame().ResumePoll();
    return rv;
  }
};

const std::vector<std::string> kReady = {"Retrieving slot and token info . . .", "Retrieving token info . . .",
                                         "Token is ready."};

TEST_F(LifeFlow, BlankCardIsInitialisedOnTheWorkerAndShowsItsNewLabel) {
  Insert(0, kit::CardState::Blank32);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  Settings().SetStrDefaultSoPinValue(kit::kSoPin);  // the two PINs apart on the card
  Select(0);
  ASSERT_EQ(status.Last(), "Token has not been initialized.");
  EXPECT_EQ(kit::ButtonStates(Frame())[0], true);

  kit::DialogScript script;
  script.On("TOLMAR_INITIALIZE_TOKEN_DLG", [](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_LBE_SLOT_DESC"), "[Tavu5 Virtual Reader 00 00]");
    EXPECT_FALSE(kit::SavePng(d, "initialize-token-from-main-window").empty());
    kit::Press(d, "ID_BTN_RIGHT");
  });
  const size_t mark = status.Size();
  const size_t trace = CardIn(0).Trace().size();
  PressInitialize();
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());

  // The worker runs: the window is held, and neither Quit nor the close box ends it.
  EXPECT_TRUE(Frame().IsInitializing());
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Preparing to initialize token . . .",
                                                          "Initializing token . . . Please do not remove card/token."}));
  EXPECT_FALSE(Frame().SlotTree()->IsEnabled());
  EXPECT_EQ(kit::ButtonStates(Frame()), std::vector<bool>(6, false));
  Settings().SetBoolAskOnExit(false);
  SendMenu(Frame(), TolmarFrame::ID_MNU_QUIT);
  EXPECT_FALSE(Frame().Close());
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(&Frame()));

  ASSERT_TRUE(status.WaitFor("Token has been initialized successfully.", 60000, mark));
  EXPECT_EQ(status.Since(mark),
            (std::vector<std::string>{"Preparing to initialize token . . .",
                                      "Initializing token . . . Please do not remove card/token.",
                                      "Updating token information . . .", "Token has been initialized successfully."}));
  EXPECT_FALSE(Frame().IsInitializing());
  EXPECT_TRUE(Frame().SlotTree()->IsEnabled());
  EXPECT_EQ(Frame().Record(0).hSession, 0u);
  ASSERT_EQ(Frame().DetailsList()->GetItemCount(), 15);
  EXPECT_EQ(Cell(3), "Vexa Card OS 5");
  EXPECT_EQ(Cell(5), "TAVU5-32");
  EXPECT_EQ(Cell(6), kit::Card(kit::CardState::Blank32).serial);
  // Initialised and nobody logged in: Login and Unlock User PIN.
  EXPECT_EQ(kit::ButtonStates(Frame()), (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_EQ(Frame().Button(TolmarFrame::ID_BTN_INITIALIZE_TOKEN)->GetLabel(), "Re-initialize Token");
  EXPECT_FALSE(kit::SavePng(Frame(), "main-window-initialized").empty());

  // The card received the new structure: the key files (six on a 32 KB
  // card), both PIN records and the label.
  const std::vector<std::string> commands = Commands(0, trace);
  EXPECT_EQ(Count(commands, "83 02 41 3"), 6u);
  // PIN records: 0x81, the settings' error limit of 8 (as 0x88), the PIN.
  EXPECT_EQ(Count(commands, "00 DC 01 04 0A 81 88 " + AsciiHex(kit::kSoPin)), 1u);
  EXPECT_EQ(Count(commands, "00 DC 01 04 0A 81 88 " + AsciiHex(kit::kDefaultUserPin)), 1u);
  EXPECT_EQ(Count(commands, "0C 0E " + AsciiHex("Vexa Card OS 5")), 1u);

  // Polling runs again.
  const size_t polls = PollLogMark();
  kit::Pump(2500);
  EXPECT_GE(PollSlotListCalls(polls), 2u);
  // The new User PIN works.
  EXPECT_EQ(UserLogIn(0, kit::kDefaultUserPin), 0u);
}

TEST_F(LifeFlow, InitialisedTokenAsksForTheSoPinFirstAndCancelLeavesItLoggedOut) {
  Insert(0, kit::CardState::Token32);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  Select(0);
  LogInRecord(0, kit::kChangedUserPin);
  const CK_SESSION_HANDLE session = Frame().Record(0).hSession;

  kit::DialogScript script;
  script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_LBL_HEADER"),
              "Re-initializing this token will permanently remove all the information currently saved in the "
              "token.\nIf you would like to continue, please enter SO PIN for the token.");
    kit::Type(d, "ID_TXT_PIN", "11111111");
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"), "Incorrect SO PIN. 7 attempts left.\nToken has been automatically logged out.");
    kit::Type(d, "ID_TXT_PIN", kit::kSoPin);
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On("TOLMAR_INITIALIZE_TOKEN_DLG", [](wxDialog& d) { kit::Press(d, "ID_BTN_LEFT"); });
  const size_t mark = status.Size();
  const size_t trace = CardIn(0).Trace().size();
  PressInitialize();
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"TOLMAR_LOGIN_DLG", "TOLMAR_LOGIN_DLG",
                                                      "TOLMAR_INITIALIZE_TOKEN_DLG"}));
  EXPECT_EQ(status.Since(mark),
            (std::vector<std::string>{
                "Preparing to re-initialize token . . .", "Verifying SO PIN . . .",
                "The specified SO PIN is incorrect. Token has been automatically logged out.",
                "Preparing to re-initialize token . . .",
                "Token has not been re-initialized because operation was cancelled. Token has been automatically "
                "logged out."}));
  // Logged out by the check; its session stays open with nobody logged in.
  const STRUCT_TOLMAR_TREE_ITEM& record = Frame().Record(0);
  EXPECT_FALSE(record.bIsLoggedIn);
  EXPECT_EQ(record.hSession, session);
  EXPECT_EQ(kit::ButtonStates(Frame()), (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_EQ(Frame().Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  // The card saw both SO PINs, and no initialisation.
  const std::vector<std::string> commands = Commands(0, trace);
  EXPECT_EQ(Count(commands, AsciiHex("11111111")), 1u);
  EXPECT_EQ(Count(commands, AsciiHex(kit::kSoPin)), 1u);
  EXPECT_EQ(Count(commands, "00 E0 "), 0u);
  EXPECT_FALSE(Frame().IsInitializing());
}

TEST_F(LifeFlow, ReinitialisedTokenTakesTheLabelWithItsSerialNumber) {
  Insert(0, kit::CardState::Token32);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  Settings().SetStrTokenLabel("Office");
  Settings().SetBoolAppendSerialNumberToLabel(true);
  Select(0);
  kit::DialogScript script;
  script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
    kit::Type(d, "ID_TXT_PIN", kit::kSoPin);
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On("TOLMAR_INITIALIZE_TOKEN_DLG", [](wxDialog& d) { kit::Press(d, "ID_BTN_RIGHT"); });
  const size_t mark = status.Size();
  PressInitialize();
  ASSERT_TRUE(status.WaitFor("Token has been re-initialized successfully.", 60000, mark));
  EXPECT_EQ(status.Since(mark),
            (std::vector<std::string>{"Preparing to re-initialize token . . .", "Verifying SO PIN . . .",
                                      "Preparing to re-initialize token . . .",
                                      "Re-initializing token . . . Please do not remove card/token.",
                                      "Updating token information . . .",
                                      "Token has been re-initialized successfully."}));
  const std::string serial = kit::Card(kit::CardState::Token32).serial;
  EXPECT_EQ(Cell(3), "Office_" + serial);
  EXPECT_EQ(Frame().Record(0).hSession, 0u);
  // The User PIN is the settings' default again.
  EXPECT_EQ(UserLogIn(0, kit::kDefaultUserPin), 0u);
}

// ---------------------------------------------------------------------------
// Settings from the Options menu

enum class Ending { Save, Cancel, CloseBox };

class SettingsFromMenu : public LifeFlow, public testing::WithParamInterface<Ending> {};

std::string WithValue(std::string text, const std::string& key, const std::string& value) {
  const size_t start = text.find("\n" + key + "=") + 1;
  const size_t end = text.find('\n', start);
  return text.replace(start, end - start, key + "=" + value);
}

TEST_P(SettingsFromMenu, NoPollingWhileOpenAndOnlySaveWrites) {
  const Ending ending = GetParam();
  Insert(0, kit::CardState::Token32);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  const std::string file = Settings().GetConfigFilePath().ToStdString();
  const std::string before = testsupport::ReadFile(file);
  kit::DialogScript script;
  size_t pollsWhileOpen = 99;
  script.On("wxID_ANY", [&](wxDialog& d) {
    EXPECT_EQ(d.GetTitle(), "Quenta Manager - Settings");
    EXPECT_EQ(d.GetParent(), &Frame());
    const size_t polls = PollLogMark();
    kit::Pump(2500);
    pollsWhileOpen = PollSlotListCalls(polls);
    if (ending == Ending::Save) {
      EXPECT_FALSE(kit::SavePng(d, "settings-from-menu").empty());
    }
    kit::Tick(d, "ID_CHK_ASK_ON_EXIT", false);
    kit::Tick(d, "ID_CHK_MINIMIZE_TO_TRAY", true);
    if (ending == Ending::Save)
      kit::Press(d, "ID_BTN_RIGHT");
    else if (ending == Ending::Cancel)
      kit::Press(d, "ID_BTN_LEFT");
    else
      kit::CloseBox(d);
  });
  SendMenu(Frame(), TolmarFrame::ID_MNU_SETTINGS);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(pollsWhileOpen, 0u);
  const std::string expected =
      ending == Ending::Save ? WithValue(WithValue(before, "BoolMinimizeToTray", "1"), "BoolAskOnExit", "0") : before;
  EXPECT_EQ(testsupport::ReadFile(file), expected);
  // Polling goes on once the dialog is gone.
  const size_t polls = PollLogMark();
  kit::Pump(2500);
  EXPECT_GE(PollSlotListCalls(polls), 2u);
}

// A save that cannot reach the file (it cannot grow: a full disk, for root
// too): a message box names the file and the system's reason, and the
// dialog, still up, shows what the file holds. The file keeps its bytes,
// and the dialog opened again shows them too.
TEST_F(LifeFlow, SettingsSaveThatCannotBeWrittenSaysSoAndShowsTheFile) {
  Insert(0, kit::CardState::Token32);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  const std::string file = Settings().GetConfigFilePath().ToStdString();
  const std::string before = testsupport::ReadFile(file);
  ASSERT_NE(before.find("\nBoolMinimizeToTray=0\n"), std::string::npos);
  kit::DialogScript script;
  std::optional<testsupport::FileSizeLimit> full;
  std::string message;
  bool shownAfterTheBox = true;
  script.On("wxID_ANY", [&](wxDialog& d) {
    kit::Tick(d, "ID_CHK_MINIMIZE_TO_TRAY", true);
    full.emplace(0);
    kit::Press(d, "ID_BTN_RIGHT");
    full.reset();
    EXPECT_TRUE(d.IsModal());
    shownAfterTheBox = dynamic_cast<wxCheckBox&>(kit::Find(d, "ID_CHK_MINIMIZE_TO_TRAY")).GetValue();
    EXPECT_FALSE(kit::SavePng(d, "settings-after-failed-save").empty());
    kit::Press(d, "ID_BTN_LEFT");
  });
  script.On("TOLMAR_MESSAGE_BOX_DLG", [&](wxDialog& d) {
    full.reset();
    auto& box = dynamic_cast<MessageBoxDlg&>(d);
    message = box.GetMessageLabel()->GetLabel().ToStdString(wxConvUTF8);
    EXPECT_FALSE(kit::SavePng(d, "settings-save-failed-message").empty());
    box.ClickOk();
  });
  bool reopenedShows = true;
  script.On("wxID_ANY", [&](wxDialog& d) {
    reopenedShows = dynamic_cast<wxCheckBox&>(kit::Find(d, "ID_CHK_MINIMIZE_TO_TRAY")).GetValue();
    kit::CloseBox(d);
  });
  SendMenu(Frame(), TolmarFrame::ID_MNU_SETTINGS);
  SendMenu(Frame(), TolmarFrame::ID_MNU_SETTINGS);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"wxID_ANY", "TOLMAR_MESSAGE_BOX_DLG", "wxID_ANY"}));
  // The wrapped label reads with line breaks where it wraps.
  std::string unwrapped = message;
  std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
  EXPECT_EQ(unwrapped, "The settings could not be saved to \"" + file + "\". File too large");
  EXPECT_FALSE(shownAfterTheBox);
  EXPECT_FALSE(reopenedShows);
  EXPECT_FALSE(Settings().GetBoolMinimizeToTray());
  EXPECT_EQ(testsupport::ReadFile(file), before);
}

INSTANTIATE_TEST_SUITE_P(Endings, SettingsFromMenu, testing::Values(Ending::Save, Ending::Cancel, Ending::CloseBox),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param == Ending::Save     ? "Save"
                                              : info.param == Ending::Cancel ? "Cancel"
                                                                             : "CloseBox");
                         });

}  // namespace
