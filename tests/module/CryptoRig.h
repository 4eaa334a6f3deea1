// Module tests of the cryptographic entries: initialised virtual tokens that
// carry an RSA key pair whose private half the test knows (an OpenSSL key
// written to the card's key files with directory records naming it), session
// keys, and OpenSSL references that never go through the module.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "TokenRig.h"

namespace module {

using Octets = std::vector<unsigned char>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The RSA key pair of the last token CryptoRig::KeyToken prepared: 2048
// bits on the 64 KB card, 1024 bits on the card in 32 KB mode.
EVP_PKEY* TestKey();
unsigned KeyBits(unsigned cardClass);

Octets Text(const std::string& s);
Octets FromHex(const std::string& hex);
Octets RandomBytes(size_t n);
Octets Cat(Octets a, const Octets& b);

// OpenSSL references.
Octets Digest(const EVP_MD* md, const Octets& data);
bool VerifyWithOpenSsl(const EVP_MD* md, const Octets& message, const Octets& signature);
// PKCS#1 v1.5 type 1 verification of raw data (a DigestInfo for RSA_PKCS).
bool VerifyRawWithOpenSsl(const Octets& data, const Octets& signature);
Octets PublicEncrypt(const Octets& data, int padding);
// Private decryption with the padding; empty when OpenSSL refuses.
Octets PrivateDecrypt(const Octets& data, int padding);
Octets SignWithOpenSsl(const EVP_MD* md, const Octets& message);
// Symmetric reference: cipher name as OpenSSL knows it ("AES-128-CBC"),
// padding on or off.
Octets CipherWithOpenSsl(const char* name, const Octets& key, const Octets& iv, const Octets& data, bool encrypt,
                        bool pad);

class CryptoRig : public TokenRig {
 protected:
  // An initialised token of the class in the slot whose key pair 1 is
  // TestKey() (PuKDF and PrKDF record 1), a read/write session logged in as
  // the user. The key has `bits`, or the class's KeyBits() with 0.
  CK_SESSION_HANDLE KeyToken(int slot, unsigned cardClass, unsigned bits = 0);
  // The one object of the class the session finds.
  CK_OBJECT_HANDLE FindKey(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass);
  // A session secret key made with C_CreateObject.
  CK_OBJECT_HANDLE SessionKey(CK_SESSION_HANDLE h, CK_KEY_TYPE type, const Octets& value);
  // A secret key written to the token with C_CreateObject, as the next
  // search finds it.
  CK_OBJECT_HANDLE TokenSecretKey(CK_SESSION_HANDLE h, CK_KEY_TYPE type, const Octets& value);

  // Single-part calls with the length query; the CK_RV of the call that
  // produced the output goes to *rv.
  Octets Encrypt(CK_SESSION_HANDLE h, const Octets& data, CK_RV* rv);
  Octets Decrypt(CK_SESSION_HANDLE h, const Octets& data, CK_RV* rv);
  Octets Sign(CK_SESSION_HANDLE h, const Octets& data, CK_RV* rv);
};

// A logged-in session on a key token of the parameter's card class with its
// key pair's two halves found.
class KeyPairRig : public CryptoRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    CryptoRig::SetUp();
    h = KeyToken(0, GetParam());
    priv = FindKey(h, CKO_PRIVATE_KEY);
    pub = FindKey(h, CKO_PUBLIC_KEY);
  }

  // The modulus length in bytes.
  size_t L() const { return KeyBits(GetParam()) / 8; }

  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE priv = 0, pub = 0;
};

// Test names for the card classes of a KeyPairRig suite.
inline std::string CardName(const ::testing::TestParamInfo<unsigned>& info) {
  return info.param == 0x9540u ? "Card64K" : "Card32K";
}

}  // namespace module
