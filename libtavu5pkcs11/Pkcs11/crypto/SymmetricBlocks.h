// Whole blocks through the secret key of a session's encryption or
// decryption: a session key on the host, a token key on the card. CBC modes
// chain through the cipher state's ChainValue (the IV given at Init for the
// first call), which moves on only when the blocks went through.
#pragma once

#include "EntryFrame.h"
#include "Object.h"
#include "Session.h"

namespace crypto {

// in and out may be the same buffer; length is a whole number of blocks.
CK_RV RunBlocks(CK_SESSION_OBJECT& session, bool keyOnToken, CK_MECHANISM_TYPE mechanism, const unsigned char* in,
                CK_ULONG length, unsigned char* out, bool encrypt);

// Reads the IV of a CBC mechanism into ChainValue (B bytes; the rest
// cleared), clears it for the other modes. CKR_MECHANISM_PARAM_INVALID when
// a CBC mechanism comes without a B-byte IV.
CK_RV TakeInitialVector(CipherClass& cipher, const CK_MECHANISM& mechanism);

// Checks and stores a session secret key's value for the mechanism; the
// entry's exit reason goes to *reason on failure.
CK_RV TakeSessionKey(CipherClass& cipher, CK_MECHANISM_TYPE mechanism, const unsigned char* value, CK_ULONG length,
                     const char** reason);

// The key type check of a secret-key mechanism; the exit reason on failure.
CK_RV CheckSecretKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType, const char** reason);

// The key half of C_EncryptInit and C_DecryptInit after the common checks:
// an RSA key of `rsaClass` (its card file at fileBase + key id), or a secret
// key, on the token or in the session. Leaves the key data in the session's
// cipher state and tells where the key is; exits with the error otherwise.
struct KeySetup {
  CK_OBJECT_CLASS rsaClass;
  uint16_t fileBase;
  bool decrypt;
};
CK_RV PrepareCipherKey(EntryFrame& f, CK_SESSION_OBJECT& session, const CK_MECHANISM& mechanism,
                       const CK_OBJECT& key, const KeySetup& setup, bool* onToken);

}  // namespace crypto
