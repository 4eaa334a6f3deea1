/*
 * Shared steps of the crypto entries. They resolve the session and check its card, check the key
 * and mechanism when an operation starts, and check again before use that the key is still held
 * and usable. They also turn failures into entry errors, apply the output-length protocol, end an
 * operation on failure and sort mechanisms. BeginInit runs OpenSession, then the entry's
 * endOperation, then InitChecks. EndOnError looks the session up again by handle when it is
 * destroyed.
 */
#include "CryptoCommon.h"

#include <cstring>

#include "Debug.h"
#include "Export.h"
#include "ObjectEntries.h"
#include "Reader.h"
#include "TokenState.h"

namespace crypto {

// Resolves the handle with the requested card check and points the cipher's log at the module log.
// *session is written only on success.
CK_RV OpenSession(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_SESSION_OBJECT** session, CardCheck check) {
  CK_SESSION_OBJECT* found = nullptr;
  SessionLookup lookup;
  lookup.card = check;
  if (CK_RV rv = ResolveSession(f, hSession, lookup, &found); rv != CKR_OK) return rv;
  // A session always has its cipher state; one that lost it cannot run one.
  if (!found->pCipher) return f.Error(CKR_GENERAL_ERROR, "General Error");
  found->pCipher->Log = &dc;
  *session = found;
  return CKR_OK;
}

// The stricter Now check is asked for only while an encryption with a key held on the token is
// running. An unknown handle gets Recent.
CardCheck CheckForEncryption(CK_SESSION_HANDLE hSession) {
  const CK_SESSION_OBJECT* session = HEC_PeekSessionObject(hSession);
  return session && session->IsEncryptActive && session->IsEncryptKeyOnToken ? CardCheck::Now : CardCheck::Recent;
}

CardCheck CheckForDecryption(CK_SESSION_HANDLE hSession) {
  const CK_SESSION_OBJECT* session = HEC_PeekSessionObject(hSession);
  return session && session->IsDecryptActive && session->IsDecryptKeyOnToken ? CardCheck::Now : CardCheck::Recent;
}

// Reads the flags through C_GetMechanismInfo for the session's slot; on error *flags is left
// unchanged.
CK_RV MechanismFlags(const CK_SESSION_OBJECT& session, CK_MECHANISM_TYPE type, CK_FLAGS* flags) {
  CK_MECHANISM_INFO info{};
  const CK_RV rv = C_GetMechanismInfo(session.SessionInfo.slotID, type, &info);
  if (rv == CKR_OK) *flags = info.flags;
  return rv;
}

// The checks run in a fixed order, each with its own code: null mechanism, access to the key for
// use in the session's state, the object behind the handle, then the mechanism's required flag.
// *key is set only when all of them pass.
CK_RV InitChecks(EntryFrame& f, CK_SESSION_OBJECT& session, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE hKey,
                 CK_FLAGS requiredFlag, const char* flagReason, CK_OBJECT** key) {
  if (!mechanism) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  CK_RV rv = CheckObjectAccess(hKey, session.SessionInfo.state, kObjectAccessUse);
  if (rv != CKR_OK) return f.Error(rv, "CheckObjectAccess Error");
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hKey);
  if (!object) return f.Error(CKR_KEY_HANDLE_INVALID, "Key Handle Invalid");
  CK_FLAGS flags = 0;
  rv = MechanismFlags(session, mechanism->mechanism, &flags);
  if (rv != CKR_OK) return f.Error(rv, "C_GetMechanismInfo Error");
  if (!(flags & requiredFlag)) return f.Error(CKR_MECHANISM_INVALID, flagReason);
  *key = object;
  return CKR_OK;
}

CK_RV BeginInit(EntryFrame& f, CK_SESSION_HANDLE hSession, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE hKey,
                void (*endOperation)(CK_SESSION_OBJECT&), CK_FLAGS requiredFlag, const char* flagReason,
                CK_SESSION_OBJECT** session, CK_OBJECT** key, CardCheck check) {
  f.Param("hSession", hSession);
  f.Param("hKey", hKey);
  if (CK_RV rv = OpenSession(f, hSession, session, check); rv != CKR_OK) return rv;
  // The earlier operation of this kind is ended before the checks, so a failed init still leaves
  // no operation running.
  endOperation(**session);
  return InitChecks(f, **session, mechanism, hKey, requiredFlag, flagReason, key);
}

namespace {

// The token key the handle names among the slot's objects, or null.
CK_OBJECT* SlotKey(CK_SLOT_ID slot, CK_OBJECT_HANDLE hKey) {
  // A handle counts only if it is in this slot's object list, so a key from another slot gives
  // null.
  if (slot >= kMaxSlots || !g_ObjectList[slot].Contains(hKey)) return nullptr;
  return gCryptokiObjectMaps.GetObject(hKey);
}

}  // namespace

