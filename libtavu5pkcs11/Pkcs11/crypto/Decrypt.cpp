// C_DecryptInit, C_Decrypt, C_DecryptUpdate and C_DecryptFinal: RSA with a
// token private key on the card (PKCS#1 block checked here), DES, triple DES
// and AES with a token secret key on the card or a session key on the host.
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

// Wipes the ciphertext block that C_DecryptUpdate holds back for CBC-PAD and sets its length to
// zero. C_DecryptUpdate calls it only after a successful decipher, so a failed update keeps the
// block it held.
void DropHeldBlock(CK_SESSION_OBJECT& session) {
  OPENSSL_cleanse(session.DecryptHeldBlock, sizeof session.DecryptHeldBlock);
  session.DecryptHeldLength = 0;
}

// Clears the active flag and drops any held block. It is the ending handed to BeginInit and to
// each entry's EndOnError guard, and the entries below also call it directly.
void EndDecryption(CK_SESSION_OBJECT& session) {
  session.IsDecryptActive = 0;
  DropHeldBlock(session);
}

// The length of the data before valid PKCS#7 padding of block size B, or
// false when the padding is not valid.
bool Unpadded(const unsigned char* plain, CK_ULONG length, CK_ULONG B, CK_ULONG* dataLength) {
  // Zero-length input and input that is not whole blocks fail before any byte is read, so
  // plain[length - 1] is always in range. Example with B = 16 and length 32: a last byte of 0x04
  // checks bytes 28 to 31 and gives 28.
  if (length == 0 || length % B != 0) return false;
  const unsigned char n = plain[length - 1];
  // A pad count of 0 or more than one block cannot be PKCS#7 padding.
  if (n == 0 || n > B) return false;
  unsigned char differ = 0;
  // The mismatches are OR-ed together over every padding byte, with no early exit, and tested once
  // afterwards.
  for (CK_ULONG i = length - n; i < length; ++i) differ |= static_cast<unsigned char>(plain[i] ^ n);
  if (differ != 0) return false;
  *dataLength = length - n;
  return true;
}

// Deciphers into a work buffer and removes the padding; the chaining value
// moves on only when the caller takes the result (commit).
class PaddedDecryption {
 public:
  // The chaining value is saved before Run advances it, so the destructor can put it back.
  PaddedDecryption(CK_SESSION_OBJECT& session, CK_ULONG length) : session_(session), plain_(length) {
    std::memcpy(savedChain_, session.pCipher->ChainValue, sizeof savedChain_);
  }
  ~PaddedDecryption() {
    // If CommitTo never ran, the chaining value is restored. This covers a padding failure and a
    // length query or too-small buffer. A later call then deciphers the same ciphertext from the
    // same chain state.
    if (!committed_) std::memcpy(session_.pCipher->ChainValue, savedChain_, sizeof savedChain_);
    OPENSSL_cleanse(savedChain_, sizeof savedChain_);
  }
  PaddedDecryption(const PaddedDecryption&) = delete;
  PaddedDecryption& operator=(const PaddedDecryption&) = delete;

  CK_RV Run(const unsigned char* in, CK_MECHANISM_TYPE m) {
    // The whole ciphertext is deciphered into the work buffer. The last argument false selects
    // deciphering (the encrypt entries pass true), and the key is on the card or on the host
    // according to the session flag.
    const CK_RV rv = crypto::RunBlocks(session_, session_.IsDecryptKeyOnToken != 0, m, in, plain_.size(),
                                       plain_.data(), false);
    if (rv != CKR_OK) return rv;
    // When the padding is invalid, dataLength_ stays 0 and the caller gets
    // CKR_ENCRYPTED_DATA_INVALID.
    if (!Unpadded(plain_.data(), plain_.size(), crypto::BlockSize(m), &dataLength_))
      return CKR_ENCRYPTED_DATA_INVALID;
    return CKR_OK;
  }
  CK_ULONG DataLength() const { return dataLength_; }
  // Only the unpadded bytes are copied. A ciphertext whose last block was all padding copies
  // nothing but still commits the chain.
  void CommitTo(unsigned char* out) {
    if (dataLength_ > 0) std::memcpy(out, plain_.data(), dataLength_);
    committed_ = true;
  }

