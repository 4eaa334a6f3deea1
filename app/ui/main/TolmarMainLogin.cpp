// The Login/Logout button: logs the User of the selected token out, or in
// with the User PIN, and then offers to change a User PIN that still has its
// default value.
#include "ChangePinDlg.h"
#include "LogInDlg.h"
#include "SecretString.h"
#include "Tavu5Cryptoki.h"
#include "TokenCommands.h"
#include "TolmarException.h"
#include "TolmarMainCommand.h"
#include "TolmarSettings.h"

using tolmar::commands::PinAnswer;

namespace {

tolmar::CommandFailure LogInFailure(CK_RV rv) { return tolmar::ModuleFailure(rv, _("Failed to login.")); }

// Log-out: the kept PIN is wiped and the session closed. A session gone
// with its card has ended the log-in already: that too is a log-out, and
// the slot is read again, as the card may have come back or another with it.
void LogOutUser(TolmarFrame& frame, const TokenCommand& command) {
  STRUCT_TOLMAR_TREE_ITEM& record = command.Record();
  PollingPause pause(frame);
  frame.EnableAllControls(false);
  frame.SetStatus(_("Logging out . . ."));
  try {
    const CK_RV rv = frame.Cryptoki().LogOut(record.hSession);
    if (tolmar::EndsLogIn(rv)) {
      record.bIsLoggedIn = false;
      command.EndLogIn();
    } else {
      if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, _("Failed to logout."));
      TolmarFunction::WipeString(record.strUserPin);
      record.bIsLoggedIn = false;
      // A session that cannot be closed is kept and used by the next log-in.
      if (frame.Cryptoki().CloseSession(record.hSession) == CKR_OK) record.hSession = 0;
    }
    frame.EnableAllControls(true, record);
    frame.SetStatus(_("User has logged out successfully."));
  } catch (const tolmar::CommandFailure& failure) {
    command.ShowFailure(failure);
  }
  frame.FocusSlotTree();
}

// The offer to change a default User PIN right after the log-in with it,
// shown with polling running. Returns false when the dialog ended otherwise
// than by OK or Cancel (the command then ends without a word).
bool ChangeDefaultPin(TolmarFrame& frame, const TokenCommand& command, const wxString& pin) {
  const CK_TOKEN_INFO& token = command.Record().sTokenInfo;
  ChangePinDlg dialog(&frame, ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, command.Label(),
                      tolmar::commands::kUserPinType, static_cast<int>(token.ulMinPinLen),
                      static_cast<int>(token.ulMaxPinLen), frame.GetDefaultMaxPinLen(command.Index()), false, pin);
  dialog.SetStatus(wxEmptyString);
  SecretString newPin;
  for (;;) {
    const int result = command.Show(dialog);
    if (result == wxID_NO)
      throw tolmar::CommandFailure{TolmarException::GetFullErrMessage(
          _("User has logged in successfully but default User PIN has not been changed."), wxEmptyString)};
    if (result != wxID_OK) return false;
    newPin.Take(dialog.GetNewPin());
    if (newPin.Get() != pin) break;
    dialog.SetStatus(_("Please input a new User PIN."));
  }

  STRUCT_TOLMAR_TREE_ITEM& record = command.Record();
  Tavu5Cryptoki& cryptoki = frame.Cryptoki();
  const CK_RV rv = command.Paused([&] {
    CK_RV changed = cryptoki.SetPIN(record.hSession, pin, newPin.Get());
    if (changed == CKR_OK) changed = cryptoki.LogOut(record.hSession);
    if (changed == CKR_OK) changed = cryptoki.LogIn(CKU_USER, record.hSession, newPin.Get());
    return changed;
  });
  if (rv != CKR_OK)
    throw tolmar::ModuleFailure(rv, _("User has logged in successfully. Default User PIN has not been changed."));
  TolmarFunction::WipeString(record.strUserPin);
  record.strUserPin = TolmarFunction::EncryptDecryptString(newPin.Get());
  frame.EnableAllControls(true, record);
  frame.SetStatus(_("User has logged in successfully. Default User PIN has also been changed."));
  return true;
}

