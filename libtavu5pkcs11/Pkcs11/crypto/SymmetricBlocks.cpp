/*
 * Runs the symmetric ciphers of a session and prepares the key for C_EncryptInit and
 * C_DecryptInit. At Init, PrepareCipherKey sends RSA mechanisms to PrepareRsaKey and block-cipher
 * mechanisms to PrepareSecretKey. Both fill the session's CipherClass: the modulus, KeyId and
 * KeyFileId, the session key value, and ChainValue via TakeInitialVector. RunBlocks runs later,
 * once per data call, and reads that state. Host keys go through SessionEncipher. Token keys go
 * through MseSet and then Encipher inside a held token transaction. So a CBC operation must be
 * prepared before RunBlocks is called, because RunBlocks reads the IV from ChainValue.
 */
#include "SymmetricBlocks.h"

#include <openssl/crypto.h>

#include <cstring>

#include "CryptoCommon.h"
#include "Debug.h"
#include "HeldSecretKey.h"
#include "SecureBuffer.h"

namespace crypto {

CK_RV RunBlocks(CK_SESSION_OBJECT& session, bool keyOnToken, CK_MECHANISM_TYPE mechanism, const unsigned char* in,
                CK_ULONG length, unsigned char* out, bool encrypt) {
  // An empty call returns at once, without touching the card or ChainValue.
  if (length == 0) return CKR_OK;
  CipherClass& cipher = *session.pCipher;
  if (!keyOnToken) {
    CK_ULONG produced = length;
    // The host path gets only the mechanism and direction. ChainValue is neither read nor advanced
    // here.
    return cipher.SessionEncipher(mechanism, in, length, out, &produced, encrypt ? 1 : 0);
  }
  const CK_ULONG block = BlockSize(mechanism);
  const bool cbc = IsCbc(mechanism);
  // The card restarts CBC from the environment's IV with every command, so
  // each call sets the chaining value as that IV.
  unsigned char iv[16] = {};
  // The 16-byte iv fits the largest block. For DES-CBC (block 8), only iv[0..7] is filled, and the
  // environment's IV length is 8.
  if (cbc) std::memcpy(iv, cipher.ChainValue, block);
  CK_MECHANISM environment{mechanism, cbc ? iv : nullptr, cbc ? block : 0};
  // Decryption chains on the last ciphertext block, which an in-place call
  // overwrites.
  unsigned char next[16] = {};
  // Example: a 32-byte AES decryption saves in[16..31], the last ciphertext block, as the next
  // chaining value.
  if (cbc && !encrypt) std::memcpy(next, in + length - block, block);
  // Holds the token transaction for the whole call, using the TokenVersion recorded at Init.
  TokenAccess access = SessionToken(session, TokenAccess::Transaction::Held, session.TokenVersion);
  const CK_OBJECT_HANDLE hKey = encrypt ? session.EncryptKey : session.DecryptKey;
  CK_OBJECT* key = nullptr;
  // A failure here returns before any card command, so ChainValue stays as it was.
  if (CK_RV rv = KeyStillHeld(session, access.Facade(), hKey, &key); rv != CKR_OK) return rv;
  // MseSet must return 1. The environment passed carries this call's IV.
  if (cipher.MseSet(&access.Facade(), &environment, cipher.KeyId, 0) != 1) return CKR_DEVICE_ERROR;
  if (CK_RV rv = HeldSecretKeyOnCard(session.SessionInfo.slotID, access.Facade(), hKey, environment); rv != CKR_OK)
    return rv;
  // The first block as given: an in-place call overwrites it.
  const SecureBuffer first(in, block);
  unsigned long produced = length;
  // The card must produce exactly `length` bytes. A short result is a device error, and ChainValue
  // is not moved.
  if (access.Facade().Encipher(in, length, out, &produced, encrypt) < 1 || produced != length)
    return CKR_DEVICE_ERROR;
  // Gets the first input block as it was before an in-place call overwrote it, together with the
  // output and direction.
  KeepKnownBlock(*key, environment, first.data(), out, encrypt);
  // ChainValue moves only after a successful pass. Example: encrypting 32 AES bytes sets it to
  // out[16..31]; decrypting sets it to the saved in[16..31].
  if (cbc) {
    if (encrypt) std::memcpy(next, out + length - block, block);
    std::memcpy(cipher.ChainValue, next, block);
  }
  return CKR_OK;
}

CK_RV TakeInitialVector(CipherClass& cipher, const CK_MECHANISM& mechanism) {
  // Clearing first means that ECB, or a failed CBC check, never keeps an earlier operation's IV.
  cipher.ClearChainValue();
  if (!IsCbc(mechanism.mechanism)) return CKR_OK;
  const CK_ULONG block = BlockSize(mechanism.mechanism);
  // The IV must be exactly one block. AES-CBC accepts 16 bytes, DES-CBC and 3DES-CBC accept 8, and
  // a 12-byte IV for AES is rejected.
  if (!mechanism.pParameter || mechanism.ulParameterLen != block) return CKR_MECHANISM_PARAM_INVALID;
  std::memcpy(cipher.ChainValue, mechanism.pParameter, block);
  return CKR_OK;
}

CK_RV TakeSessionKey(CipherClass& cipher, CK_MECHANISM_TYPE mechanism, const unsigned char* value, CK_ULONG length,
                     const char** reason) {
  // A block size of 16 marks AES; every other mechanism is checked by the DES limits.
  const bool aes = BlockSize(mechanism) == 16;
  if (aes && length >= 33) {
    *reason = "AES Key Size Range";
    return CKR_KEY_SIZE_RANGE;
  }
  if (!aes && length >= 25) {
    *reason = "DES, 3DES Key Size Range";
    return CKR_KEY_SIZE_RANGE;
  }
  // AES accepts only 16, 24 or 32 bytes. Example: 20 passes the limit of 33 but is stopped here
  // with a different reason.
  if (aes && length != 16 && length != 24 && length != 32) {
    *reason = "Invalid Key Size";
    return CKR_KEY_SIZE_RANGE;
  }
  // The key value is stored in the cipher state only after all size checks pass.
  cipher.Key.Assign(static_cast<uint32_t>(length), value);
  return CKR_OK;
}

// Matches each mechanism family to its key type. Triple DES accepts both CKK_DES2 and CKK_DES3,
// and any mechanism not listed gives CKR_MECHANISM_INVALID.
CK_RV CheckSecretKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType, const char** reason) {
  switch (mechanism) {
    case CKM_AES_ECB:
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
      if (keyType == CKK_AES) return CKR_OK;
      *reason = "Mechanism is AES but key is NOT AES";
      return CKR_KEY_TYPE_INCONSISTENT;
    case CKM_DES_ECB:
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
      if (keyType == CKK_DES) return CKR_OK;
      *reason = "Mechanism is Single DES but key is NOT Single DES";
      return CKR_KEY_TYPE_INCONSISTENT;
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
      if (keyType == CKK_DES2 || keyType == CKK_DES3) return CKR_OK;
      *reason = "Mechanism is Triple DES but key is NOT Triple DES";
      return CKR_KEY_TYPE_INCONSISTENT;
    default:
      *reason = "Mechanism Invalid";
      return CKR_MECHANISM_INVALID;
  }
}

}  // namespace crypto

