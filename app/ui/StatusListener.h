// A listener told every text the main window shows in its message line, in
// order. Nothing in the application sets one; window tests record with it.
#pragma once

#include <functional>

#include <wx/string.h>

namespace tolmar::ui {

using StatusListener = std::function<void(const wxString&)>;

// Replaces the listener; an empty one stops the reports. Main thread only.
void SetStatusListener(StatusListener listener);
// Called by the main window for each text it shows.
void ReportStatus(const wxString& text);

}  // namespace tolmar::ui