// Log-in with the User PIN; a wrong PIN shows the dialog again with the
// tries left.
void LogInUser(TolmarFrame& frame, const TokenCommand& command) {
  Tavu5Cryptoki& cryptoki = frame.Cryptoki();
  frame.EnableAllControls(false);
  frame.SetStatus(_("Preparing to login . . ."));
  LogInDlg dialog(&frame, LogInDlg::kWindowId, LogInDlg::kWindowName, 0, command.Label(),
                  frame.GetDefaultMaxPinLen(command.Index()));
  SecretString pin;
  const wxString cancelled = _("User has not logged in because the operation was cancelled.");
  try {
    // Every module call runs with polling paused, and every showing of a
    // dialog with polling running.
    auto showDialog = [&]() {
      const int result = command.Show(dialog);
      if (result == wxID_NO) throw tolmar::CommandFailure{cancelled};
      return result == wxID_OK;
    };
    auto logIn = [&]() {
      return command.TryOnNamedToken([&] { return cryptoki.LogIn(CKU_USER, command.Record().hSession, pin.Get()); },
                                     _("Failed to login."), cancelled);
    };
    if (!showDialog()) return;
    frame.SetStatus(_("Logging in . . ."));
    STRUCT_TOLMAR_TREE_ITEM& record = command.Record();
    // A card swapped since the window last read the slot gets no PIN meant
    // for the token the dialog named.
    if (record.hSession == 0) command.OpenSessionOnNamedToken(_("Failed to login."), cancelled);
    pin.Take(dialog.GetPin());
    CK_RV rv = logIn();
    // A module that still answers "already logged in" after a log-out would
    // keep the loop going without the user: one retry per attempt.
    bool retried = false;
    while (rv != CKR_OK) {
      switch (tolmar::commands::ReadLogInAnswer(rv)) {
        case PinAnswer::Wrong:
          frame.SetStatus(_("Failed to login."));
          dialog.SetStatus(TolmarException::GetPinErrDescription(rv, false, wxEmptyString));
          if (!showDialog()) return;
          pin.Take(dialog.GetPin());
          rv = logIn();
          retried = false;
          break;
        case PinAnswer::AlreadyLoggedIn:
          if (retried) throw LogInFailure(rv);
          retried = true;
          // Logged in behind the window's back: once out, then in again.
          rv = command.Paused([&]() -> CK_RV {
            const CK_RV out = cryptoki.LogOut(record.hSession);
            if (out != CKR_OK) throw LogInFailure(out);
            return cryptoki.LogIn(CKU_USER, record.hSession, pin.Get());
          });
          break;
        case PinAnswer::Locked:
          throw tolmar::CommandFailure{
              TolmarException::GetPinErrDescription(CKR_PIN_LOCKED, false, _("Failed to login."))};
        default:
          throw LogInFailure(rv);
      }
    }

    TolmarFunction::WipeString(record.strUserPin);
    record.strUserPin = TolmarFunction::EncryptDecryptString(pin.Get());
    record.bIsLoggedIn = true;
    // A failed refresh shows its error in the details and the status line,
    // and the log-in stands all the same; unless the card went meanwhile.
    if (tolmar::EndsLogIn(frame.UpdateTokenInfo(command.Index()))) {
      command.EndLogIn();
      command.EnableControls();
      frame.FocusSlotTree();
      return;
    }
    frame.SetStatus(_("User has logged in successfully."));
    if (frame.Settings().GetBoolAskToChangeDefaultPin() && record.bIsUserPinToBeChanged) {
      if (!ChangeDefaultPin(frame, command, pin.Get())) return;
    } else {
      frame.EnableAllControls(true, record);
    }
  } catch (const tolmar::CommandFailure& failure) {
    command.ShowFailure(failure);
  }
  frame.FocusSlotTree();
}

}  // namespace

void TolmarFrame::OnBtnLoginClick(wxCommandEvent& /*event*/) {
  const int index = GetCurrentSlotTreeIndex();
  if (index < 0) {
    SetStatus(_("Invalid selection."));
    return;
  }
  const TokenCommand command(*this, index);
  if (command.Record().bIsLoggedIn)
    LogOutUser(*this, command);
  else
    LogInUser(*this, command);
}
