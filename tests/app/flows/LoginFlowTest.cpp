// Log in and log out through the main window's Login button on virtual
// tokens: the tries left after a wrong PIN, a blocked PIN, the offer to
// change a default User PIN, a card pulled while the dialog is open, and the
// already-logged-in answer through the proxy module.
#include "FakeModules.h"
#include "TokenFlow.h"

namespace {

using namespace flows;

// The card prepared with a changed User PIN; its userPin is the right PIN that most tests here
// enter.
const kit::PreparedCard& Changed() { return kit::Card(kit::CardState::Token64ChangedPin); }

// Adds nothing to TokenFlow; it only gives these tests their own fixture name.
class LoginFlow : public TokenFlow {};

TEST_F(LoginFlow, WrongPinShowsTheTriesLeftThenTheRightOneLogsIn) {
  StartWith(kit::CardState::Token64ChangedPin);
  const std::string pin = Changed().userPin;
  // Handlers are queued in order for the same dialog name: the first showing gets a wrong PIN, the
  // second, reopened after the failure, is checked and then given the right PIN.
  script.On("TOLMAR_LOGIN_DLG", EnterPin("11111111"))
      .On("TOLMAR_LOGIN_DLG", Checked(
                                  [](wxDialog& d) {
                                    // The count comes from the card's 63 C7 answer, whose low
                                    // nibble is the number of tries left under ISO 7816.
                                    EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_STATUS")),
                                              "Incorrect User PIN. 7 attempts left.");
                                    // The PIN field is emptied after the failed try, so the second
                                    // entry starts clean.
                                    EXPECT_EQ(Utf8(kit::Text(d, "ID_TXT_PIN")), "");
                                    EXPECT_FALSE(kit::SavePng(d, "login-wrong-pin").empty());
                                  },
                                  EnterPin(pin)));
  EXPECT_EQ(Press("ID_BTN_LOGIN"), (std::vector<std::string>{"Preparing to login . . .", "Logging in . . .",
                                                             "Failed to login.", "User has logged in successfully."}));
  // PinTraffic keeps only the PIN commands and their status words: the wrong verify, 63 C7, the
  // right verify, then 90 00 for success.
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify("11111111"), "< 63 C7", Verify(pin), "< 90 00"}));
  EXPECT_EQ(LoginLabel(), "Logout");
  EXPECT_EQ(Buttons(), kLoggedInButtons);
  EXPECT_TRUE(Record().bIsLoggedIn);
  EXPECT_NE(Record().hSession, 0u);
  EXPECT_EQ(KeptPin(), pin);
  // The record holds the PIN, but not in the form typed; KeptPin reads it back in plain form.
  EXPECT_NE(Utf8(Record().strUserPin), pin);  // kept scrambled
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_FALSE(kit::SavePng(Frame(), "main-window-logged-in").empty());

  // Log-out: the kept PIN is wiped and the session closed, with no card command.
  const CK_SESSION_HANDLE session = Record().hSession;
  // The same button now logs out, since its label changed to Logout after the log-in.
  EXPECT_EQ(Press("ID_BTN_LOGIN"),
            (std::vector<std::string>{"Logging out . . .", "User has logged out successfully."}));
  EXPECT_TRUE(apdus.empty());
  EXPECT_FALSE(Record().bIsLoggedIn);
  EXPECT_EQ(Record().hSession, 0u);
  EXPECT_TRUE(Record().strUserPin.empty());
  // Closing the old handle again fails, which shows the module already closed that session.
  EXPECT_EQ(Cryptoki().CloseSession(session), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(LoginLabel(), "Login");
  EXPECT_EQ(Buttons(), kLoggedOutButtons);
}

