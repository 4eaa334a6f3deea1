// Rename Token and Unlock User PIN, and the binding of the token commands'
// buttons.
#include "MainWindowPolling.h"
#include "RenameTokenDlg.h"
#include "SecretString.h"
#include "Tavu5Cryptoki.h"
#include "TokenCommands.h"
#include "TolmarException.h"
#include "TolmarMainCommand.h"
#include "UnlockPinDlg.h"

using tolmar::commands::PinAnswer;

namespace {

void RenameToken(TolmarFrame& frame, const TokenCommand& command) {
  Tavu5Cryptoki& cryptoki = frame.Cryptoki();
  const wxString context = _("Failed to rename token.");
  frame.EnableAllControls(false);
  frame.SetStatus(_("Preparing to rename token . . ."));
  RenameTokenDlg dialog(&frame, RenameTokenDlg::kWindowId, RenameTokenDlg::kWindowName, command.Label());
  try {
    const int result = command.Show(dialog);
    if (result == wxID_NO)
        throw tolmar::CommandFailure{_("Token has not been renamed because the operation was cancelled.")};
    if (result != wxID_OK) return;
    const wxString label = dialog.GetNewTokenLabel();
    frame.SetStatus(_("Renaming token . . ."));
    STRUCT_TOLMAR_TREE_ITEM& record = command.Record();

    CK_RV rv = command.Paused([&] {
      // Logged out behind the window's back: the label is not written.
      tolmar::slots::CheckLoggedIn(cryptoki, record.hSession, context);
      return cryptoki.ChangeTokenName(record.hSession, label);
    });
    if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, context);

    bool logInOver = false;
    rv = command.Paused([&] {
      const CK_RV read = cryptoki.GetTokenInfo(record.ulSlotID, &record.sTokenInfo);
      // A card that goes in the middle of the read may leave the module
      // unable to tell it from an unknown card: the log-in tells.
      logInOver = read != CKR_OK && (tolmar::EndsLogIn(read) || tolmar::slots::IsLogInOver(cryptoki, record));
      return read;
    });
    if (logInOver) {
      // The label is on the card; the card went before it could be read
      // back. The rename stands, and the card's going ends the log-in.
      command.EndLogIn();
      command.EnableControls();
      frame.SetStatus(_("Token has been renamed successfully."));
      frame.FocusSlotTree();
      return;
    }
    if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, context);
    frame.RefillDetails(record);
    frame.EnableAllControls(true, record);
    frame.SetStatus(_("Token has been renamed successfully."));
    frame.FocusSlotTree();
  } catch (const tolmar::CommandFailure& failure) {
    // The test is on the text: any failure described as an automatic
    // log-out ends the record's log-in, as does a session gone.
    command.ShowFailure(
        {failure.text, failure.logInOver || failure.text.Contains(tolmar::commands::AutomaticLogOutText())});
  }
}

void UnlockUserPin(TolmarFrame& frame, const TokenCommand& command) {
  Tavu5Cryptoki& cryptoki = frame.Cryptoki();
  const wxString context = _("Failed to unlock the User PIN.");
  frame.EnableAllControls(false);
  frame.SetStatus(_("Preparing to unlock User PIN . . ."));
  UnlockPinDlg dialog(&frame, UnlockPinDlg::kWindowId, UnlockPinDlg::kWindowName, command.Label());
  const CK_TOKEN_INFO& token = command.Record().sTokenInfo;
  dialog.SetPinLenRange(static_cast<int>(token.ulMinPinLen), static_cast<int>(token.ulMaxPinLen),
                        frame.GetDefaultMaxPinLen(command.Index()));
  SecretString soPin, newPin;
  const wxString cancelled = _("User PIN has not been unlocked because the operation was cancelled.");
  try {
    auto showDialog = [&]() {
      const int result = command.Show(dialog);
      if (result == wxID_NO) throw tolmar::CommandFailure{cancelled};
      return result == wxID_OK;
    };
    auto unblock = [&]() {
      soPin.Take(dialog.GetCurrentSoPin());
      newPin.Take(dialog.GetNewUserPin());
      return command.TryOnNamedToken(
          [&] { return cryptoki.UnblockUserPIN(command.Record().hSession, soPin.Get(), newPin.Get()); }, context,
          cancelled);
    };
    if (!showDialog()) return;
    frame.SetStatus(_("Unlocking User PIN . . ."));
    STRUCT_TOLMAR_TREE_ITEM& record = command.Record();
    if (record.hSession == 0) command.OpenSessionOnNamedToken(context, cancelled);
    CK_RV rv = unblock();
    while (rv != CKR_OK) {
      switch (tolmar::commands::ReadPinAnswer(rv)) {
        case PinAnswer::Wrong:
          frame.SetStatus(context);
          dialog.SetStatus(TolmarException::GetPinErrDescription(rv, true, wxEmptyString), true);
          if (!showDialog()) return;
          rv = unblock();
          break;
        case PinAnswer::Locked:
          // The module's answer for a blocked SO PIN, told in the User PIN's words.
          throw tolmar::CommandFailure{TolmarException::GetPinErrDescription(CKR_PIN_LOCKED, false, context)};
        default:
          throw tolmar::ModuleFailure(rv, context);
      }
    }
    frame.EnableAllControls(true, record);
    frame.SetStatus(_("User PIN has been unlocked successfully."));
  } catch (const tolmar::CommandFailure& failure) {
    command.ShowFailure(failure);
  }
}

