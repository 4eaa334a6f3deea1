// Change User PIN and Change SO PIN through the main window on virtual
// tokens, and the SO PIN length query's device errors through the proxy.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "FakeModules.h"
#include "TokenFlow.h"

namespace {

using namespace flows;

// The prepared token's User PIN, used both to log in and as the current PIN.
const std::string kPin = kit::Card(kit::CardState::Token64ChangedPin).userPin;
const std::string kFresh = "24681357";

class PinChangeFlow : public TokenFlow {
 protected:
  // RealModules() is the default; the proxy tests call StartWith themselves and do not log in.
  void StartLoggedIn(const std::string& modules = RealModules()) {
    StartWith(kit::CardState::Token64ChangedPin, modules);
    LogInWith(kPin);
  }
};

// Which of `wanted` the log's lines hold, line by line.
std::vector<std::string> LogLinesOf(const std::string& log, const std::vector<std::string>& wanted) {
  // Matching is done line by line, in log order; a line holding several wanted texts adds each of
  // them, in the order of `wanted`; an empty log gives an empty result.
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    for (const std::string& text : wanted)
      if (line.find(text) != std::string::npos) found.push_back(text);
  return found;
}

const std::string kDialogGone = "ChangePinDlg::~ChangePinDlg()";
const std::string kResumed = "TolmarFrame::ResumePoll() - EXIT";

TEST_F(PinChangeFlow, UserPinIsChangedAndTheUserLoggedInWithTheNewOne) {
  StartLoggedIn();
  const size_t logMark = AppLogMark();
  script.On("TOLMAR_CHANGE_PIN_DLG", Checked([](wxDialog& d) { EXPECT_FALSE(kit::SavePng(d, "change-user-pin").empty()); },
                                             EnterPinChange(kPin, kFresh)));
  EXPECT_EQ(Press("ID_BTN_CHANGE_USER_PIN"),
            (std::vector<std::string>{"Preparing to change User PIN . . .", "Changing User PIN . . .",
                                      "User PIN has been changed successfully."}));
  // The current PIN is verified twice, then changed, then the new PIN is verified once, which
  // leaves the User logged in with the new PIN kept.
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify(kPin), "< 90 00", Verify(kPin), "< 90 00",
                                                         ChangeReference(kFresh), "< 90 00", Verify(kFresh), "< 90 00"}));
  EXPECT_TRUE(Record().bIsLoggedIn);
  EXPECT_EQ(KeptPin(), kFresh);
  EXPECT_EQ(Buttons(), kLoggedInButtons);
  // The dialog lives until the command ends, after its last resume.
  const std::vector<std::string> order = LogLinesOf(AppLog(logMark), {kDialogGone, kResumed});
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), kDialogGone);
  EXPECT_EQ(std::count(order.begin(), order.end(), kDialogGone), 1);
}

