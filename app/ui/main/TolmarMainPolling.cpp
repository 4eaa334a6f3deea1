// The polling thread, the rebuild it asks the window for, the pause
// protocol and the closing of open dialogs. The thread calls only the
// polling module and posts one event per change; everything else runs on
// the main thread.
#include <algorithm>
#include <thread>
#include <utility>

#include <wx/dialog.h>

#include "MainWindowPolling.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"
#include "TolmarException.h"
#include "TolmarMain.h"
#include "TolmarPoll.h"

wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_PAUSE_ENDED, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_CARD_EVENTS, wxThreadEvent);

namespace {

using SlotCounts = std::pair<CK_ULONG, CK_ULONG>;

// The dialogs that may have to be closed from outside, innermost kinds first.
struct ClosableDialog {
  int id;
  const char* name;
};
constexpr ClosableDialog kClosableDialogs[] = {
    {-61167, "TOLMAR_MESSAGE_BOX_DLG"},
    {0x11, "TOLMAR_CERTIFICATE_DETAILS_DLG"},
    {0x22, "TOLMAR_SECRET_KEY_PROPERTIES_DLG"},
    {0x1111, "TOLMAR_LOGIN_DLG"},
    {0x2222, "TOLMAR_INITIALIZE_TOKEN_DLG"},
    {0x3333, "TOLMAR_CHANGE_PIN_DLG"},
    {0x444, "TOLMAR_RENAME_TOKEN_DLG"},
    {0x5555, "TOLMAR_UNLOCK_PIN_DLG"},
    {0x6666, "TOLMAR_CERTIFICATE_MANAGER_DLG"},
    {0x7777, "TOLMAR_DATA_OBJECT_MANAGER_DLG"},
    {0x8888, "TOLMAR_SECRET_KEY_MANAGER_DLG"},
};

bool IsClosable(const wxDialog* dialog) {
  for (const ClosableDialog& closable : kClosableDialogs)
    if (dialog->GetId() == closable.id && dialog->GetName() == closable.name) return true;
  return false;
}

constexpr long kCloseDialogsFirst = 1;

}  // namespace

// ---------------------------------------------------------------------------
// The thread

MainPollingThread::MainPollingThread(TolmarFrame* frame, TolmarPoll* poll)
    : wxThread(wxTHREAD_DETACHED), m_pFrame(frame), m_pPoll(poll) {}

MainPollingThread::~MainPollingThread() {
  wxMutexLocker lock(m_pFrame->m_mtxFrame);
  m_pFrame->m_pThrPolling = nullptr;
}

void MainPollingThread::RequestStop() {
  m_bStop = true;
  m_semWake.Post();
  if (IsPaused()) Resume();
}

void MainPollingThread::WaitForPassEnd() { std::lock_guard<std::mutex> pass(m_mtxPass); }

wxThread::ExitCode MainPollingThread::Entry() {
  while (!m_bStop) {
    // A requested pause takes effect here, between passes.
    TestDestroy();
    if (m_bStop) break;
    {
      std::lock_guard<std::mutex> pass(m_mtxPass);
      // A pause requested after TestDestroy returned: no pass.
      if (IsPaused()) continue;
      OnPoll();
    }
    m_semWake.WaitTimeout(1000);
  }
  return nullptr;
}

CK_RV MainPollingThread::CheckSlotCount() {
  m_bBusy = true;
  const CK_RV rv = m_pPoll->GetSlotList(CK_FALSE, nullptr, &m_ulSlotCount);
  m_bBusy = false;
  return rv;
}

CK_RV MainPollingThread::CheckTokenCount() {
  m_bBusy = true;
  const CK_RV rv = m_pPoll->GetSlotList(CK_TRUE, nullptr, &m_ulTokenCount);
  m_bBusy = false;
  return rv;
}

bool MainPollingThread::CheckCardEvents() {
  m_bBusy = true;
  // One slot a call; bounded by the slots, for a module that kept answering.
  for (CK_ULONG i = 0; i <= m_ulSlotCount; ++i) {
    CK_SLOT_ID slot = 0;
    if (m_pPoll->WaitForSlotEvent(CKF_DONT_BLOCK, &slot) != CKR_OK) break;
    std::lock_guard<std::mutex> lock(m_mtxCardEvents);
    KeepCardEvent(slot);
  }
  m_bBusy = false;
  std::lock_guard<std::mutex> lock(m_mtxCardEvents);
  return !m_cardEvents.empty();
}

std::vector<CK_SLOT_ID> MainPollingThread::TakeCardEvents() {
  std::lock_guard<std::mutex> lock(m_mtxCardEvents);
  std::vector<CK_SLOT_ID> taken;
  taken.swap(m_cardEvents);
  return taken;
}