// Runs a command on the record of the selected slot.
template <typename Command>
void OnSelection(TolmarFrame& frame, Command run) {
  const int index = frame.GetCurrentSlotTreeIndex();
  if (index < 0) {
    frame.SetStatus(_("Invalid selection."));
    return;
  }
  run(frame, TokenCommand(frame, index));
}

}  // namespace

void TolmarFrame::OnBtnRenameTokenClick(wxCommandEvent& /*event*/) { OnSelection(*this, RenameToken); }

void TolmarFrame::OnBtnUnlockUserPinClick(wxCommandEvent& /*event*/) { OnSelection(*this, UnlockUserPin); }

void TolmarFrame::BindTokenCommandEvents() {
  BindCommandButton(ID_BTN_LOGIN, &TolmarFrame::OnBtnLoginClick);
  BindCommandButton(ID_BTN_CHANGE_USER_PIN, &TolmarFrame::OnBtnChangeUserPinClick);
  BindCommandButton(ID_BTN_CHANGE_SO_PIN, &TolmarFrame::OnBtnChangeSoPinClick);
  BindCommandButton(ID_BTN_RENAME_TOKEN, &TolmarFrame::OnBtnRenameTokenClick);
  BindCommandButton(ID_BTN_UNLOCK_USER_PIN, &TolmarFrame::OnBtnUnlockUserPinClick);
}

void TolmarFrame::BindCommandButton(long id, void (TolmarFrame::*handler)(wxCommandEvent&)) {
  Bind(
      wxEVT_BUTTON,
      [this, handler](wxCommandEvent& event) {
        if (!BeginCommandClick()) return;
        (this->*handler)(event);
        EndCommandClick();
      },
      id);
  wxWindow* button = FindWindow(id);
  if (button == nullptr) return;
  // The second press of a double click comes with a double-click event of
  // its own; its click is not a command of its own.
  button->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
    m_bSecondClickOfDouble = true;
    event.Skip();
  });
  // The button's click follows a release of the mouse or of the activating
  // key at once; a release that brings none must not leave its mark behind.
  const auto fromInput = [this] {
    m_bClickFromInput = true;
    CallAfter([this] {
      m_bClickFromInput = false;
      m_bSecondClickOfDouble = false;
    });
  };
  button->Bind(wxEVT_LEFT_UP, [fromInput](wxMouseEvent& event) {
    fromInput();
    event.Skip();
  });
  const auto fromKey = [fromInput](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) fromInput();
    event.Skip();
  };
  button->Bind(wxEVT_KEY_DOWN, fromKey);
  button->Bind(wxEVT_KEY_UP, fromKey);
}

bool TolmarFrame::BeginCommandClick() {
  // Only what the user did waits in the toolkit's queue; a click sent by
  // the program is always taken.
  const bool fromInput = m_bClickFromInput;
  m_bClickFromInput = false;
  if (m_bSecondClickOfDouble) {
    m_bSecondClickOfDouble = false;
    return false;
  }
  if (fromInput && (m_bCommandRunning || m_bDropQueuedClicks)) return false;
  m_bCommandRunning = true;
  return true;
}

void TolmarFrame::EndCommandClick() {
  m_bCommandRunning = false;
  // Clicks made while the command ran still wait in the toolkit's queue; it
  // hands them out before it comes to idle time, when this mark goes.
  m_bDropQueuedClicks = true;
  CallAfter([this] { m_bDropQueuedClicks = false; });
}
