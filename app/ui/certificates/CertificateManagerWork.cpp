// Import and deletion: the handlers check and confirm on the main thread,
// pause polling and start the worker, which makes module calls only; its
// progress and result come back here, where the tree and the controls
// change.
#include <memory>

#include <wx/intl.h>

#include "CertificateManagerDlg.h"
#include "ImportCertificateCommand.h"
#include "SecretString.h"
#include "TolmarDebug.h"
#include "TolmarException.h"

namespace certs = tolmar::certificates;

// ---------------------------------------------------------------------------
// Import

void CertificateManagerDlg::OnBtnImportClick(wxCommandEvent& /*event*/) {
  // ImportCertificateCommand is given this dialog and calls StartImport once it has the file and
  // the password.
  ImportCertificateCommand command(this);
  command.execute();
}

// Runs on the main thread: it marks the dialog busy, disables the controls, then hands the import
// to m_worker. The work lambda captures only copies: the module pointer, the session handle, the
// type, a deep copy of the path and the shared secret holder.
void CertificateManagerDlg::StartImport(int type, const wxString& path, const wxString& password) {
  BeginBusy();
  EnableAllControls(false);
  SetStatus(_("Importing the certificate . . ."));
  // The password goes into a shared SecretString, so this call and the worker's lambda hold the
  // same object, and the worker reads it through Get.
  auto secret = std::make_shared<SecretString>();
  secret->Assign(password);
  Tavu5Cryptoki* cryptoki = m_pCryptoki;
  const CK_SESSION_HANDLE session = GetSession();
  CertificateWorker* worker = &m_worker;
  // Clone makes a deep copy, so the worker's string shares no buffer with the caller's.
  const wxString file = path.Clone();
  const wxThreadError error = m_worker.Start<certs::ImportResult>(
      [cryptoki, session, type, file, secret, worker, this] {
        // RunImport's progress callback does not touch any control; it passes the status change to
        // the worker's Post.
        return certs::RunImport(*cryptoki, session, type, file, secret->Get(), [worker, this] {
          worker->Post([this] { SetStatus(_("Refreshing certificate list . . .")); });
        });
      },
      [this](certs::ImportResult result) { OnImportDone(std::move(result)); });
  // When the thread cannot start, the busy state is cleared before the failure is reported.
  if (error != wxTHREAD_NO_ERROR) {
    EndBusy();
    Fail(ThreadException::GetErrDescription(error, _("Failed to import the certificate.")));
  }
}

// There are three cases. Success takes the new store and fills the tree. A failure whose refresh
// also failed takes the returned store but leaves the tree empty. Any other failure keeps the
// store and the tree as they were.
void CertificateManagerDlg::OnImportDone(certs::ImportResult result) {
  if (result.rv == CKR_OK || result.refreshFailed) {
    m_store = result.store;
    RebuildTree(result.rv == CKR_OK);
  }
  // Selected once idle: the tree refuses selection changes while busy.
  EndBusy();
  if (result.rv == CKR_OK) SelectLastItem(true);
  if (result.rv != CKR_OK) {
    // The worker's failure is shown; it ends the dialog only when the
    // log-in is over.
    if (EndIfLogInOver(result.rv)) return;
    EnableAllControls(true);
    SetStatus(certs::ImportFailureText(result));
    return;
  }
  ExpandAllItems();
  EnableAllControls(true);
  SetStatus(_("Certificate has been imported successfully."));
}

// ---------------------------------------------------------------------------
// Delete

void CertificateManagerDlg::OnBtnDeleteClick(wxCommandEvent& /*event*/) {
  // The certificate's position is read before the confirmation box and passed unchanged to
  // StartDelete.
  RunCardOperation([this] {
    const wxString context = _("Failed to delete the certificate.");
    if (!IsValidCertificateSelection()) FailMessage(_("Please select a certificate or a key to be deleted."));
    CheckLoggedIn(context);
    SetStatus(_("Preparing to delete the certificate . . ."));
    const int index = GetCertificateIndex(0);
    const int answer =
        Confirm(_("Delete Certificate"),
                _("This action will permanently remove the selected certificate and its associated keys from the token."));
    CheckLoggedIn(context);
    // There are three answers: wxID_OK starts the deletion, wxID_NO reports the cancel, and any
    // other value returns with nothing more done.
    if (answer == wxID_NO) FailMessage(_("Certificate has not been deleted because the operation was cancelled."));
    // The box destroyed while shown: nothing more, the controls stay off.
    if (answer != wxID_OK) return;
    StartDelete(index);
  });
}

// Works like StartImport, but the worker is given its own copy of m_store, so later assignments to
// m_store on the main thread do not change what it deletes.
void CertificateManagerDlg::StartDelete(int index) {
  BeginBusy();
  EnableAllControls(false);
  SetStatus(_("Deleting the certificate . . ."));
  Tavu5Cryptoki* cryptoki = m_pCryptoki;
  const CK_SESSION_HANDLE session = GetSession();
  const CertificateStore store = m_store;
  CertificateWorker* worker = &m_worker;
  const wxThreadError error = m_worker.Start<certs::DeleteResult>(
      [cryptoki, session, store, index, worker, this] {
        // Each step the deletion reports is posted back and shown by ShowDeleteStep.
        return certs::DeleteCertificate(*cryptoki, session, store, index, [worker, this](certs::DeleteStep step) {
          worker->Post([this, step] { ShowDeleteStep(step); });
        });
      },
      [this](certs::DeleteResult result) { OnDeleteDone(std::move(result)); });
  if (error != wxTHREAD_NO_ERROR) {
    EndBusy();
    Fail(ThreadException::GetErrDescription(error, _("Failed to delete the certificate.")));
  }
}

