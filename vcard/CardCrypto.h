// The card's cryptography on OpenSSL's EVP interface: RSA keys from key file
// components, raw RSA operations, key pair generation, and the block ciphers
// of the symmetric security operations and of secure messaging.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "CardBytes.h"

namespace vcard {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// A key's secret bytes, wiped when dropped.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }
  void wipe();
  Bytes& get() { return bytes_; }
  const Bytes& get() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Big-endian components of an RSA key.
struct RsaPublicParts {
  Bytes n, e;
};
struct RsaCrtParts {
  SecretBytes p, q, dp, dq, qinv;
};

Pkey rsaPublicKey(const RsaPublicParts& parts);
// The modulus is p*q; the public exponent follows from dp (e = dp^-1 mod p-1,
// exact for any e below p-1) and d from e, so a CRT-only key file suffices.
Pkey rsaCrtKey(const RsaCrtParts& parts);
// n and d (and e when known): a private key without CRT components.
Pkey rsaExponentKey(const Bytes& n, const Bytes& e, const SecretBytes& d);

// Raw RSA (no padding): input exactly as long as the modulus and below it.
std::optional<Bytes> rsaRawPublic(EVP_PKEY* key, const Bytes& in);
std::optional<Bytes> rsaRawPrivate(EVP_PKEY* key, const Bytes& in);
// PKCS#1 type 1 padding of the input, then the private operation.
std::optional<Bytes> rsaSignPkcs1(EVP_PKEY* key, const Bytes& in);
// The public operation on a signature and the data inside its type 1
// padding; nothing when the padding is not there.
std::optional<Bytes> rsaRecoverPkcs1(EVP_PKEY* key, const Bytes& signature);

// SHA-1 over data that comes in pieces.
class RunningSha1 {
 public:
  RunningSha1();
  bool update(const Bytes& data);
  // The 20-byte hash; nothing more can be added after.
  std::optional<Bytes> finish();

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
  bool started_ = false;
};

// A new key pair with the given modulus length and public exponent.
Pkey rsaGenerate(unsigned bits, uint64_t exponent);
// Components of a key, big-endian, each left-padded to `width` bytes (0: as is).
std::optional<RsaPublicParts> rsaPublicOf(EVP_PKEY* key);
std::optional<RsaCrtParts> rsaCrtOf(EVP_PKEY* key, size_t width);

// Block ciphers without padding. Algorithms: DES (8-byte key, run as triple
// DES with K1 = K2 = K3), two- and three-key triple DES, AES-128/192/256.
enum class BlockCipher { Des, Tdes2, Tdes3, Aes };
size_t blockSize(BlockCipher cipher);
// `iv` empty: ECB; otherwise CBC from it (and updated to the last ciphertext block).
std::optional<Bytes> blockCrypt(BlockCipher cipher, const Bytes& key, Bytes* iv, const Bytes& in, bool encrypt);

// Two-key triple DES CBC of secure messaging.
std::optional<Bytes> tdes2Cbc(const Bytes& key16, const Bytes& iv8, const Bytes& in, bool encrypt);

// Left-pads (or checks) a big-endian number to width bytes; nothing when it is longer.
std::optional<Bytes> leftPad(const Bytes& value, size_t width);

}  // namespace vcard
