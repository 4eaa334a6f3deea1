// The main window over the fake modules: construction, the rebuild of the
// slot tree, the details list and the control states, pausing, polling
// errors and the closing of stacked dialogs.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/imaglist.h>

#include "DialogScript.h"
#include "FakeMainWindow.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "MainWindowView.h"
#include "MessageBoxDlg.h"
#include "Snapshot.h"
#include "TestSupport.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"

namespace {

const std::vector<std::string> kRebuilt = {"Updating slot list . . .", "Slot list has been updated."};

// A window whose initialisation flag the test sets, standing in for a
// running initialisation.
class SeamFrame : public TolmarFrame {
 public:
  using TolmarFrame::TolmarFrame;
  using TolmarFrame::m_bInitializing;
};

class MainWindow : public kit::FakeMainWindow<SeamFrame>, public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    kit::App().m_hasPtBrCatalog = kit::App().m_hasBgCatalog = kit::App().m_hasEsCatalog = false;
    Open();
    kit::Pump(50);
  }

  std::vector<std::string> TreeTexts() { return kit::TreeTexts(*m_frame); }
  std::vector<int> TreePictures() { return kit::TreePictures(*m_frame); }
  bool AnySelected() { return kit::AnySlotSelected(*m_frame); }
  wxTreeItemId Item(int index) { return m_frame->Record(index).idTreeItem.GetID(); }
  void Select(int index) { kit::SelectSlot(*m_frame, index); }
  std::vector<std::string> Column(int column) { return kit::DetailColumn(*m_frame, column); }
  std::vector<bool> Buttons() { return kit::ButtonStates(*m_frame); }
  bool MenuItem(long id) { return m_frame->MainMenuBar()->IsEnabled(id); }
};

fakep11::Slot TokenSlot(CK_SLOT_ID id, const char* serial = "0102030405C1") {
  return kit::FakeSlotOf(id, "Tavu5 Virtual Reader 00 0" + std::to_string(id),
                         kit::FakeToken("Quenta Token 64", "TAVU5-64", serial));
}

fakep11::Slot BlankSlot(CK_SLOT_ID id) {
  CK_TOKEN_INFO blank = kit::FakeToken("", "TAVU5-32", "0102030405C4");
  blank.flags = CKF_RNG;
  blank.ulMaxPinLen = blank.ulMinPinLen = 0;
  blank.ulTotalPublicMemory = blank.ulTotalPrivateMemory = 0;
  return kit::FakeSlotOf(id, "Tavu5 Virtual Reader 00 0" + std::to_string(id), blank);
}

fakep11::Slot EmptySlot(CK_SLOT_ID id, const char* reader = "Kelvane Virtual Reader 00 0") {
  return kit::FakeSlotOf(id, reader + std::to_string(id));
}

TEST_F(MainWindow, AfterConstruction) {
  EXPECT_EQ(m_frame->GetTitle(), "Quenta Manager");
  EXPECT_EQ(m_frame->GetName(), "wxID_ANY");
  EXPECT_EQ(Buttons(), std::vector<bool>(6, false));
  EXPECT_FALSE(m_frame->Button(TolmarFrame::ID_BTN_INITIALIZE_TOKEN)->IsShown());
  EXPECT_FALSE(m_frame->Button(TolmarFrame::ID_BTN_CHANGE_SO_PIN)->IsShown());
  for (wxButton* b : {m_frame->Button(TolmarFrame::ID_BTN_LOGIN), m_frame->Button(TolmarFrame::ID_BTN_CHANGE_USER_PIN), m_frame->Button(TolmarFrame::ID_BTN_RENAME_TOKEN),
                      m_frame->Button(TolmarFrame::ID_BTN_UNLOCK_USER_PIN)}) {
    EXPECT_TRUE(b->IsShown());
    EXPECT_TRUE(b->GetBitmap().IsOk()) << b->GetName();
    EXPECT_EQ(b->GetBitmap().GetSize(), wxSize(32, 32));
  }
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_INITIALIZE_TOKEN)->GetLabel(), "    Initialize Token    ");
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_CHANGE_SO_PIN)->GetLabel(), "Change SO PIN");
  ASSERT_NE(m_frame->SlotTree()->GetImageList(), nullptr);
  EXPECT_EQ(m_frame->SlotTree()->GetImageList()->GetImageCount(), 4);
  EXPECT_EQ(m_frame->DetailsList()->GetColumnCount(), 2);
  wxListItem header;
  header.SetMask(wxLIST_MASK_TEXT);
  m_frame->DetailsList()->GetColumn(1, header);
  EXPECT_EQ(header.GetText(), "Value");
  EXPECT_FALSE(MenuItem(TolmarFrame::ID_MNU_SAVE_DETAILS));
  EXPECT_FALSE(MenuItem(TolmarFrame::ID_MNU_CERTIFICATE_MANAGER));
  EXPECT_TRUE(MenuItem(TolmarFrame::ID_MNU_SETTINGS));
  EXPECT_TRUE(MenuItem(TolmarFrame::ID_MNU_ABOUT));
  EXPECT_EQ(m_frame->MainStatusBar()->GetStatusText(1), "");
  EXPECT_EQ(m_frame->RowLabel(5), "Token Model");
  // The spacers keep the content at least 792 by 540 pixels.
  const wxSize client = m_frame->GetClientSize();
  EXPECT_GE(client.GetWidth(), 792);
  EXPECT_GE(client.GetHeight(), 540);
  EXPECT_EQ(m_frame->GetSlotTreeIndex(m_frame->SlotTree()->GetRootItem()), -1);
  EXPECT_EQ(m_frame->GetCurrentSlotTreeIndex(), -1);
}

