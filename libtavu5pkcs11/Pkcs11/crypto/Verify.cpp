// C_VerifyInit, C_Verify, C_VerifyRecoverInit and C_VerifyRecover:
// verification on the host with the public key components of a public key
// object (token or session object), as a full PKCS#1 v1.5 check by OpenSSL.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

#include "CryptoCommon.h"
#include "Debug.h"
#include "Entries.h"
#include "ObjectKeys.h"
#include "OpenSslPtr.h"
#include "SecureBuffer.h"

namespace {

// Verification with recovery gives back this many bytes.
constexpr CK_ULONG kRecoveredLength = 20;


// Logs only the earliest queued OpenSSL error, then empties the queue so later calls start clean.
void LogOpenSslError() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  dc.LOG(text);
  ERR_clear_error();
}

// A context for PKCS#1 v1.5 verification (with the mechanism's digest for
// the hash mechanisms).
PkeyCtxPtr VerifyContext(EVP_PKEY* key, CK_MECHANISM_TYPE mechanism, bool recover) {
  // The context is owned by the PkeyCtxPtr, so every null return below also frees it.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) return nullptr;
  const int init = recover ? EVP_PKEY_verify_recover_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get());
  if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return nullptr;
  // Only the hash mechanisms get a digest. CKM_SHA1_RSA_PKCS gets SHA-1, and every other hash
  // mechanism gets SHA-256. Recovery and CKM_RSA_PKCS compare the block content as given.
  if (!recover && mechanism != CKM_RSA_PKCS) {
    const EVP_MD* md = mechanism == CKM_SHA1_RSA_PKCS ? EVP_sha1() : EVP_sha256();
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return nullptr;
  }
  return ctx;
}

// Copies the public modulus and exponent into the cipher state, where C_Verify and C_VerifyRecover
// check signature lengths.
CK_RV ReadPublicKey(EntryFrame& f, const CK_OBJECT& key, CipherClass& cipher) {
  // A value this key lacks must not be taken from an earlier verification's.
  cipher.VerifyModulus = DataObjectType();
  cipher.VerifyExponent = DataObjectType();
  CK_ULONG length = 0;
  if (const unsigned char* n = attribute::Bytes(key, CKA_MODULUS, &length); n && length > 0)
    cipher.VerifyModulus.Assign(static_cast<uint32_t>(length), n);
  if (const unsigned char* e = attribute::Bytes(key, CKA_PUBLIC_EXPONENT, &length); e && length > 0)
    cipher.VerifyExponent.Assign(static_cast<uint32_t>(length), e);
  // Either component missing or empty fails the Init, and both stay cleared.
  if (!cipher.VerifyModulus.Value || !cipher.VerifyExponent.Value)
    return f.Error(CKR_KEY_TYPE_INCONSISTENT, "Key Type Inconsistent");
  dc.LOGArrayHexAscii("DOTN", cipher.VerifyModulus.Value, cipher.VerifyModulus.Length);
  dc.LOGArrayHexAscii("DOTE", cipher.VerifyExponent.Value, cipher.VerifyExponent.Length);
  return CKR_OK;
}

void EndVerification(CK_SESSION_OBJECT& session) { session.IsVerifyActive = 0; }

// C_VerifyInit and C_VerifyRecoverInit: a public key that permits the use
// (`permit`, read as `permitFallback` when missing) becomes the session's.
CK_RV VerifyInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey,
                 CK_ATTRIBUTE_TYPE permit, bool permitFallback) {
  CK_SESSION_OBJECT* session = nullptr;
  CK_OBJECT* key = nullptr;
  if (CK_RV rv = crypto::BeginInit(f, hSession, pMechanism, hKey, EndVerification, CKF_VERIFY, "Mechanism Invalid",
                                   &session, &key);
      rv != CKR_OK)
    return rv;
  // C_VerifyInit refuses a key with no CKA_VERIFY. C_VerifyRecoverInit accepts a key with no
  // CKA_VERIFY_RECOVER.
  if (!attribute::Flag(*key, permit, permitFallback))
    return f.Error(CKR_KEY_FUNCTION_NOT_PERMITTED, "Key Function not Permitted");
  if (attribute::Ulong(*key, CKA_CLASS, ~0ul) != CKO_PUBLIC_KEY)
    return f.Error(CKR_KEY_TYPE_INCONSISTENT, "Key Type Inconsistent");
  if (CK_RV rv = ReadPublicKey(f, *key, *session->pCipher); rv != CKR_OK) return rv;
  // The active flag is set last, after the key has been read.
  session->pCipher->VerifyKey = hKey;
  session->VerifyMechanism = pMechanism->mechanism;
  session->IsVerifyActive = 1;
  return f.Ok();
}

}  // namespace

CK_RV entries::C_VerifyInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hKey) {
  return VerifyInit(f, hSession, pMechanism, hKey, CKA_VERIFY, false);
}

