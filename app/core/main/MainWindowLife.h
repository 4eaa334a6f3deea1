// What the main window does when the user closes it or quits: the decisions
// of the close box and of Quit over the preferences, the exit question and
// a running token initialisation. The window carries the steps out.
#pragma once

namespace tolmar::life {

enum class Request {
  CloseBox,  // the window's close box (a close event)
  Quit,      // File > Quit, the application's Quit, the system's request
};

enum class Step {
  Iconize,  // minimise the window (to the dock) and veto the close
  Destroy,  // destroy the window, which ends the application
  Ask,      // ask the exit question, then AfterAnswer
  Refuse,   // veto the close; the window stays as it is
  Ignore,   // nothing happens
};

struct CloseState {
  bool minimizeToTray = false;  // BoolMinimizeToTray
  bool askOnExit = false;       // BoolAskOnExit
  bool askingOnExit = false;    // the close box's exit question is open
  bool initializing = false;    // a token is being initialised
};

// The first step of a request. Quit reads neither the tray preference nor
// the open question. Nothing ends the window while a token is initialised.
Step FirstStep(Request request, const CloseState& state);

// The step after the exit question: Yes destroys the window; No refuses the
// close box's close and ignores Quit.
Step AfterAnswer(Request request, bool yes);

}  // namespace tolmar::life
