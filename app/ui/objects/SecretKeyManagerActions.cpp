// The four actions of the secret key manager: add and edit through the
// properties form, delete the selected key, delete every listed key. Card
// calls run only between the form or confirmation and the end of the
// action, busy and with polling paused.
#include <wx/intl.h>

#include "SecretKeyManagerDlg.h"
#include "SecretKeyPropertiesDlg.h"
#include "TolmarException.h"

namespace skt = tolmar::secretkeys;

// One CardCalls scope covers the write, the re-read and the refill. A write failure carries the
// caller's text through FailResult, so a result that ends the log-in still ends the dialog. A
// re-read failure uses FailModule with reloadContext. Callers re-enable the controls after this
// returns, once busy has ended.
void SecretKeyManagerDlg::WriteThenReload(const wxString& progress, const std::function<CK_RV()>& write,
                                          const std::function<wxString(CK_RV)>& writeFailure,
                                          const wxString& reloadContext) {
  CardCalls calls(*this);
  EnableAllControls(false);
  SetStatus(progress);
  // The write runs with every control disabled.
  CK_RV rv = write();
  if (rv != CKR_OK) {
    calls.End();
    FailResult(rv, writeFailure(rv));
  }
  SetStatus(_("Refreshing secret key list . . ."));
  rv = GetSecretKeys();
  if (rv != CKR_OK) {
    calls.End();
    FailModule(rv, reloadContext);
  }
  // Runs only when both the write and the re-read succeeded; the CardCalls scope is still active
  // here.
  LoadSecretKeys();
}

// The manager stays disabled while the form's modal loop runs. It is enabled again whatever code
// the form returns.
int SecretKeyManagerDlg::RunPropertiesForm(SecretKeyPropertiesDlg& form) {
  Disable();
  const int code = form.ShowModal();
  Enable();
  return code;
}

void SecretKeyManagerDlg::OnBtnAddClick(wxCommandEvent& /*event*/) {
  RunCardOperation([this] {
    try {
      const wxString cancelled = _("No secret key has been added because the operation was cancelled.");
      // The cancel text is also the context for the log-in checks, so a log-out before or after
      // the form is reported with it.
      CheckLoggedIn(cancelled);
      SetStatus(_("Preparing to add a secret key . . ."));
      const auto ids = m_keys.KeyIds();
      CK_VEXA_SK_INFO key;
      {
        SecretKeyPropertiesDlg form(this, SecretKeyPropertiesDlg::kWindowId, SecretKeyPropertiesDlg::kWindowName,
                                    wxEmptyString, -1, ids.data(), m_keys.Count(), false, m_keys.Key(0));
        const int code = RunPropertiesForm(form);
        CheckLoggedIn(cancelled);
        if (code == wxID_NO) FailMessage(cancelled);
        // Destroyed while shown: only while the dialogs are being torn down.
        if (code != wxID_OK) return;
        key = form.GetKeyInfo();
      }
      WriteThenReload(
          _("Adding the secret key . . ."), [&] { return m_keys.Create(GetSession(), key); },
          [](CK_RV rv) { return skt::AddFailureText(rv); }, _("Failed to refresh secret key list."));
      // Runs after the list is refilled. Each column is passed to AdjustColumns with its own
      // value.
      AdjustColumns(0, 150);
      AdjustColumns(1, 50);
      AdjustColumns(2, 80);
      AdjustColumns(3, 214);
      EnableAllControls(true);
      SetStatus(_("Secret key has been added successfully."));
    } catch (const Failure&) {
      // "Edit" and "Delete" stay disabled, even with a row still highlighted.
      m_intSelectedRow = -1;
      throw;
    }
  });
}