TEST_F(MainWindow, RebuildShowsEverySlotWithItsStateAndPicture) {
  m_world.Set({TokenSlot(0), BlankSlot(1), EmptySlot(2), EmptySlot(3)});
  StartPolling();
  EXPECT_EQ(status.Texts(), kRebuilt);
  EXPECT_EQ(TreeTexts(), (std::vector<std::string>{"Tavu5 Virtual Reader 00 00 [Card Present]",
                                                   "Tavu5 Virtual Reader 00 01 [Card Present]",
                                                   "Kelvane Virtual Reader 00 02 [No Card Present]",
                                                   "Kelvane Virtual Reader 00 03 [No Card Present]"}));
  EXPECT_EQ(TreePictures(), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_FALSE(AnySelected());
  EXPECT_EQ(m_frame->DetailsList()->GetItemCount(), 0);
  EXPECT_EQ(Buttons(), std::vector<bool>(6, false));
  EXPECT_EQ(m_frame->GetSlotCount(), 4u);
  EXPECT_EQ(m_frame->GetTokenCount(), 2u);
  EXPECT_EQ(m_frame->SlotList(), (std::vector<CK_SLOT_ID>{0, 1, 2, 3}));
  EXPECT_EQ(m_frame->GetRebuildGeneration(), 1u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m_frame->GetSlotTreeIndex(Item(i)), i);
}

TEST_F(MainWindow, SelectingAReadyTokenShowsItsDetailsAndItsCommands) {
  m_world.Set({TokenSlot(0), EmptySlot(1)});
  StartPolling();
  const size_t mark = status.Size();
  Select(0);
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Retrieving slot and token info . . .",
                                                          "Retrieving token info . . .", "Token is ready."}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Slot Description", "Slot Manufacturer", "Slot Flags", "Token Name",
                                                 "Token Manufacturer", "Token Model", "Token Serial Number",
                                                 "Token Flags", "Maximum PIN Length", "Minimum PIN Length",
                                                 "Total Public Space", "Free Public Space", "Total Private Space",
                                                 "Free Private Space", "Token Hardware Version"}));
  EXPECT_EQ(Column(1)[0], "Tavu5 Virtual Reader 00 00");
  EXPECT_EQ(Column(1)[5], "TAVU5-64");
  EXPECT_EQ(Column(1)[6], "0102030405C1");
  EXPECT_EQ(m_frame->StringifiedCellContent(0, 1), "Tavu5 Virtual Reader 00 00");
  EXPECT_EQ(m_frame->StringifiedCellContent(15, 1), "");
  EXPECT_EQ(m_frame->StringifiedCellContent(0, 2), "");
  // Initialised, not logged in: Login and Unlock User PIN.
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_INITIALIZE_TOKEN)->GetLabel(), "Re-initialize Token");
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  EXPECT_TRUE(MenuItem(TolmarFrame::ID_MNU_SAVE_DETAILS));
  EXPECT_FALSE(MenuItem(TolmarFrame::ID_MNU_CERTIFICATE_MANAGER));
  EXPECT_TRUE(m_frame->DetailsList()->IsEnabled());
  EXPECT_EQ(m_frame->GetCurrentSlotTreeIndex(), 0);
  EXPECT_EQ(m_frame->GetDefaultMaxPinLen(0), 8);
  kit::SavePng(*m_frame, "main-window-fake-token");

  // Logged in: Logout, Change User PIN, Rename Token and the certificate manager.
  STRUCT_TOLMAR_TREE_ITEM record = m_frame->Record(0);
  record.bIsLoggedIn = true;
  m_frame->EnableAllControls(true, record);
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, true, true, false, false}));
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Logout");
  EXPECT_TRUE(MenuItem(TolmarFrame::ID_MNU_CERTIFICATE_MANAGER));
  // Busy: everything off, the labels kept.
  m_frame->EnableAllControls(false, record);
  EXPECT_EQ(Buttons(), std::vector<bool>(6, false));
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Logout");
  EXPECT_FALSE(m_frame->MainMenuBar()->IsEnabledTop(0));
  EXPECT_FALSE(m_frame->SlotTree()->IsEnabled());
  m_frame->EnableAllControls(true);
  EXPECT_TRUE(m_frame->MainMenuBar()->IsEnabledTop(3));
  EXPECT_FALSE(MenuItem(TolmarFrame::ID_MNU_SAVE_DETAILS));
}

