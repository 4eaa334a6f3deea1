/*
 * Builds the main frame and runs a detached polling thread that watches slot and token counts
 * through the polling module. About once a second the thread counts slots, then the slots holding
 * a token, and it posts an event to the frame only when a count changes or a call fails. On an
 * error event the frame clears its tree and list and shows the text; on a count change it shows a
 * status message. m_mtxFrame guards m_pThrPolling, which the thread clears in its destructor.
 * PausePoll and DeletePollingThread2 take the lock and wait for a busy module call to end before
 * acting, and DeletePollingThread2 then waits until the pointer is null.
 */
#include "TolmarMain.h"

#include <thread>

#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "StatusListener.h"
#include "TolmarApp.h"
#include "TolmarDebug.h"
#include "TolmarException.h"
#include "TolmarPoll.h"
#include "TolmarSettings.h"

// Both event types are queued with wxQueueEvent from the thread, so their handlers run on the GUI
// thread.
wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS, wxThreadEvent);

// Each ID is taken from wxNewId when statics are initialised, so the values vary with
// initialisation order; code must use these constants, never literal numbers.
const long TolmarFrame::ID_TRE_SLOT_LIST = wxNewId();
const long TolmarFrame::ID_LST_SLOT_TOKEN_INFO = wxNewId();
const long TolmarFrame::ID_PNL_MAIN = wxNewId();
const long TolmarFrame::ID_MNU_SAVE_DETAILS = wxNewId();
const long TolmarFrame::ID_MNU_QUIT = wxNewId();
const long TolmarFrame::ID_MNU_CERTIFICATE_MANAGER = wxNewId();
const long TolmarFrame::ID_MNU_DATA_OBJECT_MANAGER = wxNewId();
const long TolmarFrame::ID_MNU_SECRET_KEY_MANAGER = wxNewId();
const long TolmarFrame::ID_MNU_SETTINGS = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_EN = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_PT_BR = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_BG = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_ES = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE = wxNewId();
const long TolmarFrame::ID_MNU_HELP_TOPICS = wxNewId();
const long TolmarFrame::ID_MNU_ABOUT = wxNewId();
const long TolmarFrame::ID_STA_MAIN = wxNewId();

// ---------------------------------------------------------------------------
// Polling thread

MainPollingThread::MainPollingThread(TolmarFrame* frame, TolmarPoll* poll)
    : wxThread(wxTHREAD_DETACHED), m_pFrame(frame), m_pPoll(poll) {}

// A detached thread deletes itself after Entry returns, so this runs then; clearing the frame's
// pointer under the mutex is the signal DeletePollingThread2 waits for.
MainPollingThread::~MainPollingThread() {
  wxMutexLocker lock(m_pFrame->m_mtxFrame);
  m_pFrame->m_pThrPolling = nullptr;
}

// The flag is set before the wake so the woken loop sees it: Post cuts the one-second wait short,
// and Resume lets a paused thread get back to the loop test.
void MainPollingThread::RequestStop() {
  m_bStop = true;
  m_semWake.Post();
  if (IsPaused()) Resume();
}

wxThread::ExitCode MainPollingThread::Entry() {
  // A pause takes effect in TestDestroy, between passes.
  while (!TestDestroy() && !m_bStop) {
    OnPoll();
    // Waits up to 1000 ms between passes; the result is ignored because a timeout and a wake both
    // lead back to the loop test.
    m_semWake.WaitTimeout(1000);
  }
  return nullptr;
}

// m_bBusy stays true across the module call, so PausePoll and DeletePollingThread2 never pause the
// thread in the middle of it; a null list asks the module for the count only.
CK_RV MainPollingThread::CountSlots(CK_BBOOL tokenPresent, CK_ULONG& count) {
  m_bBusy = true;
  const CK_RV rv = m_pPoll->GetSlotList(tokenPresent, nullptr, &count);
  m_bBusy = false;
  return rv;
}

