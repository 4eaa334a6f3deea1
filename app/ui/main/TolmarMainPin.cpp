// Change User PIN and Change SO PIN: the current PIN is proven by a log-in
// with it (the User logged out first), the dialog comes back while the token
// refuses it, then C_SetPIN, a log-out and, for the User PIN, a log-in with
// the new PIN.
#include <optional>

#include "ChangePinDlg.h"
#include "MainWindowPolling.h"
#include "SecretString.h"
#include "Tavu5Cryptoki.h"
#include "TokenCommands.h"
#include "TolmarException.h"
#include "TolmarMainCommand.h"

using tolmar::commands::PinAnswer;

namespace {

// The new PIN's length limits of the command: the token's for the User PIN,
// the module's SO PIN range for the SO PIN (asked again while the card
// answers a device error).
void GetNewPinRange(TolmarFrame& frame, const TokenCommand& command, int pinType, const wxString& context,
                    int& minLength, int& maxLength) {
  const STRUCT_TOLMAR_TREE_ITEM& record = command.Record();
  if (pinType != tolmar::commands::kSoPinType) {
    minLength = static_cast<int>(record.sTokenInfo.ulMinPinLen);
    maxLength = static_cast<int>(record.sTokenInfo.ulMaxPinLen);
    return;
  }
  CK_TOKEN_INFO range{};
  int calls = 0;
  CK_RV rv;
  do {
    rv = command.Paused([&] { return frame.Cryptoki().GetSoPinLenRange(record.ulSlotID, &range); });
    ++calls;
  } while (tolmar::commands::AskSoPinLenRangeAgain(rv, calls));
  if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, context);
  minLength = static_cast<int>(range.ulMinPinLen);
  maxLength = static_cast<int>(range.ulMaxPinLen);
}

void ChangePin(TolmarFrame& frame, const TokenCommand& command, int pinType) {
  const bool so = pinType == tolmar::commands::kSoPinType;
  const CK_USER_TYPE userType = so ? CKU_SO : CKU_USER;
  Tavu5Cryptoki& cryptoki = frame.Cryptoki();
  tolmar::commands::PinChangeTexts texts = tolmar::commands::GetPinChangeTexts(pinType, false);
  // Set once the command has logged the User out: every failure then says
  // so and closes the session.
  bool loggedOut = false;
  frame.EnableAllControls(false);
  frame.SetStatus(texts.preparing);
  SecretString current, newPin;
  // Made for this one command and destroyed when it ends, whichever way,
  // after the last resume.
  std::optional<ChangePinDlg> shown;
  try {
    int minLength = 0, maxLength = 0;
    GetNewPinRange(frame, command, pinType, texts.context, minLength, maxLength);
    ChangePinDlg& dialog =
        shown.emplace(&frame, ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, command.Label(), pinType,
                      minLength, maxLength, frame.GetDefaultMaxPinLen(command.Index()), true, wxEmptyString);
    auto showDialog = [&]() {
      const int result = command.Show(dialog);
      if (result == wxID_NO) throw tolmar::CommandFailure{texts.cancelled};
      return result == wxID_OK;
    };
    // The tries after the first, on the session the command logged out.
    auto logIn = [&]() {
      return command.TryOnNamedToken(
          [&] { return cryptoki.LogIn(userType, command.Record().hSession, current.Get()); }, texts.context,
          texts.cancelled);
    };
    if (!showDialog()) return;
    frame.SetStatus(texts.progress);
    STRUCT_TOLMAR_TREE_ITEM& record = command.Record();
    if (so && record.hSession == 0) command.OpenSessionOnNamedToken(texts.context, texts.cancelled);

    current.Take(dialog.GetCurrentPin());
    CK_RV rv = command.Paused([&] {
      if (record.bIsLoggedIn) {
        const CK_RV out = cryptoki.LogOut(record.hSession);
        if (out != CKR_OK) throw tolmar::ModuleFailure(out, texts.context);
        record.bIsLoggedIn = false;
        loggedOut = true;
        texts = tolmar::commands::GetPinChangeTexts(pinType, true);
      }
      return cryptoki.LogIn(userType, record.hSession, current.Get());
    });
    bool firstRepetition = true;
    while (rv != CKR_OK) {
      frame.SetStatus(texts.progress);
      switch (tolmar::commands::ReadPinAnswer(rv)) {
        case PinAnswer::Wrong: {
          frame.SetStatus(texts.rejected);
          wxString reason = TolmarException::GetPinErrDescription(rv, so, wxEmptyString);
          if (firstRepetition) reason += "\n" + tolmar::commands::AutomaticLogOutText();
          firstRepetition = false;
          dialog.SetStatus(reason);
          if (!showDialog()) return;
          current.Take(dialog.GetCurrentPin());
          rv = logIn();
          break;
        }
        case PinAnswer::Locked:
          throw tolmar::CommandFailure{TolmarException::GetPinErrDescription(CKR_PIN_LOCKED, so, texts.context)};
        default:
          throw tolmar::ModuleFailure(rv, texts.context);
      }
    }

    current.Take(dialog.GetCurrentPin());
    newPin.Take(dialog.GetNewPin());
    rv = command.Paused([&] {
      CK_RV changed = cryptoki.SetPIN(record.hSession, current.Get(), newPin.Get());
      if (changed == CKR_OK) changed = cryptoki.LogOut(record.hSession);
      if (changed == CKR_OK && !so) changed = cryptoki.LogIn(CKU_USER, record.hSession, newPin.Get());
      return changed;
    });
    if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, texts.context);
    if (!so) {
      TolmarFunction::WipeString(record.strUserPin);
      record.strUserPin = TolmarFunction::EncryptDecryptString(newPin.Get());
      record.bIsLoggedIn = true;
    }
    frame.EnableAllControls(true, record);
    frame.SetStatus(texts.success);
  } catch (const tolmar::CommandFailure& failure) {
    if (!loggedOut) {
      command.ShowFailure(failure);
      return;
    }
    if (failure.logInOver) {
      command.EndLogIn();
    } else if (!command.Replaced()) {
      // After a rebuild the record holds another session (or none).
      PollingPause pause(frame);
      tolmar::slots::CloseRecordSession(frame.Cryptoki(), command.Record());
    }
    command.EnableControls();
    frame.SetStatus(tolmar::commands::WithAutomaticLogOut(failure.text));
  }
}

void ChangePinOfSelection(TolmarFrame& frame, int pinType) {
  const int index = frame.GetCurrentSlotTreeIndex();
  if (index < 0) {
    frame.SetStatus(_("Invalid selection."));
    return;
  }
  ChangePin(frame, TokenCommand(frame, index), pinType);
}

}  // namespace

void TolmarFrame::OnBtnChangeUserPinClick(wxCommandEvent& /*event*/) {
  ChangePinOfSelection(*this, tolmar::commands::kUserPinType);
}

void TolmarFrame::OnBtnChangeSoPinClick(wxCommandEvent& /*event*/) {
  ChangePinOfSelection(*this, tolmar::commands::kSoPinType);
}
