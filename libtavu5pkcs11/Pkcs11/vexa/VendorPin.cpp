// The vendor entries on the PINs and the log-in: C_VEXA_Login (C_Login that
// reports the tries left), C_VEXA_UnblockUserPIN (a new User PIN under the
// SO PIN), C_VEXA_PINVerificationStatus and C_VEXA_SetTokenLabel.
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "Reader.h"
#include "Session.h"
#include "SessionToken.h"
#include "Tavu5Token.h"
#include "TokenState.h"
#include "TokenStore.h"
#include "UserLogin.h"
#include "VendorCommon.h"

namespace {

constexpr uint8_t kSoReference = 0x01;
constexpr uint8_t kUserReference = 0x81;
constexpr CK_ULONG kMaxLabel = 32;

constexpr LoginTexts kLoginTexts{
    "C_VEXA_Login(): Device Error, Error code ",
    "C_VEXA_Login(): Pin is Locked",
    "C_VEXA_Login(): Pin Incorrect, Retries Left: ",
    "C_VEXA_Login(): Device Error",
    "C_VEXA_Login(): Verify Success",
    "C_VEXA_Login(): Security Officer in a Read/Write Session",
    "C_VEXA_Login(): User logged-in in a Read-Write Session",
    "C_VEXA_Login(): User logged-in in a Read-Only Session",
};

}  // namespace

CK_RV entries::C_VEXA_Login(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_BYTE_PTR pPin,
                            CK_ULONG ulPinLen) {
  f.Param("hSession", hSession);
  f.Param("userType", userType);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kVendorSession, &session); rv != CKR_OK) return rv;
  if (userType != CKU_SO && userType != CKU_USER) return f.Error(CKR_USER_TYPE_INVALID, "Invalid User Type");
  const uint8_t reference = userType == CKU_SO ? kSoReference : kUserReference;
  const char* refused = nullptr;
  const CK_RV sessionsRv = CheckSessionsForLogin(session, userType, &refused);
  if (sessionsRv != CKR_OK) return f.Error(sessionsRv, refused);
  if (!pPin || ulPinLen == 0) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The PIN must fit the cache that keeps it.
  if (ulPinLen > CPinCache::kPadSize) return f.Error(CKR_PIN_LEN_RANGE, "PIN Length range error");

  const CK_RV rv = VerifyLogin(session, userType, reference, pPin, ulPinLen, kLoginTexts, TriesLeftResult);
  if (rv != CKR_OK) return f.Error(rv, "CKR_DEVICE_ERROR");
  return f.Ok();
}

