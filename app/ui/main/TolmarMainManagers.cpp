// The Actions menu's manager command: the User PIN's status asked first,
// the manager shown modally for the selected slot, and its end code acted
// on. The data object and secret key managers have no menu item in this
// edition (UpdateMenuItems removes them), so only the command reaches them.
#include <memory>

#include <wx/intl.h>

#include "CertificateManagerDlg.h"
#include "CommandFailure.h"
#include "DataObjectManagerDlg.h"
#include "MainWindowPolling.h"
#include "ManagerKinds.h"
#include "SecretKeyManagerDlg.h"
#include "Tavu5Cryptoki.h"
#include "TolmarException.h"
#include "TolmarMain.h"

namespace managers = tolmar::managers;
using tolmar::CommandFailure;

void TolmarFrame::OnMnuCertificateManagerSelected(wxCommandEvent& /*event*/) {
  OpenCryptoManager(managers::kCertificateManager);
}

void TolmarFrame::OnMnuDataObjectManagerSelected(wxCommandEvent& /*event*/) {
  OpenCryptoManager(managers::kDataObjectManager);
}

void TolmarFrame::OnMnuSecretKeyManagerSelected(wxCommandEvent& /*event*/) {
  OpenCryptoManager(managers::kSecretKeyManager);
}

std::unique_ptr<ManagerDlg> TolmarFrame::CreateCryptoManager(int type, const STRUCT_TOLMAR_TREE_ITEM& record) {
  const managers::ManagerKind* kind = managers::FindManagerKind(type);
  MainPollingThread* thread = PollingThread();
  switch (type) {
    case managers::kCertificateManager:
      return std::make_unique<CertificateManagerDlg>(this, kind->windowId, kind->windowName, thread, m_pCryptoki,
                                                     record, m_staMain);
    case managers::kDataObjectManager:
      return std::make_unique<DataObjectManagerDlg>(this, kind->windowId, kind->windowName, thread, m_pCryptoki,
                                                    record, m_staMain);
    case managers::kSecretKeyManager:
      return std::make_unique<SecretKeyManagerDlg>(this, kind->windowId, kind->windowName, thread, m_pCryptoki,
                                                   record, m_staMain);
    default:
      return nullptr;
  }
}

void TolmarFrame::OpenCryptoManager(int type) {
  const managers::ManagerKind* kind = managers::FindManagerKind(type);
  // The menu item is enabled only while a logged-in slot is selected.
  const int index = GetCurrentSlotTreeIndex();
  if (kind == nullptr || index < 0 || index >= kMaxSlotRecords) return;
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];
  const wxString failureContext = managers::Text(kind->failureContext);
  const wxString closedText = managers::Text(kind->closedText);

  EnableAllControls(false);
  SetStatus(managers::Text(kind->openingText));
  try {
    {
      PollingPause pause(*this);
      tolmar::slots::CheckLoggedIn(*m_pCryptoki, record.hSession, failureContext);
    }

    Enable(false);
    const unsigned long generation = GetRebuildGeneration();
    int code = wxID_CANCEL;
    {
      std::unique_ptr<ManagerDlg> dialog = CreateCryptoManager(type, record);
      if (dialog) code = dialog->ShowModal();
    }
    Enable(true);
    // The slot list was rebuilt while the manager was open: the record
    // describes another state now, and the rebuild has set the controls.
    if (GetRebuildGeneration() != generation) {
      SetStatus(closedText);
      return;
    }
    switch (code) {
      case wxID_OK:
      case wxID_CANCEL:
        SetStatus(closedText);
        EnableAllControls(true, record);
        break;
      case wxID_ABORT:
        throw tolmar::AutomaticLogOut(closedText);
      default:
        SetStatus(wxEmptyString);
        break;
    }
  } catch (const CommandFailure& failure) {
    if (failure.logInOver) EndLogIn(index);
    SetStatus(failure.text);
    EnableAllControls(true, record);
  }
}
