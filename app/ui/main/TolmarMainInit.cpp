// The token initialisation road: the SO PIN check before an initialised
// token is initialised again, the initialisation dialog, the worker thread
// and the window given back with the new details. The main thread pauses
// polling and disables the window before the worker starts; the worker only
// calls the module and posts its outcome; the main thread shows it,
// re-enables the controls and resumes polling.
#include "CommandFailure.h"
#include "InitializationThread.h"
#include "InitializeTokenDlg.h"
#include "LogInDlg.h"
#include "MainWindowPolling.h"
#include "Tavu5Cryptoki.h"
#include "TokenDetails.h"
#include "TokenInitialization.h"
#include "TolmarDebug.h"
#include "TolmarException.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"
#include "TolmarMainCommand.h"

namespace init = tolmar::init;

void TolmarFrame::BindInitializationEvents() {
  // The two worker events carry the outcome of an initialisation: one for success and one for
  // failure.
  BindCommandButton(ID_BTN_INITIALIZE_TOKEN, &TolmarFrame::OnBtnInitializeTokenClick);
  Bind(wxEVT_COMMAND_GUI_THREAD_UPDATE, &TolmarFrame::OnGuiUpdateOnReinitialize, this);
  Bind(wxEVT_COMMAND_GUI_THREAD_INIT_FAILED, &TolmarFrame::OnInitializationFailed, this);
}

void TolmarFrame::OnBtnInitializeTokenClick(wxCommandEvent& /*event*/) {
  const int index = GetSlotTreeIndex(m_treSlotList->GetSelection());
  if (index < 0) {
    SetStatus(_("Invalid selection."));
    return;
  }
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];
  // The generation is taken before any dialog opens, so a rebuild while a dialog is up can be
  // detected afterwards.
  const unsigned long generation = GetRebuildGeneration();
  bool wasLoggedIn = record.bIsLoggedIn;
  const bool reinitialise = tolmar::details::IsTokenInitialized(record.sTokenInfo);
  if (reinitialise) {
    // A failed or cancelled SO PIN check has already set the status and the controls.
    if (!VerifySoPin(index)) return;
  } else {
    // An uninitialised token holds no log-in that the run could end, so the cancellation text
    // makes no mention of a log-out.
    wasLoggedIn = false;
    SetStatus(_("Preparing to initialize token . . ."));
  }

  InitializeTokenDlg dialog(this, InitializeTokenDlg::kWindowId, InitializeTokenDlg::kWindowName, wxEmptyString,
                            init::UserPinSettings(*m_pSettings), init::SoPinSettings(*m_pSettings));
  dialog.SetSlotDescription(
      TolmarFunction::StringifiedUTF8Char(record.sSlotInfo.slotDescription, sizeof record.sSlotInfo.slotDescription));
  const int result = dialog.ShowModal();
  // A rebuild while the dialog was up replaced the records: the slot is
  // not known any more.
  const bool stale = GetRebuildGeneration() != generation;
  if (result == wxID_OK && !stale) {
    StartInitialization(index, dialog.GetUserPin(), dialog.GetSoPin(), dialog.EnableCC(), reinitialise,
                        wasLoggedIn);
  } else if (result == wxID_OK || result == wxID_NO) {
    if (stale)
      EnableAllControls(true);
    else
      EnableAllControls(true, record);
    SetStatus(init::CancelText(reinitialise, wasLoggedIn));
  } else {
    // TRANSLATORS: status bar text when the initialisation dialog was closed without an answer.
    SetStatus(_("Ignore"));
  }
}