CK_RV entries::C_VEXA_UnblockUserPIN(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSoPin, CK_ULONG ulSoPinLen,
                                     CK_BYTE_PTR pNewPin, CK_ULONG ulNewPinLen) {
  const char* missing = !pSoPin            ? "C_VEXA_UnblockUserPIN: SO PIN argument should not be NULL"
                        : ulSoPinLen == 0  ? "C_VEXA_UnblockUserPIN: SO PIN Length argument should not be 0"
                        : !pNewPin         ? "C_VEXA_UnblockUserPIN: New User PIN argument should not be NULL"
                        : ulNewPinLen == 0 ? "C_VEXA_UnblockUserPIN: New User PIN Length argument should not be 0"
                                           : nullptr;
  if (missing) {
    dc.LOG(missing);
    return f.Error(CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD");
  }
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kModifyLookup, &session); rv != CKR_OK) return rv;

  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  // Whatever the card takes of the unblock, and whatever it held before
  // (another process may have used up tries, which moves no counter), the
  // next C_GetTokenInfo shows the PINs as the card holds them.
  token.IsTokenInfoDirty = 1;
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  if (token.CardVersion == CardVersions::k64K) {
    if (ulNewPinLen < 4 || ulNewPinLen > 8) return f.Error(CKR_PIN_LEN_RANGE, "TAVU5_64K Pin Len Range Error");
  } else if (ulNewPinLen < 4 || ulNewPinLen > 16) {
    return f.Error(CKR_PIN_LEN_RANGE, "TAVU5_32K Pin Len Range Error");
  }

  // The new record keeps the User PIN's try limit, in both nibbles.
  TokenStore store = access.Store();
  const uint8_t limit = store.UserPinTryLimit();
  dc.LOG("C_VEXA_UnblockUserPIN(): User PIN Retry Count = ", static_cast<unsigned long>(limit));

  int verified = 0;
  switch (store.UnblockUserPin(limit, pSoPin, ulSoPinLen, pNewPin, ulNewPinLen, &verified)) {
    case PinResult::PinFileMissing: return f.Error(CKR_DEVICE_ERROR, "SelectFile 4101 Error");
    case PinResult::SoNotVerified:
      if (verified == -100) {
        dc.LOG("C_VEXA_UnblockUserPIN(): Pin is Locked");
      } else if (verified < 0) {
        dc.LOG("C_VEXA_UnblockUserPIN(): Pin Incorrect, Retries Left: ", static_cast<unsigned long>(-verified));
      } else {
        dc.LOG("C_VEXA_UnblockUserPIN(): Device Error");
      }
      dc.LOG("C_VEXA_UnblockUserPIN() - Exit");
      return f.Error(TriesLeftResult(verified), "VerifyPIN Error");
    case PinResult::NotWritten: return f.Error(CKR_DEVICE_ERROR, "WritePinRecord Error");
    case PinResult::Done: break;
  }

  token.PinVerified = 0;
  token.TokenAutoLoginOK = 0;
  return f.Ok();
}

CK_RV entries::C_VEXA_PINVerificationStatus(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pStatus) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kVendorSession, &session); rv != CKR_OK) return rv;
  if (!pStatus) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  dc.LOG("SlotID", static_cast<unsigned long>(slot));
  CTokenInfo& token = gTokenInfo[slot];
  {
    // The facade notices a pulled or changed card and ends the log-in.
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  }
  // The PIN the module may present again without asking: a reader plugged
  // in keeps it, a log-out or a pulled card ends it.
  *pStatus = token.TokenAutoLoginOK ? 1 : 0;
  return f.Ok();
}

CK_RV entries::C_VEXA_SetTokenLabel(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLabel,
                                    CK_ULONG ulLabelLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kModifyLookup, &session); rv != CKR_OK) return rv;
  // A label the token cannot take is not read, not even for the log.
  if (pLabel && ulLabelLen && ulLabelLen <= kMaxLabel) dc.LOGArrayHex("Parameter: pLabel = ", pLabel, ulLabelLen);
  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  dc.LOG("SlotIndex", static_cast<unsigned long>(token.SlotIndex));
  dc.LOG("SlotID", static_cast<unsigned long>(slot));
  dc.LOG("SessionInfo.slotID", static_cast<unsigned long>(session->SessionInfo.slotID));

  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  if (!token.IsLoggedIn()) return f.Error(CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN");
  const CK_STATE state = session->SessionInfo.state;
  if (state != CKS_RW_PUBLIC_SESSION && state != CKS_RW_USER_FUNCTIONS)
    return f.Error(CKR_USER_NOT_LOGGED_IN, "User not logged in");
  if (!pLabel || ulLabelLen > kMaxLabel) return f.Error(CKR_ARGUMENTS_BAD, "Label argument should not be NULL");

  // C_GetTokenInfo rebuilds its answer when the counter moves.
  switch (access.Store().SetTokenLabel(pLabel, ulLabelLen)) {
    case StoreResult::RecordsUnreadable: return f.Error(CKR_DEVICE_ERROR, "LoadFromCard Error");
    case StoreResult::Done: break;
    default: return f.Error(CKR_DEVICE_ERROR, "SaveToCard Error");
  }
  return f.Ok();
}