void SecretKeyManagerDlg::OnBtnEditClick(wxCommandEvent& /*event*/) {
  RunCardOperation([this] {
    const wxString cancelled = _("Secret key has not been edited because the operation was cancelled.");
    // Checked before the log-in question, so no selection or an empty store fails with the select
    // message.
    if (m_keys.Count() == 0 || m_intSelectedRow < 0) FailMessage(_("Please select a secret key to be edited."));
    const size_t row = static_cast<size_t>(m_intSelectedRow);
    CheckLoggedIn(cancelled);
    SetStatus(_("Preparing to edit the secret key . . ."));
    const auto ids = m_keys.KeyIds();
    // A copy of the stored key. Only the fields copied below are taken from the form, so every
    // other field reaches Edit unchanged.
    CK_VEXA_SK_INFO key = m_keys.Key(row);
    {
      SecretKeyPropertiesDlg form(this, SecretKeyPropertiesDlg::kWindowId, SecretKeyPropertiesDlg::kWindowName,
                                  key.keyId, m_intSelectedRow, ids.data(), m_keys.Count(), true, key);
      const int code = RunPropertiesForm(form);
      CheckLoggedIn(cancelled);
      if (code == wxID_NO) FailMessage(cancelled);
      if (code != wxID_OK) return;
      // A reference into the form, so every field is copied before the form is destroyed at the
      // end of the block.
      const CK_VEXA_SK_INFO& edited = form.GetKeyInfo();
      key.label = edited.label;
      key.keyId = edited.keyId;
      key.keyIdLen = edited.keyIdLen;
      key.modifiable = edited.modifiable;
      key.derive = edited.derive;
      key.encrypt = edited.encrypt;
      key.decrypt = edited.decrypt;
      key.sign = edited.sign;
      key.verify = edited.verify;
      key.wrap = edited.wrap;
      key.unwrap = edited.unwrap;
    }
    const wxString failed = _("Failed to edit the secret key.");
    WriteThenReload(
        _("Editing the secret key . . ."), [&] { return m_keys.Edit(GetSession(), row, key); },
        [&](CK_RV rv) { return CryptokiException::GetErrDescription(rv, failed); }, failed);
    EnableAllControls(true);
    SetStatus(_("Secret key has been edited successfully."));
  });
}

void SecretKeyManagerDlg::OnBtnDeleteClick(wxCommandEvent& /*event*/) {
  RunCardOperation([this] {
    if (m_keys.Count() == 0 || m_intSelectedRow < 0) FailMessage(_("Please select a secret key to be deleted."));
    const size_t row = static_cast<size_t>(m_intSelectedRow);
    const wxString failed = _("Failed to delete the secret key.");
    CheckLoggedIn(failed);
    SetStatus(_("Preparing to delete secret key . . ."));
    const int answer = Confirm(_("Delete Secret Key"),
                               _("Such action can make the application that created this secret key to stop working."));
    CheckLoggedIn(failed);
    if (answer == wxID_NO) FailMessage(_("Secret key has not been deleted because the operation was cancelled."));
    if (answer != wxID_OK) return;
    WriteThenReload(
        _("Deleting the secret key . . ."), [&] { return m_keys.Destroy(GetSession(), row); },
        [&](CK_RV rv) { return CryptokiException::GetErrDescription(rv, failed); }, failed);
    // When the last key is gone, the columns go back to their starting widths.
    if (m_keys.Count() == 0) ResetColumnWidths();
    EnableAllControls(true);
    SetStatus(_("Secret key has been deleted successfully."));
  });
}

void SecretKeyManagerDlg::OnBtnDeleteAllClick(wxCommandEvent& /*event*/) {
  RunCardOperation([this] {
    // The count is captured once. It bounds the loop and chooses singular or plural texts, so for
    // example 1 gives the single-key wording throughout.
    const CK_ULONG count = m_keys.Count();
    // An empty store fails with the select message, not with a deletion failure.
    if (count == 0) FailMessage(_("Please select a secret key to be deleted."));
    const bool one = count == 1;
    SetStatus(one ? _("Preparing to delete secret key . . .") : _("Preparing to delete all secret keys . . ."));
    const wxString failedAll = _("Failed to delete all secret keys.");
    CheckLoggedIn(failedAll);
    const int answer =
        one ? Confirm(_("Delete Secret Key"),
                      _("Such action can make the application that created this secret key to stop working."))
            : Confirm(_("Delete All Secret Keys"),
                      _("Such action can make the application that created these secret keys to stop working."));
    CheckLoggedIn(failedAll);
    if (answer == wxID_NO) FailMessage(_("No secret key has been deleted because the operation was cancelled."));
    if (answer != wxID_OK) return;
    CardCalls calls(*this);
    EnableAllControls(false);
    SetStatus(one ? _("Deleting the secret key . . .") : _("Deleting all secret keys . . ."));
    // Destroys by index from 0 up to the captured count. The first failure stops the loop and
    // leaves any later keys in place.
    for (size_t i = 0; i < count; ++i) {
      const CK_RV rv = m_keys.Destroy(GetSession(), i);
      if (rv != CKR_OK) {
        // The keys already destroyed stay listed; the token is not read again.
        calls.End();
        FailModule(rv, one ? _("Failed to delete the secret key.") : failedAll);
      }
    }
    // After all deletions succeed, the handles, list, selection and widths are reset locally
    // without reading the token again.
    InitializeKeyHandles();
    m_lstSecretKeys->DeleteAllItems();
    m_intSelectedRow = -1;
    ResetColumnWidths();
    calls.End();
    EnableAllControls(true);
    SetStatus(one ? _("Secret key has been deleted successfully.")
                  : _("All secret keys have been deleted successfully."));
  });
}
