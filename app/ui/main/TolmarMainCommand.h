// The frame the token commands of the main window share: the record of the
// selected slot, a check that no rebuild replaced it while a dialog was up,
// and module calls made with polling paused.
//
//   TokenCommand command(*this, index);
//   LogInDlg dialog(this, ..., command.Label(), ...);
//   const int result = command.Show(dialog);        // wxID_NO also when the record was replaced
//   CK_RV rv = command.Paused([&] { return Cryptoki().LogIn(CKU_USER, command.Record().hSession, pin); });
//   if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, context);
//   command.EnableControls();                         // at the end
//   ...
//   catch (const tolmar::CommandFailure& failure) { command.ShowFailure(failure); }
//
// Failures travel as a tolmar::CommandFailure, the type the manager dialogs
// throw too, to the one catch at the end of each handler.
#pragma once

#include <wx/dialog.h>

#include "CommandFailure.h"
#include "MainWindowPolling.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"

class TokenCommand {
 public:
  TokenCommand(TolmarFrame& frame, int index)
      : m_frame(frame), m_index(index), m_generation(frame.GetRebuildGeneration()) {}

  int Index() const { return m_index; }
  // The record at the command's index; after a rebuild that is another
  // slot's record (or a reset one), see Replaced.
  STRUCT_TOLMAR_TREE_ITEM& Record() const { return m_frame.Record(m_index); }
  // A rebuild or reset of the records ran since the command began: the
  // session and log-in fields it holds are no longer the command's own.
  bool Replaced() const { return m_frame.GetRebuildGeneration() != m_generation; }

  // The token's label, for the dialogs' headers.
  wxString Label() const { return TolmarFunction::StringifiedTokenLabel(Record().sTokenInfo.label); }

  // Shows the dialog modally with polling running, so that a change of the
  // slot list can close it. Accepted input whose record was replaced
  // meanwhile counts as a cancellation.
  int Show(wxDialog& dialog) const {
    const int result = dialog.ShowModal();
    return result == wxID_OK && Replaced() ? wxID_NO : result;
  }

  // Enables the controls for the command's record as it stands now; after
  // a rebuild, for the slot the tree shows selected (none: no token command).
  void EnableControls() const {
    if (!Replaced()) {
      m_frame.EnableAllControls(true, Record());
      return;
    }
    const int selected = m_frame.GetCurrentSlotTreeIndex();
    if (selected >= 0)
      m_frame.EnableAllControls(true, m_frame.Record(selected));
    else
      m_frame.EnableAllControls(true);
  }

  // Module calls with polling paused around them (also when one throws).
  template <typename Call>
  CK_RV Paused(Call call) const {
    PollingPause pause(m_frame);
    return call();
  }

  // Opens the record's session for a command that is to send a PIN or
  // write, with polling paused, on the token its dialog named alone
  // (tolmar::slots::OpenSessionOnNamedToken): a failed open or read throws
  // its module failure with `context`, another token in the reader the card
  // change with `cancelled`, the text of the command ended by a card change.
  void OpenSessionOnNamedToken(const wxString& context, const wxString& cancelled) const {
    bool otherToken = false;
    const CK_RV rv = Paused(
        [&] { return tolmar::slots::OpenSessionOnNamedToken(m_frame.Cryptoki(), Record(), otherToken); });
    if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, context);
    if (otherToken) throw tolmar::CardChanged(cancelled);
  }

  // A PIN try of the command on the record's session, which holds no log-in
  // (`attempt` makes the module call on Record().hSession), with polling
  // paused. A session the module closed with its card, which may have come
  // back since or given way to another, is opened again on the token the
  // dialog named (OpenSessionOnNamedToken) and the try made there once
  // more: it goes on on the same token, or the command ends with
  // `cancelled` where another card is in the reader.
  template <typename Attempt>
  CK_RV TryOnNamedToken(Attempt attempt, const wxString& context, const wxString& cancelled) const {
    const CK_RV rv = Paused(attempt);
    if (rv != CKR_SESSION_HANDLE_INVALID && rv != CKR_SESSION_CLOSED) return rv;
    // The module knows the handle no longer.
    Record().hSession = 0;
    OpenSessionOnNamedToken(context, cancelled);
    return Paused(attempt);
  }

  // The record's log-in is over (TolmarFrame::EndLogIn); after a rebuild
  // the record is no longer the command's, and the rebuild has checked its
  // session already.
  void EndLogIn() const {
    if (!Replaced()) m_frame.EndLogIn(m_index);
  }

  // The end of a failed command: the log-in ended when the failure says it
  // is over, the controls enabled for the record, the failure's text shown.
  void ShowFailure(const tolmar::CommandFailure& failure) const {
    if (failure.logInOver) EndLogIn();
    EnableControls();
    m_frame.SetStatus(failure.text);
  }

 private:
  TolmarFrame& m_frame;
  int m_index;
  unsigned long m_generation;
};