// Integer 0 marks the error event; Clone gives the event its own copy of the text, since the event
// crosses threads.
void MainPollingThread::PostError(const wxString& text) {
  auto* event = new wxCommandEvent(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, 0);
  event->SetInt(0);
  event->SetString(text.Clone());
  wxQueueEvent(m_pFrame, event);
  // The next pass that finds a slot reports it again.
  m_ulLastSlotCount = 0;
  m_ulLastTokenCount = 0;
}

// Seeds the current counts with the last ones, so a count that is not read keeps its last value.
// Example: the first pass finds 2 slots and 1 token; the last values still have all bits set, so
// the counts differ and (2, 1) is posted. A later pass with 2 and 1 again returns at the
// comparison without posting.
void MainPollingThread::OnPoll() {
  m_ulSlotCount = m_ulLastSlotCount;
  m_ulTokenCount = m_ulLastTokenCount;
  CK_RV rv = CountSlots(CK_FALSE, m_ulSlotCount);
  if (rv != CKR_OK) {
    PostError(CryptokiException::GetErrDescription(rv, _("Failed to get total number of slots.")));
    return;
  }
  if (m_ulSlotCount != 0) {
    rv = CountSlots(CK_TRUE, m_ulTokenCount);
    if (rv != CKR_OK) {
      PostError(CryptokiException::GetErrDescription(rv, _("Failed to get total number of tokens.")));
      return;
    }
  }
  // Unchanged counts post nothing, so the status bar is not rewritten every second.
  if (m_ulSlotCount == m_ulLastSlotCount && m_ulTokenCount == m_ulLastTokenCount) return;
  // With no reader, the first pass posts the error and PostError sets both last counts to 0. The
  // next pass is seeded with 0 and 0, finds 0 slots and skips the token count, so it matches and
  // stays quiet until a reader appears.
  if (m_ulSlotCount == 0) {
    PostError(_("No smart card reader has been detected. Please plug in the device properly."));
    return;
  }
  m_ulLastSlotCount = m_ulSlotCount;
  m_ulLastTokenCount = m_ulTokenCount;
  auto* event = new wxThreadEvent(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS);
  // The payload is the (slots, tokens) pair as CK_ULONG values.
  event->SetPayload(std::make_pair(m_ulSlotCount, m_ulTokenCount));
  wxQueueEvent(m_pFrame, event);
}

// ---------------------------------------------------------------------------
// Main window