CK_RV entries::C_Verify(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                        CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  f.Param("hSession", hSession);
  f.Param("ulDataLen", ulDataLen);
  f.Param("ulSignatureLen", ulSignatureLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session); rv != CKR_OK) return rv;
  if (!session->IsVerifyActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndVerification);
  if ((!pData && ulDataLen > 0) || !pSignature) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->VerifyMechanism;
  CipherClass& cipher = *session->pCipher;
  // The raw public operation takes exactly a modulus-long signature.
  if (ulSignatureLen != cipher.VerifyModulus.Length)
    return f.Error(CKR_FUNCTION_FAILED, "RSA_public_encrypt fail");
  // The hash mechanisms refuse data longer than 0xFFFFFFFF bytes.
  if (m != CKM_RSA_PKCS && ulDataLen > 0xFFFFFFFFul) return f.Error(CKR_FUNCTION_FAILED, "ulDataLen is too large");
  PkeyPtr key;
  // The OpenSSL key is rebuilt from the stored handle on every call. A failure there and a failure
  // building the context take the same error exit.
  PkeyCtxPtr ctx = OBJECT_PublicKeyFromObjectRSA(hSession, cipher.VerifyKey, &key) == CKR_OK
                       ? VerifyContext(key.get(), m, false)
                       : nullptr;
  if (!ctx) {
    LogOpenSslError();
    return f.Error(CKR_FUNCTION_FAILED, "RSA_public_encrypt fail");
  }
  const unsigned char* reference = pData;
  size_t referenceLength = ulDataLen;
  unsigned char hash[EVP_MAX_MD_SIZE];
  // For hash mechanisms the digest is what gets compared: 20 bytes for SHA-1, 32 for SHA-256.
  if (m != CKM_RSA_PKCS) {
    unsigned int hashLength = 0;
    if (EVP_Digest(pData, ulDataLen, hash, &hashLength, m == CKM_SHA1_RSA_PKCS ? EVP_sha1() : EVP_sha256(),
                   nullptr) != 1)
      return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
    reference = hash;
    referenceLength = hashLength;
  }
  // Any queued OpenSSL error is dropped, and the operation ends whatever the outcome, so each Init
  // allows one verification.
  const int verified = EVP_PKEY_verify(ctx.get(), pSignature, ulSignatureLen, reference, referenceLength);
  ERR_clear_error();
  EndVerification(*session);
  if (verified != 1) return f.Error(CKR_SIGNATURE_INVALID, "C_Verify false");
  return f.Ok("C_Verify true");
}

CK_RV entries::C_VerifyRecoverInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_OBJECT_HANDLE hKey) {
  return VerifyInit(f, hSession, pMechanism, hKey, CKA_VERIFY_RECOVER, true);
}

CK_RV entries::C_VerifyRecover(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                               CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  f.Param("hSession", hSession);
  f.Param("ulSignatureLen", ulSignatureLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session); rv != CKR_OK) return rv;
  if (!session->IsVerifyActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndVerification);
  if (!pSignature || !pulDataLen) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  CipherClass& cipher = *session->pCipher;
  // The signature length is checked before the output-length protocol, so a wrong signature fails
  // even on a length query.
  if (ulSignatureLen != cipher.VerifyModulus.Length) return f.Error(CKR_DATA_LEN_RANGE, "Data Len Range");
  // Any result other than kOutputFits is returned before the key is rebuilt. The output must take
  // the 20 bytes.
  if (CK_RV rv = crypto::LengthProtocol(f, pData, pulDataLen, kRecoveredLength, "Buffer too small", "pData == NULL");
      rv != crypto::kOutputFits)
    return rv;
  PkeyPtr key;
  PkeyCtxPtr ctx = OBJECT_PublicKeyFromObjectRSA(hSession, cipher.VerifyKey, &key) == CKR_OK
                       ? VerifyContext(key.get(), session->VerifyMechanism, true)
                       : nullptr;
  if (!ctx) {
    LogOpenSslError();
    return f.Error(CKR_FUNCTION_FAILED, "RSA_public_encrypt Error");
  }
  // The buffer is one signature long, which is as long as the recovered data can be.
  SecureBuffer recovered(ulSignatureLen);
  size_t recoveredLength = recovered.size();
  const int result = EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &recoveredLength, pSignature,
                                             ulSignatureLen);
  ERR_clear_error();
  EndVerification(*session);
  // A valid type 1 block carrying at least the 20 bytes.
  if (result != 1 || recoveredLength < kRecoveredLength)
    return f.Error(CKR_SIGNATURE_INVALID, "C_VerifyRecover Failed");
  // Keeps the last 20 recovered bytes. Example: 35 recovered bytes give bytes 15..34.
  std::memcpy(pData, recovered.data() + recoveredLength - kRecoveredLength, kRecoveredLength);
  *pulDataLen = kRecoveredLength;
  return f.Ok();
}