TEST_F(LoginFlow, CancelledFirstDialogOpensNoSession) {
  StartWith(kit::CardState::Token64ChangedPin);
  // Cancelling at once means no PIN is sent and no session is kept in the record.
  script.On("TOLMAR_LOGIN_DLG", Cancel());
  EXPECT_EQ(Press("ID_BTN_LOGIN"),
            (std::vector<std::string>{"Preparing to login . . .",
                                      "User has not logged in because the operation was cancelled."}));
  EXPECT_TRUE(apdus.empty());
  EXPECT_EQ(Record().hSession, 0u);
  EXPECT_EQ(Buttons(), kLoggedOutButtons);
}

TEST_F(LoginFlow, BlockedPinEndsTheCommand) {
  StartWith(kit::CardState::Token64ChangedPin);
  // From here the card answers any verify with 69 83, the ISO 7816 status for a blocked PIN.
  BlockUserPin();

  script.On("TOLMAR_LOGIN_DLG", EnterPin(Changed().userPin));
  EXPECT_EQ(Press("ID_BTN_LOGIN"),
            (std::vector<std::string>{"Preparing to login . . .", "Logging in . . .",
                                      "Failed to login. User PIN is locked and cannot be used."}));
  // One verify of the right PIN and its 69 83 answer; that status becomes the locked-PIN text
  // appended to the failure.
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify(Changed().userPin), "< 69 83"}));
  EXPECT_FALSE(Record().bIsLoggedIn);
  // The session opened for the log-in stays open.
  EXPECT_NE(Record().hSession, 0u);
  EXPECT_EQ(Buttons(), kLoggedOutButtons);
}

// A token on its default User PIN: the offer after the log-in changes it,
// and the next log-in offers nothing.
TEST_F(LoginFlow, DefaultPinIsChangedRightAfterTheLogIn) {
  StartWith(kit::CardState::Token64DefaultPin);
  const std::string initial = kit::kDefaultUserPin;
  const std::string fresh = "24681357";
  script.On("TOLMAR_LOGIN_DLG", EnterPin(initial))
      .On("TOLMAR_CHANGE_PIN_DLG", Checked(
                                       [](wxDialog& d) {
                                         // The current-PIN field is hidden, because the PIN just
                                         // used to log in serves as the current one;
                                         // EnterPinChange therefore passes an empty current PIN.
                                         EXPECT_FALSE(kit::IsShown(d, "ID_TXT_CURRENT_PIN"));
                                         EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_STATUS")), "");
                                         EXPECT_FALSE(kit::SavePng(d, "login-default-pin-offer").empty());
                                       },
                                       EnterPinChange("", fresh)));
  EXPECT_EQ(Press("ID_BTN_LOGIN"),
            (std::vector<std::string>{"Preparing to login . . .", "Logging in . . .",
                                      "User has logged in successfully.",
                                      "User has logged in successfully. Default User PIN has also been changed."}));
  // Trace: log in with the default PIN, verify the default again before the change, CHANGE
  // REFERENCE DATA to the fresh PIN, then verify the fresh PIN; each answer is 90 00.
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify(initial), "< 90 00", Verify(initial), "< 90 00",
                                                         ChangeReference(fresh), "< 90 00", Verify(fresh), "< 90 00"}));
  EXPECT_TRUE(Record().bIsLoggedIn);
  EXPECT_EQ(KeptPin(), fresh);
  EXPECT_EQ(LoginLabel(), "Logout");

  // The token no longer reports a PIN to be changed: no offer this time.
  Press("ID_BTN_LOGIN");
  script.On("TOLMAR_LOGIN_DLG", EnterPin(fresh));
  EXPECT_EQ(Press("ID_BTN_LOGIN"), (std::vector<std::string>{"Preparing to login . . .", "Logging in . . .",
                                                             "User has logged in successfully."}));
  // The record's to-be-changed flag stays false after the change, so no change dialog is queued
  // for this log-in.
  EXPECT_FALSE(Record().bIsUserPinToBeChanged);
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(LoginFlow, RefusedOfferKeepsTheUserLoggedIn) {
  StartWith(kit::CardState::Token64DefaultPin);
  // Cancelling the change dialog leaves the log-in in place with the default PIN kept.
  script.On("TOLMAR_LOGIN_DLG", EnterPin(kit::kDefaultUserPin)).On("TOLMAR_CHANGE_PIN_DLG", Cancel());
  const std::vector<std::string> texts = Press("ID_BTN_LOGIN");
  ASSERT_FALSE(texts.empty());
  // The expected text ends with a space and is matched exactly.
  EXPECT_EQ(texts.back(), "User has logged in successfully but default User PIN has not been changed. ");
  EXPECT_TRUE(Record().bIsLoggedIn);
  EXPECT_EQ(KeptPin(), kit::kDefaultUserPin);
  EXPECT_EQ(LoginLabel(), "Logout");
}

