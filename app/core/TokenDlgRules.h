// What the token and PIN dialogs check and say: their headers and action
// labels, the order of their input checks, the message of each refusal and
// the field (with its caret) the user is sent back to. No window code, so
// every rule can be tested without a display.
#pragma once

#include <vector>

#include <wx/string.h>

#include "PinSettings.h"

namespace tolmar::tokendlg {

// The longest PIN any dialog lets through: the log-in, unblock and
// initialisation buffers of the token wrapper hold 16 characters.
constexpr int kMaxPinChars = 16;

// The field a refused entry sends the user back to.
enum class Field {
  Keep,     // the focus stays where it is
  Current,  // the current PIN (the SO PIN in the unblock dialog)
  New,      // the new PIN, the single entry of the log-in dialog, the new label
  Verify,   // the PIN typed again
};

// What happens to the field's text when it gets the focus back.
enum class Caret { Keep, SelectAll, End, Start };

struct Verdict {
  int code = 0;  // 0 accepted; otherwise the check's numbered result
  wxString message;
  Field field = Field::Keep;
  Caret caret = Caret::Keep;
  bool Accepted() const { return code == 0; }
};

// A requested entry limit for a PIN field, within what the wrapper accepts;
// zero or less (no limit for the toolkit) also becomes the wrapper's limit.
int CappedPinLength(int requested);

// Log-in dialog, by mode: 0 User PIN, 1 SO PIN, 2 PKCS#12 password.
wxString LogInActionLabel(int mode);
wxString LogInHeader(int mode, const wxString& tokenLabel);
wxString LogInPrompt(int mode);
int LogInMaxLength(int mode, int requested);
Verdict CheckLogIn(int mode, const wxString& entry);

// Change-PIN dialog, by PIN type: 0 User PIN, 1 SO PIN.
struct ChangePinCaptions {
  wxString current, fresh, verify;
};
ChangePinCaptions GetChangePinCaptions(int pinType);
wxString ChangePinHeader(int pinType, bool askCurrentPin, const wxString& tokenLabel);
wxString ChangePinUserMessage(int code, int minLength);
wxString ChangePinSoMessage(int code, int minLength);
wxString ChangePinMessage(int pinType, int code, int minLength);
Verdict CheckChangePin(int pinType, const wxString& currentPin, const wxString& newPin,
                       const wxString& verification, int minLength);

// Unblock dialog: the SO PIN, then the new User PIN typed twice.
wxString UnlockHeader(const wxString& tokenLabel);
Verdict CheckUnlockPin(const wxString& soPin, const wxString& newUserPin, const wxString& verification,
                       int minLength);

// Rename dialog.
Verdict CheckRenameLabel(const wxString& newLabel, const wxString& currentLabel);

// Initialisation dialog.
wxString InitManualPinMessage(bool soPin, int code, int minLength);
Verdict CheckInitManualPin(bool soPin, const wxString& pin, const wxString& verification, int minLength);
// Indexes of the notebook pages that a PIN type removes, higher index first;
// the page of the type stays.
std::vector<int> PinPagesToDelete(int pinType);
// Length of a random PIN: the record's maximum within the wrapper's limit.
int RandomPinLength(const STRUCT_PIN_SETTINGS& settings);
// A random PIN of the record's policy that differs from `other`; empty when
// the policy allows none (no length or no character set).
wxString DrawRandomPin(const STRUCT_PIN_SETTINGS& settings, bool shuffleTwice, const wxString& other);
// Width at which the note under a random PIN is wrapped.
int NoteWrapWidth(int labelWidth);

}  // namespace tolmar::tokendlg
