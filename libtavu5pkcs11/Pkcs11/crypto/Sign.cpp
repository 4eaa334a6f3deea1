// C_SignInit, C_Sign, C_SignUpdate, C_SignFinal, C_SignRecoverInit and
// C_SignRecover: RSA signatures with private keys on the card. The hash
// mechanisms hash and build the whole PKCS#1 v1.5 block here and have the card
// apply the raw private key; CKM_RSA_PKCS has the profile pad the data.
#include <openssl/evp.h>

#include <cstring>

#include "CryptoCommon.h"
#include "Debug.h"
#include "Entries.h"
#include "LoadTokenObjects.h"
#include "SecureBuffer.h"
#include "Tavu5Token/KeyFiles.h"
#include "TokenRsa.h"

namespace {

// DER DigestInfo prefixes of EMSA-PKCS1-v1_5.
constexpr unsigned char sha1_OID[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                      0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// BuildHashBlock chooses this prefix for CKM_SHA256_RSA_PKCS, and its sizeof gives the prefix
// length placed before the 32-byte hash.
constexpr unsigned char sha256_OID[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
// Multi-part signing is offered for 2048-bit keys.
constexpr uint32_t kMultiPartModulus = 256;
// Bytes of the largest RSA key a card record may describe (4096 bits).
constexpr CK_ULONG kLargestSignature = 512;
// The card's compute-signature command signs exactly this many bytes.
constexpr CK_ULONG kSignRecoverInput = 20;

// Only these two mechanisms hash on the host, and only they allow multi-part signing.
bool IsHashMechanism(CK_MECHANISM_TYPE m) { return m == CKM_SHA1_RSA_PKCS || m == CKM_SHA256_RSA_PKCS; }

// Any mechanism other than CKM_SHA1_RSA_PKCS gets SHA-256.
const EVP_MD* DigestOf(CK_MECHANISM_TYPE m) { return m == CKM_SHA1_RSA_PKCS ? EVP_sha1() : EVP_sha256(); }

// 00 01 FF.. 00 prefix hash: the L-byte block of a hash mechanism. False
// when the modulus is too short for it.
bool BuildHashBlock(CK_MECHANISM_TYPE m, const unsigned char* hash, SecureBuffer& block) {
  const unsigned char* prefix = m == CKM_SHA1_RSA_PKCS ? sha1_OID : sha256_OID;
  const size_t prefixLen = m == CKM_SHA1_RSA_PKCS ? sizeof(sha1_OID) : sizeof(sha256_OID);
  const size_t hashLen = m == CKM_SHA1_RSA_PKCS ? 20 : 32;
  const size_t L = block.size();
  // At least eight FF bytes, as PKCS#1 asks.
  if (L < 3 + 8 + prefixLen + hashLen) return false;
  const size_t ff = L - 3 - prefixLen - hashLen;
  block[0] = 0x00;
  block[1] = 0x01;
  std::memset(block.data() + 2, 0xFF, ff);
  block[2 + ff] = 0x00;
  std::memcpy(block.data() + 3 + ff, prefix, prefixLen);
  std::memcpy(block.data() + 3 + ff + prefixLen, hash, hashLen);
  return true;
}

// The security environment for the session's signing key.
bool SetSigningEnvironment(CK_SESSION_OBJECT& session, TokenAccess& access, CK_MECHANISM_TYPE m,
                           uint8_t templateChoice) {
  CipherClass& cipher = *session.pCipher;
  cipher.KeyId = session.SignKeyId;
  cipher.KeyFileId = static_cast<uint16_t>(TokenProfile::kPrivateKeyFiles + session.SignKeyId);
  CK_MECHANISM mechanism{m, nullptr, 0};
  return cipher.MseSet(&access.Facade(), &mechanism, session.SignKeyId, templateChoice) == 1;
}

// The raw private-key operation over a finished block, with the key the
// operation was started with (or none).
CK_RV SignBlock(CK_SESSION_OBJECT& session, const SecureBuffer& block, unsigned char* out, CK_ULONG* outLen,
                bool* environmentFailed) {
  TokenAccess access = SessionToken(session, TokenAccess::Transaction::Held);
  if (CK_RV rv = crypto::KeyStillHeld(session, access.Facade(), session.SignKey); rv != CKR_OK) return rv;
  if (!SetSigningEnvironment(session, access, session.SignMechanism, 0)) {
    *environmentFailed = true;
    return CKR_DEVICE_ERROR;
  }
  // On entry, produced is the room for the answer. The card's answer is then aligned to exactly
  // the block length L.
  unsigned long produced = block.size();
  if (access.Profile()->AsymmetricDecrypt(session.SignMechanism, 0, 0, block.data(), block.size(), out, &produced) < 1 ||
      !TokenRsa::AlignToModulus(out, produced, block.size()))
    return CKR_DEVICE_ERROR;
  *outLen = block.size();
  return CKR_OK;
}

// Clears the flag, frees any multi-part digest context and resets the byte count. This makes the
// next C_SignUpdate start a fresh hash.
void EndSigning(CK_SESSION_OBJECT& session) {
  session.IsSignActive = 0;
  session.SignDigest.reset();
  session.SignDataLength = 0;
}

}  // namespace

CK_RV entries::C_SignInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                          CK_OBJECT_HANDLE hKey) {
  CK_SESSION_OBJECT* session = nullptr;
  CK_OBJECT* key = nullptr;
  if (CK_RV rv = crypto::BeginInit(f, hSession, pMechanism, hKey, EndSigning, CKF_SIGN, "Mechanism Invalid",
                                   &session, &key);
      rv != CKR_OK)
    return rv;
  const CK_MECHANISM_TYPE m = pMechanism->mechanism;
  f.Param("pMechanism->mechanism", m);
  // These branches only log. The mechanism was already accepted by BeginInit.
  if (m == CKM_RSA_PKCS) {
    dc.LOG("C_SignInit() - Checking Mechanism RSA PKS");
  } else if (m == CKM_SHA1_RSA_PKCS) {
    dc.LOG("C_SignInit() - Checking Mechanism SHA1 with RSA Encryption");
  } else {
    dc.LOG("C_SignInit() - Checking Mechanism SHA256 with RSA Encryption");
  }
  // Signing reaches the card only at C_Sign, so this entry sends nothing of
  // its own: where the slot cache shows that another process changed the
  // token's objects, the card is read to judge the key's handle by what it
  // holds now, and the signature is made with that key or refused here.
  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  if (attribute::Flag(*key, CKA_TOKEN, false) && OthersMayHaveChangedTokenObjects(slot)) {
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
    if (CK_RV rv = crypto::HeldKeyNow(f, *session, access.Facade(), hKey, &key); rv != CKR_OK) return rv;
  }
  // A missing class reads as ~0 and is refused with the same error as a wrong class.
  if (attribute::Ulong(*key, CKA_CLASS, ~0ul) != CKO_PRIVATE_KEY)
    return f.Error(CKR_KEY_TYPE_INCONSISTENT, "Key Type Inconsistent");
  // Only token keys can sign, because signing always happens on the card.
  if (!attribute::Flag(*key, CKA_TOKEN, false))
    return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Function Not Supported");
  const uint8_t keyId = attribute::FirstByte(*key, CKA_KEY_ID, 0);
  // A missing or zero key id cannot name a key file.
  if (keyId == 0) return f.Error(CKR_MECHANISM_PARAM_INVALID, "PRIKEY ID INVALID");
  const CK_ULONG bits = attribute::Ulong(*key, CKA_MODULUS_BITS, 0);
  // The key's record gives the signature's length: none, or more than any
  // card key holds, would answer a length no signature has.
  if (bits / 8 == 0 || bits / 8 > kLargestSignature) return f.Error(CKR_KEY_SIZE_RANGE, "Key Size Range");
  // This length answers every later length query and sizes the PKCS#1 block.
  session->pCipher->SignModulusLength = static_cast<uint32_t>(bits / 8);
  session->SignKeyId = keyId;
  session->SignKey = hKey;
  session->SignMechanism = m;
  session->IsSignActive = 1;
  return f.Ok();
}

CK_RV entries::C_Sign(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                      CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  f.Param("hSession", hSession);
  f.Param("ulDataLen", ulDataLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session); rv != CKR_OK) return rv;
  if (!session->IsSignActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndSigning);
  if (!pulSignatureLen || (!pData && ulDataLen > 0)) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->SignMechanism;
  const CK_ULONG L = session->pCipher->SignModulusLength;
  if (m == CKM_RSA_PKCS) {
    dc.LOG("C_Sign() - RSA PKCS");
  } else {
    dc.LOG(m == CKM_SHA1_RSA_PKCS ? "C_Sign() - SHA1 RSA PKCS" : "C_Sign() - SHA256 RSA PKCS");
    // Hash mechanisms refuse data longer than 0xFFFFFFFF bytes.
    if (ulDataLen > 0xFFFFFFFFul) return f.Error(CKR_FUNCTION_FAILED, "ulDataLen is too large");
  }
  // The length is settled before any card call, so a length query costs no card work.
  if (CK_RV rv = crypto::LengthProtocol(f, pSignature, pulSignatureLen, L); rv != crypto::kOutputFits) return rv;