TEST_F(LoginFlow, CardPulledWhileTheDialogIsOpenCancelsBeforeTheRebuild) {
  StartWith(kit::CardState::Token64ChangedPin);
  // The handler pulls the card from slot 0 and enters nothing, so the dialog closes without a PIN.
  script.On("TOLMAR_LOGIN_DLG", [this](wxDialog&) { Remove(0); });
  EXPECT_EQ(Press("ID_BTN_LOGIN"),
            (std::vector<std::string>{"Preparing to login . . .",
                                      "User has not logged in because the operation was cancelled."}));
  // The mark is taken after the command, so only the rebuild's own texts are compared.
  const size_t mark = status.Size();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 8000, mark));
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Updating slot list . . .", "Slot list has been updated."}));
  EXPECT_EQ(kit::TreeTexts(Frame())[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
}

// A polling error resets the records while the dialog is up: the PIN typed
// afterwards is not sent, and the command ends as cancelled.
TEST_F(LoginFlow, RecordsResetUnderTheDialogEndTheCommandAsCancelled) {
  StartWith(kit::CardState::Token64ChangedPin);
  script.On("TOLMAR_LOGIN_DLG", [this](wxDialog& d) {
    // The frame receives the same event the slot poller posts on an error: slot 0 with the error
    // text. ProcessWindowEvent handles it at once, so the records are reset before the PIN is
    // typed.
    wxCommandEvent error(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, 0);
    error.SetInt(0);
    error.SetString("Failed to get total number of slots.");
    Frame().ProcessWindowEvent(error);
    EnterPin(Changed().userPin)(d);
  });
  EXPECT_EQ(Press("ID_BTN_LOGIN"),
            (std::vector<std::string>{"Preparing to login . . .", "Updating slot list . . .",
                                      "Failed to get total number of slots.",
                                      "User has not logged in because the operation was cancelled."}));
  EXPECT_TRUE(PinTraffic(apdus).empty());
  EXPECT_FALSE(Record().bIsLoggedIn);
  EXPECT_EQ(Record().hSession, 0u);
  // All six buttons are disabled while the slot list is empty.
  EXPECT_EQ(Buttons(), std::vector<bool>(6, false));
  // The next pass finds the slots again.
  const size_t mark = status.Size();
  EXPECT_TRUE(status.WaitFor("Slot list has been updated.", 8000, mark));
}

// Through the proxy: the module answers the first log-in "already logged
// in"; the command logs out once and logs in again with the same PIN.
class ProxyLoginFlow : public TokenFlow {
 protected:
  // Resetting before SetProxy clears any scripted answers left on the proxy, then names the real
  // token module as the one behind it.
  void SetUp() override {
    TokenFlow::SetUp();
    m_proxy->Reset();
    ASSERT_TRUE(m_proxy->SetProxy(kit::FakeModule::RealTokenModule()));
  }
  void TearDown() override {
    // The proxy is reset after the base teardown, so its scripts and calls do not reach the next
    // test.
    TokenFlow::TearDown();
    m_proxy->Reset();
  }
  kit::FakeModule m_proxy = kit::FakeModule::Proxy();
};

TEST_F(ProxyLoginFlow, AlreadyLoggedInIsRetriedOnceAfterOneLogOut) {
  StartWith(kit::CardState::Token64ChangedPin, kit::FakeModule::ProxyFolder());
  // One scripted answer each: the first log-in reports already logged in, and the log-out
  // succeeds.
  m_proxy->Script("C_VEXA_Login", {{CKR_USER_ALREADY_LOGGED_IN}});
  m_proxy->Script("C_Logout", {{CKR_OK}});
  // Calls made during start-up are dropped, so only the command's calls are counted.
  m_proxy->ClearCalls();
  script.On("TOLMAR_LOGIN_DLG", EnterPin(Changed().userPin));
  EXPECT_EQ(Press("ID_BTN_LOGIN"), (std::vector<std::string>{"Preparing to login . . .", "Logging in . . .",
                                                             "User has logged in successfully."}));
  std::vector<std::string> calls;
  for (const fakep11::Call& call : m_proxy->Calls())
    if (call.entry == "C_VEXA_Login" || call.entry == "C_Logout") calls.push_back(call.entry + " " + call.args);
  const std::string session = std::to_string(Record().hSession);
  // The same string stands for both log-ins, so the retry must send the same session, user type,
  // PIN bytes and length 8.
  const std::string login = "C_VEXA_Login session=" + session + " user=1 pin=31333537323436380000000000000000 len=8";
  EXPECT_EQ(calls, (std::vector<std::string>{login, "C_Logout session=" + session, login}));
  EXPECT_TRUE(Record().bIsLoggedIn);
  // Only the retry reached the card.
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify(Changed().userPin), "< 90 00"}));
}

