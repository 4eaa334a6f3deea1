#include "ManagerDlg.h"

#include <utility>

#include <wx/intl.h>
#include <wx/statbox.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include "DialogKeys.h"
#include "MainPollingThread.h"
#include "MainWindowPolling.h"
#include "MessageBoxDlg.h"
#include "StatusListener.h"
#include "Tavu5Cryptoki.h"
#include "TolmarException.h"
#include "TolmarFunction.h"

namespace {

std::function<void(const wxString&)>& StatusLineListener() {
  static std::function<void(const wxString&)> listener;
  return listener;
}

}  // namespace

ManagerDlg::ManagerDlg(wxWindow* parent, const wxString& dialogName, MainPollingThread* pollingThread,
                       Tavu5Cryptoki* cryptoki, const STRUCT_TOLMAR_TREE_ITEM& record, wxStatusBar* statusBar,
                       ParentOnEnd parentOnEnd)
    : m_pParentWindow(parent),
      m_pThrPolling(pollingThread),
      m_pCryptoki(cryptoki),
      m_treeItem(record),
      m_pStatusBar(statusBar),
      m_strDialogName(dialogName),
      m_parentOnEnd(parentOnEnd) {
  Create(parent, wxID_ANY, dialogName, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
         "wxID_ANY");
  Bind(wxEVT_CLOSE_WINDOW, &ManagerDlg::OnClose, this);
  Bind(wxEVT_ACTIVATE, &ManagerDlg::OnActivate, this);
  Bind(wxEVT_SHOW, &ManagerDlg::OnShow, this);
  CloseOnEscape(*this);
}

ManagerDlg::~ManagerDlg() {
  if (IsModal())
    EndManager(wxID_IGNORE);
  else if (m_parentOnEnd == ParentOnEnd::Enabled && m_pParentWindow)
    m_pParentWindow->Enable();
}

// ---------------------------------------------------------------------------
// Layout

wxFlexGridSizer* ManagerDlg::BeginFrame(long slotListId, const std::function<wxWindow*(wxWindow*)>& makeItemView) {
  auto* column = new wxFlexGridSizer(0, 1, 0, 0);
  column->AddGrowableCol(0);
  column->Add(526, 5, 1, wxALIGN_CENTER_HORIZONTAL, 0);

  // TRANSLATORS: box around the choice of the reader slot.
  auto* slotBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Slot"));
  // Controls are the dialog's children, created after their box: a box
  // that parents them keeps its first laid-out size as its best size.
  m_cbxSlotList = new wxChoice(this, slotListId, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                               wxDefaultValidator, "ID_CBX_SLOT_LIST");
  m_cbxSlotList->Disable();
  slotBox->Add(m_cbxSlotList, 1, wxALL | wxEXPAND, 3);
  column->Add(slotBox, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);

  auto* itemsBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Items"));
  itemsBox->Add(makeItemView(this), 1, wxALL | wxEXPAND, 3);
  column->Add(itemsBox, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);
  return column;
}

void ManagerDlg::EndFrame(wxFlexGridSizer* column, const FrameIds& ids, const wxString& nothingFound) {
  m_linDivider = new wxStaticLine(this, ids.dividerId, wxDefaultPosition, wxSize(10, -1), wxLI_HORIZONTAL,
                                  ids.dividerName);
  column->Add(m_linDivider, 1, wxEXPAND, 0);
  m_lblStatus = new wxStaticText(this, ids.statusId, nothingFound, wxDefaultPosition, wxDefaultSize, 0,
                                 ids.statusName);
  column->Add(m_lblStatus, 1, wxALL | wxEXPAND, 5);
  SetSizer(column);
  column->Fit(this);
  column->SetSizeHints(this);
  Centre();
}