// Returns true only once the SO PIN is proven and the SO logged out again. On every other path it
// returns false, and after any thrown failure the controls are enabled and the status is set.
bool TolmarFrame::VerifySoPin(int index) {
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];
  const unsigned long generation = GetRebuildGeneration();
  const wxString context = _("Failed to re-initialize token.");
  const wxString loggedOut = _("Token has been automatically logged out.");
  const wxString cancelled = _("Token has not been re-initialized because operation was cancelled.");
  // Set once this check has logged the user out; from then on every message ends with the log-out
  // note.
  bool loggedOutHere = false;
  // The dialog shows the log-out note only after the first wrong PIN, while the status line
  // repeats it every time.
  bool firstWrongPin = true;
  SetStatus(_("Preparing to re-initialize token . . ."));
  EnableAllControls(false);
  LogInDlg dialog(this, LogInDlg::kWindowId, LogInDlg::kWindowName, 1, wxEmptyString, GetDefaultMaxPinLen(index));
  try {
    int result = dialog.ShowModal();
    if (result == wxID_NO) throw tolmar::CommandFailure{cancelled};
    if (result != wxID_OK) return false;
    SetStatus(_("Verifying SO PIN . . ."));
    CK_RV rv = CKR_OK;
    const TokenCommand command(*this, index);
    // A token other than the one named throws CardChanged with `cancelled`.
    if (record.hSession == 0) command.OpenSessionOnNamedToken(context, cancelled);
    // The user's log-in is ended first and the stored user PIN is wiped before the SO logs in on
    // the same session.
    if (record.bIsLoggedIn) {
      {
        PollingPause pause(*this);
        rv = m_pCryptoki->LogOut(record.hSession);
      }
      if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, context);
      record.bIsLoggedIn = false;
      TolmarFunction::WipeString(record.strUserPin);
      loggedOutHere = true;
    }
    const auto logInSo = [&] {
      // TryOnNamedToken reopens a session the module dropped and retries once on the same token.
      rv = command.TryOnNamedToken([&] { return m_pCryptoki->LogIn(CKU_SO, record.hSession, dialog.GetPin()); },
                                   context, cancelled);
    };
    const auto logOut = [&] {
      {
        PollingPause pause(*this);
        rv = m_pCryptoki->LogOut(record.hSession);
      }
      if (rv != CKR_OK) throw tolmar::ModuleFailure(rv, context);
    };
    logInSo();
    // The loop leaves only by returning or throwing; WrongPin and AnotherLoggedIn try again.
    for (;;) {
      switch (init::ClassifySoLogIn(rv)) {
        case init::SoLogIn::Verified:
          // The SO only proves the PIN: the token is left with no one
          // logged in and the session open.
          logOut();
          EnableAllControls(true, record);
          SetStatus(_("Preparing to re-initialize token . . ."));
          return true;
        case init::SoLogIn::AnotherLoggedIn:
          // Someone else held the session's log-in, so it is ended and the SO log-in is tried
          // again.
          logOut();
          record.bIsLoggedIn = false;
          logInSo();
          break;
        case init::SoLogIn::WrongPin: {
          wxString status = _("The specified SO PIN is incorrect.");
          wxString text = TolmarException::GetPinErrDescription(rv, true, wxEmptyString);
          // For example, after a log-out here the status reads "The specified SO PIN is incorrect.
          // Token has been automatically logged out." each time.
          if (loggedOutHere) {
            status += " " + loggedOut;
            if (firstWrongPin) {
              text += "\n" + loggedOut;
              firstWrongPin = false;
            }
          }
          SetStatus(status);
          dialog.SetStatus(text);
          result = dialog.ShowModal();
          if (result == wxID_NO) throw tolmar::CommandFailure{cancelled};
          if (result != wxID_OK) return false;
          logInSo();
          break;
        }
        case init::SoLogIn::Locked:
          throw tolmar::CommandFailure{TolmarException::GetPinErrDescription(rv, true, context)};
        case init::SoLogIn::Failed:
          throw tolmar::ModuleFailure(rv, context);
      }
    }
  } catch (const tolmar::CommandFailure& failure) {
    wxString text = failure.text;
    if (loggedOutHere) text += " " + loggedOut;
    // EndLogIn runs only while the records are unchanged. Otherwise only the session opened for
    // the check is closed, and only after this check logged the user out.
    if (failure.logInOver && GetRebuildGeneration() == generation) {
      EndLogIn(index);
    } else if (loggedOutHere) {
      PollingPause pause(*this);
      tolmar::slots::CloseRecordSession(*m_pCryptoki, record);
    }
    EnableAllControls(true, record);
    SetStatus(text);
    return false;
  }
}

