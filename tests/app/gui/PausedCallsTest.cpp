// Every token-module call of the main window's commands and of the manager
// dialogs runs with the polling thread paused, so that no polling pass runs
// beside it: the fake token module tells a hook of each call as it begins,
// and the hook notes the calls made while polling could run a pass. Each
// command is run to each of its failure points in turn (a scripted answer
// of the fake), and to its success.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DialogScript.h"
#include "FakeMainWindow.h"
#include "FakeModules.h"
#include "MainWindowView.h"
#include "ManagerKinds.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"

namespace {

const char kPin[] = "13572468";
const char kNewPin[] = "24681357";
// The leading space lets this text follow the command's own sentence, as in "Failed to login." +
// kDeviceError, which is the text a kFailed answer leads to.
const std::string kDeviceError = " Some problem has occurred with the token and/or slot.";
// Added after the failure text when the command ends with the User logged out, as in the
// change-PIN cases after their first log-out.
const std::string kLoggedOut = " Token has been automatically logged out.";

// LogIn and Unblock start with the User logged out; every other command starts logged in (see
// LoggedInBefore).
enum class Command {
  LogIn,
  LogOut,
  ChangeUserPin,
  ChangeSoPin,
  Rename,
  Unblock,
  CertificateManager,
  SecretKeyManager,
};

// The fake answers successive calls of `entry` with `answers` in order: {CKR_PIN_INCORRECT,
// kFailed} makes the first call a wrong PIN and the second a device error.
struct Script {
  const char* entry;
  std::vector<fakep11::Answer> answers;
};

struct PauseCase {
  const char* name;
  Command command;
  std::vector<Script> scripts;  // the failure point
  std::string last;             // the last status text of the command
  // Extra token flags: CKF_USER_PIN_TO_BE_CHANGED makes the log-in go on to the default-PIN
  // change, so C_SetPIN can fail there.
  CK_FLAGS tokenFlags = 0;
};

// gtest prints a failing case by its name rather than as the bytes of the struct.
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PausedCalls : public kit::FakeMainWindow<>, public testing::TestWithParam<PauseCase> {
 protected:
  // The hook is set last, so the calls of Prepare, Open, the first polling passes and the direct
  // log-in are not judged; only the command's calls are.
  void SetUp() override {
    const CK_TOKEN_INFO token = kit::FakeToken("Quenta Token 64", "TAVU5-64", "0102030405C1", GetParam().tokenFlags);
    ASSERT_NO_FATAL_FAILURE(Prepare({kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00", token)}));
    Open();
    script.Rearm();
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    kit::SelectSlot(*m_frame, 0);
    // The log-in is made directly, not through the command, so the command under test is the only
    // one whose calls are checked.
    if (LoggedInBefore()) LogIn();
    // The test body reads m_unpaused under the same mutex, since the hook is called from whichever
    // thread makes the module call.
    Token()->SetCallHook([this](const fakep11::Call& call) {
      // A call made while polling is paused is what every command must do, so only the others are
      // noted.
      if (m_frame->IsPollPaused()) return;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_unpaused.push_back(call.entry);
    });
  }
  // Cleared because the hook captures `this`, which is gone once the fixture is destroyed.
  void TearDown() override { Token()->SetCallHook(nullptr); }

  bool LoggedInBefore() const {
    switch (GetParam().command) {
      case Command::LogIn:
      case Command::Unblock:
        return false;
      default:
        return true;
    }
  }
  // As the log-in command leaves the record.
  void LogIn() {
    STRUCT_TOLMAR_TREE_ITEM& record = m_frame->Record(0);
    // Paused around the direct calls, by the same rule the commands are held to.
    m_frame->PausePoll();
    ASSERT_EQ(m_cryptoki.OpenSession(record.ulSlotID, &record.hSession), 0u);
    ASSERT_EQ(m_cryptoki.LogIn(CKU_USER, record.hSession, kPin), 0u);
    m_frame->ResumePoll();
    // These three steps give the record the state the command would leave: flag, stored PIN and
    // logged-in controls, so the next command sees a logged-in token.
    record.bIsLoggedIn = true;
    record.strUserPin = TolmarFunction::EncryptDecryptString(kPin);
    m_frame->EnableAllControls(true, record);
  }

  // Steps for each showing a command's dialogs may have, more than any
  // case uses.
  void ScriptDialogs() {
    // Each step serves one showing, so three of each cover the retries: the log-in dialog shown
    // again after CKR_PIN_INCORRECT, and the second log-in of a PIN change.
    for (int i = 0; i < 3; ++i) {
      script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
        kit::Type(d, "ID_TXT_PIN", kPin);
        kit::Press(d, "ID_BTN_RIGHT");
      });
      script.On("TOLMAR_CHANGE_PIN_DLG", [](wxDialog& d) {
        // The current-PIN field is typed only when the dialog shows it.
        if (kit::IsShown(d, "ID_TXT_CURRENT_PIN")) kit::Type(d, "ID_TXT_CURRENT_PIN", kPin);
        kit::Type(d, "ID_TXT_NEW_PIN", kNewPin);
        kit::Type(d, "ID_TXT_NEW_PIN_COPY", kNewPin);
        kit::Press(d, "ID_BTN_RIGHT");
      });
      script.On("TOLMAR_UNLOCK_PIN_DLG", [](wxDialog& d) {
        kit::Type(d, "ID_TXT_USER_PIN", kNewPin);
        kit::Type(d, "ID_TXT_USER_PIN_COPY", kNewPin);
        kit::Type(d, "ID_TEXTCTRL3", "87654321");
        kit::Press(d, "ID_BTN_RIGHT");
      });
    }
    script.On("TOLMAR_RENAME_TOKEN_DLG", [](wxDialog& d) {
      kit::Type(d, "ID_TXT_NEW_LABEL", "Renamed Token");
      kit::Press(d, "ID_BTN_RIGHT");
    });
    // The certificate manager is closed at once: its opening and first load are the calls under
    // test.
    script.On("TOLMAR_CERTIFICATE_MANAGER_DLG", kit::CloseBox);
    // Add asks whether the User is still logged in first.
    script.On("TOLMAR_SECRET_KEY_MANAGER_DLG", [](wxDialog& d) {
      kit::Press(d, "ID_BTN_ADD");
      // Add may already have ended the manager itself; only one still modal is closed by its box.
      if (d.IsModal()) kit::CloseBox(d);
    });
    // The form Add opens is closed without adding a key.
    script.On("TOLMAR_SECRET_KEY_PROPERTIES_DLG", kit::CloseBox);
  }

  void Run(Command command) {
    switch (command) {
      // Both go through the same button; which command runs depends on whether the User is logged
      // in, set by SetUp.
      case Command::LogIn:
      case Command::LogOut:
        kit::Press(*m_frame, "ID_BTN_LOGIN");
        break;
      case Command::ChangeUserPin:
        kit::Press(*m_frame, "ID_BTN_CHANGE_USER_PIN");
        break;
      case Command::ChangeSoPin: {
        // Sent as a button event with the frame's id instead of a press found by name.
        wxCommandEvent click(wxEVT_BUTTON, static_cast<int>(TolmarFrame::ID_BTN_CHANGE_SO_PIN));
        m_frame->ProcessWindowEvent(click);
        break;
      }
      case Command::Rename:
        kit::Press(*m_frame, "ID_BTN_RENAME_TOKEN");
        break;
      case Command::Unblock:
        kit::Press(*m_frame, "ID_BTN_UNLOCK_USER_PIN");
        break;
      case Command::CertificateManager:
        // The managers are opened through the frame's method, the way the window opens them, not
        // through a button.
        m_frame->OpenCryptoManager(tolmar::managers::kCertificateManager);
        break;
      case Command::SecretKeyManager:
        m_frame->OpenCryptoManager(tolmar::managers::kSecretKeyManager);
        break;
    }
  }

  kit::DialogScript script;
  std::mutex m_mutex;
  // Module entries called while polling was not paused; empty at the end when the rule held.
  std::vector<std::string> m_unpaused;
};

TEST_P(PausedCalls, NoModuleCallWhilePollingRuns) {
  const PauseCase& c = GetParam();
  for (const Script& s : c.scripts) Token()->Script(s.entry, s.answers);
  ScriptDialogs();
  // Only status texts written after this mark belong to the command.
  const size_t mark = status.Size();
  // Cleared so the call counts below come from Run alone.
  Token()->ClearCalls();
  Run(c.command);
  // At least one text, so status.Last() is the command's text and not one left from SetUp.
  ASSERT_FALSE(status.Since(mark).empty());
  EXPECT_EQ(status.Last(), c.last);
  // The failure point was reached: its answers were all taken.
  for (const Script& s : c.scripts)
    EXPECT_GE(kit::CallsOf(Token()->Calls(), s.entry).size(), s.answers.size()) << s.entry;
  // Without calls, an empty m_unpaused would prove nothing.
  EXPECT_FALSE(Token()->Calls().empty());
  std::lock_guard<std::mutex> lock(m_mutex);
  EXPECT_TRUE(m_unpaused.empty()) << "called while polling ran: " << testing::PrintToString(m_unpaused);
}

// CKR_DEVICE_ERROR is the answer that ends a command with the kDeviceError text.
const fakep11::Answer kFailed{CKR_DEVICE_ERROR};
const fakep11::Answer kOk{CKR_OK};

// A failure after the work is done still ends in success text: LogInRefresh lets the first
// C_GetTokenInfo answer as usual and fails the second, yet reports a successful log-in, and
// RenameRefreshCardGone reports the rename done. An answer {CKR_OK, 0} to
// C_VEXA_PINVerificationStatus ends the command with the kLoggedOut text. In ManagerFoundLoggedOut
// the first answer, 1, lets the manager open, and the second, 0, comes when Add asks again,
// closing it with the logged-out text.
INSTANTIATE_TEST_SUITE_P(
    CommandsAndFailurePoints, PausedCalls,
    testing::Values(
        PauseCase{"LogInOpenSession", Command::LogIn, {{"C_OpenSession", {kFailed}}},
                  "Failed to login." + kDeviceError},
        PauseCase{"LogIn", Command::LogIn, {{"C_VEXA_Login", {kFailed}}}, "Failed to login." + kDeviceError},
        PauseCase{"LogInSecondAttempt", Command::LogIn, {{"C_VEXA_Login", {{CKR_PIN_INCORRECT}, kFailed}}},
                  "Failed to login." + kDeviceError},
        PauseCase{"LogInAlreadyLoggedInLogOut", Command::LogIn,
                  {{"C_VEXA_Login", {{CKR_USER_ALREADY_LOGGED_IN}}}, {"C_Logout", {kFailed}}},
                  "Failed to login." + kDeviceError},
        // The token in the reader, read before the PIN goes to it.
        PauseCase{"LogInTokenCheck", Command::LogIn, {{"C_GetTokenInfo", {kFailed}}},
                  "Failed to login." + kDeviceError},
        PauseCase{"LogInRefresh", Command::LogIn, {{"C_GetTokenInfo", {fakep11::kAsUsual, kFailed}}},
                  "User has logged in successfully."},
        PauseCase{"LogInRefreshCardGone", Command::LogIn,
                  {{"C_GetTokenInfo", {fakep11::kAsUsual, {CKR_TOKEN_NOT_PRESENT}}}},
                  "Failed to retrieve token info. [Error 0x000000E0]"},
        PauseCase{"LogInDefaultPinChange", Command::LogIn, {{"C_SetPIN", {kFailed}}},
                  "User has logged in successfully. Default User PIN has not been changed." + kDeviceError,
                  CKF_USER_PIN_TO_BE_CHANGED},
        PauseCase{"LogInDone", Command::LogIn, {}, "User has logged in successfully."},
        PauseCase{"LogOut", Command::LogOut, {{"C_Logout", {kFailed}}}, "Failed to logout." + kDeviceError},
        // The session went with its card: the log-in is over, as a log-out.
        PauseCase{"LogOutSessionGone", Command::LogOut, {{"C_Logout", {{CKR_SESSION_HANDLE_INVALID}}}},
                  "User has logged out successfully."},
        PauseCase{"LogOutDone", Command::LogOut, {}, "User has logged out successfully."},
        PauseCase{"ChangePinLogOut", Command::ChangeUserPin, {{"C_Logout", {kFailed}}},
                  "Failed to change User PIN." + kDeviceError},
        PauseCase{"ChangePinLogIn", Command::ChangeUserPin, {{"C_VEXA_Login", {kFailed}}},
                  "Failed to change User PIN." + kDeviceError + kLoggedOut},
        PauseCase{"ChangePinSecondLogIn", Command::ChangeUserPin,
                  {{"C_VEXA_Login", {{CKR_PIN_INCORRECT}, kFailed}}},
                  "Failed to change User PIN." + kDeviceError + kLoggedOut},
        PauseCase{"ChangePinSetPin", Command::ChangeUserPin, {{"C_SetPIN", {kFailed}}},
                  "Failed to change User PIN." + kDeviceError + kLoggedOut},
        PauseCase{"ChangePinNewLogIn", Command::ChangeUserPin, {{"C_VEXA_Login", {kOk, kFailed}}},
                  "Failed to change User PIN." + kDeviceError + kLoggedOut},
        PauseCase{"ChangePinDone", Command::ChangeUserPin, {}, "User PIN has been changed successfully."},
        // (A device error is asked again.)
        PauseCase{"ChangeSoPinLengths", Command::ChangeSoPin, {{"C_VEXA_GetPinMinMax", {{CKR_FUNCTION_FAILED}}}},
                  "Failed to change SO PIN. The requested function could not be performed."},
        PauseCase{"RenamePinStatus", Command::Rename, {{"C_VEXA_PINVerificationStatus", {kFailed}}},
                  "Failed to rename token." + kDeviceError},
        PauseCase{"RenameLoggedOut", Command::Rename, {{"C_VEXA_PINVerificationStatus", {{CKR_OK, 0}}}},
                  "Failed to rename token." + kLoggedOut},
        PauseCase{"RenameLabel", Command::Rename, {{"C_VEXA_SetTokenLabel", {kFailed}}},
                  "Failed to rename token." + kDeviceError},
        PauseCase{"RenameLabelLoggedOut", Command::Rename, {{"C_VEXA_SetTokenLabel", {{CKR_USER_NOT_LOGGED_IN}}}},
                  "Failed to rename token." + kLoggedOut},
        PauseCase{"RenameRefresh", Command::Rename, {{"C_GetTokenInfo", {kFailed}}},
                  "Failed to rename token." + kDeviceError},
        PauseCase{"RenameRefreshCardGone", Command::Rename, {{"C_GetTokenInfo", {{CKR_TOKEN_NOT_PRESENT}}}},
                  "Token has been renamed successfully."},
        PauseCase{"RenameDone", Command::Rename, {}, "Token has been renamed successfully."},
        PauseCase{"UnblockOpenSession", Command::Unblock, {{"C_OpenSession", {kFailed}}},
                  "Failed to unlock the User PIN." + kDeviceError},
        PauseCase{"UnblockTokenCheck", Command::Unblock, {{"C_GetTokenInfo", {kFailed}}},
                  "Failed to unlock the User PIN." + kDeviceError},
        PauseCase{"Unblock", Command::Unblock, {{"C_VEXA_UnblockUserPIN", {kFailed}}},
                  "Failed to unlock the User PIN." + kDeviceError},
        PauseCase{"UnblockSecondAttempt", Command::Unblock,
                  {{"C_VEXA_UnblockUserPIN", {{CKR_PIN_INCORRECT}, kFailed}}},
                  "Failed to unlock the User PIN." + kDeviceError},
        PauseCase{"UnblockDone", Command::Unblock, {}, "User PIN has been unlocked successfully."},
        PauseCase{"ManagerPinStatus", Command::CertificateManager, {{"C_VEXA_PINVerificationStatus", {kFailed}}},
                  "Failed to open Certificate Manager." + kDeviceError},
        PauseCase{"ManagerLoggedOut", Command::CertificateManager,
                  {{"C_VEXA_PINVerificationStatus", {{CKR_OK, 0}}}},
                  "Failed to open Certificate Manager." + kLoggedOut},
        PauseCase{"ManagerFirstLoad", Command::CertificateManager, {{"C_FindObjectsInit", {kFailed}}},
                  "Certificate Manager has been closed."},
        PauseCase{"ManagerDone", Command::CertificateManager, {}, "Certificate Manager has been closed."},
        PauseCase{"ManagerFoundLoggedOut", Command::SecretKeyManager,
                  {{"C_VEXA_PINVerificationStatus", {{CKR_OK, 1}, {CKR_OK, 0}}}},
                  "Secret Key Manager has been closed." + kLoggedOut}),
    [](const testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

}  // namespace
