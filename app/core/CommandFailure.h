// How a failure of a card command travels from where it happens to the one
// catch that shows it, in the main window's commands and the manager
// dialogs alike.
#pragma once

#include <wx/string.h>

namespace tolmar {

// The text for the status line, and whether the command found the User
// logged out automatically (the command then ends the token's log-in).
struct CommandFailure {
  wxString text;
  bool autoLoggedOut = false;
};

}  // namespace tolmar
