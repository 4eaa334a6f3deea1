// The main window on the real modules with virtual cards in the rig: the
// four readers, the details of a token and of a blank card, cards pulled and
// put back, pausing, a logged-in token moving to another reader (through the
// proxy), and dialogs closed when a card goes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DialogScript.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "MainWindowView.h"
#include "MessageBoxDlg.h"
#include "RigWorld.h"
#include "Snapshot.h"
#include "Tavu5Cryptoki.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"

namespace {

// The two texts one slot-list rebuild adds to the message line, in order; comparing
// status.Since(mark) with this shows that a rebuild wrote nothing else.
const std::vector<std::string> kRebuilt = {"Updating slot list . . .", "Slot list has been updated."};

class MainWindowFlow : public kit::RigWorld {
 protected:
  // Each helper reads the frame when it is called, so a tree or details value read before a
  // rebuild is stale after it.
  TolmarFrame& Frame() { return *kit::RigWorld::Frame(); }
  std::vector<std::string> TreeTexts() { return kit::TreeTexts(Frame()); }
  std::vector<int> TreePictures() { return kit::TreePictures(Frame()); }
  void Select(int index) { kit::SelectSlot(Frame(), index); }
  // Column 1 holds a detail's value and column 0 its label; row 5, for instance, is labelled
  // "Token Model".
  std::string Cell(int row) { return Frame().StringifiedCellContent(row, 1).ToStdString(); }
  std::vector<bool> Buttons() { return kit::ButtonStates(Frame()); }
  // Waits for the next rebuild after `mark`.
  bool Rebuilt(size_t mark) { return status.WaitFor("Slot list has been updated.", 8000, mark); }

};

TEST_F(MainWindowFlow, TokenInTheFirstReaderAndABlankCardInTheSecond) {
  Insert(0, kit::CardState::Token64ChangedPin);
  Insert(1, kit::CardState::Blank32);
  // The log mark is taken before StartApp, so AppLog(log) covers the first scan that counts four
  // slots and two tokens.
  const size_t log = AppLogMark();
  StartApp();
  // A mark of 0 waits from the start of the status history, so the first rebuild after launch
  // satisfies it.
  ASSERT_TRUE(Rebuilt(0));
  EXPECT_EQ(status.Texts(), kRebuilt);
  EXPECT_EQ(TreeTexts(), (std::vector<std::string>{"Tavu5 Virtual Reader 00 00 [Card Present]",
                                                   "Tavu5 Virtual Reader 00 01 [Card Present]",
                                                   "Kelvane Virtual Reader 00 00 [No Card Present]",
                                                   "Kelvane Virtual Reader 00 01 [No Card Present]"}));
  // Picture 1 goes with a reader holding a card and 0 with an empty one, matching the tree texts
  // entry by entry.
  EXPECT_EQ(TreePictures(), (std::vector<int>{1, 1, 0, 0}));
  const std::string appLog = AppLog(log);
  EXPECT_NE(appLog.find(">> NEW SLOT COUNT = \t4\n>> NEW TOKEN COUNT = \t2\nSlotUpdateThread\t \n"), std::string::npos)
      << appLog;

  // The status size is taken just before the selection, so Since(mark) holds only the three texts
  // that selecting slot 0 writes.
  size_t mark = status.Size();
  Select(0);
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Retrieving slot and token info . . .",
                                                          "Retrieving token info . . .", "Token is ready."}));
  ASSERT_EQ(Frame().DetailsList()->GetItemCount(), 15);
  EXPECT_EQ(Frame().StringifiedCellContent(5, 0), "Token Model");
  EXPECT_EQ(Cell(5), "TAVU5-64");
  EXPECT_EQ(Cell(3), "Quenta Token 64");
  EXPECT_EQ(Cell(0), "Tavu5 Virtual Reader 00 00");
  // The buttons are, in order, Initialize, Login, Change User PIN, Rename, Unlock and Change SO
  // PIN; a token that is not logged in enables only Login and Unlock.
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_TRUE(Frame().MainMenuBar()->IsEnabled(TolmarFrame::ID_MNU_SAVE_DETAILS));
  EXPECT_FALSE(Frame().MainMenuBar()->IsEnabled(TolmarFrame::ID_MNU_CERTIFICATE_MANAGER));
  // A non-empty result from SavePng is taken as the snapshot having been written.
  EXPECT_FALSE(kit::SavePng(Frame(), "main-window-token").empty());

  mark = status.Size();
  Select(1);
  // Only the last text is checked for the blank card; the details still have 15 rows, with rows 3
  // to 14 each holding the placeholder.
  EXPECT_EQ(status.Last(), "Token has not been initialized.");
  ASSERT_EQ(Frame().DetailsList()->GetItemCount(), 15);
  for (int row = 3; row < 15; ++row) EXPECT_EQ(Cell(row), "<Token has not been initialized.>");
  // A blank card enables only Initialize.
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_FALSE(kit::SavePng(Frame(), "main-window-blank-card").empty());
}

