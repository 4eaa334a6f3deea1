// How a failure of a card command travels from where it happens to the one
// catch that shows it, in the main window's commands and the manager
// dialogs alike, and which module results end the token's log-in.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

namespace tolmar {

// The text for the status line, and whether the token's log-in is over:
// the command found the User logged out automatically, or a module result
// that ends the log-in (EndsLogIn). The command then ends the record's
// log-in.
struct CommandFailure {
  wxString text;
  bool logInOver = false;
};

// Whether a module result says that the session the log-in lives on is
// gone: the module no longer knows it (closed, as it closes every session
// of a card that left its reader), or the card left. However it came about,
// the log-in is over: no call on that session can succeed again.
bool EndsLogIn(CK_RV rv);

// The failure of a module call: the context and the module's description of
// the result (CryptokiException::GetErrDescription), the log-in marked over
// for a result that ends it.
CommandFailure ModuleFailure(CK_RV rv, const wxString& context);

// The User found logged out automatically: the context and the description
// of CKR_USER_NOT_LOGGED_IN ("Token has been automatically logged out."),
// the log-in over.
CommandFailure AutomaticLogOut(const wxString& context);

// Another card than the one the command was for is in the reader: the
// command ends with `text` (its cancellation, as when polling finds a card
// changed under its dialog), and the record's log-in is over, so that its
// slot is read again and the window shows the card in the reader.
CommandFailure CardChanged(const wxString& text);

}  // namespace tolmar