TolmarFrame::TolmarFrame(wxWindow* parent, Tavu5Cryptoki* cryptoki, TolmarSettings* settings)
    : m_pCryptoki(cryptoki), m_pSettings(settings) {
  // The style has no resize border and no maximize box, so the size the sizers give at the end
  // stays.
  Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
         wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN, "wxID_ANY");

  auto* frameSizer = new wxBoxSizer(wxHORIZONTAL);
  auto* panel = new wxPanel(this, ID_PNL_MAIN, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PNL_MAIN");
  auto* panelGrid = new wxFlexGridSizer(2, 1, 0, 0);
  panelGrid->AddGrowableCol(0);
  panelGrid->AddGrowableRow(1);
  // This 792 by 5 spacer sets the panel's minimum width and a 5-pixel top margin above the content
  // row.
  panelGrid->Add(792, 5, 1, wxEXPAND, 0);
  auto* contentGrid = new wxFlexGridSizer(0, 2, 0, 0);
  contentGrid->AddGrowableCol(0);
  contentGrid->AddGrowableRow(0);
  auto* listsGrid = new wxFlexGridSizer(2, 1, 0, 0);
  listsGrid->AddGrowableCol(0);
  listsGrid->AddGrowableRow(0);
  listsGrid->AddGrowableRow(1);
  auto* treeBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Slot List"));
  m_treSlotList = new wxTreeCtrl(panel, ID_TRE_SLOT_LIST, wxDefaultPosition, wxSize(-1, 100),
                                 wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT | wxTR_FULL_ROW_HIGHLIGHT |
                                     wxCLIP_CHILDREN,
                                 wxDefaultValidator, "ID_TRE_SLOT_LIST");
  m_treSlotList->SetBackgroundColour(*wxWHITE);
  treeBox->Add(m_treSlotList, 1, wxALL | wxEXPAND, 3);
  listsGrid->Add(treeBox, 1, wxALL | wxEXPAND, 3);
  auto* listBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Slot and Token Information"));
  m_lstSlotTokenInfo = new wxListCtrl(panel, ID_LST_SLOT_TOKEN_INFO, wxDefaultPosition, wxSize(-1, 292),
                                      wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxCLIP_CHILDREN,
                                      wxDefaultValidator, "ID_LST_SLOT_TOKEN_INFO");
  m_lstSlotTokenInfo->SetBackgroundColour(*wxWHITE);
  listBox->Add(m_lstSlotTokenInfo, 1, wxALL | wxEXPAND, 3);
  listsGrid->Add(listBox, 1, wxALL | wxEXPAND, 3);
  contentGrid->Add(listsGrid, 1, wxEXPAND, 0);
  // This 5 by 540 spacer beside the lists sets the minimum height of the content row.
  contentGrid->Add(5, 540, 1, wxEXPAND, 0);
  panelGrid->Add(contentGrid, 1, wxEXPAND, 0);
  panel->SetSizer(panelGrid);
  frameSizer->Add(panel, 1, wxEXPAND, 0);
  SetSizer(frameSizer);

  m_mnbMain = new wxMenuBar();
  m_mnuFile = new wxMenu();
  // Save Details and the three managers under Actions start disabled.
  m_mnuFile->Append(ID_MNU_SAVE_DETAILS, _("Save Details"))->Enable(false);
  m_mnuFile->AppendSeparator();
  m_mnuFile->Append(ID_MNU_QUIT, _("Quit"));
  m_mnbMain->Append(m_mnuFile, _("File"));
  m_mnuActions = new wxMenu();
  m_mnuActions->Append(ID_MNU_CERTIFICATE_MANAGER, _("Certificate Manager"))->Enable(false);
  m_mnuActions->Append(ID_MNU_DATA_OBJECT_MANAGER, _("Data Object Manager"))->Enable(false);
  m_mnuActions->Append(ID_MNU_SECRET_KEY_MANAGER, _("Secret Key Manager"))->Enable(false);
  m_mnbMain->Append(m_mnuActions, _("Actions"));
  m_mnuOptions = new wxMenu();
  m_mnuOptions->Append(ID_MNU_SETTINGS, _("Settings"));
  m_mnuOptions->AppendSeparator();
  m_mnuLanguage = new wxMenu();
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_EN, _("English"));
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_PT_BR, _("Portuguese (BR)"));
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_BG, _("Bulgarian"));
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_ES, _("Spanish"));
  m_mnuOptions->Append(ID_MNU_LANGUAGE, _("Language"), m_mnuLanguage);
  m_mnbMain->Append(m_mnuOptions, _("Options"));
  m_mnuHelp = new wxMenu();
  m_mnuHelp->Append(ID_MNU_HELP_TOPICS, _("Help Topics"));
  m_mnuHelp->AppendSeparator();
  m_mnuHelp->Append(ID_MNU_ABOUT, _("About..."));
  m_mnbMain->Append(m_mnuHelp, _("Help"));
  SetMenuBar(m_mnbMain);

  m_staMain = CreateStatusBar(2, 0, ID_STA_MAIN, "ID_STA_MAIN");
  // Widths {1, -1}: a fixed 1-pixel field and a variable field that fills the rest of the bar.
  const int widths[] = {1, -1};
  const int styles[] = {wxSB_FLAT, wxSB_FLAT};
  m_staMain->SetStatusWidths(2, widths);
  m_staMain->SetStatusStyles(2, styles);

  // Fit then SetSizeHints makes the fitted size the minimum size before the frame is centred.
  frameSizer->Fit(this);
  frameSizer->SetSizeHints(this);
  Centre(wxBOTH);

  Bind(wxEVT_LIST_COL_BEGIN_DRAG, &TolmarFrame::OnLstSlotTokenInfoColumnBeginDrag, this, ID_LST_SLOT_TOKEN_INFO);
  Bind(wxEVT_LIST_COL_DRAGGING, &TolmarFrame::OnLstSlotTokenInfoColumnDragging, this, ID_LST_SLOT_TOKEN_INFO);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuQuitSelected, this, ID_MNU_QUIT);
  // The standard exit ID goes to the same handler as File > Quit, so it takes the same
  // confirmation path.
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuQuitSelected, this, wxID_EXIT);
  // Bound on the frame itself, the object the thread's wxQueueEvent calls target.
  Bind(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, &TolmarFrame::OnGuiUpdateOnChangeSlot, this);
  Bind(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS, &TolmarFrame::OnSlotCountsChanged, this);

  // The root stays hidden (wxTR_HIDE_ROOT); the error handler deletes only its children.
  m_treSlotList->AddRoot(wxEmptyString);
  SetTitle("Quenta Manager");
  // Menus are trimmed before the language check; if the stored language's item was removed,
  // FindItem finds nothing and no language ends up checked.
  UpdateMenuItems();
  m_nSelectedLanguage = GetDefaultLanguage();
  CheckLanguageMenu(m_nSelectedLanguage);
  m_lstSlotTokenInfo->InsertColumn(0, _("Details"));
  m_lstSlotTokenInfo->InsertColumn(1, _("Value"));
}

