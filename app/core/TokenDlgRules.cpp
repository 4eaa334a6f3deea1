/*
 * Decides the texts and input checks of the token dialogs apart from their windows: log-in, change
 * PIN, unblock, rename and initialisation. Each check turns a numeric code from TolmarFunction's
 * PIN or label check into a Verdict. A Verdict holds the code, a translated message, the field to
 * focus and where to put the caret; code 0 yields an empty Verdict. Numbers passed by the caller
 * choose the texts: log-in mode 0 asks for the User PIN, 1 for the SO PIN before a
 * re-initialisation, 2 for a PKCS#12 password. PIN type 0 is the User PIN and 1 the SO PIN. The
 * initialisation helpers also choose the PIN pages to delete and draw random PINs.
 */
#include "TokenDlgRules.h"

#include <wx/intl.h>

#include "TolmarFunction.h"

namespace tolmar::tokendlg {

namespace {

Verdict Refuse(int code, const wxString& message, Field field, Caret caret) {
  return Verdict{code, message, field, caret};
}

}  // namespace

int CappedPinLength(int requested) {
  // Requests outside 1 to kMaxPinChars fall back to kMaxPinChars. For example, 0 or a negative
  // request gives the full length.
  return requested >= 1 && requested <= kMaxPinChars ? requested : kMaxPinChars;
}

// ---------------------------------------------------------------------------
// Log-in dialog

wxString LogInActionLabel(int mode) {
  switch (mode) {
    case 2:
      return _("OK");
    case 1:
      return _("Continue");
    // Mode 0 and any unknown mode get the "Login" button.
    default:
      // TRANSLATORS: button that logs the user in (a verb).
      return _("Login");
  }
}

wxString LogInHeader(int mode, const wxString& tokenLabel) {
  switch (mode) {
    case 0:
      // TRANSLATORS: %s is the token's label.
      return wxString::Format(_("Enter User PIN for \"%s\"."), tokenLabel);
    case 1:
      // TRANSLATORS: first line of the log-in dialog's header when the SO PIN confirms a re-initialisation; the
      // next line asks for the SO PIN.
      return _("Re-initializing this token will permanently remove all the information currently saved in the "
               "token.") +
             "\n" + _("If you would like to continue, please enter SO PIN for the token.");
    case 2:
      // TRANSLATORS: first line of the log-in dialog's header when a PKCS#12 file is imported; the next line asks
      // for its password.
      return _("P12/PFX Password Required") + "\n" +
             _("Please enter the password used to protect the certificate.");
    // An unknown mode gets no header.
    default:
      return wxString();
  }
}

wxString LogInPrompt(int mode) {
  switch (mode) {
    case 2:
      return _("Please input the password.");
    case 1:
      return _("Please input the SO PIN.");
    default:
      return _("Please input the User PIN.");
  }
}

int LogInMaxLength(int mode, int requested) {
  // A password goes to the module as text of its own length; PINs travel in
  // the 16-byte log-in buffer.
  return mode == 2 ? requested : CappedPinLength(requested);
}

Verdict CheckLogIn(int mode, const wxString& entry) {
  // Only an empty entry is refused. It gets code 1, the mode's prompt and the focus on the entry
  // field.
  if (!entry.empty()) return Verdict{};
  return Refuse(1, LogInPrompt(mode), Field::New, Caret::Keep);
}

// ---------------------------------------------------------------------------
// Change-PIN dialog

ChangePinCaptions GetChangePinCaptions(int pinType) {
  // Any type other than 1 gets the User PIN captions. ChangePinHeader and ChangePinMessage instead
  // treat unknown types apart.
  if (pinType == 1) return {_("Current SO PIN:"), _("New SO PIN:"), _("Verify New SO PIN:")};
  return {_("Current User PIN:"), _("New User PIN:"), _("Verify New User PIN:")};
}

wxString ChangePinHeader(int pinType, bool askCurrentPin, const wxString& tokenLabel) {
  if (pinType == 0) {
    // TRANSLATORS: dialog header; %s is the token's label.
    if (askCurrentPin) return wxString::Format(_("Change User PIN for \"%s\""), tokenLabel);
    // Shown when the current PIN is not asked because the token still has a default User PIN.
    return _("This application detected your token with a default User PIN.") + "\n" +
           _("To make your token more secure, please change your User PIN now.");
  }
  if (pinType == 1) {
    if (askCurrentPin) return wxString::Format(_("Change SO PIN for \"%s\""), tokenLabel);
    return _("This application detected your token with a default SO PIN.") + "\n" +
           _("To make your token more secure, please change your SO PIN now.");
  }
  // Used for PIN types other than 0 and 1.
  return _("Change User PIN");
}

wxString ChangePinUserMessage(int code, int minLength) {
  switch (code) {
    case 1:
      return _("Please input the current User PIN.");
    case 2:
    // Codes 2 and 3 share one message, but CheckChangePin maps both to the new-PIN field.
    case 3:
      return _("Please input a new User PIN.");
    case 4:
      return _("Please verify the new User PIN.");
    case 5:
      return _("Failed to verify the new User PIN.");
    case 6:
      return _("Please input a valid User PIN value.");
    case 7:
      return wxString::Format(_("User PIN must be at least %d characters long."), minLength);
    default:
      return wxString();
  }
}

wxString ChangePinSoMessage(int code, int minLength) {
  switch (code) {
    case 1:
      return _("Please input the current SO PIN.");
    case 2:
    case 3:
      return _("Please input a new SO PIN.");
    case 4:
      return _("Please verify the new SO PIN.");
    case 5:
      return _("Failed to verify the new SO PIN.");
    case 6:
      return _("Please input a valid SO PIN value.");
    case 7:
      return wxString::Format(_("SO PIN must be at least %d characters long."), minLength);
    default:
      return wxString();
  }
}

wxString ChangePinMessage(int pinType, int code, int minLength) {
  if (pinType == 1) return ChangePinSoMessage(code, minLength);
  if (pinType == 0) return ChangePinUserMessage(code, minLength);
  // Unknown PIN types get no message, so their Verdict carries an empty text.
  return wxString();
}

Verdict CheckChangePin(int pinType, const wxString& currentPin, const wxString& newPin,
                       const wxString& verification, int minLength) {
  const int code = TolmarFunction::CheckPin(currentPin, newPin, verification, minLength);
  const wxString message = ChangePinMessage(pinType, code, minLength);
  switch (code) {
    case 0:
      return Verdict{};
    case 1:
      return Refuse(code, message, Field::Current, Caret::Keep);
    case 2:
    case 3:
    case 6:
      // These codes fault the new PIN, so its text is selected for retyping.
      return Refuse(code, message, Field::New, Caret::SelectAll);
    case 4:
    case 5:
      return Refuse(code, message, Field::Verify, Caret::SelectAll);
    case 7:
      // A too-short PIN keeps its text, and the caret goes to the end so that the user can add
      // characters.
      return Refuse(code, message, Field::New, Caret::End);
    default:
      // An unlisted code still refuses, keeping the focus and caret where they are.
      return Refuse(code, message, Field::Keep, Caret::Keep);
  }
}

// ---------------------------------------------------------------------------
// Unblock dialog

wxString UnlockHeader(const wxString& tokenLabel) {
  return wxString::Format(_("Unlock User PIN for \"%s\""), tokenLabel);
}

Verdict CheckUnlockPin(const wxString& soPin, const wxString& newUserPin, const wxString& verification,
                       int minLength) {
  // The SO PIN comes first; then the new PIN is checked as everywhere else
  // (empty, too short, characters, verification), with the focus only.
  if (soPin.empty()) return Refuse(1, _("Please input the current SO PIN."), Field::Current, Caret::Keep);
  // The two-PIN overload is used here because the SO PIN is only checked for being non-empty.
  const int code = TolmarFunction::CheckPin(newUserPin, verification, minLength);
  if (code == 0) return Verdict{};
  // Codes 4 and 5 concern the verification field and every other code the new PIN. The caret stays
  // where it is for all of them.
  const Field field = code == 4 || code == 5 ? Field::Verify : Field::New;
  return Refuse(code, ChangePinUserMessage(code, minLength), field, Caret::Keep);
}

// ---------------------------------------------------------------------------
// Rename dialog

Verdict CheckRenameLabel(const wxString& newLabel, const wxString& currentLabel) {
  const int code = TolmarFunction::CheckLabel(newLabel, currentLabel);
  switch (code) {
    case 0:
      return Verdict{};
    case 1:
      // Codes 1 and 4 share a text but differ in the caret: 4 selects the whole label.
      return Refuse(code, _("Please enter a valid token label."), Field::New, Caret::Keep);
    case 2:
      return Refuse(code, _("Token label should not end with a white-space."), Field::New, Caret::End);
    case 3:
      return Refuse(code, _("Token label should not end with white-spaces."), Field::New, Caret::End);
    case 4:
      return Refuse(code, _("Please enter a valid token label."), Field::New, Caret::SelectAll);
    case 5:
      return Refuse(code, _("Please enter a new token label."), Field::New, Caret::SelectAll);
    case 8:
      // Leading white space puts the caret at the start and trailing white space at the end, next
      // to the characters to delete.
      return Refuse(code, _("Token label should not start with a white-space."), Field::New, Caret::Start);
    case 9:
      return Refuse(code, _("Token label should not start with white-spaces."), Field::New, Caret::Start);
    default:
      // Codes 6 and 7 and unknown codes refuse with an empty message.
      return Refuse(code, wxString(), Field::New, Caret::Keep);
  }
}

// ---------------------------------------------------------------------------
// Initialisation dialog

wxString InitManualPinMessage(bool soPin, int code, int minLength) {
  switch (code) {
    case 2:
      return soPin ? _("Please input an SO PIN.") : _("Please input a User PIN.");
    case 4:
      return soPin ? _("Please verify the SO PIN.") : _("Please verify the User PIN.");
    case 5:
      return soPin ? _("Failed to verify the SO PIN.") : _("Failed to verify the User PIN.");
    case 6:
      return soPin ? _("Please input a valid SO PIN value.") : _("Please input a valid User PIN value.");
    case 7:
      return wxString::Format(soPin ? _("SO PIN must be at least %d characters long.")
                                    : _("User PIN must be at least %d characters long."),
                              minLength);
    default:
      // Code 3 and any other unlisted code get no text, so their Verdict shows nothing.
      return wxString();
  }
}

Verdict CheckInitManualPin(bool soPin, const wxString& pin, const wxString& verification, int minLength) {
  const int code = TolmarFunction::CheckPin(pin, verification, minLength);
  const wxString message = InitManualPinMessage(soPin, code, minLength);
  switch (code) {
    case 0:
      return Verdict{};
    case 2:
    case 6:
      return Refuse(code, message, Field::New, Caret::SelectAll);
    case 4:
    case 5:
      return Refuse(code, message, Field::Verify, Caret::SelectAll);
    case 7:
      return Refuse(code, message, Field::New, Caret::End);
    default:
      return Refuse(code, message, Field::Keep, Caret::Keep);
  }
}

// Pages 0, 1 and 2 hold the default, manual and random PIN entry. Each case lists the two pages to
// delete, highest first. Deleted in that order, the first removal does not shift the second index.
std::vector<int> PinPagesToDelete(int pinType) {
  switch (pinType) {
    case PIN_TYPE_DEFAULT:
      return {2, 1};
    case PIN_TYPE_MANUAL:
      return {2, 0};
    case PIN_TYPE_RANDOM:
      return {1, 0};
    default:
      return {};
  }
}

int RandomPinLength(const STRUCT_PIN_SETTINGS& settings) {
  // A maximum below 1 gives 0, which makes DrawRandomPin return an empty PIN.
  return settings.intPinMaxLen < 1 ? 0 : CappedPinLength(settings.intPinMaxLen);
}

wxString DrawRandomPin(const STRUCT_PIN_SETTINGS& settings, bool shuffleTwice, const wxString& other) {
  const int length = RandomPinLength(settings);
  const bool anySet =
      settings.bUseNumbers || settings.bUseUppercaseLetters || settings.bUseLowercaseLetters || settings.bUseSymbols;
  // Nothing to draw from: an empty PIN, never an endless redraw.
  if (length == 0 || !anySet) return wxString();
  for (;;) {
    wxString pin = TolmarFunction::GenerateRandomPin(length, settings.bUseNumbers, settings.bUseUppercaseLetters,
                                                     settings.bUseLowercaseLetters, settings.bUseSymbols,
                                                     shuffleTwice);
    // Redraws until the PIN differs from other, for example so that the User PIN does not repeat
    // the SO PIN. An empty other is never matched, since length is at least 1 here.
    if (pin != other) return pin;
    // A rejected draw is overwritten before the next try.
    TolmarFunction::WipeString(pin);
  }
}

// About five eighths of the label width, each part rounded down separately. For example, 400 gives
// 200 + 50 = 250, and 100 gives 50 + 12 = 62.
int NoteWrapWidth(int labelWidth) { return labelWidth / 2 + labelWidth / 8; }

}  // namespace tolmar::tokendlg
