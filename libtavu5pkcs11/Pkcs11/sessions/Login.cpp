// C_Login and C_Logout. The log-in is held per slot (PinVerified,
// TokenAutoLoginOK) and every session of the slot shows it in the state of
// its own kind.
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "Reader.h"
#include "Session.h"
#include "SessionLookup.h"
#include "Tavu5Token.h"
#include "TokenState.h"
#include "UserLogin.h"

namespace {

constexpr uint8_t kSoReference = 0x01;
constexpr uint8_t kUserReference = 0x81;

constexpr LoginTexts kLoginTexts{
    "C_Login() - ERROR: Device Error, Error code = ",
    "C_Login() - ERROR: Pin is Locked",
    "C_Login() - ERROR: Pin Incorrect, Retries Left = ",
    "C_Login() - ERROR: Device Error",
    "C_Login() - VerifyPIN  Success",
    "C_Login() - Security Officer in a Read/Write Session",
    "C_Login() - User logged-in in a Read-Write Session",
    "C_Login() - User logged-in in a Read-Only Session",
};

CK_RV FailedVerify(int verifyResult) {
  if (verifyResult == -100) return CKR_PIN_LOCKED;
  return verifyResult < 0 ? CKR_PIN_INCORRECT : CKR_DEVICE_ERROR;
}

}  // namespace

CK_RV entries::C_Login(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                       CK_ULONG ulPinLen) {
  f.Param("hSession", hSession);
  f.Param("userType", userType);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kSessionOnly, &session); rv != CKR_OK) return rv;
  uint8_t reference;
  if (userType == CKU_SO) {
    reference = kSoReference;
  } else if (userType == CKU_USER) {
    reference = kUserReference;
  } else {
    return f.Error(CKR_USER_TYPE_INVALID, "Invalid User Type");
  }

  const char* refused = nullptr;
  const CK_RV sessionsRv = CheckSessionsForLogin(session, userType, &refused);
  if (sessionsRv != CKR_OK) return f.Error(sessionsRv, refused);
  if (!pPin || ulPinLen == 0) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The PIN must fit the cache that keeps it.
  if (ulPinLen > CPinCache::kPadSize) return f.Error(CKR_PIN_LEN_RANGE, "PIN Length range error");

  const CK_RV rv = VerifyLogin(session, userType, reference, pPin, ulPinLen, kLoginTexts, FailedVerify);
  if (rv != CKR_OK) return f.Error(rv, "Error Code");
  return f.Ok();
}

CK_RV entries::C_Logout(EntryFrame& f, CK_SESSION_HANDLE hSession) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kSessionOnly, &session); rv != CKR_OK) return rv;
  const CK_STATE state = session->SessionInfo.state;
  if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RW_PUBLIC_SESSION)
    return f.Error(CKR_USER_NOT_LOGGED_IN, "User not Logged In");
  const CK_RV rv = HEC_Logout(hSession);
  if (rv != CKR_OK) return f.Error(rv, "User not Logged In");
  // The log-in ends here, on the card too: nothing later may present the
  // PIN again, and no client of the reader uses the card's verified state.
  EndOwnLogIn(*session);
  return f.Ok();
}