// The thread is stopped and waited for before the frame's members go, because the thread's
// destructor writes through its frame pointer.
TolmarFrame::~TolmarFrame() {
  PausePoll();
  DeletePollingThread2();
}

// Trims the menus to what this setup supports. With a config file, only languages whose catalogue
// was found stay; without one, Settings and the separator after it go and only English stays. In
// both cases the first Help separator, Help Topics, Data Object Manager and Secret Key Manager are
// removed.
void TolmarFrame::UpdateMenuItems() {
  const TolmarApp& app = wxGetApp();
  // FindItem guards Destroy, so a language removed earlier is skipped.
  const auto removeLanguage = [this](long id) {
    if (m_mnuLanguage->FindItem(id)) m_mnuLanguage->Destroy(id);
  };
  if (m_pSettings->IsConfigFileExisting()) {
    if (!app.m_hasPtBrCatalog) removeLanguage(ID_MNU_LANGUAGE_PT_BR);
    if (!app.m_hasBgCatalog) removeLanguage(ID_MNU_LANGUAGE_BG);
    if (!app.m_hasEsCatalog) removeLanguage(ID_MNU_LANGUAGE_ES);
  } else {
    m_mnuOptions->Destroy(ID_MNU_SETTINGS);
    // Destroys the first separator only and breaks out at once, so the loop does not go on over a
    // list it has just changed.
    for (wxMenuItem* item : m_mnuOptions->GetMenuItems()) {
      if (item->IsSeparator()) {
        m_mnuOptions->Destroy(item);
        break;
      }
    }
    removeLanguage(ID_MNU_LANGUAGE_PT_BR);
    removeLanguage(ID_MNU_LANGUAGE_BG);
    removeLanguage(ID_MNU_LANGUAGE_ES);
  }
  // File > Quit stays: on Linux it is the only menu command that quits.
  for (wxMenuItem* item : m_mnuHelp->GetMenuItems()) {
    if (item->IsSeparator()) {
      m_mnuHelp->Destroy(item);
      break;
    }
  }
  m_mnuHelp->Destroy(ID_MNU_HELP_TOPICS);
  m_mnuActions->Destroy(ID_MNU_DATA_OBJECT_MANAGER);
  m_mnuActions->Destroy(ID_MNU_SECRET_KEY_MANAGER);
}

// Any code other than the three listed selects English, the same rule as ChooseLanguage in the
// application.
long TolmarFrame::GetDefaultLanguage() const {
  const wxString language = m_pSettings->GetStrDefaultLanguage();
  if (language == "pt_BR") return ID_MNU_LANGUAGE_PT_BR;
  if (language == "bg") return ID_MNU_LANGUAGE_BG;
  if (language == "es") return ID_MNU_LANGUAGE_ES;
  return ID_MNU_LANGUAGE_EN;
}