TEST_F(MainWindow, SelectingAnEmptySlotOrABlankCard) {
  m_world.Set({BlankSlot(0), EmptySlot(1)});
  StartPolling();
  size_t mark = status.Size();
  Select(1);
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Retrieving slot and token info . . .",
                                                          "There is no token present in the slot."}));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Kelvane Virtual Reader 00 01", "Virtual",
                                                 "CKF_REMOVABLE_DEVICE, CKF_HW_SLOT"}));
  EXPECT_EQ(Buttons(), std::vector<bool>(6, false));
  EXPECT_TRUE(MenuItem(TolmarFrame::ID_MNU_SAVE_DETAILS));  // the list holds rows

  mark = status.Size();
  Select(0);
  EXPECT_EQ(status.Last(), "Token has not been initialized.");
  ASSERT_EQ(Column(1).size(), 15u);
  EXPECT_EQ(Column(1)[3], "<Token has not been initialized.>");
  // Not initialised: only the (hidden) initialise button.
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_INITIALIZE_TOKEN)->GetLabel(), "    Initialize Token    ");
}

TEST_F(MainWindow, UnsupportedTokenAndFailedTokenInformation) {
  m_world.Set({TokenSlot(0), TokenSlot(1, "0102030405C2")});
  Token()->Script("C_GetTokenInfo", {{CKR_OK}, {CKR_TOKEN_NOT_RECOGNIZED}});  // the rebuild's reads
  StartPolling();
  EXPECT_EQ(TreeTexts()[1], "Tavu5 Virtual Reader 00 01 [Card is Present]");
  EXPECT_EQ(TreePictures(), (std::vector<int>{1, 1}));
  Token()->Script("C_GetTokenInfo", {{CKR_TOKEN_NOT_RECOGNIZED}});
  Select(1);
  EXPECT_EQ(status.Last(), "Token is not supported.");
  EXPECT_EQ(Column(1)[14], "<Token is not supported.>");
  EXPECT_FALSE(m_frame->Record(1).bIsTokenSupported);
  EXPECT_EQ(Buttons(), std::vector<bool>(6, false));
  Token()->Script("C_GetTokenInfo", {{0x30}});
  Select(0);
  EXPECT_EQ(status.Last(), "Failed to retrieve token info. [Error 0x00000030]");
  EXPECT_EQ(Column(1)[3], "<Error 0x00000030>");
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [Card Present]");  // the tree keeps its state
}

TEST_F(MainWindow, FailedRefreshAfterLogInShowsFifteenRows) {
  m_world.Set({TokenSlot(0)});
  StartPolling();
  Select(0);
  Token()->Script("C_GetTokenInfo", {{0x30}});
  EXPECT_EQ(m_frame->UpdateTokenInfo(0), 0x30u);  // pauses polling for its call only
  EXPECT_EQ(m_frame->DetailsList()->GetItemCount(), 15);
  EXPECT_EQ(status.Last(), "Failed to retrieve token info. [Error 0x00000030]");
  EXPECT_FALSE(m_frame->IsPollPaused());
}