 private:
  CK_SESSION_OBJECT& session_;
  SecureBuffer plain_;
  // This is the chaining value as it was before Run, kept for the destructor.
  unsigned char savedChain_[CipherClass::kChainValueSize];
  CK_ULONG dataLength_ = 0;
  bool committed_ = false;
};

}  // namespace

// BeginInit finds the session and key and checks the mechanism against CKF_DECRYPT. The checks
// that follow are specific to deciphering.
CK_RV entries::C_DecryptInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                             CK_OBJECT_HANDLE hKey) {
  CK_SESSION_OBJECT* session = nullptr;
  CK_OBJECT* key = nullptr;
  if (CK_RV rv = crypto::BeginInit(f, hSession, pMechanism, hKey, EndDecryption, CKF_DECRYPT, "Mechanism Invalid",
                                   &session, &key, CardCheckForObject(hKey));
      rv != CKR_OK)
    return rv;
  f.Param("pMechanism->mechanism", pMechanism->mechanism);
  // A key that lacks CKA_DECRYPT counts as not permitted.
  if (!attribute::Flag(*key, CKA_DECRYPT, false))
    return f.Error(CKR_KEY_FUNCTION_NOT_PERMITTED, "Key Function not Permitted");
  bool onToken = false;
  const crypto::KeySetup setup{CKO_PRIVATE_KEY, TokenProfile::kPrivateKeyFiles, true};
  // PrepareCipherKey reports whether the key lives on the card. That decides where every later
  // block is deciphered.
  if (CK_RV rv = crypto::PrepareCipherKey(f, *session, *pMechanism, *key, setup, &onToken); rv != CKR_OK) return rv;
  session->IsDecryptKeyOnToken = onToken ? 1 : 0;
  session->DecryptKey = hKey;
  session->DecryptMechanism = pMechanism->mechanism;
  // The operation becomes active only after every check has passed, so a failed init leaves none
  // running.
  session->IsDecryptActive = 1;
  return f.Ok();
}