void ManagerDlg::FinishFrame(int id, const wxString& name) {
  SetId(id);
  SetName(name);
  SetTitle(wxString::Format("%s - %s", "Quenta Manager", m_strDialogName));
  m_cbxSlotList->Append(TolmarFunction::StringifiedUTF8Char(m_treeItem.sSlotInfo.slotDescription,
                                                            sizeof m_treeItem.sSlotInfo.slotDescription) +
                        " <" + m_treeItem.strSlotState + ">");
  m_cbxSlotList->SetSelection(0);
  TolmarFunction::UpdateStatusFontStyle(m_lblStatus);
  m_lblStatus->SetLabel(wxEmptyString);
  // Fitted anew to what is shown now: rows hidden since the first fit no
  // longer count.
  SetMinSize(wxDefaultSize);
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Centre();
}

// ---------------------------------------------------------------------------
// Polling and the PIN status

void ManagerDlg::PausePoll() { PausePollingThread(m_pThrPolling); }

void ManagerDlg::ResumePoll() { ResumePollingThread(m_pThrPolling, true); }

bool ManagerDlg::IsAutoLoggedOut(const wxString& context) {
  PollingPause pause(*this);
  return tolmar::slots::IsAutoLoggedOut(*m_pCryptoki, m_treeItem.hSession, context);
}

void ManagerDlg::BeginBusy() {
  m_bIsBusy = true;
  if (!m_busyPause) m_busyPause.emplace(*this);
}

void ManagerDlg::EndBusy() {
  m_bIsBusy = false;
  m_busyPause.reset();
  // Once the handler or the worker's end has set the controls again.
  CallAfter([this] { KeepKeyboardFocus(nullptr); });
}

// ---------------------------------------------------------------------------
// Texts

void ManagerDlg::SetStatus(const wxString& text) {
  wxASSERT_MSG(wxIsMainThread(), "a manager's status line changes on the main thread only");
  m_lblStatus->SetLabel(text);
  if (StatusLineListener()) StatusLineListener()(text);
}

wxString ManagerDlg::GetStatus() const { return m_lblStatus->GetLabel(); }

void ManagerDlg::SetMainStatus(const wxString& text) {
  wxASSERT_MSG(wxIsMainThread(), "the main status bar changes on the main thread only");
  if (m_pStatusBar == nullptr) return;
  m_pStatusBar->SetStatusText(text, 1);
  tolmar::ui::ReportStatus(text);
}

void ManagerDlg::SetStatusLineListener(std::function<void(const wxString&)> listener) {
  StatusLineListener() = std::move(listener);
}

// ---------------------------------------------------------------------------
// Operations and their failures

void ManagerDlg::Fail(const wxString& text) { throw Failure{text, false}; }

void ManagerDlg::FailMessage(const wxString& message) {
  Fail(TolmarException::GetFullErrMessage(message, wxEmptyString));
}

void ManagerDlg::FailModule(CK_RV rv, const wxString& context) { throw tolmar::ModuleFailure(rv, context); }

void ManagerDlg::FailResult(CK_RV rv, const wxString& text) { throw Failure{text, tolmar::EndsLogIn(rv)}; }

void ManagerDlg::FailLoggedOut(const wxString& context) { throw tolmar::AutomaticLogOut(context); }

void ManagerDlg::CheckLoggedIn(const wxString& context) {
  if (IsAutoLoggedOut(context)) FailLoggedOut(context);
}

void ManagerDlg::RunCardOperation(const std::function<void()>& body) {
  wxWindow* focus = FindFocus();
  const wxWeakRef<wxWindow> previous(focus != nullptr && focus->GetParent() == this ? focus : nullptr);
  EnableAllControls(false);
  SetStatus(wxEmptyString);
  try {
    body();
  } catch (const Failure& failure) {
    HandleFailure(failure);
  }
  CallAfter([this, previous] { KeepKeyboardFocus(previous); });
}