// Unchecks every item by position, then checks the one with this ID if it is still in the menu.
void TolmarFrame::CheckLanguageMenu(long id) {
  const size_t count = m_mnuLanguage->GetMenuItemCount();
  for (size_t i = 0; i < count; ++i) m_mnuLanguage->FindItemByPosition(i)->Check(false);
  if (wxMenuItem* item = m_mnuLanguage->FindItem(id)) item->Check(true);
}

// Field 0 is one pixel wide: the message always stands in field 1.
void TolmarFrame::SetStatus(const wxString& text) {
  m_staMain->SetStatusText(wxEmptyString, 0);
  m_staMain->SetStatusText(text, 1);
  tolmar::ui::ReportStatus(text);
}

// Returns the box's answer; OnMnuQuitSelected goes on only on wxYES.
int TolmarFrame::NotifyOnApplicationExit() {
  return wxMessageBox(_("Some security features might not be available when this application is closed.") + " " +
                          _("Do you still want to continue?"),
                      "Quenta Manager", wxYES_NO | wxICON_WARNING);
}

void TolmarFrame::OnMnuQuitSelected(wxCommandEvent& /*event*/) {
  // With ask-on-exit off the frame goes at once; with it on, any answer but Yes keeps the window
  // open.
  if (m_pSettings->GetBoolAskOnExit() && NotifyOnApplicationExit() != wxYES) return;
  Destroy();
}

int TolmarFrame::StartPollingThread(TolmarPoll* poll) {
  // The pointer is stored before Run so that the thread's destructor can clear it; returns the
  // wxThreadError as an int, wxTHREAD_NO_ERROR on success.
  m_pThrPolling = new MainPollingThread(this, poll);
  const wxThreadError error = m_pThrPolling->Run();
  if (error != wxTHREAD_NO_ERROR) {
    delete m_pThrPolling;  // never ran; its destructor clears the pointer
    m_pThrPolling = nullptr;
  }
  return error;
}

void TolmarFrame::PausePoll() {
  dc.LOG("TolmarFrame::PausePoll - ENTER", true);
  // The thread's destructor needs this mutex, so the thread cannot go away while it is held here;
  // a requested pause takes effect only at the thread's next TestDestroy.
  wxMutexLocker lock(m_mtxFrame);
  if (m_pThrPolling == nullptr) {
    dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling == NULL", true);
  } else if (!m_pThrPolling->IsRunning()) {
    dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling->IsRunning() == false", true);
  } else {
    // Spins with yield, holding the mutex, until CountSlots clears m_bBusy.
    while (m_pThrPolling && m_pThrPolling->IsBusy()) {
      dc.LOG("TolmarFrame::PausePoll - m_pThrPolling->IsBusy() == true", true);
      std::this_thread::yield();
    }
    if (m_pThrPolling->Pause() == wxTHREAD_NO_ERROR)
      dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling->Pause() == wxTHREAD_NO_ERROR", true);
    else
      dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling->Pause() != wxTHREAD_NO_ERROR", true);
  }
  dc.LOG("TolmarFrame::PausePollingThread() - EXIT", true);
}

// Resumes only a paused thread; a missing or running thread is left alone, with a log line for
// each case.
void TolmarFrame::ResumePoll() {
  dc.LOG("TolmarFrame::ResumePoll() - ENTER", true);
  wxMutexLocker lock(m_mtxFrame);
  if (m_pThrPolling == nullptr)
    dc.LOG("TolmarFrame::ResumePoll() - m_pThrPolling == NULL", true);
  else if (!m_pThrPolling->IsPaused())
    dc.LOG("TolmarFrame::ResumePoll() - m_pThrPolling->IsPaused() == false", true);
  else if (m_pThrPolling->Resume() != wxTHREAD_NO_ERROR)
    dc.LOG("TolmarFrame::ResumePoll() - m_pThrPolling->Resume() != wxTHREAD_NO_ERROR", true);
  dc.LOG("TolmarFrame::ResumePoll() - EXIT", true);
}

