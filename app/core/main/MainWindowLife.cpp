#include "MainWindowLife.h"

namespace tolmar::life {

Step FirstStep(Request request, const CloseState& state) {
  if (request == Request::Quit) {
    if (state.initializing) return Step::Ignore;
    return state.askOnExit ? Step::Ask : Step::Destroy;
  }
  // Minimising ends nothing, so it stays allowed while a token is initialised.
  if (state.minimizeToTray) return Step::Iconize;
  if (state.initializing) return Step::Refuse;
  // A second close while the question is open ends the window without a
  // second question.
  if (!state.askOnExit || state.askingOnExit) return Step::Destroy;
  return Step::Ask;
}

Step AfterAnswer(Request request, bool yes) {
  if (yes) return Step::Destroy;
  return request == Request::CloseBox ? Step::Refuse : Step::Ignore;
}

}  // namespace tolmar::life
