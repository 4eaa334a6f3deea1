// What the main window's token commands decide without a window: how they
// read the token module's answer to a PIN, how often the SO PIN length query
// is asked again, and the texts that tell the User PIN and SO PIN changes
// apart.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

namespace tolmar::commands {

// The answers to a PIN (log-in or unblock) that a command tells apart.
enum class PinAnswer {
  Accepted,         // 0
  Wrong,            // 1 to 14 tries left, or CKR_PIN_INCORRECT: the dialog is shown again
  AlreadyLoggedIn,  // CKR_USER_ALREADY_LOGGED_IN: log out once and try again
  Locked,           // CKR_PIN_LOCKED
  Failed,           // anything else
};

// C_VEXA_Login's answers as the log-in command reads them.
PinAnswer ReadLogInAnswer(CK_RV rv);
// The same for the commands that only retry a wrong PIN (PIN change,
// unblock): an already logged-in user is a failure there.
PinAnswer ReadPinAnswer(CK_RV rv);

// The SO PIN length query is asked again while the card answers
// CKR_DEVICE_ERROR, at most this many times in all.
constexpr int kSoPinLenRangeCalls = 9;
// Whether the query is asked again after its `calls`-th answer `rv`.
bool AskSoPinLenRangeAgain(CK_RV rv, int calls);

// PIN types of the change-PIN dialog and the commands.
constexpr int kUserPinType = 0;
constexpr int kSoPinType = 1;

// The texts of a PIN change that differ between the User PIN and the SO PIN.
struct PinChangeTexts {
  wxString preparing;
  wxString progress;
  wxString cancelled;
  wxString context;   // of every failure text
  wxString rejected;  // the status line after a wrong current PIN
  wxString success;
};
// `loggedOut`: the command logged the User out before it tried the current
// PIN; the SO PIN texts then say so.
PinChangeTexts GetPinChangeTexts(int pinType, bool loggedOut);

// "<text> Token has been automatically logged out."
wxString WithAutomaticLogOut(const wxString& text);
// The translated "Token has been automatically logged out." alone.
wxString AutomaticLogOutText();

}  // namespace tolmar::commands
