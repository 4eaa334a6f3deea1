// The polling pass's decisions and the rebuild of the slot records over the
// fake token module: states per slot, the kept sessions and the carry-over
// of a token found again, moved or not.
#include <gtest/gtest.h>

#include "FakeModules.h"
#include "MainWindowPolling.h"
#include "Tavu5Cryptoki.h"
#include "TolmarFunction.h"

namespace {

using tolmar::slots::PassOutcome;

TEST(SlotPass, DecidesByBothCounts) {
  const CK_ULONG none = ~CK_ULONG{0};
  EXPECT_EQ(tolmar::slots::DecidePass(2, 1, 2, 1), PassOutcome::NoChange);
  EXPECT_EQ(tolmar::slots::DecidePass(2, 2, 2, 1), PassOutcome::Changed);
  EXPECT_EQ(tolmar::slots::DecidePass(3, 1, 2, 1), PassOutcome::Changed);
  EXPECT_EQ(tolmar::slots::DecidePass(4, 0, none, none), PassOutcome::Changed);
  EXPECT_EQ(tolmar::slots::DecidePass(0, 1, 2, 1), PassOutcome::NoReader);
  EXPECT_EQ(tolmar::slots::DecidePass(0, 0, 0, 0), PassOutcome::NoChange);  // after the error was shown
}

// A card that went or came with both counts as they were is a change of its
// own; with the counts changed too, or no reader, the counts decide.
TEST(SlotPass, CardEventsWithTheCountsUnchanged) {
  const CK_ULONG none = ~CK_ULONG{0};
  EXPECT_EQ(tolmar::slots::DecidePass(2, 1, 2, 1, true), PassOutcome::CardsChanged);
  EXPECT_EQ(tolmar::slots::DecidePass(2, 1, 2, 1, false), PassOutcome::NoChange);
  EXPECT_EQ(tolmar::slots::DecidePass(2, 2, 2, 1, true), PassOutcome::Changed);
  EXPECT_EQ(tolmar::slots::DecidePass(4, 0, none, none, true), PassOutcome::Changed);
  EXPECT_EQ(tolmar::slots::DecidePass(0, 1, 2, 1, true), PassOutcome::NoReader);
  EXPECT_EQ(tolmar::slots::DecidePass(0, 0, 0, 0, true), PassOutcome::NoChange);
}

class SlotRebuild : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_cryptoki.CheckFunctionList(), 0u);
    m_world.TokenModule()->Reset();
    m_world.PollModule()->Reset();
  }
  // The modules stay loaded: later tests of the program find them as the
  // environment switches describe them.
  void TearDown() override {
    m_world.TokenModule()->Reset();
    m_world.PollModule()->Reset();
  }
  fakep11::Control& Token() { return *m_world.TokenModule(); }
  std::vector<std::string> Entries() { return kit::Entries(Token().Calls()); }
  // Records as a rebuild leaves them for the current fake slots.
  tolmar::slots::RebuildResult Build(STRUCT_TOLMAR_TREE_ITEM* old, CK_ULONG slots) {
    tolmar::slots::ResetRecords(m_records);
    return tolmar::slots::BuildRecords(m_cryptoki, m_records, old, slots);
  }

  kit::FakeWorld m_world;
  Tavu5Cryptoki m_cryptoki{kit::FakeModule::Folder() + "/libtavu5pkcs11.so"};
  STRUCT_TOLMAR_TREE_ITEM m_records[kMaxSlotRecords];
  STRUCT_TOLMAR_TREE_ITEM m_none[kMaxSlotRecords];
};

struct StateCase {
  const char* name;
  bool hasToken;
  CK_RV slotRv;
  CK_RV tokenRv;
  int state;
  const char* text;
  bool supported;
  CK_RV recordedTokenRv;
};

class SlotStates : public SlotRebuild, public testing::WithParamInterface<StateCase> {};