CK_RV KeyStillHeld(CK_SESSION_OBJECT& session, Tavu5TokenClass& facade, CK_OBJECT_HANDLE hKey, CK_OBJECT** key) {
  const CK_SLOT_ID slot = session.SessionInfo.slotID;
  CK_OBJECT* now = SlotKey(slot, hKey);
  if (!now) return CKR_KEY_HANDLE_INVALID;
  // The card uses a private key only for the user who gave its PIN: a
  // log-in the facade found ended (another process changed the PIN or
  // initialised the token) is no log-in, whatever the card's state says.
  const bool needsLogIn =
      attribute::Ulong(*now, CKA_CLASS, ~0ul) == CKO_PRIVATE_KEY || attribute::Bool(*now, CKA_PRIVATE, false);
  const CK_STATE state = session.SessionInfo.state;
  const bool loggedIn =
      gTokenInfo[slot].IsLoggedIn() && state != CKS_RO_PUBLIC_SESSION && state != CKS_RW_PUBLIC_SESSION;
  if (needsLogIn && !loggedIn) {
    SettleSlotLogIn(slot);
    return CKR_USER_NOT_LOGGED_IN;
  }
  // The refresh can drop the key, so the slot list is read again and the pointer handed back is
  // the one found after the refresh.
  if (CK_RV rv = objects::RefreshHeld(session, facade); rv != CKR_OK) return rv;
  now = SlotKey(slot, hKey);
  if (!now) return CKR_KEY_HANDLE_INVALID;
  if (key) *key = now;
  return CKR_OK;
}

CK_RV HeldKeyNow(EntryFrame& f, CK_SESSION_OBJECT& session, Tavu5TokenClass& facade, CK_OBJECT_HANDLE hKey,
                 CK_OBJECT** key) {
  const CK_RV rv = KeyStillHeld(session, facade, hKey, key);
  return rv == CKR_OK ? CKR_OK : KeyUseError(f, rv, "LoadAllTokenObjects Error");
}

CK_RV KeyUseError(EntryFrame& f, CK_RV rv, const char* otherReason) {
  switch (rv) {
    case CKR_KEY_HANDLE_INVALID: return f.Error(rv, "Key Handle Invalid");
    case CKR_USER_NOT_LOGGED_IN: return f.Error(rv, "User not Logged In");
    default: return f.Error(rv, otherReason);
  }
}

CK_ULONG ModulusBytes(const CK_OBJECT& key) {
  CK_ULONG modulusLength = 0;
  attribute::Bytes(key, CKA_MODULUS, &modulusLength);
  const CK_ULONG bits = attribute::Ulong(key, CKA_MODULUS_BITS, 0);
  // Worked case: a 256-byte modulus with CKA_MODULUS_BITS 2048 returns 256. A stored 0x00080000
  // swaps to 0x800, which is 2048, and also returns 256. Any other pair, or an empty modulus,
  // gives 0.
  if (bits / 8 == modulusLength && modulusLength > 0) return modulusLength;
  // Some writers stored the bit count in the other byte order (0x00080000
  // for 2048).
  const uint32_t low = static_cast<uint32_t>(bits);
  const uint32_t swapped = ((low & 0xFF) << 24) | ((low & 0xFF00) << 8) | ((low >> 8) & 0xFF00) | (low >> 24);
  if (swapped / 8 == modulusLength && modulusLength > 0) return modulusLength;
  return 0;
}

CK_RV LengthProtocol(EntryFrame& f, const unsigned char* out, CK_ULONG* outLen, CK_ULONG needed,
                     const char* tooSmall, const char* queried) {
  // A null output is a size query: *outLen gets the needed size and the entry exits with OK. Too
  // small a buffer, such as 128 when 256 is needed, sets 256 and gives CKR_BUFFER_TOO_SMALL. Only
  // kOutputFits tells the caller to go on and write.
  if (!out) {
    *outLen = needed;
    return f.Ok(queried);
  }
  if (*outLen < needed) {
    *outLen = needed;
    return f.Error(CKR_BUFFER_TOO_SMALL, tooSmall);
  }
  return kOutputFits;
}

EndOnError::~EndOnError() {
  // The operation survives only an exit with OK or CKR_BUFFER_TOO_SMALL, so the caller can retry
  // with a larger buffer. Any other result, or no exit at all, ends the operation through the
  // session found again by handle.
  const bool kept = f_.Exited() && (f_.Result() == CKR_OK || f_.Result() == CKR_BUFFER_TOO_SMALL);
  if (kept) return;
  if (CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession_)) end_(*session);
}

// Returns zero for anything other than the AES and DES block mechanisms, RSA included.
CK_ULONG BlockSize(CK_MECHANISM_TYPE mechanism) {
  switch (mechanism) {
    case CKM_AES_ECB:
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
      return 16;
    case CKM_DES_ECB:
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
      return 8;
    default:
      return 0;
  }
}

bool IsRsaMechanism(CK_MECHANISM_TYPE mechanism) {
  return mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_X_509;
}

bool IsCbc(CK_MECHANISM_TYPE mechanism) {
  return mechanism == CKM_DES_CBC || mechanism == CKM_DES3_CBC || mechanism == CKM_AES_CBC || IsCbcPad(mechanism);
}

bool IsCbcPad(CK_MECHANISM_TYPE mechanism) {
  return mechanism == CKM_DES_CBC_PAD || mechanism == CKM_DES3_CBC_PAD || mechanism == CKM_AES_CBC_PAD;
}

}  // namespace crypto