  CK_RV rv = CKR_OK;
  bool environmentFailed = false;
  if (m == CKM_RSA_PKCS) {
    // The profile adds at least 00 01 FF 00 around the data.
    if (ulDataLen + 11 > L) return f.Error(CKR_DATA_LEN_RANGE, "Invalid Range");
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
    if (CK_RV held = crypto::HeldKeyNow(f, *session, access.Facade(), session->SignKey); held != CKR_OK) return held;
    if (!SetSigningEnvironment(*session, access, CKM_RSA_PKCS, 0)) return f.Error(CKR_DEVICE_ERROR, "Device Error");
    // The profile pads to the length it is given: the modulus, never the
    // caller's larger buffer.
    unsigned long produced = L;
    const int result = access.Profile()->AsymmetricSign(CKM_RSA_PKCS, 0, 0, pData, ulDataLen, pSignature, &produced);
    // The operation ends once the card has answered, whether the answer is good or not.
    EndSigning(*session);
    if (result < 1 || !TokenRsa::AlignToModulus(pSignature, produced, L))
      return f.Error(CKR_DEVICE_ERROR, "Signing Failed");
    *pulSignatureLen = L;
  } else {
    // For hash mechanisms, the whole message is hashed on the host in one call.
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLen = 0;
    if (EVP_Digest(pData, ulDataLen, hash, &hashLen, DigestOf(m), nullptr) != 1)
      return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
    SecureBuffer block(L);
    // A modulus too short for the DigestInfo block is a key size error.
    if (!BuildHashBlock(m, hash, block)) return f.Error(CKR_KEY_SIZE_RANGE, "Key Size Range");
    rv = SignBlock(*session, block, pSignature, pulSignatureLen, &environmentFailed);
    // An environment failure returns before the explicit EndSigning. Other card results end the
    // operation and are mapped by KeyUseError.
    if (environmentFailed) return f.Error(rv, "Device Error");
    EndSigning(*session);
    if (rv != CKR_OK) return crypto::KeyUseError(f, rv, "Signing Failed");
  }
  dc.LOGArrayHex("C_Sign() - RESULT = ", pSignature, *pulSignatureLen);
  return f.Ok();
}