TEST_F(MainWindow, CardChangesRebuildTheTreeAndEmptyTheDetails) {
  m_world.Set({TokenSlot(0), EmptySlot(1)});
  StartPolling();
  Select(0);
  ASSERT_EQ(m_frame->DetailsList()->GetItemCount(), 15);
  const size_t mark = status.Size();
  m_world.Set({EmptySlot(0, "Tavu5 Virtual Reader 00 0"), EmptySlot(1)});  // the card is pulled
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 5000, mark));
  EXPECT_EQ(status.Since(mark), kRebuilt);
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
  EXPECT_EQ(TreePictures(), (std::vector<int>{0, 0}));
  EXPECT_EQ(m_frame->DetailsList()->GetItemCount(), 0);
  EXPECT_FALSE(AnySelected());
  EXPECT_EQ(m_frame->GetTokenCount(), 0u);
}

TEST_F(MainWindow, NoRebuildWhilePausedThenRebuiltAfterTheResume) {
  m_world.Set({TokenSlot(0), EmptySlot(1)});
  StartPolling();
  m_frame->PausePoll();
  Poll()->ClearCalls();
  const size_t mark = status.Size();
  m_world.Set({EmptySlot(0, "Tavu5 Virtual Reader 00 0"), EmptySlot(1)});
  kit::Pump(2500);
  EXPECT_TRUE(Poll()->Calls().empty());
  EXPECT_TRUE(status.Since(mark).empty());
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
  m_frame->ResumePoll();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 5000, mark));
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
}

// A change posted just before the pause is left for the next pass.
TEST_F(MainWindow, ChangeHandledWhilePausedIsPostedAgain) {
  m_world.Set({TokenSlot(0)});
  StartPolling();
  Token()->ClearCalls();
  m_world.Set({TokenSlot(0), TokenSlot(1, "0102030405C2")});
  const size_t mark = status.Size();
  // Pause as soon as the thread has posted, before the window handles it.
  ASSERT_TRUE(kit::PumpUntil([&] { return Poll()->Calls().size() >= 2; }, 3000));
  wxMilliSleep(50);
  m_frame->PausePoll();
  kit::Pump(1500);
  EXPECT_TRUE(status.Since(mark).empty());
  EXPECT_TRUE(Token()->Calls().empty());
  m_frame->ResumePoll();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 5000, mark));
  EXPECT_EQ(TreeTexts().size(), 2u);
}

TEST_F(MainWindow, NoRebuildAndNoSelectionChangeWhileInitialising) {
  m_world.Set({TokenSlot(0), EmptySlot(1)});
  StartPolling();
  Select(0);
  m_frame->m_bInitializing = true;
  Select(1);
  EXPECT_EQ(m_frame->GetCurrentSlotTreeIndex(), 0);
  const size_t mark = status.Size();
  m_world.Set({TokenSlot(0), TokenSlot(1, "0102030405C2")});
  kit::Pump(2500);
  EXPECT_TRUE(status.Since(mark).empty());
  m_frame->m_bInitializing = false;
  EXPECT_TRUE(status.WaitFor("Slot list has been updated.", 5000, mark));
}

struct PollError {
  const char* name;
  const char* script;  // scripted entry of the polling module or, with "token", of the token module
  std::vector<fakep11::Answer> answers;
  const char* text;
};

class PollingErrors : public MainWindow, public testing::WithParamInterface<PollError> {};

