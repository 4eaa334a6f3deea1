// The key files of the token's RSA key record pairs. Pair k (1-based, the
// number of its PuKDF and PrKDF records) keeps its public key in DF file
// 41 (30+k) and its private key in 41 (F0+k); the crypto entries name them
// by their 16-bit file ID.
#pragma once

#include <cstdint>

namespace TokenProfile {

constexpr uint8_t kKeyFileDf = 0x41;
constexpr uint8_t kPublicKeyFileBase = 0x30;
constexpr uint8_t kPrivateKeyFileBase = 0xF0;
constexpr uint16_t kPublicKeyFiles = kKeyFileDf << 8 | kPublicKeyFileBase;
constexpr uint16_t kPrivateKeyFiles = kKeyFileDf << 8 | kPrivateKeyFileBase;

// The last pair whose private key file the numbering names.
constexpr unsigned kLastKeyPair = 0x0F;

// The file ID of a key file as the card's SELECT takes it.
struct KeyFileId {
  unsigned char Bytes[2];
  const unsigned char* data() const { return Bytes; }
  uint16_t Value() const { return static_cast<uint16_t>(Bytes[0] << 8 | Bytes[1]); }
};

// Pair k's public key file; k runs up to 0xCF (0x30 + k stays a byte).
constexpr KeyFileId PublicKeyFile(unsigned k) {
  return {{kKeyFileDf, static_cast<unsigned char>(kPublicKeyFileBase + k)}};
}
// Pair k's private key file; k runs up to 0x0F.
constexpr KeyFileId PrivateKeyFile(unsigned k) {
  return {{kKeyFileDf, static_cast<unsigned char>(kPrivateKeyFileBase + k)}};
}

}  // namespace TokenProfile