TEST_F(ProxyLoginFlow, AlreadyLoggedInAgainAfterTheRetryIsAFailure) {
  StartWith(kit::CardState::Token64ChangedPin, kit::FakeModule::ProxyFolder());
  // Both log-ins are scripted to answer already logged in, so the retry fails the same way.
  m_proxy->Script("C_VEXA_Login", {{CKR_USER_ALREADY_LOGGED_IN}, {CKR_USER_ALREADY_LOGGED_IN}});
  m_proxy->Script("C_Logout", {{CKR_OK}});
  m_proxy->ClearCalls();
  script.On("TOLMAR_LOGIN_DLG", EnterPin(Changed().userPin));
  const std::vector<std::string> texts = Press("ID_BTN_LOGIN");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(),
            "Failed to login. The specified user cannot be logged into the session, because it is already logged into "
            "the session.");
  // The command stops after one retry: two log-ins and one log-out in all.
  EXPECT_EQ(kit::CallsOf(m_proxy->Calls(), "C_VEXA_Login").size(), 2u);
  EXPECT_EQ(kit::CallsOf(m_proxy->Calls(), "C_Logout").size(), 1u);
  EXPECT_FALSE(Record().bIsLoggedIn);
}

TEST_F(ProxyLoginFlow, FailedLogOutBeforeTheRetryEndsTheCommand) {
  StartWith(kit::CardState::Token64ChangedPin, kit::FakeModule::ProxyFolder());
  m_proxy->Script("C_VEXA_Login", {{CKR_USER_ALREADY_LOGGED_IN}});
  // The log-out before the retry fails with CKR_DEVICE_ERROR. Its text ends the command, and no
  // second log-in reaches the card.
  m_proxy->Script("C_Logout", {{CKR_DEVICE_ERROR}});
  script.On("TOLMAR_LOGIN_DLG", EnterPin(Changed().userPin));
  const std::vector<std::string> texts = Press("ID_BTN_LOGIN");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Failed to login. Some problem has occurred with the token and/or slot.");
  EXPECT_FALSE(Record().bIsLoggedIn);
  // No APDU was sent, because the scripted first log-in answered without reaching the card.
  EXPECT_TRUE(PinTraffic(apdus).empty());
}

}  // namespace