TEST_P(PollingErrors, EmptyTheWindowAndShowTheText) {
  m_world.Set({TokenSlot(0), EmptySlot(1)});
  StartPolling();
  Select(0);
  const PollError& c = GetParam();
  const size_t mark = status.Size();
  if (std::string(c.script) == "token") {
    Token()->Script("C_GetSlotList", c.answers);
    m_world.Set({TokenSlot(0), TokenSlot(1, "0102030405C2")});
  } else if (std::string(c.script) == "none") {
    m_world.Set({});
  } else {
    Poll()->Script("C_GetSlotList", c.answers);
  }
  ASSERT_TRUE(status.WaitFor(c.text, 5000, mark)) << status.Last();
  EXPECT_EQ(status.Last(), c.text);
  EXPECT_TRUE(TreeTexts().empty());
  EXPECT_EQ(m_frame->DetailsList()->GetItemCount(), 0);
  EXPECT_EQ(Buttons(), std::vector<bool>(6, false));
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  EXPECT_EQ(m_frame->GetSlotCount(), 0u);
  EXPECT_EQ(m_frame->GetTokenCount(), 0u);
  EXPECT_EQ(m_frame->Record(0).intSlotState, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PollingErrors,
    testing::Values(
        PollError{"SlotCount", "poll", {{0x30}},
                  "Failed to get total number of slots. Some problem has occurred with the token and/or slot."},
        PollError{"TokenCount", "poll", {{CKR_OK, 2}, {0x30}},
                  "Failed to get total number of tokens. Some problem has occurred with the token and/or slot."},
        PollError{"NoReader", "none", {},
                  "No smart card reader has been detected. Please plug in the device properly."},
        PollError{"TokenModuleSlotList", "token", {{0x30}},
                  "Failed to retrieve available slots. Some problem has occurred with the token and/or slot."}),
    [](const testing::TestParamInfo<PollError>& info) { return std::string(info.param.name); });

TEST_F(MainWindow, AReaderAfterNoneIsRebuilt) {
  ASSERT_EQ(m_frame->StartPollingThread(&m_poll), wxTHREAD_NO_ERROR);
  ASSERT_TRUE(status.WaitFor("No smart card reader has been detected. Please plug in the device properly."));
  const size_t mark = status.Size();
  kit::Pump(1500);
  EXPECT_TRUE(status.Since(mark).empty());  // later passes stay quiet
  m_world.Set({TokenSlot(0)});
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 5000, mark));
  EXPECT_EQ(TreeTexts().size(), 1u);
}

TEST_F(MainWindow, CloseAllWithNothingOpenEnablesTheFrame) {
  m_frame->Enable(false);
  bool called = false;
  m_frame->CloseAllChildrenDialogs([&] { called = true; });
  EXPECT_TRUE(called);
  EXPECT_TRUE(m_frame->IsEnabled());
}

// A message box over a token dialog when the card goes: the box ends
// first, then the dialog; the waiting command reports its cancellation
// before the rebuild's text.
TEST_F(MainWindow, StackedDialogsEndInnermostFirstBeforeTheRebuild) {
  m_world.Set({TokenSlot(0), EmptySlot(1)});
  StartPolling();
  kit::DialogScript script;
  script.On("TOLMAR_LOGIN_DLG", kit::Leave).On("TOLMAR_MESSAGE_BOX_DLG", kit::Leave);
  std::vector<std::string> ended;
  const size_t logMark = testsupport::AppLogSize();
  const size_t mark = status.Size();
  kit::ListedDialog login(m_frame, 0x1111, "TOLMAR_LOGIN_DLG");
  kit::After(100, [&] {
    MessageBoxDlg box(&login, "Quenta Manager", "Do you want to continue?", true);
    kit::After(100, [&] { m_world.Set({EmptySlot(0, "Tavu5 Virtual Reader 00 0"), EmptySlot(1)}); });
    ended.push_back("box " + std::to_string(box.ShowModal()));
    m_frame->SetStatus("box cancelled");
  });
  ended.push_back("login " + std::to_string(login.ShowModal()));
  m_frame->SetStatus("Login has been cancelled.");
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 5000, mark));
  EXPECT_EQ(ended, (std::vector<std::string>{"box 5104", "login 5104"}));
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"box cancelled", "Login has been cancelled.",
                                                          "Updating slot list . . .", "Slot list has been updated."}));
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"TOLMAR_LOGIN_DLG", "TOLMAR_MESSAGE_BOX_DLG"}));
  const std::string log = testsupport::AppLogSince(logMark);
  const size_t box = log.find("\t\t>> Destroy \tTOLMAR_MESSAGE_BOX_DLG\nTOLMAR_MESSAGE_BOX_DLG\t\t\tOK!!\n");
  const size_t dialog = log.find("\t\t>> Destroy \tTOLMAR_LOGIN_DLG\nTOLMAR_LOGIN_DLG\t\t\tOK!!\n");
  ASSERT_NE(box, std::string::npos) << log;
  ASSERT_NE(dialog, std::string::npos) << log;
  EXPECT_LT(box, dialog);
  EXPECT_TRUE(m_frame->IsEnabled());
}

