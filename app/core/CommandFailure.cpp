/*
 * Builds CommandFailure records. EndsLogIn picks the module results that mean the session is gone.
 * The three builders pair a status text with whether the log-in is over.
 */
#include "CommandFailure.h"

#include "TolmarException.h"

namespace tolmar {

bool EndsLogIn(CK_RV rv) {
  switch (rv) {
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
      return true;
    default:
      return false;
  }
}

CommandFailure ModuleFailure(CK_RV rv, const wxString& context) {
  return {CryptokiException::GetErrDescription(rv, context), EndsLogIn(rv)};
}

CommandFailure AutomaticLogOut(const wxString& context) {
  return {CryptokiException::GetErrDescription(CKR_USER_NOT_LOGGED_IN, context), true};
}

CommandFailure CardChanged(const wxString& text) { return {text, true}; }

}  // namespace tolmar
