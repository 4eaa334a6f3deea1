// A pause of the main window's polling thread for the life of a scope, the
// one way the main window and the manager dialogs keep the thread out of
// the token module while they call it:
//
//   {
//     PollingPause pause(frame);                  // or (*this) in a manager dialog
//     rv = cryptoki.LogOut(record.hSession);      // no polling pass meanwhile
//     if (rv != CKR_OK) throw ...;                // resumed on this way out too
//   }
//
// It goes through its holder's PausePoll and ResumePoll (the main window's
// under its frame mutex, a manager's on the thread it was given). Pauses are
// counted on the thread (MainPollingThread.h): a pause taken inside another
// one, by a nested call or by a manager inside a window command, leaves the
// thread paused until the outermost one ends.
#pragma once

template <typename Holder>
class PollingPause {
 public:
  explicit PollingPause(Holder& holder) : m_holder(&holder) { holder.PausePoll(); }
  ~PollingPause() { End(); }
  PollingPause(const PollingPause&) = delete;
  PollingPause& operator=(const PollingPause&) = delete;

  // Ends this pause before the scope does, where a dialog is to be shown
  // with polling running.
  void End() {
    if (m_holder) m_holder->ResumePoll();
    m_holder = nullptr;
  }

 private:
  Holder* m_holder;
};