namespace crypto {

namespace {

CK_RV PrepareRsaKey(EntryFrame& f, CK_SESSION_OBJECT& session, const CK_MECHANISM& mechanism, const CK_OBJECT& key,
                    const KeySetup& setup, bool onToken) {
  // A key with no CKA_CLASS reads as ~0, so it never matches and is refused.
  if (attribute::Ulong(key, CKA_CLASS, ~0ul) != setup.rsaClass)
    return f.Error(CKR_KEY_TYPE_INCONSISTENT, "Key Type Inconsistent");
  const CK_ULONG modulusLength = ModulusBytes(key);
  if (modulusLength == 0) return f.Error(CKR_KEY_SIZE_RANGE, "Key Size Range");
  CK_ULONG length = 0;
  const unsigned char* modulus = attribute::Bytes(key, CKA_MODULUS, &length);
  CipherClass& cipher = *session.pCipher;
  // The modulus is stored for both host and token keys. A non-token key stops after this.
  cipher.Modulus.Assign(static_cast<uint32_t>(length), modulus);
  if (!onToken) {
    dc.LOG(setup.decrypt ? "C_DecryptInit() - Public Key to use is Non-token"
                         : "C_EncryptInit() - Public Key to use is Non-token");
    return CKR_OK;
  }
  // The key id is CKA_KEY_ID's first byte, 0xFF when the attribute is missing. An id of 0 is
  // refused.
  const uint8_t keyId = attribute::FirstByte(key, CKA_KEY_ID, 0xFF);
  if (keyId == 0) return f.Error(CKR_DEVICE_ERROR, setup.decrypt ? "Device Error #1" : "Device Error");
  TokenAccess access = SessionToken(session, TokenAccess::Transaction::Held);
  // Records the slot's card version, which RunBlocks later passes to SessionToken.
  session.TokenVersion = gTokenInfo[session.SessionInfo.slotID].CardVersion;
  // The card holds the key at its place still, or the handle has gone.
  if (CK_RV rv = HeldKeyNow(f, session, access.Facade(), key.Handle); rv != CKR_OK) return rv;
  cipher.KeyId = keyId;
  // Example: a fileBase of 0x4000 and keyId 3 give KeyFileId 0x4003.
  cipher.KeyFileId = static_cast<uint16_t>(setup.fileBase + keyId);
  if (cipher.MseSet(&access.Facade(), &mechanism, keyId, 0) != 1)
    return f.Error(CKR_DEVICE_ERROR, setup.decrypt ? "Device Error #2" : "Device Error");
  // Decryption names the private key in the signature template as well.
  if (setup.decrypt && cipher.MseSet(&access.Facade(), &mechanism, keyId, 1) != 1)
    return f.Error(CKR_DEVICE_ERROR, "Device Error #3");
  return CKR_OK;
}

CK_RV PrepareSecretKey(EntryFrame& f, CK_SESSION_OBJECT& session, const CK_MECHANISM& mechanism, const CK_OBJECT& key,
                       const KeySetup& setup, bool onToken) {
  if (attribute::Ulong(key, CKA_CLASS, ~0ul) != CKO_SECRET_KEY)
    return f.Error(CKR_KEY_TYPE_INCONSISTENT, "Secret Key Type Inconsistent");
  const char* reason = "";
  CK_RV rv = CheckSecretKeyType(mechanism.mechanism, attribute::Ulong(key, CKA_KEY_TYPE, 0), &reason);
  if (rv != CKR_OK) return f.Error(rv, reason);
  CipherClass& cipher = *session.pCipher;
  if (onToken) {
    const uint8_t keyId = attribute::FirstByte(key, CKA_KEY_ID, 0xFF);
    // The IV is checked before the token transaction opens, so a bad IV fails without card
    // traffic.
    rv = TakeInitialVector(cipher, mechanism);
    if (rv != CKR_OK) return f.Error(rv, "Initial Vector is not one block");
    TokenAccess access = SessionToken(session, TokenAccess::Transaction::Held);
    session.TokenVersion = gTokenInfo[session.SessionInfo.slotID].CardVersion;
    // The card holds the key at its place still, or the handle has gone.
    if (CK_RV held = HeldKeyNow(f, session, access.Facade(), key.Handle); held != CKR_OK) return held;
    if (cipher.MseSet(&access.Facade(), &mechanism, keyId, 0) != 1)
      return f.Error(CKR_DEVICE_ERROR, setup.decrypt ? "Device Error #4" : "Device Error");
    if (CK_RV held = HeldSecretKeyOnCard(session.SessionInfo.slotID, access.Facade(), key.Handle, mechanism);
        held != CKR_OK)
      return KeyUseError(f, held, setup.decrypt ? "Device Error #4" : "Device Error");
    // KeyId is set only after both card steps succeed. RunBlocks hands it to MseSet.
    cipher.KeyId = keyId;
    return CKR_OK;
  }
  CK_ULONG length = 0;
  const unsigned char* value = attribute::Bytes(key, CKA_VALUE, &length);
  // A session key with no CKA_VALUE, or an empty one, cannot be used.
  if (!value || length == 0)
    return f.Error(CKR_ATTRIBUTE_TYPE_INVALID, setup.decrypt ? "OBJECT_GetAttribute Error"
                                                             : "Secret Key Attribute Could not be retrieved, Eror code");
  // Key size is checked before the IV, so a key of the wrong size reports its size error first.
  rv = TakeSessionKey(cipher, mechanism.mechanism, value, length, &reason);
  if (rv != CKR_OK) return f.Error(rv, reason);
  rv = TakeInitialVector(cipher, mechanism);
  if (rv != CKR_OK) {
    return f.Error(rv, BlockSize(mechanism.mechanism) == 16 ? "AES is set but Initial Vector is not 16 bytes"
                                                            : "Initial Vector is not 8 bytes");
  }
  return CKR_OK;
}

}  // namespace

CK_RV PrepareCipherKey(EntryFrame& f, CK_SESSION_OBJECT& session, const CK_MECHANISM& mechanism,
                       const CK_OBJECT& key, const KeySetup& setup, bool* onToken) {
  *onToken = attribute::Flag(key, CKA_TOKEN, false);
  if (IsRsaMechanism(mechanism.mechanism)) return PrepareRsaKey(f, session, mechanism, key, setup, *onToken);
  // A block size of 0 marks a mechanism that is neither RSA nor a supported block cipher.
  if (BlockSize(mechanism.mechanism) == 0) return f.Error(CKR_MECHANISM_INVALID, "Mechanism Invalid");
  return PrepareSecretKey(f, session, mechanism, key, setup, *onToken);
}

}  // namespace crypto
