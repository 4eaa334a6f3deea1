// Secure-messaging values computed with OpenSSL's EVP interface, independent
// of the code under test.
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "FakePcsc.h"

using ByteVec = std::vector<unsigned char>;

inline const ByteVec kKey = Bytes("5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B");

// Reference: two-key triple DES (K1 K2 K1) in CBC mode, no padding.
inline ByteVec TdesCbc(const ByteVec& key, const ByteVec& iv, const ByteVec& in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  ByteVec key3(key);
  key3.insert(key3.end(), key.begin(), key.begin() + 8);
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key3.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  ByteVec out(in.size() + 8);
  int n = 0;
  int tail = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

inline ByteVec Mac(const ByteVec& iv, ByteVec input) {
  input.push_back(0x80);
  while (input.size() % 8) input.push_back(0x00);
  const ByteVec chain = TdesCbc(kKey, iv, input);
  return ByteVec(chain.end() - 8, chain.end() - 4);
}

inline ByteVec Cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string H(const ByteVec& v) { return Hex(v.data(), v.size()); }

// The answer the card gives to a wrapped command: 99 02 SW 8E 04 MAC.
inline ByteVec Answer(const ByteVec& ssc, const ByteVec& header, const ByteVec& sw) {
  const ByteVec mac = Mac(ssc, Cat({Bytes("89 04"), header, Bytes("99 02"), sw}));
  return Cat({Bytes("99 02"), sw, Bytes("8E 04"), mac});
}