TEST_F(PinChangeFlow, WrongCurrentPinLogsTheTokenOut) {
  StartLoggedIn();
  // Builds a check that the dialog shows `expected` as its status and has cleared the current PIN
  // field.
  auto statusIs = [](const std::string& expected) {
    return [expected](wxDialog& d) {
      EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_STATUS")), expected);
      EXPECT_EQ(Utf8(kit::Text(d, "ID_TXT_CURRENT_PIN")), "");
    };
  };
  // The dialog is shown again after each failed attempt: two wrong PINs leave 7 and then 6
  // attempts, and the third showing is cancelled.
  script.On("TOLMAR_CHANGE_PIN_DLG", EnterPinChange("11111111", kFresh))
      .On("TOLMAR_CHANGE_PIN_DLG",
          Checked(statusIs("Incorrect User PIN. 7 attempts left.\nToken has been automatically logged out."),
                  EnterPinChange("11111112", kFresh)))
      .On("TOLMAR_CHANGE_PIN_DLG", Checked(statusIs("Incorrect User PIN. 6 attempts left."), Cancel()));
  // The handle is kept, so that closing it afterwards can show the application had already ended
  // this session.
  const CK_SESSION_HANDLE session = Record().hSession;
  EXPECT_EQ(Press("ID_BTN_CHANGE_USER_PIN"),
            (std::vector<std::string>{"Preparing to change User PIN . . .", "Changing User PIN . . .",
                                      "Changing User PIN . . .", "Failed to change User PIN.",
                                      "Changing User PIN . . .", "Failed to change User PIN.",
                                      "User PIN has not been changed because the operation was cancelled. Token has "
                                      "been automatically logged out."}));
  // Only the two wrong PINs reach the card; the cancelled third showing sends nothing.
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify("11111111"), "< 63 C7", Verify("11111112"),
                                                         "< 63 C6"}));
  EXPECT_FALSE(Record().bIsLoggedIn);
  EXPECT_EQ(Record().hSession, 0u);
  EXPECT_EQ(Cryptoki().CloseSession(session), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(LoginLabel(), "Login");
  EXPECT_EQ(Buttons(), kLoggedOutButtons);
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(PinChangeFlow, CancelledDialogChangesNothing) {
  StartLoggedIn();
  const size_t logMark = AppLogMark();
  script.On("TOLMAR_CHANGE_PIN_DLG", Cancel());
  EXPECT_EQ(Press("ID_BTN_CHANGE_USER_PIN"),
            (std::vector<std::string>{"Preparing to change User PIN . . .",
                                      "User PIN has not been changed because the operation was cancelled."}));
  EXPECT_TRUE(apdus.empty());
  EXPECT_TRUE(Record().bIsLoggedIn);
  EXPECT_EQ(Buttons(), kLoggedInButtons);
  // No card call, so no pause to end; the dialog goes with the command.
  const std::vector<std::string> order = LogLinesOf(AppLog(logMark), {kDialogGone, kResumed});
  // With no card call there was no pause, so only the destructor marker appears and polling is not
  // left paused.
  EXPECT_EQ(order, (std::vector<std::string>{kDialogGone}));
  EXPECT_FALSE(Frame().IsPollPaused());
}

// The SO PIN command has no visible button in this edition; it is reached
// by its identifier.
TEST_F(PinChangeFlow, SoPinChangeLogsTheUserOutAndLeavesTheSessionOpen) {
  StartLoggedIn();
  // The button is hidden, so Send dispatches its event directly.
  EXPECT_FALSE(Frame().Button(TolmarFrame::ID_BTN_CHANGE_SO_PIN)->IsShown());
  const CK_SESSION_HANDLE session = Record().hSession;
  script.On("TOLMAR_CHANGE_PIN_DLG",
            Checked([](wxDialog& d) { EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_CURRENT_PIN")), "Current SO PIN:"); },
                    EnterPinChange(kit::kSoPin, "12344321")));
  EXPECT_EQ(Send(TolmarFrame::ID_BTN_CHANGE_SO_PIN),
            (std::vector<std::string>{
                "Preparing to change SO PIN . . .", "Changing SO PIN . . .",
                "SO PIN has been changed successfully. Token has been automatically logged out."}));
  // The SO PIN uses reference 01 in both VERIFY and CHANGE REFERENCE DATA, and there is no verify
  // with the new PIN afterwards.
  EXPECT_EQ(PinTraffic(apdus),
            (std::vector<std::string>{Verify(kit::kSoPin, true), "< 90 00", Verify(kit::kSoPin, true), "< 90 00",
                                      ChangeReference("12344321", true), "< 90 00"}));
  EXPECT_FALSE(Record().bIsLoggedIn);
  // The User is logged out but the same session stays open, and the kept User PIN is left as it
  // was.
  EXPECT_EQ(Record().hSession, session);
  EXPECT_EQ(KeptPin(), kPin);
  EXPECT_EQ(LoginLabel(), "Login");
}

// Through the proxy: the SO PIN length query answers device errors.
class ProxyPinChangeFlow : public PinChangeFlow {
 protected:
  void SetUp() override {
    PinChangeFlow::SetUp();
    m_proxy->Reset();
    ASSERT_TRUE(m_proxy->SetProxy(kit::FakeModule::RealTokenModule()));
  }
  void TearDown() override {
    PinChangeFlow::TearDown();
    m_proxy->Reset();
  }
  // Counts the proxy's recorded calls to the SO PIN range query since the last ClearCalls.
  size_t RangeCalls() { return kit::CallsOf(m_proxy->Calls(), "C_VEXA_GetPinMinMax").size(); }
  kit::FakeModule m_proxy = kit::FakeModule::Proxy();
};

TEST_F(ProxyPinChangeFlow, NineDeviceErrorsOfTheSoPinRangeEndTheCommand) {
  StartWith(kit::CardState::Token64ChangedPin, kit::FakeModule::ProxyFolder());
  // Nine device errors are scripted; the command queries nine times, then gives up before any
  // dialog opens.
  m_proxy->Script("C_VEXA_GetPinMinMax", std::vector<fakep11::Answer>(9, {CKR_DEVICE_ERROR}));
  m_proxy->ClearCalls();
  EXPECT_EQ(Send(TolmarFrame::ID_BTN_CHANGE_SO_PIN),
            (std::vector<std::string>{"Preparing to change SO PIN . . .",
                                      "Failed to change SO PIN. Some problem has occurred with the token and/or slot."}));
  EXPECT_EQ(RangeCalls(), 9u);
  EXPECT_TRUE(script.Met().empty());
}

TEST_F(ProxyPinChangeFlow, EightDeviceErrorsThenTheRangeOpensTheDialog) {
  StartWith(kit::CardState::Token64ChangedPin, kit::FakeModule::ProxyFolder());
  // Only eight errors are scripted, so the ninth query succeeds, the range is known and the dialog
  // opens; the call count is still nine.
  m_proxy->Script("C_VEXA_GetPinMinMax", std::vector<fakep11::Answer>(8, {CKR_DEVICE_ERROR}));
  m_proxy->ClearCalls();
  script.On("TOLMAR_CHANGE_PIN_DLG", Cancel());
  EXPECT_EQ(Send(TolmarFrame::ID_BTN_CHANGE_SO_PIN),
            (std::vector<std::string>{"Preparing to change SO PIN . . .",
                                      "SO PIN has not been changed because the operation was cancelled."}));
  EXPECT_EQ(RangeCalls(), 9u);
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"TOLMAR_CHANGE_PIN_DLG"}));
}

}  // namespace