void ManagerDlg::HandleFailure(const Failure& failure) {
  const bool loggedOut = failure.logInOver || failure.text.Contains(_("Token has been automatically logged out."));
  if (loggedOut && IsModal()) {
    EndModal(wxID_ABORT);
    return;
  }
  EnableAllControls(true);
  SetStatus(failure.text);
}

bool ManagerDlg::EndIfLogInOver(CK_RV rv) {
  if (rv == CKR_OK || !IsModal()) return false;
  // A card pulled in the middle of the work fails it with a result of its
  // own (a device error, an aborted function), its session gone with the
  // card all the same; the module tells that of the session without a card
  // command.
  bool over = tolmar::EndsLogIn(rv);
  if (!over) {
    PollingPause pause(*this);
    over = tolmar::slots::IsSessionGone(*m_pCryptoki, m_treeItem.hSession);
  }
  if (!over) return false;
  EndModal(wxID_ABORT);
  return true;
}

void ManagerDlg::EndFirstLoadIfLogInOver(bool logInOver) {
  if (!logInOver) return;
  CallAfter([this] {
    if (IsModal()) EndModal(wxID_ABORT);
  });
}

int ManagerDlg::Confirm(const wxString& title, const wxString& warning) {
  int answer = wxID_IGNORE;
  Disable();
  {
    // TRANSLATORS: follows the warning of the deletion, after a blank.
    MessageBoxDlg box(this, title, wxString::Format("%s %s", warning, _("Do you still want to continue?")), true);
    answer = box.ShowModal();
  }
  Enable();
  return answer;
}

void ManagerDlg::ShowMessage(const wxString& title, const wxString& message) {
  Disable();
  {
    MessageBoxDlg box(this, title, message, false);
    box.ShowModal();
  }
  Enable();
}

// ---------------------------------------------------------------------------
// Keyboard focus

void ManagerDlg::OnActivate(wxActivateEvent& event) {
  event.Skip();
  if (event.GetActive()) CallAfter([this] { KeepKeyboardFocus(nullptr); });
}

void ManagerDlg::OnShow(wxShowEvent& event) {
  event.Skip();
  // Queued before the first load, which runs as the dialog is shown: it
  // runs once the modal loop does, after that load.
  if (event.IsShown()) CallAfter([this] { KeepKeyboardFocus(nullptr); });
}

void ManagerDlg::KeepKeyboardFocus(wxWindow* previous) {
  // Hidden (ended), under a dialog of its own, or busy: the end of the work
  // comes back here.
  if (!IsShown() || !IsEnabled() || m_bIsBusy) return;
  const wxWindow* focus = FindFocus();
  if (focus != nullptr && focus != this && focus->GetParent() == this && focus->IsFocusable()) return;
  wxWindow* control = previous != nullptr && previous->IsFocusable() ? previous : nullptr;
  for (auto child = GetChildren().begin(); control == nullptr && child != GetChildren().end(); ++child)
    if ((*child)->IsFocusable()) control = *child;
  if (control != nullptr) {
    if (m_bFocusItself) SetCanFocus(false);
    m_bFocusItself = false;
    control->SetFocus();
    return;
  }
  // Every control is disabled (a first load that failed): the dialog
  // itself takes the keys.
  m_bFocusItself = true;
  SetCanFocus(true);
  SetFocusIgnoringChildren();
}

// ---------------------------------------------------------------------------
// Closing

void ManagerDlg::OnClose(wxCloseEvent& /*event*/) {
  // Busy: neither carried out nor vetoed; the dialog stays open.
  if (m_bIsBusy) return;
  EndManager(wxID_CANCEL);
}

void ManagerDlg::EndManager(int code) {
  if (m_parentOnEnd == ParentOnEnd::Enabled) {
    if (IsModal()) {
      Disable();
      if (m_pParentWindow) m_pParentWindow->Enable();
      EndModal(code);
    }
    if (m_pParentWindow) m_pParentWindow->Enable();
  } else if (IsModal()) {
    EndModal(code);
  }
}