CK_RV entries::C_SignUpdate(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  f.Param("hSession", hSession);
  f.Param("ulPartLen", ulPartLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session); rv != CKR_OK) return rv;
  if (!session->IsSignActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndSigning);
  const CK_MECHANISM_TYPE m = session->SignMechanism;
  dc.LOG("C_SignUpdate() - MECHANISM TYPE = ", static_cast<unsigned long>(m));
  dc.LOG("C_SignUpdate() - pCipher->SignModulusLength = ",
         static_cast<unsigned long>(session->pCipher->SignModulusLength));
  // Multi-part signing is offered only for the hash mechanisms with a 256-byte modulus.
  if (!IsHashMechanism(m) || session->pCipher->SignModulusLength != kMultiPartModulus)
    return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Function Not Supported");
  if (!pPart && ulPartLen > 0) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The digest context is created on the first update and kept in the session until EndSigning
  // frees it.
  if (!session->SignDigest) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), DigestOf(m), nullptr) != 1)
      return f.Error(CKR_HOST_MEMORY, "Host Memory");
    session->SignDigest = std::move(ctx);
  }
  if (ulPartLen > 0 && EVP_DigestUpdate(session->SignDigest.get(), pPart, ulPartLen) != 1) {
    EndSigning(*session);
    return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
  }
  // The total is counted but not otherwise used in this file.
  session->SignDataLength += ulPartLen;
  return f.Ok();
}

