// Which controls the user may use, and the message line.
#include "StatusListener.h"
#include "TokenDetails.h"
#include "TolmarMain.h"

// Field 0 is one pixel wide: the message always stands in field 1.
void TolmarFrame::SetStatus(wxString text) {
  // Field 0 is emptied on each call so that no earlier text is left beside the message. The same
  // text is also handed to tolmar::ui::ReportStatus.
  m_staMain->SetStatusText(wxEmptyString, 0);
  m_staMain->SetStatusText(text, 1);
  tolmar::ui::ReportStatus(text);
}

void TolmarFrame::DisableMainControls() {
  // Only the six token buttons and the two items that need a token are turned off. The menus, the
  // slot tree and the details list keep their state.
  for (wxButton* button : {m_btnInitializeToken, m_btnLogin, m_btnChangeUserPin, m_btnRenameToken,
                           m_btnUnlockUserPin, m_btnChangeSoPin})
    button->Disable();
  m_mnuFile->Enable(ID_MNU_SAVE_DETAILS, false);
  m_mnuActions->Enable(ID_MNU_CERTIFICATE_MANAGER, false);
}

void TolmarFrame::EnableAllControls(bool enable) {
  // All four top menus follow `enable` together.
  for (size_t menu = 0; menu < 4; ++menu) m_mnbMain->EnableTop(menu, enable);
  if (enable) {
    // These two items stay off here even when enabling. The overload that takes a record turns
    // them on where that record allows.
    m_mnuFile->Enable(ID_MNU_SAVE_DETAILS, false);
    m_mnuActions->Enable(ID_MNU_CERTIFICATE_MANAGER, false);
    // Settings is enabled only when the Options menu actually holds that item.
    if (m_mnuOptions->FindChildItem(ID_MNU_SETTINGS)) m_mnuOptions->Enable(ID_MNU_SETTINGS, true);
    m_mnuOptions->Enable(ID_MNU_LANGUAGE, true);
    m_mnuHelp->Enable(ID_MNU_ABOUT, true);
  }
  m_treSlotList->Enable(enable);
  m_lstSlotTokenInfo->Enable(enable);
  // Every token button ends disabled, even for enable=true. Only the record overload enables
  // buttons again.
  for (wxButton* button : {m_btnInitializeToken, m_btnLogin, m_btnChangeUserPin, m_btnRenameToken,
                           m_btnUnlockUserPin, m_btnChangeSoPin})
    button->Disable();
}

void TolmarFrame::EnableAllControls(bool enable, STRUCT_TOLMAR_TREE_ITEM record) {
  EnableAllControls(enable);
  if (!enable) return;
  // With no token or an unsupported token, every button stays off and the default labels return.
  if (!record.bIsTokenPresent || !record.bIsTokenSupported) {
    ResetButtonLabels();
  } else if (!tolmar::details::IsTokenInitialized(record.sTokenInfo)) {
    ResetButtonLabels();
    m_btnInitializeToken->Enable();
  } else {
    m_btnInitializeToken->SetLabel(_("Re-initialize Token"));
    SetButtonIcons();
    // On an initialised token, log-in is always offered. Rename and change PIN need a log-in,
    // while unlock needs none. The SO PIN button stays off.
    m_btnLogin->Enable();
    // TRANSLATORS: button labels, verbs: log out, log in.
    m_btnLogin->SetLabel(record.bIsLoggedIn ? _("Logout") : _("Login"));
    SetButtonIcons();
    m_mnuActions->Enable(ID_MNU_CERTIFICATE_MANAGER, record.bIsLoggedIn);
    m_btnRenameToken->Enable(record.bIsLoggedIn);
    m_btnChangeUserPin->Enable(record.bIsLoggedIn);
    m_btnUnlockUserPin->Enable(!record.bIsLoggedIn);
  }
  // Saving details depends only on the list having rows, not on the record.
  if (m_lstSlotTokenInfo->GetItemCount() > 0) m_mnuFile->Enable(ID_MNU_SAVE_DETAILS, true);
}