void MainPollingThread::ReturnCardEvents(const std::vector<CK_SLOT_ID>& slots) {
  std::lock_guard<std::mutex> lock(m_mtxCardEvents);
  for (const CK_SLOT_ID slot : slots) KeepCardEvent(slot);
}

void MainPollingThread::KeepCardEvent(CK_SLOT_ID slot) {
  if (std::find(m_cardEvents.begin(), m_cardEvents.end(), slot) == m_cardEvents.end()) m_cardEvents.push_back(slot);
}

void MainPollingThread::Post(wxEvent* event) {
  m_bEventPending = true;
  wxQueueEvent(m_pFrame, event);
}

void MainPollingThread::PostError(const wxString& text, bool closeDialogsFirst) {
  auto* event = new wxCommandEvent(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, 0);
  event->SetInt(0);
  event->SetString(text.Clone());
  event->SetExtraLong(closeDialogsFirst ? kCloseDialogsFirst : 0);
  Post(event);
}

void MainPollingThread::OnPoll() {
  // One change at a time: the window has not handled the last one yet.
  if (m_bEventPending) return;
  const CK_ULONG knownSlots = m_pFrame->m_nSlotCount;
  const CK_ULONG knownTokens = m_pFrame->m_nTokenCount;
  m_ulSlotCount = knownSlots;
  m_ulTokenCount = knownTokens;
  // Busy only for each module call; a pause that comes between them still
  // waits for the pass to end (WaitForPassEnd).
  CK_RV rv = CheckSlotCount();
  if (rv == CKR_OK && m_ulSlotCount != 0) {
    rv = CheckTokenCount();
    if (rv != CKR_OK) PostError(CryptokiException::GetErrDescription(rv, _("Failed to get total number of tokens.")), false);
  } else if (rv != CKR_OK) {
    PostError(CryptokiException::GetErrDescription(rv, _("Failed to get total number of slots.")), false);
  }
  if (rv == CKR_OK) {
    // Asked on every pass: a change of the counts makes them moot, as the
    // rebuild reads every slot, but they are taken from the module all the
    // same.
    const bool cardEvents = m_ulSlotCount != 0 && CheckCardEvents();
    switch (tolmar::slots::DecidePass(m_ulSlotCount, m_ulTokenCount, knownSlots, knownTokens, cardEvents)) {
      case tolmar::slots::PassOutcome::NoChange:
        // Counts cannot show a card that went and came back during a pause.
        if (m_bPauseEnded) Post(new wxThreadEvent(wxEVT_COMMAND_GUI_THREAD_PAUSE_ENDED));
        break;
      case tolmar::slots::PassOutcome::CardsChanged:
        // Nor one that took another's place between two passes.
        Post(new wxThreadEvent(wxEVT_COMMAND_GUI_THREAD_CARD_EVENTS));
        break;
      case tolmar::slots::PassOutcome::NoReader:
        PostError(_("No smart card reader has been detected. Please plug in the device properly."), true);
        break;
      case tolmar::slots::PassOutcome::Changed: {
        auto* event = new wxThreadEvent(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS);
        event->SetPayload(SlotCounts(m_ulSlotCount, m_ulTokenCount));
        Post(event);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Starting, pausing and stopping

int TolmarFrame::StartPollingThread(TolmarPoll* poll) {
  m_pThrPolling = new MainPollingThread(this, poll);
  const wxThreadError error = m_pThrPolling->Run();
  if (error != wxTHREAD_NO_ERROR) {
    delete m_pThrPolling;  // never ran; its destructor clears the pointer
    m_pThrPolling = nullptr;
  }
  return error;
}

void PausePollingThread(MainPollingThread* thread) {
  dc.LOG("TolmarFrame::PausePoll - ENTER", true);
  if (thread == nullptr) {
    dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling == NULL", true);
  } else if (thread->HoldPause() > 1 || !thread->IsRunning()) {
    // Paused by an earlier pause that still holds it, or not running.
    dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling->IsRunning() == false", true);
  } else {
    while (thread->IsBusy()) {
      dc.LOG("TolmarFrame::PausePoll - m_pThrPolling->IsBusy() == true", true);
      std::this_thread::yield();
    }
    if (thread->Pause() == wxTHREAD_NO_ERROR)
      dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling->Pause() == wxTHREAD_NO_ERROR", true);
    else
      dc.LOG("TolmarFrame::PausePollingThread() - m_pThrPolling->Pause() != wxTHREAD_NO_ERROR", true);
    // A pass that began between the wait and the request ends first.
    thread->WaitForPassEnd();
  }
  dc.LOG("TolmarFrame::PausePollingThread() - EXIT", true);
}

void ResumePollingThread(MainPollingThread* thread, bool logResumed) {
  dc.LOG("TolmarFrame::ResumePoll() - ENTER", true);
  if (thread == nullptr) {
    dc.LOG("TolmarFrame::ResumePoll() - m_pThrPolling == NULL", true);
  } else if (thread->ReleasePause() > 0) {
    // An earlier pause still holds the thread.
  } else if (!thread->IsPaused()) {
    dc.LOG("TolmarFrame::ResumePoll() - m_pThrPolling->IsPaused() == false", true);
  } else if (thread->Resume() != wxTHREAD_NO_ERROR) {
    dc.LOG("TolmarFrame::ResumePoll() - m_pThrPolling->Resume() != wxTHREAD_NO_ERROR", true);
  } else {
    thread->NotePauseEnded();
    if (logResumed) dc.LOG("TolmarFrame::ResumePoll() - m_pThrPolling->Resume() == wxTHREAD_NO_ERROR", true);
  }
  dc.LOG("TolmarFrame::ResumePoll() - EXIT", true);
}

// The thread ends only after clearing m_pThrPolling under the frame mutex,
// so the pointer stays valid while the mutex is held.
void TolmarFrame::PausePoll() {
  wxMutexLocker lock(m_mtxFrame);
  PausePollingThread(m_pThrPolling);
}

void TolmarFrame::ResumePoll() {
  wxMutexLocker lock(m_mtxFrame);
  ResumePollingThread(m_pThrPolling, false);
}

MainPollingThread* TolmarFrame::PollingThread() const {
  wxMutexLocker lock(m_mtxFrame);
  return m_pThrPolling;
}

bool TolmarFrame::IsPollPaused() {
  wxMutexLocker lock(m_mtxFrame);
  return m_pThrPolling != nullptr && m_pThrPolling->IsPaused();
}

void TolmarFrame::DeletePollingThread2() {
  {
    wxMutexLocker lock(m_mtxFrame);
    if (m_pThrPolling == nullptr) return;
    while (m_pThrPolling->IsBusy()) std::this_thread::yield();
    // A paused thread refuses the request; asking it anyway makes the
    // toolkit complain on the console.
    if (!m_pThrPolling->IsRunning() || m_pThrPolling->Pause() != wxTHREAD_NO_ERROR)
      dc.LOG(">> Failed to pause thread.", true);
    // A cooperative stop instead of killing: a thread cancelled inside a
    // module call could leave the module's state half-changed.
    if (m_pThrPolling) m_pThrPolling->RequestStop();
  }
  // The thread clears the pointer under the mutex as it ends; no pass runs
  // after this returns.
  for (;;) {
    {
      wxMutexLocker lock(m_mtxFrame);
      if (m_pThrPolling == nullptr) break;
    }
    wxMilliSleep(1);
  }
}

// ---------------------------------------------------------------------------
// The window's side of a pass

bool TolmarFrame::MayRebuild() { return !m_bInitializing && !IsPollPaused(); }

bool TolmarFrame::IsPollHeld() const {
  wxMutexLocker lock(m_mtxFrame);
  return m_pThrPolling != nullptr && m_pThrPolling->IsHeld();
}

void TolmarFrame::AcknowledgePollEvent() {
  wxMutexLocker lock(m_mtxFrame);
  if (m_pThrPolling) m_pThrPolling->EventHandled();
}

void TolmarFrame::OnSlotCountsChanged(wxThreadEvent& event) {
  const SlotCounts counts = event.GetPayload<SlotCounts>();
  // Paused or initialising: the counts stay unpublished, so the next pass
  // after the resume reports the change again.
  if (!MayRebuild()) {
    AcknowledgePollEvent();
    return;
  }
  // The commands whose dialogs are closed report their cancellation first;
  // the rebuild follows once every loop has ended.
  CloseAllChildrenDialogs([this, counts] {
    if (MayRebuild()) RebuildSlotList(counts.first, counts.second);
    AcknowledgePollEvent();
  });
}

void TolmarFrame::RebuildSlotList(CK_ULONG slots, CK_ULONG tokens) {
  m_bRebuilding = true;
  // Every slot is read again: the cards that went or came are seen so.
  if (MainPollingThread* thread = PollingThread()) thread->TakeCardEvents();
  ResetButtonLabels();
  EnableAllControls(false);
  SetStatus(_("Updating slot list . . ."));
  m_pSlotList.clear();
  STRUCT_TOLMAR_TREE_ITEM old[kMaxSlotRecords];
  for (int i = 0; i < kMaxSlotRecords; ++i) old[i] = m_pTreeItem[i];
  tolmar::slots::CheckKeptSessions(*m_pCryptoki, old);
  if (slots != m_nSlotCount) {
    m_nSlotCount = slots;
    dc.LOG(">> NEW SLOT COUNT = ", slots, false, true);
  }
  if (tokens != m_nTokenCount) {
    m_nTokenCount = tokens;
    dc.LOG(">> NEW TOKEN COUNT = ", tokens, false, true);
  }
  dc.LOG("SlotUpdateThread", true);
  InitializeTreeItems();
  tolmar::slots::RebuildResult result = tolmar::slots::BuildRecords(*m_pCryptoki, m_pTreeItem, old, slots);
  ++m_nRebuildGeneration;
  if (result.rv != CKR_OK) {
    InitializeTreeItems();
    m_nTokenCount = 0;
    m_nSlotCount = 0;
    ClearTreSlotList();
    ClearLstSlotTokenInfo();
    EnableAllControls(true);
    m_bRebuilding = false;
    ShowPollingError(CryptokiException::GetErrDescription(result.rv, _("Failed to retrieve available slots.")));
    return;
  }
  m_pSlotList = std::move(result.slotList);
  ClearTreSlotList();
  ClearLstSlotTokenInfo();
  const wxTreeItemId root = m_treSlotList->GetRootItem();
  for (size_t i = 0; i < result.recordCount; ++i) {
    STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[i];
    const wxTreeItemId item = m_treSlotList->AppendItem(root, tolmar::slots::TreeItemText(record));
    m_treSlotList->SetItemImage(item, record.intSlotState);
    record.idTreeItem = item;
  }
  // The tree selects its first new item by itself; the rebuild selects none.
  m_treSlotList->UnselectAll();
  EnableAllControls(true);
  SetStatus(_("Slot list has been updated."));
  m_bRebuilding = false;
}

void TolmarFrame::OnGuiUpdateOnChangeSlot(wxCommandEvent& event) {
  if (event.GetInt() != 0) return;
  if (!MayRebuild()) {
    AcknowledgePollEvent();
    return;
  }
  const wxString text = event.GetString();
  if (event.GetExtraLong() != kCloseDialogsFirst) {
    ShowPollingError(text);
    AcknowledgePollEvent();
    return;
  }
  CloseAllChildrenDialogs([this, text] {
    if (MayRebuild()) ShowPollingError(text);
    AcknowledgePollEvent();
  });
}

void TolmarFrame::ShowPollingError(const wxString& text) {
  ResetButtonLabels();
  DisableMainControls();
  SetStatus(_("Updating slot list . . ."));
  m_pSlotList.clear();
  InitializeTreeItems();
  m_nTokenCount = 0;
  m_nSlotCount = 0;
  ++m_nRebuildGeneration;
  ClearTreSlotList();
  ClearLstSlotTokenInfo();
  SetStatus(text);
}

// ---------------------------------------------------------------------------
// Closing the open dialogs

void TolmarFrame::CloseAllChildrenDialogs(std::function<void()> whenClosed) {
  if (whenClosed) m_whenDialogsClosed.push_back(std::move(whenClosed));
  if (m_bClosingDialogs) return;  // the running close-all calls it too
  m_bClosingDialogs = true;
  ContinueClosingDialogs();
}

void TolmarFrame::ContinueClosingDialogs() {
  if (!m_bClosingDialogs) return;
  const std::vector<wxDialog*> shown = m_dialogs.Shown();
  // The outermost dialog of the list decides how far the closing goes:
  // every dialog above it has to end before it can.
  size_t lowest = shown.size();
  for (size_t i = 0; i < shown.size(); ++i)
    if (IsClosable(shown[i])) {
      lowest = i;
      break;
    }
  if (lowest < shown.size()) {
    wxDialog* top = shown.back();
    if (IsClosable(top)) {
      CloseChildDialog(top->GetId(), top->GetName());
    } else {
      dc.LOG("\t\t>> Destroy ", top->GetName(), true);
      top->Close(true);
    }
    return;  // the tracker's exit listener continues once its loop ended
  }
  // Dialogs of the list shown without a modal loop.
  for (const ClosableDialog& closable : kClosableDialogs) CloseChildDialog(closable.id, closable.name);
  if (shown.empty()) Enable(true);
  m_bClosingDialogs = false;
  std::vector<std::function<void()>> continuations;
  continuations.swap(m_whenDialogsClosed);
  for (auto& continuation : continuations) continuation();
}

void TolmarFrame::CloseChildDialog(int id, const wxString& name) {
  wxWindow* window = wxWindow::FindWindowById(id);
  auto* dialog = wxDynamicCast(window, wxDialog);
  if (!dialog || dialog->GetName() != name) return;
  if (dialog->IsModal()) {
    dc.LOG("\t\t>> Destroy ", name, true);
    dialog->Close(true);
    dc.LOG(name.utf8_str().data(), "\t\tOK!!", true);
  } else if (dialog->IsShown()) {
    dc.LOG("\t>>>>>>Close and Destroy3 - !win_dlg->IsModal()", true);
    dialog->Close(false);
  }
}