CK_RV entries::C_SignFinal(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                           CK_ULONG_PTR pulSignatureLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session); rv != CKR_OK) return rv;
  if (!session->IsSignActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndSigning);
  const CK_MECHANISM_TYPE m = session->SignMechanism;
  if (!IsHashMechanism(m) || session->pCipher->SignModulusLength != kMultiPartModulus)
    return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Function Not Supported");
  if (!pulSignatureLen) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_ULONG L = session->pCipher->SignModulusLength;
  if (CK_RV rv = crypto::LengthProtocol(f, pSignature, pulSignatureLen, L); rv != crypto::kOutputFits) return rv;

  // No part at all signs the empty message. The context is copied so a
  // failed card call leaves the parts in place.
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = ctx != nullptr;
  // With no update at all, a fresh context hashes the empty message.
  if (ok && session->SignDigest) {
    ok = EVP_MD_CTX_copy_ex(ctx.get(), session->SignDigest.get()) == 1;
  } else if (ok) {
    ok = EVP_DigestInit_ex(ctx.get(), DigestOf(m), nullptr) == 1;
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashLen = 0;
  // A hashing failure ends the operation.
  if (!ok || EVP_DigestFinal_ex(ctx.get(), hash, &hashLen) != 1) {
    EndSigning(*session);
    return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
  }
  SecureBuffer block(L);
  if (!BuildHashBlock(m, hash, block)) {
    EndSigning(*session);
    return f.Error(CKR_KEY_SIZE_RANGE, "Key Size Range");
  }
  bool environmentFailed = false;
  const CK_RV rv = SignBlock(*session, block, pSignature, pulSignatureLen, &environmentFailed);
  EndSigning(*session);
  session->SignDataLength = 0;
  // As in C_Sign, an environment failure reports the device error directly. Other failures go
  // through KeyUseError.
  if (environmentFailed) return f.Error(rv, "Device Error");
  if (rv != CKR_OK) return crypto::KeyUseError(f, rv, "C_SignFinal failed");
  return f.Ok();
}

