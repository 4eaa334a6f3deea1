/*
 * Records the application's message boxes instead of showing them, and drives the event loop from
 * test code. PumpUntil runs a loop of its own that dispatches native events, pending events and
 * idle handlers every 5 ms until the condition holds or the time is up. After uses a one-shot
 * timer, so its work runs from whichever loop is active then.
 */
#include "GuiApp.h"

#include <chrono>

#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

namespace kit {

int TestApp::ShowMessageBox(const wxString& text, const wxString& caption, long style) {
  boxes.push_back({text.ToStdString(), caption.ToStdString(), style});
  return wxOK;
}

TestApp& App() { return static_cast<TestApp&>(wxGetApp()); }

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    while (loop.Pending()) loop.Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    // The condition is checked only after a round of events, so even a condition that is already
    // true gets one round first.
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    wxMilliSleep(5);
  }
}

void Pump(int ms) { PumpUntil(nullptr, ms); }

void After(int ms, std::function<void()> fn) {
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [timer, fn](wxTimerEvent&) {
    timer->Stop();
    // `fn` may run a modal loop: the timer (which holds this handler) goes
    // only after it has returned.
    fn();
    wxTheApp->CallAfter([timer] { delete timer; });
  });
  timer->StartOnce(ms);
}

}  // namespace kit