TEST_P(SlotStates, FollowWhatTheModuleReported) {
  const StateCase& c = GetParam();
  m_world.Set({c.hasToken ? kit::FakeSlotOf(7, "Reader", kit::FakeToken("T", "TAVU5-64", "0102030405C1",
                                                                         CKF_USER_PIN_TO_BE_CHANGED))
                          : kit::FakeSlotOf(7, "Reader")});
  if (c.slotRv) Token().Script("C_GetSlotInfo", {{c.slotRv}});
  if (c.tokenRv) Token().Script("C_GetTokenInfo", {{c.tokenRv}});
  const STRUCT_TOLMAR_TREE_ITEM record = tolmar::slots::ReadSlot(m_cryptoki, 7);
  EXPECT_EQ(record.ulSlotID, 7u);
  EXPECT_EQ(record.intSlotState, c.state);
  EXPECT_EQ(record.strSlotState, c.text);
  EXPECT_EQ(record.bIsTokenPresent, c.hasToken && c.slotRv == 0);
  EXPECT_EQ(record.bIsTokenSupported, c.supported);
  EXPECT_EQ(record.rvSlotInfo, c.slotRv);
  EXPECT_EQ(record.rvTokenInfo, c.recordedTokenRv);
  EXPECT_EQ(record.bIsUserPinToBeChanged, c.hasToken && c.slotRv == 0 && c.tokenRv == 0);
  EXPECT_EQ(record.hSession, 0u);
  EXPECT_FALSE(record.bIsLoggedIn);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotStates,
    testing::Values(StateCase{"SlotInfoFailed", true, 0x30, 0, 2, "C_GetSlotInfo Error 00000030", false, 0},
                    StateCase{"NoCard", false, 0, 0, 0, "No Card Present", false, 0},
                    StateCase{"Token", true, 0, 0, 1, "Card Present", true, 0},
                    StateCase{"NotRecognised", true, 0, 0xE1, 1, "Card is Present", true, 0xE1},
                    StateCase{"TokenInfoFailed", true, 0, 0x30, 2, "Error 00000030", true, 0x30}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(SlotRebuild, KeptSessionsWhoseLogInIsGoneAreClosed) {
  m_world.Set({kit::FakeSlotOf(0, "Reader", kit::FakeToken("T", "TAVU5-64", "01"))});
  CK_SESSION_HANDLE verified = 0;
  CK_SESSION_HANDLE dropped = 0;
  ASSERT_EQ(m_cryptoki.OpenSession(0, &verified), 0u);
  ASSERT_EQ(m_cryptoki.OpenSession(0, &dropped), 0u);
  ASSERT_EQ(m_cryptoki.LogIn(CKU_USER, verified, "13572468"), 0u);
  STRUCT_TOLMAR_TREE_ITEM records[kMaxSlotRecords];
  records[0].hSession = verified;
  records[1].hSession = dropped;
  records[1].bIsLoggedIn = true;
  records[2].hSession = 999;  // unknown to the module
  const wxString pin = TolmarFunction::EncryptDecryptString("13572468");
  for (int i = 0; i < 3; ++i) records[i].strUserPin = pin;
  Token().ClearCalls();
  tolmar::slots::CheckKeptSessions(m_cryptoki, records);
  EXPECT_EQ(records[0].hSession, verified);
  EXPECT_TRUE(records[0].bIsLoggedIn);
  EXPECT_EQ(records[0].strUserPin, pin);
  // A log-in that is over takes its kept PIN with it: a rebuild that finds
  // the token again carries nothing over.
  EXPECT_EQ(records[1].hSession, 0u);
  EXPECT_FALSE(records[1].bIsLoggedIn);
  EXPECT_TRUE(records[1].strUserPin.empty());
  EXPECT_EQ(records[2].hSession, 0u);
  EXPECT_TRUE(records[2].strUserPin.empty());
  EXPECT_EQ(Entries(), (std::vector<std::string>{"C_VEXA_PINVerificationStatus", "C_VEXA_PINVerificationStatus",
                                                 "C_CloseSession", "C_VEXA_PINVerificationStatus",
                                                 "C_CloseSession"}));
}

// A logged-in token with its kept PIN, as the log-in command leaves it.
STRUCT_TOLMAR_TREE_ITEM LoggedIn(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM record) {
  EXPECT_EQ(cryptoki.OpenSession(record.ulSlotID, &record.hSession), 0u);
  EXPECT_EQ(cryptoki.LogIn(CKU_USER, record.hSession, "13572468"), 0u);
  record.bIsLoggedIn = true;
  record.strUserPin = TolmarFunction::EncryptDecryptString("13572468");
  return record;
}

TEST_F(SlotRebuild, TokenFoundAgainInItsSlotKeepsItsSession) {
  m_world.Set({kit::FakeSlotOf(0, "Reader A"), kit::FakeSlotOf(1, "Reader B", kit::FakeToken("T", "TAVU5-64", "0102030405C1"))});
  ASSERT_EQ(Build(m_none, 2).rv, 0u);
  STRUCT_TOLMAR_TREE_ITEM old[kMaxSlotRecords];
  for (int i = 0; i < kMaxSlotRecords; ++i) old[i] = m_records[i];
  old[1] = LoggedIn(m_cryptoki, old[1]);
  m_world.Set({kit::FakeSlotOf(0, "Reader A", kit::FakeToken("U", "TAVU5-32", "0102030405C3")),
               kit::FakeSlotOf(1, "Reader B", kit::FakeToken("T", "TAVU5-64", "0102030405C1"))});
  Token().ClearCalls();
  ASSERT_EQ(Build(old, 2).rv, 0u);
  EXPECT_EQ(m_records[1].hSession, old[1].hSession);
  EXPECT_TRUE(m_records[1].bIsLoggedIn);
  EXPECT_EQ(m_records[1].strUserPin, old[1].strUserPin);
  EXPECT_EQ(m_records[0].hSession, 0u);
  EXPECT_TRUE(m_records[0].strUserPin.empty());
  EXPECT_TRUE(kit::CallsOf(Token().Calls(), "C_OpenSession").empty());
  EXPECT_TRUE(kit::CallsOf(Token().Calls(), "C_VEXA_Login").empty());
}

TEST_F(SlotRebuild, LoggedInTokenThatMovedIsLoggedInAgainWithTheKeptPin) {
  m_world.Set({kit::FakeSlotOf(4, "Reader A"), kit::FakeSlotOf(5, "Reader B", kit::FakeToken("T", "TAVU5-64", "0102030405C1"))});
  ASSERT_EQ(Build(m_none, 2).rv, 0u);
  STRUCT_TOLMAR_TREE_ITEM old[kMaxSlotRecords];
  for (int i = 0; i < kMaxSlotRecords; ++i) old[i] = m_records[i];
  old[1] = LoggedIn(m_cryptoki, old[1]);
  // The token now sits in the first reader, the second is empty.
  m_world.Set({kit::FakeSlotOf(4, "Reader A", kit::FakeToken("T", "TAVU5-64", "0102030405C1")),
               kit::FakeSlotOf(5, "Reader B")});
  Token().ClearCalls();
  ASSERT_EQ(Build(old, 2).rv, 0u);
  const auto calls = Token().Calls();
  const auto close = kit::CallsOf(calls, "C_CloseSession");
  const auto open = kit::CallsOf(calls, "C_OpenSession");
  const auto login = kit::CallsOf(calls, "C_VEXA_Login");
  ASSERT_EQ(close.size(), 1u);
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(close[0].args, "session=" + std::to_string(old[1].hSession));
  EXPECT_EQ(open[0].args, "slot=4 flags=6 app=null notify=null");
  EXPECT_EQ(login[0].args, "session=" + std::to_string(m_records[0].hSession) +
                               " user=1 pin=31333537323436380000000000000000 len=8");
  EXPECT_NE(m_records[0].hSession, old[1].hSession);
  EXPECT_TRUE(m_records[0].bIsLoggedIn);
  EXPECT_EQ(m_records[0].strUserPin, old[1].strUserPin);
  CK_BYTE status = 0;
  EXPECT_EQ(m_cryptoki.GetPinVerificationStatus(m_records[0].hSession, &status), 0u);
  EXPECT_EQ(status, 1);
}

TEST_F(SlotRebuild, TokenNotLoggedInThatMovedGetsNoSession) {
  m_world.Set({kit::FakeSlotOf(0, "Reader A"), kit::FakeSlotOf(1, "Reader B", kit::FakeToken("T", "TAVU5-64", "0102030405C1"))});
  ASSERT_EQ(Build(m_none, 2).rv, 0u);
  STRUCT_TOLMAR_TREE_ITEM old[kMaxSlotRecords];
  for (int i = 0; i < kMaxSlotRecords; ++i) old[i] = m_records[i];
  m_world.Set({kit::FakeSlotOf(0, "Reader A", kit::FakeToken("T", "TAVU5-64", "0102030405C1")),
               kit::FakeSlotOf(1, "Reader B")});
  Token().ClearCalls();
  ASSERT_EQ(Build(old, 2).rv, 0u);
  EXPECT_EQ(m_records[0].hSession, 0u);
  EXPECT_FALSE(m_records[0].bIsLoggedIn);
  EXPECT_TRUE(kit::CallsOf(Token().Calls(), "C_OpenSession").empty());
  EXPECT_TRUE(kit::CallsOf(Token().Calls(), "C_VEXA_Login").empty());
}

TEST_F(SlotRebuild, RecordsWithoutTokenInformationAreNotMatched) {
  // An unreadable token and an empty slot carry nothing, whatever zeros
  // their serial numbers hold.
  m_world.Set({kit::FakeSlotOf(0, "Reader A", kit::FakeToken("T", "TAVU5-64", "0102030405C1")),
               kit::FakeSlotOf(1, "Reader B")});
  ASSERT_EQ(Build(m_none, 2).rv, 0u);
  STRUCT_TOLMAR_TREE_ITEM old[kMaxSlotRecords];
  for (int i = 0; i < kMaxSlotRecords; ++i) old[i] = m_records[i];
  old[0] = LoggedIn(m_cryptoki, old[0]);
  Token().Script("C_GetTokenInfo", {{0x30}});
  Token().ClearCalls();
  ASSERT_EQ(Build(old, 2).rv, 0u);
  EXPECT_EQ(m_records[0].hSession, 0u);
  EXPECT_FALSE(m_records[0].bIsLoggedIn);
  EXPECT_EQ(tolmar::slots::FindCarriedRecord(m_records[1], old), -1);
  EXPECT_EQ(tolmar::slots::FindCarriedRecord(m_records[0], old), -1);
}

TEST_F(SlotRebuild, FailedSlotListLeavesTheRecordsReset) {
  m_world.Set({kit::FakeSlotOf(0, "Reader A", kit::FakeToken("T", "TAVU5-64", "01"))});
  Token().Script("C_GetSlotList", {{0x30}});
  const tolmar::slots::RebuildResult result = Build(m_none, 1);
  EXPECT_EQ(result.rv, 0x30u);
  EXPECT_TRUE(result.slotList.empty());
  EXPECT_EQ(result.recordCount, 0u);
  EXPECT_EQ(m_records[0].intSlotState, -1);
  // A module with more slots than the polling module counted.
  m_world.Set({kit::FakeSlotOf(0, "A"), kit::FakeSlotOf(1, "B")});
  EXPECT_EQ(Build(m_none, 1).rv, CKR_BUFFER_TOO_SMALL);
}

TEST_F(SlotRebuild, SlotsBeyondTheSixteenthGetNoRecord) {
  std::vector<fakep11::Slot> slots;
  for (CK_SLOT_ID id = 0; id < 18; ++id) slots.push_back(kit::FakeSlotOf(id, "Reader " + std::to_string(id)));
  m_world.Set(slots);
  const tolmar::slots::RebuildResult result = Build(m_none, 18);
  ASSERT_EQ(result.rv, 0u);
  EXPECT_EQ(result.slotList.size(), 18u);
  EXPECT_EQ(result.recordCount, 16u);
  EXPECT_EQ(m_records[15].ulSlotID, 15u);
  EXPECT_EQ(kit::CallsOf(Token().Calls(), "C_GetSlotInfo").size(), 16u);
}

// The end of a record's log-in: logged out where logged in, the kept PIN
// wiped, the session closed; the handle dropped when closed or unknown to
// the module, which the result tells (the slot is then to be read again).
struct EndCase {
  const char* name;
  bool session;        // a session the module knows
  bool loggedIn;
  CK_RV closeRv;       // scripted answer of C_CloseSession; 0: the fake's own
  std::vector<std::string> calls;
  bool handleDropped;
  bool gone;
};

class LogInEnd : public SlotRebuild, public testing::WithParamInterface<EndCase> {};

TEST_P(LogInEnd, ClosesWhatIsLeft) {
  const EndCase& c = GetParam();
  m_world.Set({kit::FakeSlotOf(0, "Reader", kit::FakeToken("T", "TAVU5-64", "01"))});
  STRUCT_TOLMAR_TREE_ITEM record;
  record.ulSlotID = 0;
  if (c.session) {
    record = LoggedIn(m_cryptoki, record);
  } else {
    record.hSession = 999;  // the module closed it with its card
  }
  record.bIsLoggedIn = c.loggedIn;
  record.strUserPin = TolmarFunction::EncryptDecryptString("13572468");
  if (c.closeRv) Token().Script("C_CloseSession", {{c.closeRv}});
  Token().ClearCalls();
  const CK_SESSION_HANDLE session = record.hSession;
  EXPECT_EQ(tolmar::slots::EndLogIn(m_cryptoki, record), c.gone);
  EXPECT_EQ(Entries(), c.calls);
  EXPECT_EQ(record.hSession, c.handleDropped ? 0u : session);
  EXPECT_FALSE(record.bIsLoggedIn);
  EXPECT_TRUE(record.strUserPin.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogInEnd,
    testing::Values(
        EndCase{"LoggedIn", true, true, 0, {"C_Logout", "C_CloseSession"}, true, false},
        EndCase{"SessionOnly", true, false, 0, {"C_CloseSession"}, true, false},
        EndCase{"SessionGone", false, true, 0, {"C_Logout", "C_CloseSession"}, true, true},
        EndCase{"CardGoneAtTheClose", true, true, CKR_DEVICE_REMOVED, {"C_Logout", "C_CloseSession"}, true, true},
        EndCase{"CloseFailed", true, true, CKR_DEVICE_ERROR, {"C_Logout", "C_CloseSession"}, false, false}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(SlotRebuild, NoSessionNoCall) {
  STRUCT_TOLMAR_TREE_ITEM record;
  record.strUserPin = TolmarFunction::EncryptDecryptString("13572468");
  EXPECT_FALSE(tolmar::slots::EndLogIn(m_cryptoki, record));
  EXPECT_TRUE(Token().Calls().empty());
  EXPECT_TRUE(record.strUserPin.empty());
}

TEST_F(SlotRebuild, LogInOverByThePinStatus) {
  m_world.Set({kit::FakeSlotOf(0, "Reader", kit::FakeToken("T", "TAVU5-64", "01"))});
  STRUCT_TOLMAR_TREE_ITEM record;
  record.ulSlotID = 0;
  record = LoggedIn(m_cryptoki, record);
  EXPECT_FALSE(tolmar::slots::IsLogInOver(m_cryptoki, record));
  Token().Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 0}, {CKR_DEVICE_ERROR}, {CKR_DEVICE_REMOVED}});
  EXPECT_TRUE(tolmar::slots::IsLogInOver(m_cryptoki, record));    // no longer verified
  EXPECT_FALSE(tolmar::slots::IsLogInOver(m_cryptoki, record));   // the question failed: not known
  EXPECT_TRUE(tolmar::slots::IsLogInOver(m_cryptoki, record));    // the card left
  record.hSession = 999;
  EXPECT_TRUE(tolmar::slots::IsLogInOver(m_cryptoki, record));    // closed with its card
}

// Another token put in meanwhile shows as it is; the record's tree item and
// session fields stay.
TEST_F(SlotRebuild, SlotReadAgainShowsTheCardThatIsThere) {
  m_world.Set({kit::FakeSlotOf(3, "Reader", kit::FakeToken("Old", "TAVU5-64", "0102030405C1"))});
  STRUCT_TOLMAR_TREE_ITEM record = tolmar::slots::ReadSlot(m_cryptoki, 3);
  record.idTreeItem = TreeItemRef(reinterpret_cast<void*>(0x1234));
  record.hSession = 77;
  m_world.Set({kit::FakeSlotOf(3, "Reader", kit::FakeToken("New", "TAVU5-32", "0102030405C3"))});
  tolmar::slots::ReadSlotAgain(m_cryptoki, record);
  EXPECT_EQ(TolmarFunction::StringifiedTokenLabel(record.sTokenInfo.label), "New");
  EXPECT_EQ(tolmar::slots::SerialText(record.sTokenInfo), "0102030405C3");
  EXPECT_EQ(record.ulSlotID, 3u);
  EXPECT_EQ(record.strSlotState, "Card Present");
  EXPECT_EQ(record.idTreeItem.GetID(), reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(record.hSession, 77u);
  // The card gone meanwhile.
  m_world.Set({kit::FakeSlotOf(3, "Reader")});
  tolmar::slots::ReadSlotAgain(m_cryptoki, record);
  EXPECT_FALSE(record.bIsTokenPresent);
  EXPECT_EQ(record.strSlotState, "No Card Present");
}

// The second look at a record after a pause. A record with a session asks
// only whether it lives (no card command); one gone with its card ends the
// log-in (the module's close of a session it closed itself answers 0) and
// the slot is read again. Without a session the slot is read only when
// asked, and taken when it holds another token.
struct LookCase {
  const char* name;
  bool session;      // the record holds a session
  bool loggedIn;     // ... logged in
  bool gone;         // ... which the module closed with its card
  bool readToken;    // a record without one is read again
  const char* after; // serial of the token in the slot then; empty: no card
  tolmar::slots::SecondLook look;
  std::vector<std::string> calls;
};

// Slot 2 before and after a card went and came: the record of the token
// "Old" (0102030405C5) there, then the slot holding what came.
class SlotSwap : public SlotRebuild {
 protected:
  // With its tree item; logged in on a session when `session`.
  STRUCT_TOLMAR_TREE_ITEM OldRecord(bool session) {
    m_world.Set({kit::FakeSlotOf(2, "Reader", kit::FakeToken("Old", "TAVU5-64", "0102030405C5"))});
    STRUCT_TOLMAR_TREE_ITEM record = tolmar::slots::ReadSlot(m_cryptoki, 2);
    record.idTreeItem = TreeItemRef(reinterpret_cast<void*>(0x1234));
    return session ? LoggedIn(m_cryptoki, record) : record;
  }
  // The module closed the session with its card (a close of it answers 0).
  void SessionGoneWithItsCard(CK_SESSION_HANDLE session) {
    ASSERT_EQ(m_cryptoki.CloseSession(session), 0u);
    Token().Script("C_CloseSession", {{CKR_OK}});
  }
  // The slot then holds the token of serial `after` ("Old" again for its
  // serial, else "New"), or no card when empty; the calls are cleared.
  void CameIn(const std::string& after) {
    m_world.Set({after.empty() ? kit::FakeSlotOf(2, "Reader")
                               : kit::FakeSlotOf(2, "Reader", kit::FakeToken(after == "0102030405C5" ? "Old" : "New",
                                                                              "TAVU5-64", after))});
    Token().ClearCalls();
  }
  // The record describes the slot as it is now, with no log-in and no
  // session.
  static void ExpectTheSlotAsItIs(const STRUCT_TOLMAR_TREE_ITEM& record, const std::string& after) {
    EXPECT_EQ(record.hSession, 0u);
    EXPECT_FALSE(record.bIsLoggedIn);
    EXPECT_TRUE(record.strUserPin.empty());
    EXPECT_EQ(record.bIsTokenPresent, !after.empty());
    EXPECT_EQ(record.strSlotState, after.empty() ? "No Card Present" : "Card Present");
    if (!after.empty()) {
      EXPECT_EQ(tolmar::slots::SerialText(record.sTokenInfo), after);
    }
  }
};

class SecondLookAtARecord : public SlotSwap, public testing::WithParamInterface<LookCase> {};

TEST_P(SecondLookAtARecord, AsksTheSessionThenReadsTheSlot) {
  const LookCase& c = GetParam();
  STRUCT_TOLMAR_TREE_ITEM record = OldRecord(c.session);
  record.bIsLoggedIn = c.loggedIn;
  if (!c.loggedIn) record.strUserPin.clear();
  const STRUCT_TOLMAR_TREE_ITEM before = record;
  if (c.gone) {
    ASSERT_NO_FATAL_FAILURE(SessionGoneWithItsCard(record.hSession));
  }
  const std::string after = c.after;
  CameIn(after);
  EXPECT_EQ(tolmar::slots::LookAgain(m_cryptoki, record, c.readToken), c.look);
  EXPECT_EQ(Entries(), c.calls);
  EXPECT_EQ(record.idTreeItem.GetID(), reinterpret_cast<void*>(0x1234));
  if (c.look == tolmar::slots::SecondLook::Unchanged) {
    EXPECT_EQ(record.hSession, before.hSession);
    EXPECT_EQ(record.bIsLoggedIn, before.bIsLoggedIn);
    EXPECT_EQ(record.strUserPin, before.strUserPin);
    EXPECT_EQ(TolmarFunction::StringifiedTokenLabel(record.sTokenInfo.label), "Old");
    return;
  }
  ExpectTheSlotAsItIs(record, after);
}

using tolmar::slots::SecondLook;
const std::vector<std::string> kSessionAsked = {"C_GetSessionInfo"};
const std::vector<std::string> kSlotRead = {"C_GetSlotInfo", "C_GetTokenInfo"};
const std::vector<std::string> kLogInEnded = {"C_GetSessionInfo", "C_Logout", "C_CloseSession", "C_GetSlotInfo",
                                              "C_GetTokenInfo"};

INSTANTIATE_TEST_SUITE_P(
    Table, SecondLookAtARecord,
    testing::Values(
        LookCase{"LiveSession", true, true, false, true, "0102030405C5", SecondLook::Unchanged, kSessionAsked},
        LookCase{"SameCardBack", true, true, true, false, "0102030405C5", SecondLook::LogInOver, kLogInEnded},
        LookCase{"AnotherCard", true, true, true, false, "0102030405C2", SecondLook::LogInOver, kLogInEnded},
        LookCase{"CardGone", true, true, true, false, "", SecondLook::LogInOver,
                 {"C_GetSessionInfo", "C_Logout", "C_CloseSession", "C_GetSlotInfo"}},
        LookCase{"SessionNotLoggedIn", true, false, true, false, "0102030405C2", SecondLook::TokenChanged,
                 {"C_GetSessionInfo", "C_CloseSession", "C_GetSlotInfo", "C_GetTokenInfo"}},
        LookCase{"NoSessionNotAsked", false, false, false, false, "0102030405C2", SecondLook::Unchanged, {}},
        LookCase{"NoSessionSameToken", false, false, false, true, "0102030405C5", SecondLook::Unchanged,
                 kSlotRead},
        LookCase{"NoSessionAnotherToken", false, false, false, true, "0102030405C2", SecondLook::TokenChanged,
                 kSlotRead},
        LookCase{"NoSessionCardGone", false, false, false, true, "", SecondLook::TokenChanged, {"C_GetSlotInfo"}}),
    [](const testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// The look at a slot whose card went or came between two passes: the kept
// session asked (no card command) and the slot read, nothing changed yet;
// then, taken, a session on the card that went ends with its log-in and
// the record describes the slot as read, its tree item kept.
struct CardCase {
  const char* name;
  bool session;      // the record holds a session, logged in
  bool gone;         // ... which the module closed with its card
  const char* after; // serial of the token in the slot then; empty: no card
  bool changed;
  std::vector<std::string> calls;      // of the look
  std::vector<std::string> takeCalls;  // of taking it
};

class CardLookAtARecord : public SlotSwap, public testing::WithParamInterface<CardCase> {};

TEST_P(CardLookAtARecord, AsksTheSessionAndReadsTheSlotThenTakesWhatChanged) {
  const CardCase& c = GetParam();
  STRUCT_TOLMAR_TREE_ITEM record = OldRecord(c.session);
  const STRUCT_TOLMAR_TREE_ITEM before = record;
  if (c.gone) {
    ASSERT_NO_FATAL_FAILURE(SessionGoneWithItsCard(record.hSession));
  }
  const std::string after = c.after;
  CameIn(after);
  const tolmar::slots::CardLook look = tolmar::slots::LookAtCard(m_cryptoki, record);
  EXPECT_EQ(look.changed, c.changed);
  EXPECT_EQ(look.sessionGone, c.gone);
  EXPECT_EQ(Entries(), c.calls);
  // Nothing of the record changed by the look.
  EXPECT_EQ(record.hSession, before.hSession);
  EXPECT_EQ(record.bIsLoggedIn, before.bIsLoggedIn);
  EXPECT_EQ(TolmarFunction::StringifiedTokenLabel(record.sTokenInfo.label), "Old");
  if (!c.changed) return;

  Token().ClearCalls();
  EXPECT_EQ(tolmar::slots::TakeCardLook(m_cryptoki, record, look), c.session);
  EXPECT_EQ(Entries(), c.takeCalls);
  EXPECT_EQ(record.idTreeItem.GetID(), reinterpret_cast<void*>(0x1234));
  ExpectTheSlotAsItIs(record, after);
}

const std::vector<std::string> kSessionAskedSlotRead = {"C_GetSessionInfo", "C_GetSlotInfo", "C_GetTokenInfo"};

INSTANTIATE_TEST_SUITE_P(
    Table, CardLookAtARecord,
    testing::Values(
        CardCase{"NoSessionSameToken", false, false, "0102030405C5", false, kSlotRead, {}},
        CardCase{"NoSessionAnotherToken", false, false, "0102030405C2", true, kSlotRead, {}},
        CardCase{"NoSessionCardGone", false, false, "", true, {"C_GetSlotInfo"}, {}},
        CardCase{"LiveSessionSameToken", true, false, "0102030405C5", false, kSessionAskedSlotRead, {}},
        CardCase{"SameCardBackSessionGone", true, true, "0102030405C5", true, kSessionAskedSlotRead,
                 {"C_Logout", "C_CloseSession"}},
        CardCase{"AnotherCardSessionGone", true, true, "0102030405C2", true, kSessionAskedSlotRead,
                 {"C_Logout", "C_CloseSession"}}),
    [](const testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

// A command that is to send a PIN or write opens its session only on the
// token its dialog named: the token in the reader is read first, and
// another one (or a card not known as a token) gets nothing: its session
// is closed again and the record keeps none.
struct OpenCase {
  const char* name;
  const char* inReader;  // serial of the token in the slot
  CK_RV openRv;          // scripted answers; 0: the fake's own
  CK_RV tokenRv;
  CK_RV rv;
  bool otherToken;
  bool sessionKept;
  std::vector<std::string> calls;
};

class NamedTokenSession : public SlotRebuild, public testing::WithParamInterface<OpenCase> {};

TEST_P(NamedTokenSession, OpensOnlyOnTheTokenTheRecordNames) {
  const OpenCase& c = GetParam();
  m_world.Set({kit::FakeSlotOf(1, "Reader", kit::FakeToken("Named", "TAVU5-64", "0102030405C5"))});
  STRUCT_TOLMAR_TREE_ITEM record = tolmar::slots::ReadSlot(m_cryptoki, 1);
  m_world.Set({kit::FakeSlotOf(1, "Reader", kit::FakeToken("In Reader", "TAVU5-64", c.inReader))});
  if (c.openRv) Token().Script("C_OpenSession", {{c.openRv}});
  if (c.tokenRv) Token().Script("C_GetTokenInfo", {{c.tokenRv}});
  Token().ClearCalls();
  bool otherToken = !c.otherToken;
  EXPECT_EQ(tolmar::slots::OpenSessionOnNamedToken(m_cryptoki, record, otherToken), c.rv);
  EXPECT_EQ(otherToken, c.otherToken);
  EXPECT_EQ(record.hSession != 0, c.sessionKept);
  EXPECT_EQ(Entries(), c.calls);
  // The record still names the token it named.
  EXPECT_EQ(tolmar::slots::SerialText(record.sTokenInfo), "0102030405C5");
}

const std::vector<std::string> kOpenedAndRead = {"C_OpenSession", "C_GetTokenInfo"};
const std::vector<std::string> kOpenedReadClosed = {"C_OpenSession", "C_GetTokenInfo", "C_CloseSession"};

INSTANTIATE_TEST_SUITE_P(
    Table, NamedTokenSession,
    testing::Values(
        OpenCase{"NamedToken", "0102030405C5", 0, 0, CKR_OK, false, true, kOpenedAndRead},
        OpenCase{"AnotherToken", "0102030405C2", 0, 0, CKR_OK, true, false, kOpenedReadClosed},
        OpenCase{"CardNotAToken", "0102030405C5", 0, CKR_TOKEN_NOT_RECOGNIZED, CKR_OK, true, false,
                 kOpenedReadClosed},
        OpenCase{"ReadFailed", "0102030405C5", 0, CKR_DEVICE_ERROR, CKR_DEVICE_ERROR, false, false,
                 kOpenedReadClosed},
        OpenCase{"CardGone", "0102030405C5", 0, CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_PRESENT, false, false,
                 kOpenedReadClosed},
        OpenCase{"OpenFailed", "0102030405C5", CKR_DEVICE_ERROR, 0, CKR_DEVICE_ERROR, false, false,
                 {"C_OpenSession"}}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
