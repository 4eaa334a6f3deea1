// What the encryption, decryption, digest, signing and verification entries
// share: the session prologue, the mechanism flags, the token facade of a
// session and the length protocol.
#pragma once

#include <cstdint>

#include "EntryFrame.h"
#include "Object.h"
#include "ObjectAttributes.h"
#include "Session.h"
#include "SessionLookup.h"
#include "SessionToken.h"
#include "Tavu5Token.h"

namespace crypto {

// The session of an entry: CKR_CRYPTOKI_NOT_INITIALIZED without a reader
// layer, CKR_SESSION_HANDLE_INVALID for an unknown handle, or the error of
// reading its information; each with its exit line. Binds the session's
// cipher state to the library log.
CK_RV OpenSession(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_SESSION_OBJECT** session,
                  CardCheck check = CardCheck::Now);

// How an entry checks its session's card (see CardCheck). An Init checks as
// a call on its key does (CardCheckForObject): on a session key it runs on
// the host, on a token key it reaches the card. So does a call on a running
// encryption or decryption with a token key, while one with a session key,
// or with none running, stays on the host.
CardCheck CheckForEncryption(CK_SESSION_HANDLE hSession);
CardCheck CheckForDecryption(CK_SESSION_HANDLE hSession);

// The mechanism's flags from the module's mechanism table (its own entry
// frame); CKR_MECHANISM_INVALID for a mechanism the table lacks.
CK_RV MechanismFlags(const CK_SESSION_OBJECT& session, CK_MECHANISM_TYPE type, CK_FLAGS* flags);

// Init prologue shared by every operation on a key: CheckObjectAccess for use, known key
// handle, mechanism in the table carrying `requiredFlag`. Exits with the
// error when one fails.
CK_RV InitChecks(EntryFrame& f, CK_SESSION_OBJECT& session, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE hKey,
                 CK_FLAGS requiredFlag, const char* flagReason, CK_OBJECT** key);

// The prologue of every Init on a key: the parameter lines, the session, the
// kind's earlier operation ended (`endOperation`, so data it left are
// dropped), then InitChecks.
CK_RV BeginInit(EntryFrame& f, CK_SESSION_HANDLE hSession, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE hKey,
                void (*endOperation)(CK_SESSION_OBJECT&), CK_FLAGS requiredFlag, const char* flagReason,
                CK_SESSION_OBJECT** session, CK_OBJECT** key, CardCheck check = CardCheck::Now);

// A held handle of a token key judged, in the transaction of the facade
// through which the card is about to use the key, by what the card holds
// now: the handle still names a key of the slot (objects::RefreshHeld: the
// token's objects are read again only where another process changed them,
// which the flags the facade read tell), and the log-in a private key needs
// still stands (another process may have ended it). CKR_OK with *key (when
// given) the object the handle names then; CKR_KEY_HANDLE_INVALID,
// CKR_USER_NOT_LOGGED_IN, or the error of reading the objects again.
CK_RV KeyStillHeld(CK_SESSION_OBJECT& session, Tavu5TokenClass& facade, CK_OBJECT_HANDLE hKey,
                   CK_OBJECT** key = nullptr);

// KeyStillHeld as an entry's exit.
CK_RV HeldKeyNow(EntryFrame& f, CK_SESSION_OBJECT& session, Tavu5TokenClass& facade, CK_OBJECT_HANDLE hKey,
                 CK_OBJECT** key = nullptr);

// The exit of an entry whose key check (KeyStillHeld) or card operation
// failed with `rv`: the reason of a key gone or a log-in ended, else
// `otherReason`.
CK_RV KeyUseError(EntryFrame& f, CK_RV rv, const char* otherReason);

// The RSA modulus length in bytes that the key's CKA_MODULUS_BITS names,
// reading a byte-reversed value when the plain one does not match the
// modulus; 0 when neither does.
CK_ULONG ModulusBytes(const CK_OBJECT& key);

// The length protocol: a null out stores `needed` and exits with CKR_OK
// (reason `queried`); a shorter *outLen stores it and exits with
// CKR_BUFFER_TOO_SMALL (reason `tooSmall`). kOutputFits (not an exit) means
// the output fits and the entry goes on.
constexpr CK_RV kOutputFits = CKR_VENDOR_DEFINED;
CK_RV LengthProtocol(EntryFrame& f, const unsigned char* out, CK_ULONG* outLen, CK_ULONG needed,
                     const char* tooSmall = "Buffer too small", const char* queried = "");

// PKCS#11's rule for a call on an active operation: any answer but CKR_OK
// and CKR_BUFFER_TOO_SMALL ends the operation (a length query answers CKR_OK
// and keeps it). Made once the call has found the operation active; ends it,
// through `end`, by the exit the entry gives (or when the entry throws). The
// session is looked up again by its handle, in case the call closed it.
class EndOnError {
 public:
  EndOnError(const EntryFrame& f, CK_SESSION_HANDLE hSession, void (*end)(CK_SESSION_OBJECT&))
      : f_(f), hSession_(hSession), end_(end) {}
  ~EndOnError();
  EndOnError(const EndOnError&) = delete;
  EndOnError& operator=(const EndOnError&) = delete;

 private:
  const EntryFrame& f_;
  CK_SESSION_HANDLE hSession_;
  void (*end_)(CK_SESSION_OBJECT&);
};

// Block size of a symmetric mechanism (16 for AES, 8 for DES and triple
// DES), 0 for any other.
CK_ULONG BlockSize(CK_MECHANISM_TYPE mechanism);
bool IsRsaMechanism(CK_MECHANISM_TYPE mechanism);
bool IsCbc(CK_MECHANISM_TYPE mechanism);
bool IsCbcPad(CK_MECHANISM_TYPE mechanism);

}  // namespace crypto