void CertificateManagerDlg::ShowDeleteStep(certs::DeleteStep step) {
  // Maps each progress step to its status text; any other step keeps the status set when the
  // worker started.
  switch (step) {
    case certs::DeleteStep::PrivateKey:
      SetStatus(_("Deleting its associated private key . . ."));
      break;
    case certs::DeleteStep::PublicKey:
      SetStatus(_("Deleting its associated public key . . ."));
      break;
    case certs::DeleteStep::Refreshing:
      SetStatus(_("Refreshing certificate list . . ."));
      break;
    default:
      break;  // shown when the worker started
  }
}

void CertificateManagerDlg::OnDeleteDone(certs::DeleteResult result) {
  // The store and the tree change only when the worker reloaded, and a failed reload leaves the
  // tree empty.
  if (result.reloaded) {
    m_store = result.store;
    RebuildTree(result.reloadRv == CKR_OK);
  }
  EndBusy();
  // Either the deletion's result or the reload's result can end the dialog.
  if (EndIfLogInOver(result.rv) || EndIfLogInOver(result.reloadRv)) return;
  // The tree's last item selected and at once unselected: none stays so.
  if (result.rv == CKR_OK) SelectLastItem(false);
  ExpandAllItems();
  EnableAllControls(true);
  SetStatus(result.rv == CKR_OK ? _("Certificate has been deleted successfully.") : certs::DeleteFailureText(result));
}

// ---------------------------------------------------------------------------
// Delete All

void CertificateManagerDlg::OnBtnDeleteAllClick(wxCommandEvent& /*event*/) {
  // The count is read before the operation starts. Example: 3 certificates give moreThanOne true
  // and the all-certificates texts; 1 or 0 give the single-certificate texts.
  const CK_ULONG certificates = m_store.m_ulCertificateCount;
  const bool moreThanOne = certificates > 1;
  RunCardOperation([this, moreThanOne] {
    const wxString context =
        moreThanOne ? _("Failed to delete all certificates.") : _("Failed to delete the certificate.");
    CheckLoggedIn(context);
    SetStatus(moreThanOne ? _("Preparing to delete all certificates . . .")
                          : _("Preparing to delete the certificate . . ."));
    const int answer =
        moreThanOne
            ? Confirm(_("Delete All Certificates"),
                      _("This action will permanently remove all certificates and their associated keys from the token."))
            : Confirm(_("Delete Certificate"),
                      _("This action will permanently remove the selected certificate and its associated keys from the "
                        "token."));
    CheckLoggedIn(context);
    // wxID_OK starts the deletion, wxID_NO reports the cancel, and any other answer does nothing
    // more.
    if (answer == wxID_OK) {
      StartDeleteAll(moreThanOne);
    } else if (answer == wxID_NO) {
      dc.LOG("ok", true);
      FailMessage(_("No certificate has been deleted because the operation was cancelled."));
    } else {
      dc.LOG("not_ok", true);
    }
  });
}

// Takes the same steps as StartDelete but with no index; moreThanOne is captured into the done
// callback, so its status texts match the ones chosen before.
void CertificateManagerDlg::StartDeleteAll(bool moreThanOne) {
  BeginBusy();
  EnableAllControls(false);
  SetStatus(moreThanOne ? _("Deleting all certificates . . .") : _("Deleting the certificate . . ."));
  Tavu5Cryptoki* cryptoki = m_pCryptoki;
  const CK_SESSION_HANDLE session = GetSession();
  const CertificateStore store = m_store;
  CertificateWorker* worker = &m_worker;
  const wxThreadError error = m_worker.Start<certs::DeleteResult>(
      [cryptoki, session, store, worker, this] {
        return certs::DeleteAllCertificates(*cryptoki, session, store, [worker, this](certs::DeleteStep step) {
          worker->Post([this, step] { ShowDeleteStep(step); });
        });
      },
      [this, moreThanOne](certs::DeleteResult result) { OnDeleteAllDone(std::move(result), moreThanOne); });
  if (error != wxTHREAD_NO_ERROR) {
    EndBusy();
    Fail(ThreadException::GetErrDescription(
        error, moreThanOne ? _("Failed to delete all certificates.") : _("Failed to delete the certificate.")));
  }
}

void CertificateManagerDlg::OnDeleteAllDone(certs::DeleteResult result, bool moreThanOne) {
  // m_store is replaced whatever the outcome. Example: success leaves the tree empty; a failed
  // deletion with a successful reload shows what remains; a failed deletion with a failed reload
  // also leaves the tree empty.
  m_store = result.store;
  // Success: the records are reset and the tree empties without a read; a
  // failure shows what the token still holds.
  RebuildTree(result.rv != CKR_OK && result.reloadRv == CKR_OK);
  EndBusy();
  if (EndIfLogInOver(result.rv) || EndIfLogInOver(result.reloadRv)) return;
  // After success the tree is empty, so only a failure leaves items to expand.
  if (result.rv != CKR_OK) ExpandAllItems();
  EnableAllControls(true);
  if (result.rv == CKR_OK)
    SetStatus(moreThanOne ? _("All certificates have been deleted successfully.")
                          : _("Certificate has been deleted successfully."));
  else
    SetStatus(certs::DeleteAllFailureText(result, moreThanOne));
}
