// Keys every dialog of the application shares.
#pragma once

class wxDialog;

// Escape asks the dialog to close, as its close box does: each dialog's
// close handler gives its own cancel code (and a busy manager refuses).
// The toolkit's own Escape only presses a button with the standard Cancel
// identifier, which none of these dialogs has.
void CloseOnEscape(wxDialog& dialog);
