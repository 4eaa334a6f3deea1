// RSA key files (internal EFs) in the two card layouts. Header: key type,
// size unit (modulus length / 16), linked FID, header info. Then, for a
// public key, the exponent (32 KB: 8 bytes least significant first; 64 KB:
// a 16-byte field, big-endian and right-aligned) and the modulus; for a
// private key the exponent d, or the five CRT components of unit*8 bytes.
// The 32 KB card keeps every component least significant byte first, the
// 64 KB card most significant byte first.
#pragma once

#include "CardCrypto.h"
#include "CardFile.h"

namespace vcard {

struct KeyLayout {
  bool littleEndian;  // 32 KB classes
  size_t exponentField() const { return littleEndian ? 8 : 16; }
  size_t modulusOffset() const { return 5 + exponentField(); }
  uint8_t crtKeyType() const { return littleEndian ? 0x07 : 0x06; }
};

constexpr uint8_t kKeyHeaderInfo = 0x03;

// The key a key file holds; a private exponent key takes its modulus and
// exponent from the linked public key file. Null when the file holds no
// usable key.
Pkey keyFromFile(const CardFile& file, KeyLayout layout, const CardFile* linkedPublic);

// Writes a generated key pair into the two files; false when a file is too small.
bool storePublicKey(CardFile& file, KeyLayout layout, uint8_t units, uint16_t linkedFid, const RsaPublicParts& key);
bool storeCrtKey(CardFile& file, KeyLayout layout, uint8_t units, uint16_t linkedFid, const RsaCrtParts& key);

}  // namespace vcard