// Pauses under the mutex once no module call is running, then asks for a cooperative stop;
// RequestStop resumes the paused thread so that it can see m_bStop.
void TolmarFrame::DeletePollingThread2() {
  {
    wxMutexLocker lock(m_mtxFrame);
    if (m_pThrPolling == nullptr) return;
    while (m_pThrPolling->IsBusy()) std::this_thread::yield();
    if (m_pThrPolling->Pause() != wxTHREAD_NO_ERROR) dc.LOG(">> Failed to pause thread.", true);
    // A cooperative stop instead of killing: a thread cancelled inside a
    // module call could leave the module's state half-changed.
    if (m_pThrPolling) m_pThrPolling->RequestStop();
  }
  // The thread clears the pointer under the mutex as it ends; no pass runs
  // after this returns.
  for (;;) {
    {
      // The lock is released between checks so the ending thread can take it in its destructor;
      // holding it across the sleep would block that for good.
      wxMutexLocker lock(m_mtxFrame);
      if (m_pThrPolling == nullptr) break;
    }
    wxMilliSleep(1);
  }
}

// With rows, column 0 gets the wider of its content and header widths plus 10, and column 1 is
// widened to fill the rest minus 4 when its content is narrower. Example: client 600, content 120,
// header 90 gives 130; if values need 300, column 1 becomes 600 - 130 - 4 = 466. With no rows,
// column 0 is its header width plus 30 and column 1 takes the rest minus 4.
void TolmarFrame::AdjustListCtrlColumns() {
  // While set, the dragging handler skips events instead of vetoing them, until the end of this
  // method.
  m_bAdjustingColumns = true;
  const int clientWidth = m_lstSlotTokenInfo->GetClientSize().GetWidth();
  if (m_lstSlotTokenInfo->GetItemCount() > 0) {
    m_lstSlotTokenInfo->SetColumnWidth(0, wxLIST_AUTOSIZE);
    const int content = m_lstSlotTokenInfo->GetColumnWidth(0);
    m_lstSlotTokenInfo->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    const int header = m_lstSlotTokenInfo->GetColumnWidth(0);
    m_lstSlotTokenInfo->SetColumnWidth(0, (content > header ? content : header) + 10);
    const int first = m_lstSlotTokenInfo->GetColumnWidth(0);
    m_lstSlotTokenInfo->SetColumnWidth(1, wxLIST_AUTOSIZE);
    const int value = m_lstSlotTokenInfo->GetColumnWidth(1);
    if (clientWidth - first - 4 > value) m_lstSlotTokenInfo->SetColumnWidth(1, clientWidth - first - 4);
  } else {
    m_lstSlotTokenInfo->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    m_lstSlotTokenInfo->SetColumnWidth(0, m_lstSlotTokenInfo->GetColumnWidth(0) + 30);
    m_lstSlotTokenInfo->SetColumnWidth(1, clientWidth - m_lstSlotTokenInfo->GetColumnWidth(0) - 4);
  }
  m_bAdjustingColumns = false;
}

// Every start of a column resize is vetoed, so the user cannot resize the columns.
void TolmarFrame::OnLstSlotTokenInfoColumnBeginDrag(wxListEvent& event) { event.Veto(); }

void TolmarFrame::OnLstSlotTokenInfoColumnDragging(wxListEvent& event) {
  if (m_bAdjustingColumns)
    event.Skip();
  else
    event.Veto();
}

// Only integer 0 is handled, the value PostError sends; both views are emptied, apart from the
// hidden root, before the text is shown.
void TolmarFrame::OnGuiUpdateOnChangeSlot(wxCommandEvent& event) {
  if (event.GetInt() != 0) return;
  m_treSlotList->DeleteChildren(m_treSlotList->GetRootItem());
  m_lstSlotTokenInfo->DeleteAllItems();
  SetStatus(event.GetString());
}

// Any count change shows the same fixed status text.
void TolmarFrame::OnSlotCountsChanged(wxThreadEvent& /*event*/) { SetStatus(_("Slot list has been updated.")); }
