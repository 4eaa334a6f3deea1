// The main window's polling thread, and the pause protocol that every card
// operation of the user interface runs inside: the token module takes no
// locks, so the thread must not be in a module call meanwhile.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>
#include <wx/thread.h>

class TolmarFrame;
class TolmarPoll;

class MainPollingThread : public wxThread {
 public:
  MainPollingThread(TolmarFrame* frame, TolmarPoll* poll);
  ~MainPollingThread() override;

  bool IsBusy() const { return m_bBusy; }
  // The pauses held on the thread (main thread only): PausePollingThread
  // counts one more, ResumePollingThread one less; the thread is paused by
  // the first and resumed when the last ends. Each returns the new count;
  // a release without a pause leaves 0.
  int HoldPause() { return ++m_nPauses; }
  int ReleasePause() { return m_nPauses > 0 ? --m_nPauses : 0; }
  bool IsHeld() const { return m_nPauses > 0; }
  // A pause has ended since the window last looked at the slots: a card
  // may have gone and come back meanwhile with both counts unchanged. Set
  // by the resume, cleared by the window once it has looked (main thread);
  // the pass that finds no change of the counts asks the window to look.
  void NotePauseEnded() { m_bPauseEnded = true; }
  void LookedAgain() { m_bPauseEnded = false; }
  // Ends the thread after its current pass; wakes it from its sleep and
  // from a pause.
  void RequestStop();
  // The window has handled the last posted event; the next change may be
  // posted.
  void EventHandled() { m_bEventPending = false; }
  // Returns once no pass runs (a pass that started before a pause request
  // finishes first).
  void WaitForPassEnd();

  // The slots whose card went or came since the window last looked at
  // them (the polling module's slot events), kept until the window takes
  // them, as it may not look at once; ReturnCardEvents gives back those it
  // could not look at after all.
  std::vector<CK_SLOT_ID> TakeCardEvents();
  void ReturnCardEvents(const std::vector<CK_SLOT_ID>& slots);

  // One pass: the two counts, compared with the window's, and the slot
  // events; posts a change of the counts, else the slots whose card went or
  // came, else, after a pause, the window's look at the slots.
  void OnPoll();
  // The polling module's count of slots (CheckSlotCount) or of slots with a
  // token (CheckTokenCount) into m_ulSlotCount or m_ulTokenCount, with the
  // busy flag set for the call; the module's result.
  CK_RV CheckSlotCount();
  CK_RV CheckTokenCount();
  // The polling module's slot events since the last pass into the kept
  // ones, with the busy flag set for the calls; whether any is kept.
  bool CheckCardEvents();
  CK_ULONG GetSlotCount() const { return m_ulSlotCount; }
  CK_ULONG GetTokenCount() const { return m_ulTokenCount; }

 protected:
  ExitCode Entry() override;

 private:
  void PostError(const wxString& text, bool closeDialogsFirst);
  void Post(wxEvent* event);
  // Adds the slot to the kept ones unless it is there (m_mtxCardEvents held).
  void KeepCardEvent(CK_SLOT_ID slot);

  std::atomic<bool> m_bBusy{false};
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bEventPending{false};
  std::atomic<bool> m_bPauseEnded{false};
  int m_nPauses = 0;
  std::mutex m_mtxPass;  // held for the whole of a pass
  std::mutex m_mtxCardEvents;
  std::vector<CK_SLOT_ID> m_cardEvents;
  wxSemaphore m_semWake;
  CK_ULONG m_ulSlotCount = 0;
  CK_ULONG m_ulTokenCount = 0;
  TolmarFrame* m_pFrame;
  TolmarPoll* m_pPoll;
};

// The pause protocol, for the main window (which calls it under its frame
// mutex) and the manager dialogs (on the pointer they were given), counted:
// the first pause waits while a module call of the thread runs, pauses the
// thread and waits for a pass that began meanwhile; a further one only
// counts. `thread` may be null. Both callers write the main window's log
// lines. Code holds a pause through PollingPause (PollingPause.h).
void PausePollingThread(MainPollingThread* thread);
// Ends one pause; the last one resumes the thread. A resume without a pause
// does nothing. `logResumed`: a successful resume is logged too (the
// managers do).
void ResumePollingThread(MainPollingThread* thread, bool logResumed);
