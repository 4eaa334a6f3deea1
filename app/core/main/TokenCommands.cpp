/*
 * Turns the token module's return values into the answers the PIN commands tell apart, decides
 * whether the SO PIN length query is asked again, and builds the texts of a PIN change, adding the
 * automatic log-out sentence where the command logged the User out.
 */
#include "TokenCommands.h"

#include <wx/intl.h>

#include "TolmarException.h"

namespace tolmar::commands {
namespace {

// C_VEXA_Login and C_VEXA_UnblockUserPIN answer a wrong PIN with its tries left.
constexpr CK_RV kMostTriesLeft = 14;

}  // namespace

PinAnswer ReadPinAnswer(CK_RV rv) {
  if (rv == CKR_OK) return PinAnswer::Accepted;
  // CKR_OK is taken above, so only 1 to 14 count as tries left here; CK_RV is unsigned, so no
  // value below 1 reaches this test.
  if (rv <= kMostTriesLeft || rv == CKR_PIN_INCORRECT) return PinAnswer::Wrong;
  if (rv == CKR_PIN_LOCKED) return PinAnswer::Locked;
  return PinAnswer::Failed;
}

PinAnswer ReadLogInAnswer(CK_RV rv) {
  if (rv == CKR_USER_ALREADY_LOGGED_IN) return PinAnswer::AlreadyLoggedIn;
  return ReadPinAnswer(rv);
}

// With calls counted from 1, a CKR_DEVICE_ERROR as the ninth answer ends the query, since 9 < 9 is
// false.
bool AskSoPinLenRangeAgain(CK_RV rv, int calls) { return rv == CKR_DEVICE_ERROR && calls < kSoPinLenRangeCalls; }

PinChangeTexts GetPinChangeTexts(int pinType, bool loggedOut) {
  PinChangeTexts texts;
  if (pinType == kSoPinType) {
    texts.preparing = _("Preparing to change SO PIN . . .");
    texts.progress = _("Changing SO PIN . . .");
    texts.cancelled = _("SO PIN has not been changed because the operation was cancelled.");
    texts.context = _("Failed to change SO PIN.");
    texts.rejected = texts.context;
    texts.success = _("SO PIN has been changed successfully.");
    // Only the SO PIN texts take the log-out sentence; the User PIN branch ignores loggedOut.
    if (loggedOut) {
      texts.rejected = WithAutomaticLogOut(texts.rejected);
      texts.success = WithAutomaticLogOut(texts.success);
    }
  } else {
    texts.preparing = _("Preparing to change User PIN . . .");
    texts.progress = _("Changing User PIN . . .");
    texts.cancelled = _("User PIN has not been changed because the operation was cancelled.");
    texts.context = _("Failed to change User PIN.");
    texts.rejected = texts.context;
    texts.success = _("User PIN has been changed successfully.");
  }
  return texts;
}

wxString AutomaticLogOutText() { return _("Token has been automatically logged out."); }

wxString WithAutomaticLogOut(const wxString& text) {
  return TolmarException::GetFullErrMessage(text, AutomaticLogOutText());
}

}  // namespace tolmar::commands