CK_RV entries::C_Decrypt(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                         CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  f.Param("hSession", hSession);
  f.Param("ulEncryptedDataLen", ulEncryptedDataLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, crypto::CheckForDecryption(hSession)); rv != CKR_OK)
    return rv;
  // This is checked before the EndOnError guard exists, so an uninitialized call leaves the
  // session untouched.
  if (!session->IsDecryptActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndDecryption);
  if (!pulDataLen) return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
  // A null input buffer is accepted only with zero length. The RSA branch still refuses it below.
  if (!pEncryptedData && ulEncryptedDataLen > 0) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->DecryptMechanism;
  const bool onToken = session->IsDecryptKeyOnToken != 0;
  CipherClass& cipher = *session->pCipher;

  if (crypto::IsRsaMechanism(m)) {
    // RSA deciphering needs the private key on the card. Host RSA keys are refused.
    if (!onToken) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Function not Supported");
    if (!pEncryptedData) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
    // The card's block is one modulus long, whatever the caller sends.
    if (ulEncryptedDataLen != cipher.Modulus.Length) return f.Error(CKR_DATA_LEN_RANGE, "Data Length Range");
    // A null output buffer is a length query. It reports the modulus length as an upper bound and
    // does not end the operation here.
    if (!pData) {
      // The most the block can give.
      *pulDataLen = ulEncryptedDataLen;
      return f.Ok();
    }
    // The card is held for the whole exchange, using the token version recorded in the session.
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held, session->TokenVersion);
    // The key handle must still name a key the card holds before the card is used.
    if (CK_RV held = crypto::HeldKeyNow(f, *session, access.Facade(), session->DecryptKey); held != CKR_OK)
      return held;
    if (!access.Profile()->IsPukSizeValid(ulEncryptedDataLen))
      return f.Error(CKR_DATA_LEN_RANGE, "Data Length Range");
    // The private key file is found by adding the key's id to the base of the private key files.
    cipher.KeyFileId = static_cast<uint16_t>(TokenProfile::kPrivateKeyFiles + cipher.KeyId);
    CK_MECHANISM environment{m, nullptr, 0};
    cipher.MseSet(&access.Facade(), &environment, cipher.KeyId, 0);
    // The card deciphers, and the PKCS#1 block is checked in TokenRsa.
    const CK_RV rv = TokenRsa::Decrypt(*access.Profile(), m, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
    // These two results return before the explicit EndDecryption below. Every other result from
    // the card ends the operation.
    if (rv == CKR_BUFFER_TOO_SMALL) return f.Error(rv, "Buffer too small");
    if (rv == CKR_DATA_LEN_RANGE) return f.Error(rv, "Data Length Range");
    EndDecryption(*session);
    if (rv == CKR_ENCRYPTED_DATA_INVALID) return f.Error(rv, "Encrypted Data Invalid");
    if (rv != CKR_OK) return f.Error(rv, "AsymmetricDecrypt Error");
    dc.LOG("C_Decrypt() - Data Length : ", static_cast<unsigned long>(*pulDataLen));
    return f.Ok();
  }

  const CK_ULONG B = crypto::BlockSize(m);
  // Block modes take only whole blocks. Zero bytes pass this test.
  if (ulEncryptedDataLen % B != 0) return f.Error(CKR_DATA_LEN_RANGE, "Data Length Range");
  if (crypto::IsCbcPad(m)) {
    // CBC-PAD needs at least one block, because every ciphertext carries at least one padding
    // byte.
    if (ulEncryptedDataLen == 0) return f.Error(CKR_ENCRYPTED_DATA_LEN_RANGE, "Data Length Range");
    // The padding is known only after deciphering: a null buffer learns
    // the most it can be.
    if (!pData) {
      *pulDataLen = ulEncryptedDataLen;
      return f.Ok();
    }
    PaddedDecryption work(*session, ulEncryptedDataLen);
    const CK_RV rv = work.Run(pEncryptedData, m);
    // A failed decipher or bad padding ends the operation, and the destructor still restores the
    // chain.
    if (rv != CKR_OK) {
      EndDecryption(*session);
      return f.Error(rv, "Decrypt Error");
    }
    // This reports the exact unpadded length. Example: 32 bytes ending in four 0x04 bytes need 28.
    // The work is not committed, so the chain is restored for a retry.
    if (*pulDataLen < work.DataLength()) {
      *pulDataLen = work.DataLength();
      return f.Error(CKR_BUFFER_TOO_SMALL, "Buffer too small");
    }
    work.CommitTo(pData);
    *pulDataLen = work.DataLength();
    EndDecryption(*session);
    return f.Ok();
  }
  // Any result other than kOutputFits, whether a length query or a too-small buffer, is returned
  // as is before anything is deciphered.
  if (CK_RV rv = crypto::LengthProtocol(f, pData, pulDataLen, ulEncryptedDataLen); rv != crypto::kOutputFits)
    return rv;
  // Without padding, the output is exactly as long as the input.
  const CK_RV rv = crypto::RunBlocks(*session, onToken, m, pEncryptedData, ulEncryptedDataLen, pData, false);
  EndDecryption(*session);
  if (rv != CKR_OK) return f.Error(rv, "Decrypt Error");
  *pulDataLen = ulEncryptedDataLen;
  return f.Ok();
}

