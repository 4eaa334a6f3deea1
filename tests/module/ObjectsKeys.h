// RSA keys made by OpenSSL for the object tests, with their components as
// PKCS#11 takes them, and small byte helpers.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

namespace objtest {

using Octets = std::vector<unsigned char>;
inline Octets Text(const std::string& s) { return Octets(s.begin(), s.end()); }
inline Octets Random(size_t n) {
  Octets out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}
inline std::string Hex(const Octets& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// "0A 1B ..." back to bytes.
inline Octets FromHex(const std::string& hex) {
  Octets out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An RSA key made by OpenSSL with its components as PKCS#11 takes them
// (big-endian; the CRT parts padded to half the modulus).
struct RsaKey {
  Pkey pkey;
  Octets n, e, d, p, q, dp, dq, qinv;
};

inline Octets Component(EVP_PKEY* key, const char* name, size_t width) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
  Octets out(width ? width : static_cast<size_t>(BN_num_bytes(bn)));
  EXPECT_GT(BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())), 0);
  BN_clear_free(bn);
  return out;
}

inline RsaKey MakeRsaKey(unsigned bits) {
  RsaKey key;
  // CRT parts of exactly half the modulus: primes whose top byte is not zero.
  do {
    key.pkey.reset(EVP_RSA_gen(bits));
    EXPECT_TRUE(key.pkey);
    if (!key.pkey) return key;
    const size_t half = bits / 16;
    key.n = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_N, bits / 8);
    key.e = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_E, 0);
    key.d = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_D, bits / 8);
    key.p = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, half);
    key.q = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, half);
    key.dp = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, half);
    key.dq = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, half);
    key.qinv = Component(key.pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half);
  } while (key.p[0] == 0 || key.q[0] == 0);
  return key;
}

inline bool VerifySha256(EVP_PKEY* key, const Octets& message, const Octets& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace objtest
