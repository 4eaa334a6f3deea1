// C_EncryptInit, C_Encrypt, C_EncryptUpdate and C_EncryptFinal: RSA with a
// token public key on the card (PKCS#1 block built here), DES, triple DES and
// AES with a token secret key on the card or a session key on the host.
#include <openssl/crypto.h>

#include <cstring>

#include "CryptoCommon.h"
#include "Debug.h"
#include "Entries.h"
#include "SecureBuffer.h"
#include "SymmetricBlocks.h"
#include "Tavu5Token/KeyFiles.h"
#include "TokenRsa.h"

namespace {

// Only the flag needs clearing. Updates take whole blocks, so no data is held between calls.
void EndEncryption(CK_SESSION_OBJECT& session) { session.IsEncryptActive = 0; }

// One block of PKCS#7 padding after the `tail` bytes of data that precede it.
void PadBlock(const unsigned char* tail, CK_ULONG tailLength, CK_ULONG block, unsigned char* out) {
  if (tailLength > 0) std::memcpy(out, tail, tailLength);
  std::memset(out + tailLength, static_cast<int>(block - tailLength), block - tailLength);
}

}  // namespace

CK_RV entries::C_EncryptInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                             CK_OBJECT_HANDLE hKey) {
  CK_SESSION_OBJECT* session = nullptr;
  CK_OBJECT* key = nullptr;
  if (CK_RV rv = crypto::BeginInit(f, hSession, pMechanism, hKey, EndEncryption, CKF_ENCRYPT,
                                   "Mechanism provided is not capable of Encryption", &session, &key,
                                   CardCheckForObject(hKey));
      rv != CKR_OK)
    return rv;
  f.Param("pMechanism->mechanism", pMechanism->mechanism);
  // A key without CKA_ENCRYPT counts as not permitted.
  if (!attribute::Flag(*key, CKA_ENCRYPT, false))
    return f.Error(CKR_KEY_FUNCTION_NOT_PERMITTED, "Key Function not Permitted");
  bool onToken = false;
  // Encryption looks for public keys in the public key files; the decrypt entry passes private
  // keys and true.
  const crypto::KeySetup setup{CKO_PUBLIC_KEY, TokenProfile::kPublicKeyFiles, false};
  if (CK_RV rv = crypto::PrepareCipherKey(f, *session, *pMechanism, *key, setup, &onToken); rv != CKR_OK) return rv;
  session->IsEncryptKeyOnToken = onToken ? 1 : 0;
  session->EncryptKey = hKey;
  // The mechanism is stored in Mechanism, which the other encrypt entries read back.
  session->Mechanism = pMechanism->mechanism;
  session->IsEncryptActive = 1;
  return f.Ok();
}

CK_RV entries::C_Encrypt(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                         CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
  f.Param("hSession", hSession);
  f.Param("ulDataLen", ulDataLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, crypto::CheckForEncryption(hSession)); rv != CKR_OK)
    return rv;
  if (!session->IsEncryptActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndEncryption);
  if (!pulEncryptedDataLen || (!pData && ulDataLen > 0)) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->Mechanism;
  const bool onToken = session->IsEncryptKeyOnToken != 0;
  CipherClass& cipher = *session->pCipher;

  if (crypto::IsRsaMechanism(m)) {
    // RSA encryption needs the public key on the card.
    if (!onToken) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Non-Token RSA not supported");
    const CK_ULONG L = cipher.Modulus.Length;
    // Raw RSA takes at most one modulus of data. PKCS#1 also needs room for the padding overhead.
    if (m == CKM_RSA_X_509 && ulDataLen > L)
      return f.Error(CKR_DATA_INVALID, "Datalength is greater than the public key modulus len");
    if (m == CKM_RSA_PKCS && ulDataLen + TokenRsa::kPkcs1Overhead > L)
      return f.Error(CKR_DATA_LEN_RANGE, "RSA Data Length Range");
    // An RSA answer is always one modulus long, so L settles the length protocol before the card
    // is used.
    if (CK_RV rv = crypto::LengthProtocol(f, pEncryptedData, pulEncryptedDataLen, L); rv != crypto::kOutputFits)
      return rv;
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held, session->TokenVersion);
    if (CK_RV held = crypto::HeldKeyNow(f, *session, access.Facade(), session->EncryptKey); held != CKR_OK)
      return held;
    cipher.KeyFileId = static_cast<uint16_t>(TokenProfile::kPublicKeyFiles + cipher.KeyId);
    CK_MECHANISM environment{m, nullptr, 0};
    cipher.MseSet(&access.Facade(), &environment, cipher.KeyId, 0);
    // TokenRsa builds the PKCS#1 block (for CKM_RSA_PKCS) and has the card apply the public key.
    const CK_RV rv = TokenRsa::Encrypt(*access.Profile(), m, pData, ulDataLen, L, pEncryptedData,
                                       pulEncryptedDataLen);
    // A length error returns before EndEncryption; any other result ends the operation.
    if (rv == CKR_DATA_LEN_RANGE) return f.Error(rv, "RSA Data Length Range");
    EndEncryption(*session);
    if (rv != CKR_OK) return f.Error(rv, "AsymmetricEncrypt Error");
    return f.Ok();
  }

  const CK_ULONG B = crypto::BlockSize(m);
  if (crypto::IsCbcPad(m)) {
    // PKCS#7: one to B bytes of padding, a whole block when the data fill
    // their last block.
    const CK_ULONG whole = ulDataLen - ulDataLen % B;
    // Example with B = 16: 20 bytes give whole 16 and padded 32, 32 bytes give 48, and 0 bytes
    // give one 16-byte block.
    const CK_ULONG padded = whole + B;
    if (CK_RV rv = crypto::LengthProtocol(f, pEncryptedData, pulEncryptedDataLen, padded); rv != crypto::kOutputFits)
      return rv;
    // The padded last block is built from the trailing partial data before anything is enciphered.
    SecureBuffer last(B);
    PadBlock(pData + whole, ulDataLen - whole, B, last.data());
    // The whole blocks go first, then the padded block, so the chaining value runs through both in
    // order.
    CK_RV rv = crypto::RunBlocks(*session, onToken, m, pData, whole, pEncryptedData, true);
    if (rv == CKR_OK) rv = crypto::RunBlocks(*session, onToken, m, last.data(), B, pEncryptedData + whole, true);
    EndEncryption(*session);
    if (rv != CKR_OK) return f.Error(rv, "Encrypt Operation Error");
    *pulEncryptedDataLen = padded;
    return f.Ok();
  }
  // Without padding, only whole blocks can be enciphered.
  if (ulDataLen % B != 0) return f.Error(CKR_DATA_LEN_RANGE, "Data Length Range");
  if (CK_RV rv = crypto::LengthProtocol(f, pEncryptedData, pulEncryptedDataLen, ulDataLen); rv != crypto::kOutputFits)
    return rv;
  const CK_RV rv = crypto::RunBlocks(*session, onToken, m, pData, ulDataLen, pEncryptedData, true);
  EndEncryption(*session);
  if (rv != CKR_OK) return f.Error(rv, "Encrypt Operation Error");
  *pulEncryptedDataLen = ulDataLen;
  return f.Ok();
}