CK_RV entries::C_SignRecoverInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_OBJECT_HANDLE hKey) {
  CK_SESSION_OBJECT* session = nullptr;
  CK_OBJECT* key = nullptr;
  if (CK_RV rv = crypto::BeginInit(f, hSession, pMechanism, hKey, EndSigning, CKF_SIGN_RECOVER, "Mechanism Invalid",
                                   &session, &key);
      rv != CKR_OK)
    return rv;
  // A key without CKA_SIGN_RECOVER counts as not permitted.
  if (!attribute::Flag(*key, CKA_SIGN_RECOVER, false))
    return f.Error(CKR_KEY_FUNCTION_NOT_PERMITTED, "Key Function not Permitted");
  if (attribute::Ulong(*key, CKA_CLASS, ~0ul) != CKO_PRIVATE_KEY)
    return f.Error(CKR_KEY_TYPE_INCONSISTENT, "Key Type Inconsistent");
  // Here a missing CKA_TOKEN reads as true, where C_SignInit reads it as false.
  if (!attribute::Flag(*key, CKA_TOKEN, true)) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Token Sign not True");
  // A missing CKA_KEY_ID reads as 0xFF. Only an explicit zero is refused.
  const uint8_t keyId = attribute::FirstByte(*key, CKA_KEY_ID, 0xFF);
  if (keyId == 0) return f.Error(CKR_MECHANISM_PARAM_INVALID, "Mechanism Parameter Invalid");
  session->SignKeyId = keyId;
  session->SignKey = hKey;
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  // The card version is recorded so C_SignRecover opens the token with the same version.
  session->TokenVersion = gTokenInfo[session->SessionInfo.slotID].CardVersion;
  // The card holds the key at its place still, or the handle has gone.
  if (CK_RV rv = crypto::HeldKeyNow(f, *session, access.Facade(), hKey, &key); rv != CKR_OK) return rv;
  // The environment is set with template 1 here, and again before the card call in C_SignRecover.
  if (!SetSigningEnvironment(*session, access, pMechanism->mechanism, 1))
    return f.Error(CKR_DEVICE_ERROR, "Device Error");
  // The answer is as long as the modulus: the length protocol needs it.
  session->pCipher->SignModulusLength =
      static_cast<uint32_t>(attribute::Ulong(*key, CKA_MODULUS_BITS, 0) / 8);
  // The mechanism and active flag are set last, after the card accepted the environment.
  session->SignMechanism = pMechanism->mechanism;
  session->IsSignActive = 1;
  return f.Ok();
}

CK_RV entries::C_SignRecover(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                             CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  f.Param("hSession", hSession);
  f.Param("ulDataLen", ulDataLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session); rv != CKR_OK) return rv;
  if (!session->IsSignActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndSigning);
  // Unlike C_Sign, a null data pointer is refused even with zero length.
  if (!pulSignatureLen || !pData) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The card's command takes exactly 20 bytes, so any other length is refused before the card is
  // used.
  if (ulDataLen != kSignRecoverInput) return f.Error(CKR_DATA_LEN_RANGE, "Data Length Range");
  if (CK_RV rv = crypto::LengthProtocol(f, pSignature, pulSignatureLen, session->pCipher->SignModulusLength);
      rv != crypto::kOutputFits)
    return rv;
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held, session->TokenVersion);
  if (CK_RV held = crypto::HeldKeyNow(f, *session, access.Facade(), session->SignKey); held != CKR_OK) return held;
  if (!SetSigningEnvironment(*session, access, session->SignMechanism, 1))
    return f.Error(CKR_DEVICE_ERROR, "Device Error");
  const TokenProfile::KeyFileId keyFile = TokenProfile::PrivateKeyFile(session->SignKeyId);
  const CK_ULONG L = session->pCipher->SignModulusLength;
  unsigned long produced = L;
  // The card signs the 20 bytes with the key file of SignKeyId and writes at most L bytes.
  const int result =
      access.Profile()->AsymmetricSignRecover(pData, kSignRecoverInput, pSignature, &produced, keyFile.data());
  // The operation ends as soon as the card has answered, and the result is checked afterwards.
  EndSigning(*session);
  if (result < 1 || !TokenRsa::AlignToModulus(pSignature, produced, L))
    return f.Error(CKR_DEVICE_ERROR, "AsymmetricSignRecover Error");
  *pulSignatureLen = L;
  return f.Ok();
}
