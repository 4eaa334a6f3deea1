// Symmetric key records (the key record files 0002 and 4102): key ID, key
// info, a 16-bit counter when info bit 1 is set, a further byte when info
// bit 0 is set, the key type, then the key bytes.
#pragma once

#include "CardCrypto.h"
#include "CardFile.h"

namespace vcard {

// Key type codes: DES 05, two-key triple DES 04, three-key 15, AES-128 02,
// AES-192 12, AES-256 22.
struct SymmetricKey {
  uint8_t id = 0;
  uint8_t type = 0;
  BlockCipher cipher = BlockCipher::Des;
  SecretBytes value;
};

// The key length a key type needs; nothing for an unknown type.
std::optional<size_t> symmetricKeyLength(uint8_t type);
std::optional<SymmetricKey> parseKeyRecord(const Bytes& record);
// The record whose key ID is `id` (83 01 (k ^ 0x80) names the key of index k).
std::optional<SymmetricKey> findSymmetricKey(const CardFile* file, uint8_t id);

// MSE algorithm references of the symmetric ciphers: 00 triple DES ECB,
// 01 DES ECB, 02 triple DES CBC, 03 DES CBC, 04 AES ECB, 06 AES CBC. The
// triple DES entries cover both key lengths.
struct SymmetricMode {
  BlockCipher cipher;
  bool cbc;
};
std::optional<SymmetricMode> symmetricMode(uint8_t algorithm);
// Whether a key of this cipher serves the algorithm (triple DES: either length).
bool keyFitsMode(const SymmetricMode& mode, BlockCipher key);

}  // namespace vcard