// Updates buffer nothing, so every part must be whole blocks even for CBC-PAD. The padding is then
// a whole extra block added by C_EncryptFinal.
CK_RV entries::C_EncryptUpdate(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                               CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  f.Param("hSession", hSession);
  f.Param("ulPartLen", ulPartLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, crypto::CheckForEncryption(hSession)); rv != CKR_OK)
    return rv;
  if (!session->IsEncryptActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndEncryption);
  if (!pulEncryptedPartLen || (!pPart && ulPartLen > 0)) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->Mechanism;
  if (crypto::IsRsaMechanism(m)) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "RSA Function not Supported");
  // A part that is not whole blocks is refused.
  if (ulPartLen % crypto::BlockSize(m) != 0) return f.Error(CKR_DATA_LEN_RANGE, "Data Length Range");
  if (CK_RV rv = crypto::LengthProtocol(f, pEncryptedPart, pulEncryptedPartLen, ulPartLen); rv != crypto::kOutputFits)
    return rv;
  const CK_RV rv =
      crypto::RunBlocks(*session, session->IsEncryptKeyOnToken != 0, m, pPart, ulPartLen, pEncryptedPart, true);
  if (rv != CKR_OK) return f.Error(rv, "Encrypt Operation Error");
  *pulEncryptedPartLen = ulPartLen;
  return f.Ok();
}

CK_RV entries::C_EncryptFinal(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                              CK_ULONG_PTR pulLastEncryptedPartLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, crypto::CheckForEncryption(hSession)); rv != CKR_OK)
    return rv;
  if (!session->IsEncryptActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndEncryption);
  if (!pulLastEncryptedPartLen) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->Mechanism;
  if (crypto::IsRsaMechanism(m)) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "RSA Function not Supported");
  // Updates take whole blocks, so only the padding block is left to give.
  const CK_ULONG B = crypto::BlockSize(m);
  // Because every update is whole blocks, CBC-PAD always finishes with one full padding block.
  // Other modes have nothing left to give.
  const CK_ULONG remaining = crypto::IsCbcPad(m) ? B : 0;
  if (CK_RV rv = crypto::LengthProtocol(f, pLastEncryptedPart, pulLastEncryptedPartLen, remaining);
      rv != crypto::kOutputFits)
    return rv;
  CK_RV rv = CKR_OK;
  if (remaining > 0) {
    // This buffer holds one block of up to 16 bytes.
    unsigned char pad[16];
    // With no tail, the block is B copies of the value B.
    PadBlock(nullptr, 0, B, pad);
    rv = crypto::RunBlocks(*session, session->IsEncryptKeyOnToken != 0, m, pad, B, pLastEncryptedPart, true);
  }
  EndEncryption(*session);
  if (rv != CKR_OK) return f.Error(rv, "Encrypt Operation Error");
  *pulLastEncryptedPartLen = remaining;
  return f.Ok();
}