// A dialog that is not in the close-all list (About box, settings) stays
// open; the rebuild runs inside its loop.
TEST_F(MainWindow, RebuildRunsInsideADialogItDoesNotClose) {
  m_world.Set({TokenSlot(0)});
  StartPolling();
  kit::DialogScript script;
  script.On("TOLMAR_ABOUT_DLG", kit::Leave);
  kit::ListedDialog about(m_frame, wxID_ANY, "TOLMAR_ABOUT_DLG");
  const size_t mark = status.Size();
  const unsigned long generation = m_frame->GetRebuildGeneration();
  kit::After(100, [&] { m_world.Set({TokenSlot(0), TokenSlot(1, "0102030405C2")}); });
  kit::After(100, [&] {
    // Runs inside the About box's loop once the rebuild has happened.
    kit::PumpUntil([&] { return status.Since(mark).size() == 2; }, 5000);
    about.EndModal(wxID_OK);
  });
  EXPECT_EQ(about.ShowModal(), wxID_OK);
  EXPECT_EQ(status.Since(mark), kRebuilt);
  EXPECT_EQ(m_frame->GetRebuildGeneration(), generation + 1);
}

// ---------------------------------------------------------------------------
// The window's look at the slots once polling resumes after a pause: a card
// can go and come back meanwhile (the same one or another), which no count
// shows.

class AfterAPause : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    m_world.Set({TokenSlot(0)});
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    Select(0);
    ASSERT_EQ(status.Last(), "Token is ready.");
    script.Rearm();
  }
  // The User logged in on record 0 as the log-in command leaves it; the
  // window's look after that pause is over before the test goes on.
  void LogIn() {
    STRUCT_TOLMAR_TREE_ITEM& record = m_frame->Record(0);
    m_frame->PausePoll();
    ASSERT_EQ(m_cryptoki.OpenSession(0, &record.hSession), 0u);
    ASSERT_EQ(m_cryptoki.LogIn(CKU_USER, record.hSession, "13572468"), 0u);
    record.bIsLoggedIn = true;
    record.strUserPin = TolmarFunction::EncryptDecryptString("13572468");
    m_frame->EnableAllControls(true, record);
    m_frame->ResumePoll();
    ASSERT_TRUE(kit::PumpUntil([&] { return !kit::CallsOf(Token()->Calls(), "C_GetSessionInfo").empty(); }, 3000));
    kit::Pump(100);
    Token()->ClearCalls();
  }
  // The card in the reader taken out and another one put in while polling is
  // paused: the token module closed the sessions of the card that left.
  void SwapWhilePaused(const std::function<void()>& whilePaused = nullptr) {
    m_frame->PausePoll();
    if (m_frame->Record(0).hSession != 0) {
      ASSERT_EQ(m_cryptoki.CloseSession(m_frame->Record(0).hSession), 0u);
    }
    m_world.Set({Renamed(TokenSlot(0, "0102030405C2"), "Other Token")});
    if (whilePaused) whilePaused();
    m_frame->ResumePoll();
  }
  static fakep11::Slot Renamed(fakep11::Slot slot, const std::string& label) {
    kit::Pad(slot.token.label, sizeof slot.token.label, label);
    return slot;
  }
  std::vector<std::string> TokenEntries() { return kit::Entries(Token()->Calls()); }
  // Pumps until the token module was called (true) or 3 s passed.
  bool TokenCalled() {
    return kit::PumpUntil([&] { return !Token()->Calls().empty(); }, 3000);
  }

  kit::DialogScript script;
};

