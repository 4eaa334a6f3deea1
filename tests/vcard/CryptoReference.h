// Reference cryptography for the card tests, straight on OpenSSL's EVP
// interface (independent of the card's own helpers).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "CardBytes.h"

namespace vcardtest {

using vcard::Bytes;

// Deleter that lets RefKey release the key with EVP_PKEY_free when the pointer is destroyed or
// reset.
struct RefPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using RefKey = std::unique_ptr<EVP_PKEY, RefPkeyFree>;

// Takes the bytes by value, so the caller's bytes keep their order and only the returned copy is
// reversed.
inline Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// Joins the parts in the given order; an empty list gives empty bytes.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Cipher by name ("DES-EDE-CBC", "AES-128-ECB", ...), no padding.
inline Bytes refCipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  // Fetched from the default library context; an unknown or unavailable name gives null, which is
  // recorded as a test failure and answered with empty bytes instead of a crash.
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                 EVP_CIPHER_free);
  EXPECT_TRUE(cipher) << name;
  if (!cipher) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // An empty iv is passed as null, since the ECB ciphers take no IV.
  EXPECT_EQ(EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(), encrypt, nullptr),
            1);
  // Padding off: the input must already be a whole number of blocks, or EVP_CipherFinal_ex fails
  // and the EXPECT records it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // Room beyond the input size; with padding off the output is never longer than the input, and
  // the vector is cut to the bytes written below.
  Bytes out(in.size() + 32);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Retail-free MAC of secure messaging: two-key triple DES CBC over the
// padded input with the SSC as IV, first 4 bytes of the last block.
inline Bytes refSmMac(const Bytes& key, const Bytes& ssc, Bytes input) {
  // Pads with 0x80 then zeros to a multiple of 8: five bytes become 8, and eight bytes become 16
  // because the 0x80 always takes a new byte.
  input.push_back(0x80);
  while (input.size() % 8) input.push_back(0x00);
  const Bytes chain = refCipher("DES-EDE-CBC", key, ssc, input, true);
  // The last cipher block is the final eight bytes of the chain; its first four, end-8 up to
  // end-4, are the MAC.
  return Bytes(chain.end() - 8, chain.end() - 4);
}

// Generates an RSA key of the given size in the default context; a failing step is recorded as an
// EXPECT failure and can leave the returned RefKey empty.
inline RefKey refGenerate(unsigned bits) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)), 1);
  EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &key), 1);
  return RefKey(key);
}

// A big-endian component of a key, left-padded to width bytes.
inline Bytes refParam(EVP_PKEY* key, const char* name, size_t width) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
  Bytes out(width);
  EXPECT_GT(BN_bn2binpad(bn, out.data(), static_cast<int>(width)), 0);
  BN_clear_free(bn);
  return out;
}

// Builds a public-only key from big-endian n and e; the builder reads the BIGNUMs when
// OSSL_PARAM_BLD_to_param runs, so they are freed only after that, together with the params.
inline RefKey refPublicKey(const Bytes& n, const Bytes& e) {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld.get());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  // EVP_PKEY_PUBLIC_KEY takes only n and e, so the key serves refRaw's public operation and
  // refVerifyPkcs1, not decryption.
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params), 1);
  OSSL_PARAM_free(params);
  BN_free(bn);
  BN_free(be);
  return RefKey(key);
}

// Raw RSA with the public (encrypt) or private (decrypt) key, no padding.
inline Bytes refRaw(EVP_PKEY* key, const Bytes& in, bool publicOperation) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EXPECT_EQ(publicOperation ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get()), 1);
  // With RSA_NO_PADDING the input has to be exactly as long as the modulus.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  // For RSA this is the modulus size in bytes; length goes in as the buffer size and comes back as
  // the bytes written, which the resize keeps.
  size_t length = static_cast<size_t>(EVP_PKEY_get_size(key));
  Bytes out(length);
  const int rc = publicOperation ? EVP_PKEY_encrypt(ctx.get(), out.data(), &length, in.data(), in.size())
                                 : EVP_PKEY_decrypt(ctx.get(), out.data(), &length, in.data(), in.size());
  EXPECT_EQ(rc, 1);
  out.resize(length);
  return out;
}

// PKCS#1 v1.5 signature check of raw data (type 1 padding, no digest).
inline bool refVerifyPkcs1(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  // Setup failures return false instead of an EXPECT failure, so a test can assert either result.
  if (EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return false;
  // 1 means the signature holds; 0 for a mismatch and a negative error both give false.
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

}  // namespace vcardtest
