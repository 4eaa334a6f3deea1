// C_InitPIN (the SO sets the User PIN) and C_SetPIN (a logged-in user or SO
// changes their own PIN).
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "Reader.h"
#include "Session.h"
#include "SessionLookup.h"
#include "SessionToken.h"
#include "Tavu5Token.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

constexpr uint8_t kSoReference = 0x01;
constexpr uint8_t kUserReference = 0x81;

}  // namespace

CK_RV entries::C_InitPIN(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kSessionOnly, &session); rv != CKR_OK) return rv;
  if (!pPin || ulPinLen == 0) return f.Error(CKR_PIN_INVALID, "Pin Invalid");
  if (session->SessionInfo.state != CKS_RW_SO_FUNCTIONS)
    return f.Error(CKR_USER_NOT_LOGGED_IN, "R/W Security Officer not logged in");

  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  CPinCache& cache = gPin[slot];
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held, session->TokenVersion);
  // The officer's log-in may have ended since the call began (the facade read
  // the card's flags): no cached PIN is presented then, and nothing written.
  if (!HoldsLogIn(*session, SlotLogIn::SecurityOfficer))
    return f.Error(CKR_USER_NOT_LOGGED_IN, "R/W Security Officer not logged in");
  if (token.CardVersion == CardVersions::k64K) {
    if (ulPinLen < 4 || ulPinLen > 8) return f.Error(CKR_PIN_LEN_RANGE, " TAVU5_64K Pin Len Range Error");
  } else if (ulPinLen < 4 || ulPinLen > 16) {
    return f.Error(CKR_PIN_LEN_RANGE, " TAVU5_32K Pin Len Range Error");
  }
  TokenStore store = access.Store();
  switch (store.InitUserPin(pPin, ulPinLen, cache)) {
    case PinResult::PinFileMissing: return f.Error(CKR_DEVICE_ERROR, "Device Error");
    case PinResult::SoNotVerified: return f.Error(CKR_DEVICE_ERROR, "Failed to Verify SO");
    case PinResult::NotWritten: return f.Error(CKR_DEVICE_ERROR, "Failed to change the PIN");
    case PinResult::Done: break;
  }
  return f.Ok();
}

CK_RV entries::C_SetPIN(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                        CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kSessionOnly, &session); rv != CKR_OK) return rv;
  if (!pOldPin || !pNewPin) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // A read-only session changes no PIN, whoever is logged in.
  if (!(session->SessionInfo.flags & CKF_RW_SESSION))
    return f.Error(CKR_SESSION_READ_ONLY, "The current session is Read-Only");
  uint8_t reference;
  int record;
  switch (session->SessionInfo.state) {
    case CKS_RO_PUBLIC_SESSION:
    case CKS_RO_USER_FUNCTIONS:
      return f.Error(CKR_SESSION_READ_ONLY, "The current session is Read-Only");
    case CKS_RW_SO_FUNCTIONS:
      reference = kSoReference;
      record = 1;
      break;
    case CKS_RW_PUBLIC_SESSION:
    case CKS_RW_USER_FUNCTIONS:
      reference = kUserReference;
      record = 2;
      break;
    default:
      return f.Error(CKR_DEVICE_ERROR, "Session state invalid");
  }
  const char* rangeText = record == 1 ? "TAVU5 SO Pin Len Range Error" : "TAVU5 User Pin Len Range Error";
  // The new PIN must fit the cache that keeps it, and lengths go to the card as one byte.
  if (ulNewLen > CPinCache::kPadSize || ulOldLen > 0xFF) return f.Error(CKR_PIN_LEN_RANGE, rangeText);

  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  CPinCache& cache = gPin[slot];
  const SlotLogIn logIn = LogInOf(session->SessionInfo.state);
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held, session->TokenVersion);
  // A log-in the call began with and another process ended meanwhile (its
  // facade read the card's flags) changes no PIN: the officer's call would
  // otherwise reach the User PIN.
  if (logIn != SlotLogIn::None && !HoldsLogIn(*session, logIn))
    return f.Error(CKR_USER_NOT_LOGGED_IN, "User not Logged In");
  TokenStore store = access.Store();
  PinChange change(store, record);
  uint8_t minLength, maxLength;
  if (change.Limits(&minLength, &maxLength)) {
    auto inRange = [&](CK_ULONG length) { return length >= minLength && length <= maxLength; };
    if (!inRange(ulOldLen) || !inRange(ulNewLen)) return f.Error(CKR_PIN_LEN_RANGE, rangeText);
  }

  const int result = change.Change(reference, pOldPin, ulOldLen, pNewPin, ulNewLen);
  if (result == -2) return f.Error(CKR_PIN_INCORRECT, "Pin Incorrect");
  if (result == -1) return f.Error(CKR_PIN_LOCKED, "Pin Locked");
  if (result != 1) return f.Error(CKR_DEVICE_ERROR, "Device Error");

  dc.LOG("gPIN updated..");
  change.Changed(cache, pNewPin, ulNewLen, reference);
  // The card took the new PIN from the holder of the old one: a log-in goes
  // on with it (the sessions keep their state, the cache holds the new PIN
  // for a card that asks again); a session that was not logged in stays so.
  const uint8_t loggedIn = logIn != SlotLogIn::None ? 1 : 0;
  token.PinVerified = loggedIn;
  token.TokenAutoLoginOK = loggedIn;
  return f.Ok();
}