// A pass that follows no pause asks the polling module's two counts and
// whether a card went or came since, and nothing else; the first pass after
// a pause also asks the token module whether each kept session still lives,
// which sends nothing to a card. The window's own look at them is no pause
// that asks again.
TEST_F(AfterAPause, APassAsksTheCountsAndAfterAPauseTheKeptSessions) {
  LogIn();
  const CK_SESSION_HANDLE session = m_frame->Record(0).hSession;
  Poll()->ClearCalls();
  const size_t mark = status.Size();
  kit::Pump(2100);
  // Paused between passes, so that none is cut in two.
  m_frame->PausePoll();
  const std::vector<fakep11::Call> counts = Poll()->Calls();
  ASSERT_GE(counts.size(), 6u);
  ASSERT_EQ(counts.size() % 3, 0u);
  const char* const pass[] = {"C_GetSlotList present=0 list=null", "C_GetSlotList present=1 list=null",
                              "C_WaitForSlotEvent flags=1"};
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i].entry + " " + counts[i].args, pass[i % 3]);
  EXPECT_TRUE(TokenEntries().empty());

  m_frame->ResumePoll();
  ASSERT_TRUE(TokenCalled());
  kit::Pump(1200);
  const std::vector<fakep11::Call> calls = Token()->Calls();
  ASSERT_EQ(kit::Entries(calls), std::vector<std::string>{"C_GetSessionInfo"});
  EXPECT_EQ(calls[0].args, "session=" + std::to_string(session));
  EXPECT_TRUE(status.Since(mark).empty());
  EXPECT_TRUE(m_frame->Record(0).bIsLoggedIn);
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Logout");
}

// The session gone with its card, another card in its place: the log-in is
// over, the kept PIN and the session dropped (the module's close of a
// session it closed itself answers 0), and the window shows the token in
// the reader.
TEST_F(AfterAPause, SessionGoneWithItsCardEndsTheLogInAndShowsTheCardInTheReader) {
  LogIn();
  const size_t mark = status.Size();
  SwapWhilePaused([&] {
    Token()->Script("C_CloseSession", {{CKR_OK}});
    Token()->ClearCalls();
  });
  ASSERT_TRUE(status.WaitFor("Token has been automatically logged out.", 3000, mark));
  EXPECT_EQ(status.Since(mark), std::vector<std::string>{"Token has been automatically logged out."});
  EXPECT_EQ(TokenEntries(), (std::vector<std::string>{"C_GetSessionInfo", "C_Logout", "C_CloseSession",
                                                       "C_GetSlotInfo", "C_GetTokenInfo"}));
  const STRUCT_TOLMAR_TREE_ITEM& record = m_frame->Record(0);
  EXPECT_FALSE(record.bIsLoggedIn);
  EXPECT_EQ(record.hSession, 0u);
  EXPECT_TRUE(record.strUserPin.empty());
  EXPECT_EQ(Column(1)[3], "Other Token");
  EXPECT_EQ(Column(1)[6], "0102030405C2");
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
  EXPECT_EQ(m_frame->GetCurrentSlotTreeIndex(), 0);
  EXPECT_EQ(m_frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Login");
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false, false, true, false}));
}

// Without a session nothing tells a card that went: the token in the reader
// is read again only after a pause held across a dialog (Settings here),
// which a card can outlast; the details show what was read.
TEST_F(AfterAPause, TokenWithoutSessionIsReadAgainAfterADialogHeldThePause) {
  size_t mark = status.Size();
  SwapWhilePaused([&] { Token()->ClearCalls(); });
  kit::Pump(1200);
  EXPECT_TRUE(TokenEntries().empty());
  EXPECT_EQ(Column(1)[3], "Quenta Token 64");

  script.On("wxID_ANY", [](wxDialog& d) { kit::CloseBox(d); });
  wxCommandEvent settings(wxEVT_MENU, static_cast<int>(TolmarFrame::ID_MNU_SETTINGS));
  m_frame->ProcessWindowEvent(settings);
  ASSERT_TRUE(status.WaitFor("Token is ready.", 3000, mark));
  EXPECT_EQ(TokenEntries(), (std::vector<std::string>{"C_GetSlotInfo", "C_GetTokenInfo"}));
  EXPECT_EQ(status.Since(mark), std::vector<std::string>{"Token is ready."});
  EXPECT_EQ(Column(1)[3], "Other Token");
  EXPECT_EQ(Column(1)[6], "0102030405C2");
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false, false, true, false}));

  // The same token after the next Settings: read, nothing shown anew.
  Token()->ClearCalls();
  mark = status.Size();
  script.On("wxID_ANY", [](wxDialog& d) { kit::CloseBox(d); });
  m_frame->ProcessWindowEvent(settings);
  ASSERT_TRUE(TokenCalled());
  kit::Pump(1200);
  EXPECT_EQ(TokenEntries(), (std::vector<std::string>{"C_GetSlotInfo", "C_GetTokenInfo"}));
  EXPECT_TRUE(status.Since(mark).empty());
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
