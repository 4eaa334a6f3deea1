// Host-side DES, triple DES and AES over a session key's value, ECB and CBC,
// through OpenSSL's EVP interface. Single DES lives in OpenSSL's legacy
// provider, which is loaded into a library context of our own: the host
// application's OpenSSL set-up is left as it is.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "Cipher.h"
#include "Debug.h"
#include "OpenSslPtr.h"
#include "SecureBuffer.h"

namespace {

// The private library context with the legacy provider and the two single
// DES ciphers fetched from it, made on first use.
class LegacyDes {
 public:
  static const LegacyDes& Instance() {
    static const LegacyDes instance;
    return instance;
  }
  const EVP_CIPHER* Ecb() const { return ecb_.get(); }
  const EVP_CIPHER* Cbc() const { return cbc_.get(); }

 private:
  LegacyDes() : context_(OSSL_LIB_CTX_new()) {
    if (!context_) return;
    provider_ = OSSL_PROVIDER_load(context_.get(), "legacy");
    if (provider_ == nullptr) return;
    ecb_.reset(EVP_CIPHER_fetch(context_.get(), "DES-ECB", nullptr));
    cbc_.reset(EVP_CIPHER_fetch(context_.get(), "DES-CBC", nullptr));
  }
  ~LegacyDes() {
    // The ciphers hold references into the context: they go first.
    ecb_.reset();
    cbc_.reset();
    if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
  }

  LibCtxPtr context_;
  OSSL_PROVIDER* provider_ = nullptr;
  CipherPtr ecb_;
  CipherPtr cbc_;
};

enum class Family { Des, TripleDes, Aes };

struct Mode {
  Family family;
  bool cbc;
  size_t block;
};

bool ModeOf(CK_MECHANISM_TYPE mechanism, Mode* mode) {
  switch (mechanism) {
    case CKM_DES_ECB:
      *mode = {Family::Des, false, 8};
      return true;
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
      *mode = {Family::Des, true, 8};
      return true;
    case CKM_DES3_ECB:
      *mode = {Family::TripleDes, false, 8};
      return true;
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
      *mode = {Family::TripleDes, true, 8};
      return true;
    case CKM_AES_ECB:
      *mode = {Family::Aes, false, 16};
      return true;
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
      *mode = {Family::Aes, true, 16};
      return true;
    default:
      return false;
  }
}

// The EVP cipher for the mode and key length, with the key bytes it takes:
// single DES K1; triple DES K1 K2 K1 for 16-byte keys, K1 K2 K3 for 24; AES
// the whole key. Null for a key length the mode cannot use. keyBytes holds
// kMaxKey bytes.
constexpr size_t kMaxKey = 32;
const EVP_CIPHER* Select(const Mode& mode, const DataObjectType& key, SecureBuffer& keyBytes) {
  const unsigned char* k = key.Value;
  if (k == nullptr) return nullptr;
  switch (mode.family) {
    case Family::Des:
      if (key.Length < 8) return nullptr;
      std::memcpy(keyBytes.data(), k, 8);
      return mode.cbc ? LegacyDes::Instance().Cbc() : LegacyDes::Instance().Ecb();
    case Family::TripleDes:
      if (key.Length != 16 && key.Length != 24) return nullptr;
      std::memcpy(keyBytes.data(), k, 16);
      std::memcpy(keyBytes.data() + 16, key.Length == 16 ? k : k + 16, 8);
      return mode.cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    case Family::Aes:
      if (key.Length > kMaxKey) return nullptr;
      std::memcpy(keyBytes.data(), k, key.Length);
      switch (key.Length) {
        case 16:
          return mode.cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
          return mode.cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
          return mode.cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
          return nullptr;
      }
  }
  return nullptr;
}

// One EVP pass without padding; the length is a whole number of blocks.
bool Run(const EVP_CIPHER* cipher, const SecureBuffer& key, const unsigned char* iv, bool encrypt,
         const unsigned char* in, size_t length, unsigned char* out) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  // EVP takes int lengths: large inputs go in whole-block pieces.
  constexpr size_t kPiece = static_cast<size_t>(INT_MAX) & ~static_cast<size_t>(0xFF);
  size_t done = 0;
  while (done < length) {
    const size_t piece = std::min(kPiece, length - done);
    int produced = 0;
    if (EVP_CipherUpdate(ctx.get(), out + done, &produced, in + done, static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(produced) != piece) {
      return false;
    }
    done += piece;
  }
  int tail = 0;
  return EVP_CipherFinal_ex(ctx.get(), out + done, &tail) == 1 && tail == 0;
}

// Plaintext may be key material being wrapped or unwrapped: its bytes are
// not written, only its length.
void LogMasked(DebugClass& log, const char* title, CK_ULONG length) {
  log.LOG(title, ("masked, " + std::to_string(length) + " bytes").c_str());
}

}  // namespace

CK_RV CipherClass::SessionEncipher(CK_MECHANISM_TYPE mechanism, const unsigned char* in, CK_ULONG inLen,
                                   unsigned char* out, CK_ULONG* outLen, uint8_t encrypt) {
  if (outLen == nullptr || (in == nullptr && inLen != 0)) return CKR_ARGUMENTS_BAD;
  if (out == nullptr || *outLen < inLen) {
    *outLen = inLen;
    return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  }
  *outLen = inLen;

  Mode mode{};
  if (!ModeOf(mechanism, &mode)) return CKR_MECHANISM_INVALID;
  // Whole blocks only: there is no padding at this level.
  if (inLen % mode.block != 0) return CKR_DATA_LEN_RANGE;
  SecureBuffer keyBytes(kMaxKey);
  const EVP_CIPHER* cipher = Select(mode, Key, keyBytes);
  if (cipher == nullptr) {
    // A single DES cipher that cannot be had (no legacy provider) is a
    // failure of the host, not of the key.
    const bool keyUsable = mode.family == Family::Des && Key.Value != nullptr && Key.Length >= 8;
    return keyUsable ? CKR_FUNCTION_FAILED : CKR_KEY_SIZE_RANGE;
  }
  if (inLen == 0) return CKR_OK;

  DebugClass& log = Logger();
  const bool dumpTripleDesCbc = mechanism == CKM_DES3_CBC;
  if (dumpTripleDesCbc) {
    if (encrypt) {
      LogMasked(log, "DATA", inLen);
    } else {
      log.LOGArrayHexAscii("DATA", in, inLen);
    }
  }

  // Decryption chains on the last ciphertext block of the input, which an
  // in-place call is about to overwrite.
  unsigned char nextChain[16] = {};
  if (mode.cbc && !encrypt) std::memcpy(nextChain, in + inLen - mode.block, mode.block);
  if (!Run(cipher, keyBytes, mode.cbc ? ChainValue : nullptr, encrypt != 0, in, inLen, out)) {
    OPENSSL_cleanse(out, inLen);
    return CKR_FUNCTION_FAILED;
  }
  if (mode.cbc) {
    if (encrypt) std::memcpy(nextChain, out + inLen - mode.block, mode.block);
    std::memcpy(ChainValue, nextChain, mode.block);
  }

  if (dumpTripleDesCbc) {
    if (encrypt) {
      log.LOGArrayHexAscii("RESULT", out, inLen);
    } else {
      LogMasked(log, "RESULT", inLen);
    }
  }
  return CKR_OK;
}
