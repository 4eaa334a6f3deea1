/*
 * Keeps one listener in a function-local static created on first use, and calls it only when one
 * is set.
 */
#include "StatusListener.h"

namespace tolmar::ui {
namespace {

StatusListener& Listener() {
  static StatusListener listener;
  return listener;
}

}  // namespace

void SetStatusListener(StatusListener listener) { Listener() = std::move(listener); }

void ReportStatus(const wxString& text) {
  if (Listener()) Listener()(text);
}

}  // namespace tolmar::ui
