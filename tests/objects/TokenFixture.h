// An initialised token of either card size in the in-process card model,
// bound to slot 0's global state, with the User PIN verified; and OpenSSL
// helpers that check the card's RSA results independently of the module.
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InProcessCard.h"
#include "Tavu5Token.h"

namespace tokenops {

using Bytes = std::vector<unsigned char>;

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

constexpr unsigned char kPublicFid[2] = {0x41, 0x31};
constexpr unsigned char kPrivateFid[2] = {0x41, 0xF1};

class TokenFixture : public tokentest::InProcessFixture {
 protected:
  void StartToken(uint16_t cardClass);
  void TearDown() override;
  // A new facade (mode 1) on the slot's card, as the next module call builds.
  void NewFacade();
  // Generates key pair 1 (4131/41F1) on the card; its public key as OpenSSL's.
  PublicKey GenerateKeyPair(unsigned bits);
  // The commands sent since the mark.
  std::vector<std::string> Sent(size_t mark) const { return CommandsFrom(mark); }

  std::unique_ptr<Tavu5TokenClass> facade;
  Tavu5Class* card = nullptr;
  Tavu5TokenBaseClass* profile = nullptr;
};

// The data bytes of the PERFORM SECURITY OPERATION commands sent since the
// mark with P1 P2 as given (chained pieces joined).
Bytes PsoData(const std::vector<std::string>& commands, unsigned char p1, unsigned char p2);
PublicKey MakePublicKey(const Bytes& modulus, const unsigned char* exponent8);
bool VerifyDigest(EVP_PKEY* key, const EVP_MD* md, const Bytes& message, const Bytes& signature);
// Type 1 padding checked by OpenSSL over the raw data (no DigestInfo).
bool VerifyRawPkcs1(EVP_PKEY* key, const Bytes& data, const Bytes& signature);
// OpenSSL's RSA public encryption with the given padding.
Bytes OpenSslEncrypt(EVP_PKEY* key, const Bytes& data, int padding);
Bytes Reversed(Bytes b);
Bytes RandomBytes(size_t n);

}  // namespace tokenops