TEST_F(MainWindowFlow, PulledAndReinsertedCardChangesItsItemAndTheDetails) {
  Insert(0, kit::CardState::Token32);
  StartApp();
  ASSERT_TRUE(Rebuilt(0));
  Select(0);
  ASSERT_EQ(Frame().DetailsList()->GetItemCount(), 15);
  EXPECT_EQ(Cell(5), "TAVU5-32");
  size_t mark = status.Size();
  Remove(0);
  // The mark was taken after the startup rebuild, so only the rebuild that the removal causes can
  // satisfy this wait.
  ASSERT_TRUE(Rebuilt(mark));
  EXPECT_EQ(status.Since(mark), kRebuilt);
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
  EXPECT_EQ(TreePictures()[0], 0);
  // The details list is emptied once the selected slot loses its card, so it has no rows.
  EXPECT_EQ(Frame().DetailsList()->GetItemCount(), 0);
  mark = status.Size();
  Reinsert(0);
  ASSERT_TRUE(Rebuilt(mark));
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
  EXPECT_EQ(TreePictures()[0], 1);
  // The slot is selected again because the rebuild left the details empty; selecting it refills
  // them from the card that was put back.
  Select(0);
  EXPECT_EQ(status.Last(), "Token is ready.");
}

TEST_F(MainWindowFlow, NothingChangesWhilePausedAndTheRebuildFollowsTheResume) {
  Insert(0, kit::CardState::Token32);
  StartApp();
  ASSERT_TRUE(Rebuilt(0));
  Frame().PausePoll();
  // The poll log is marked here, so PollSlotListCalls counts only the slot-list queries made after
  // the pause.
  const size_t polls = PollLogMark();
  const size_t mark = status.Size();
  Remove(0);
  // The event loop runs for 2500 ms while polling is paused: no slot-list query is made, no status
  // text is written and the tree still shows the pulled card.
  kit::Pump(2500);
  EXPECT_EQ(PollSlotListCalls(polls), 0u);
  EXPECT_TRUE(status.Since(mark).empty());
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
  Frame().ResumePoll();
  ASSERT_TRUE(Rebuilt(mark));
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
  // Once polling resumes, the slot list has been queried at least twice by the time the rebuild is
  // reported.
  EXPECT_GE(PollSlotListCalls(polls), 2u);
}

// The proxy answers the old session's verification as still valid, which
// the real module cannot once the card has left its reader.
class MovedTokenFlow : public MainWindowFlow {
 protected:
  void SetUp() override {
    MainWindowFlow::SetUp();
    // The proxy is reset before it is pointed at the real token module, so no scripted answers or
    // recorded calls are left over from an earlier test.
    m_proxy->Reset();
    ASSERT_TRUE(m_proxy->SetProxy(kit::FakeModule::RealTokenModule()));
  }
  void TearDown() override {
    MainWindowFlow::TearDown();
    m_proxy->Reset();
  }
  // Moves the token of reader 0 to reader 2 and puts a blank card into
  // reader 1, so that the token count changes; returns the calls of the
  // rebuild that follows.
  std::vector<fakep11::Call> MoveToken() {
    // Polling stays paused while the token moves and the blank card goes in, so that one rebuild
    // sees both changes and the token count changes in it.
    Frame().PausePoll();
    Move(0, 2);
    Insert(1, kit::CardState::Blank32);
    // The proxy's calls are cleared and reader 2's trace length is noted while polling is paused,
    // so both hold only what the coming rebuild does.
    m_proxy->ClearCalls();
    const size_t mark = status.Size();
    m_trace = CardIn(2).Trace().size();
    // A single answer is scripted: success with a status of 1, which reports the old session's PIN
    // as still verified.
    m_proxy->Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 1}});
    Frame().ResumePoll();
    EXPECT_TRUE(Rebuilt(mark));
    // Only session calls are kept, because the rebuild's other queries to the module are not what
    // these tests check.
    std::vector<fakep11::Call> sessionCalls;
    for (const fakep11::Call& call : m_proxy->Calls())
      if (call.entry == "C_CloseSession" || call.entry == "C_OpenSession" || call.entry == "C_VEXA_Login")
        sessionCalls.push_back(call);
    return sessionCalls;
  }
  kit::FakeModule m_proxy = kit::FakeModule::Proxy();
  size_t m_trace = 0;
};