void TolmarFrame::StartInitialization(int index, const wxString& userPin, const wxString& soPin, bool clearCard,
                                      bool reinitialise, bool wasLoggedIn) {
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];
  const init::InitPolicy policy = init::ReadInitPolicy(*m_pSettings);
  auto initRecord = std::make_unique<init::InitRecord>();
  // The card takes at most 16 bytes of a PIN; a longer one is refused, not cut.
  if (!initRecord->Fill(init::TokenLabel(policy, record.sTokenInfo), userPin, soPin, policy, clearCard)) {
    EnableAllControls(true, record);
    SetStatus(CryptokiException::GetErrDescription(CKR_PIN_LEN_RANGE, _("Failed to initialize token.")));
    return;
  }

  // These fields carry the run to the worker's event handlers. With m_intInitIndex at -1, both
  // handlers ignore their events.
  m_bInitializing = true;
  m_intInitIndex = index;
  m_bInitReinitialise = reinitialise;
  m_bInitWasLoggedIn = wasLoggedIn;
  // Polling stays paused for the whole run, until EndInitialization or OnInitializationFailed
  // resets m_initPause.
  m_initPause.emplace(*this);
  // The worker initialises only the card the form was opened for.
  auto* thread = new InitializationThread(this, m_pCryptoki, record.ulSlotID, record.hSession, record.sTokenInfo,
                                          std::move(initRecord), init::SuccessText(reinitialise));
  const wxThreadError error = thread->Run();
  if (error != wxTHREAD_NO_ERROR) {
    // The thread never started, so it is deleted here and every field set above is undone.
    delete thread;
    m_bInitializing = false;
    m_intInitIndex = -1;
    EnableAllControls(true, record);
    m_initPause.reset();
    SetStatus(ThreadException::GetErrDescription(error, _("Failed to initialize token.")));
    return;
  }
  // The window is disabled only once the worker is running.
  m_treSlotList->Disable();
  EnableAllControls(false);
  SetStatus(reinitialise ? _("Re-initializing token . . . Please do not remove card/token.")
                         : _("Initializing token . . . Please do not remove card/token."));
}

void TolmarFrame::EndInitialization(STRUCT_TOLMAR_TREE_ITEM& record) {
  EnableAllControls(true, record);
  AdjustListCtrlColumns();
  // The controls are enabled before polling resumes and the run's fields are cleared.
  m_initPause.reset();
  m_bInitializing = false;
  m_intInitIndex = -1;
}

void TolmarFrame::OnGuiUpdateOnReinitialize(wxCommandEvent& event) {
  // Only a zero int counts as success, and only while a run is recorded.
  if (event.GetInt() != 0 || m_intInitIndex < 0) return;
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[m_intInitIndex];
  // The worker closed the session before it initialised the token.
  record.hSession = 0;
  // The details are read again, because the label and flags are now the new token's.
  const CK_RV rv = m_pCryptoki->GetTokenInfo(record.ulSlotID, &record.sTokenInfo);
  if (rv != CKR_OK) {
    // The card was initialised but cannot be read back: old details would
    // mislead.
    ClearLstSlotTokenInfo();
    SetStatus(CryptokiException::GetErrDescription(rv, _("Failed to initialize token.")));
    EndInitialization(record);
    return;
  }
  const std::vector<wxString> values = tolmar::details::TokenRows(record);
  SetStatus(_("Updating token information . . ."));
  ClearLstSlotTokenInfo();
  for (size_t row = 0; row < values.size(); ++row) {
    const long item = m_lstSlotTokenInfo->InsertItem(static_cast<long>(row), m_strRowLabel[row]);
    // The loop stops at the first row the list refuses, so later rows stay empty.
    if (item < 0 || !m_lstSlotTokenInfo->SetItem(item, 1, values[row])) break;
  }
  // The worker's success text replaces "Updating token information".
  SetStatus(event.GetString());
  EndInitialization(record);
}

void TolmarFrame::OnInitializationFailed(wxThreadEvent& event) {
  if (m_intInitIndex < 0) return;
  const init::Outcome outcome = event.GetPayload<init::Outcome>();
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[m_intInitIndex];
  // The worker reports whether it had closed the session, so the handle is cleared only then.
  if (outcome.sessionClosed) record.hSession = 0;
  dc.LOG("InitializationThread - failed = ", outcome.rv, true, true);
  // Another card in the slot: the window shows the card in the reader.
  if (outcome.failure == init::Failure::CardChanged) EndLogIn(m_intInitIndex);
  EnableAllControls(true, record);
  // The text depends on the outcome and on the two flags stored when the run began.
  SetStatus(init::FailureText(outcome, m_bInitReinitialise, m_bInitWasLoggedIn));
  m_initPause.reset();
  m_bInitializing = false;
  m_intInitIndex = -1;
}