CK_RV entries::C_DecryptUpdate(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                               CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  f.Param("hSession", hSession);
  f.Param("ulEncryptedPartLen", ulEncryptedPartLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, crypto::CheckForDecryption(hSession)); rv != CKR_OK)
    return rv;
  if (!session->IsDecryptActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndDecryption);
  // Here a null length pointer gives CKR_ARGUMENTS_BAD, where C_Decrypt gives CKR_FUNCTION_FAILED.
  if (!pulPartLen || (!pEncryptedPart && ulEncryptedPartLen > 0)) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->DecryptMechanism;
  // RSA is single-part only.
  if (crypto::IsRsaMechanism(m)) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "RSA Function not Supported");
  const CK_ULONG B = crypto::BlockSize(m);
  if (ulEncryptedPartLen % B != 0) return f.Error(CKR_DATA_LEN_RANGE, "Data Length Range");
  const bool onToken = session->IsDecryptKeyOnToken != 0;

  // Without padding, each part is deciphered at once, and the chaining value carries over in the
  // session cipher.
  if (!crypto::IsCbcPad(m)) {
    if (CK_RV rv = crypto::LengthProtocol(f, pPart, pulPartLen, ulEncryptedPartLen); rv != crypto::kOutputFits)
      return rv;
    const CK_RV rv = crypto::RunBlocks(*session, onToken, m, pEncryptedPart, ulEncryptedPartLen, pPart, false);
    if (rv != CKR_OK) return f.Error(rv, "Decrypt Error");
    *pulPartLen = ulEncryptedPartLen;
    return f.Ok();
  }
  // The last block may carry the padding: it waits for the next part or
  // the final call.
  const CK_ULONG total = session->DecryptHeldLength + ulEncryptedPartLen;
  // Example with B = 16: one block held plus a 32-byte part gives total 48, so 32 bytes are given
  // and 16 are held. A first 16-byte part gives 0 and holds the block.
  const CK_ULONG give = total >= B ? total - B : 0;
  if (CK_RV rv = crypto::LengthProtocol(f, pPart, pulPartLen, give); rv != crypto::kOutputFits) return rv;
  // The held block and the new part are joined, so the held block is deciphered first and the
  // chain stays in order.
  SecureBuffer joined(total);
  if (session->DecryptHeldLength > 0) std::memcpy(joined.data(), session->DecryptHeldBlock, session->DecryptHeldLength);
  if (ulEncryptedPartLen > 0)
    std::memcpy(joined.data() + session->DecryptHeldLength, pEncryptedPart, ulEncryptedPartLen);
  const CK_RV rv = crypto::RunBlocks(*session, onToken, m, joined.data(), give, pPart, false);
  if (rv != CKR_OK) return f.Error(rv, "Decrypt Error");
  // The old held block is dropped only after a successful decipher.
  DropHeldBlock(*session);
  // The total is always whole blocks, so the last B bytes are exactly one block. B fits the
  // uint8_t length field.
  if (total >= B) {
    std::memcpy(session->DecryptHeldBlock, joined.data() + give, B);
    session->DecryptHeldLength = static_cast<uint8_t>(B);
  }
  *pulPartLen = give;
  return f.Ok();
}

CK_RV entries::C_DecryptFinal(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                              CK_ULONG_PTR pulLastPartLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, crypto::CheckForDecryption(hSession)); rv != CKR_OK)
    return rv;
  if (!session->IsDecryptActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndDecryption);
  if (!pulLastPartLen) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE m = session->DecryptMechanism;
  if (crypto::IsRsaMechanism(m)) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "RSA Function not Supported");
  // Without padding, updates leave nothing behind. A null buffer only reports zero and keeps the
  // operation open; a real buffer ends it.
  if (!crypto::IsCbcPad(m)) {
    // Updates take whole blocks: nothing is left.
    if (!pLastPart) {
      *pulLastPartLen = 0;
      return f.Ok();
    }
    EndDecryption(*session);
    *pulLastPartLen = 0;
    return f.Ok();
  }
  const CK_ULONG B = crypto::BlockSize(m);
  // Exactly one held block is needed. With no updates, or only empty ones, the operation ends with
  // a length error.
  if (session->DecryptHeldLength != B) {
    EndDecryption(*session);
    return f.Error(CKR_ENCRYPTED_DATA_LEN_RANGE, "Data Length Range");
  }
  PaddedDecryption work(*session, B);
  const CK_RV rv = work.Run(session->DecryptHeldBlock, m);
  if (rv != CKR_OK) {
    EndDecryption(*session);
    return f.Error(rv, "Decrypt Error");
  }
  // The length is known only after the padding is removed. On a query or a too-small buffer, the
  // work stays uncommitted, the chain is restored and the held block is kept.
  if (CK_RV rv = crypto::LengthProtocol(f, pLastPart, pulLastPartLen, work.DataLength()); rv != crypto::kOutputFits)
    return rv;
  work.CommitTo(pLastPart);
  *pulLastPartLen = work.DataLength();
  EndDecryption(*session);
  return f.Ok();
}