TEST_F(MovedTokenFlow, LoggedInTokenIsLoggedInAgainOnItsNewSlotWithTheKeptPin) {
  const kit::PreparedCard& card = kit::Card(kit::CardState::Token64ChangedPin);
  Insert(0, kit::CardState::Token64ChangedPin);
  StartApp(kit::FakeModule::ProxyFolder());
  ASSERT_TRUE(Rebuilt(0));
  LogInRecord(0, card.userPin);
  // The old handle is kept, to check it was closed and to compare it with the handle on the new
  // slot.
  const CK_SESSION_HANDLE old = Frame().Record(0).hSession;
  const std::vector<fakep11::Call> calls = MoveToken();
  const STRUCT_TOLMAR_TREE_ITEM& moved = Frame().Record(2);
  // Exactly three session calls: the old session is closed, a session is opened on slot 2, and it
  // is logged in with the kept PIN.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].entry + " " + calls[0].args, "C_CloseSession session=" + std::to_string(old));
  EXPECT_EQ(calls[1].entry + " " + calls[1].args, "C_OpenSession slot=2 flags=6 app=null notify=null");
  EXPECT_EQ(calls[2].entry + " " + calls[2].args, "C_VEXA_Login session=" + std::to_string(moved.hSession) +
                                                      " user=1 pin=31333537323436380000000000000000 len=8");
  EXPECT_NE(moved.hSession, 0u);
  EXPECT_NE(moved.hSession, old);
  EXPECT_TRUE(moved.bIsLoggedIn);
  // Applying EncryptDecryptString to the stored PIN must give back the card's User PIN.
  EXPECT_EQ(TolmarFunction::EncryptDecryptString(moved.strUserPin), card.userPin);
  EXPECT_EQ(TreeTexts()[2], "Kelvane Virtual Reader 00 00 [Card Present]");
  // The real module holds the new log-in; the card saw the kept PIN.
  CK_BYTE verified = 0;
  EXPECT_EQ(kit::App().GetCryptoki()->GetPinVerificationStatus(moved.hSession, &verified), 0u);
  EXPECT_NE(verified, 0);
  bool pinSent = false;
  // Only the APDUs sent after the move are searched, for a VERIFY of the User PIN that starts with
  // the kept PIN's length and bytes.
  for (const std::string& line : CardIn(2).Apdus(m_trace))
    if (line.find("> 00 20 00 81 08 31 33 35 37 32 34 36 38") == 0) pinSent = true;
  EXPECT_TRUE(pinSent);
}

TEST_F(MovedTokenFlow, TokenNotLoggedInIsNotLoggedIn) {
  Insert(0, kit::CardState::Token64ChangedPin);
  StartApp(kit::FakeModule::ProxyFolder());
  ASSERT_TRUE(Rebuilt(0));
  // With no log-in there is nothing to carry over, so the rebuild makes no session call and slot 2
  // stays without a session.
  EXPECT_TRUE(MoveToken().empty());
  EXPECT_EQ(Frame().Record(2).hSession, 0u);
  EXPECT_FALSE(Frame().Record(2).bIsLoggedIn);
  for (const std::string& line : CardIn(2).Apdus(m_trace)) EXPECT_NE(line.find("> 00 20 00 81 08 "), 0u) << line;
}

TEST_F(MainWindowFlow, MessageBoxOverADialogBothEndWhenTheCardIsPulled) {
  Insert(0, kit::CardState::Token64ChangedPin);
  StartApp();
  ASSERT_TRUE(Rebuilt(0));
  kit::DialogScript script;
  // Both dialog names are scripted to Leave, so showing them is not counted in
  // script.Unexpected().
  script.On("TOLMAR_LOGIN_DLG", kit::Leave).On("TOLMAR_MESSAGE_BOX_DLG", kit::Leave);
  std::vector<std::string> ended;
  const size_t mark = status.Size();
  kit::ListedDialog dialog(&Frame(), 0x1111, "TOLMAR_LOGIN_DLG");
  // This runs inside the login dialog's modal loop; the message box then opens over it, and after
  // 200 ms more the card is pulled while both are showing.
  kit::After(100, [&] {
    MessageBoxDlg box(&dialog, "Quenta Manager", "Do you want to continue?", true);
    kit::After(200, [&] {
      EXPECT_FALSE(kit::SavePng(box, "main-window-stacked-dialogs").empty());
      Remove(0);
    });
    // The inner ShowModal returns first, so "box" is pushed before "dialog".
    ended.push_back("box " + std::to_string(box.ShowModal()));
  });
  ended.push_back("dialog " + std::to_string(dialog.ShowModal()));
  // This text is set after both modal loops have ended, and the rebuild's texts follow it, so the
  // rebuild is reported only after both dialogs have closed.
  Frame().SetStatus("Login has been cancelled.");
  ASSERT_TRUE(Rebuilt(mark));
  // Both dialogs return the same code when the card goes.
  EXPECT_EQ(ended, (std::vector<std::string>{"box 5104", "dialog 5104"}));
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Login has been cancelled.", "Updating slot list . . .",
                                                          "Slot list has been updated."}));
  EXPECT_EQ(TreeTexts()[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
  EXPECT_TRUE(script.Unexpected().empty());
}

}  // namespace
