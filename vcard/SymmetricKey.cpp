/*
 * Parses symmetric key records and maps key type codes and MSE algorithm references to ciphers,
 * key lengths and modes. parseKeyRecord finds the type byte at an offset set by the info byte,
 * needs the type to be known to both symmetricKeyLength and cipherOf, then copies the key bytes
 * that follow. findSymmetricKey runs it on the first record of a file whose first byte is the
 * wanted ID. symmetricMode and keyFitsMode together decide whether a found key serves the
 * algorithm that MSE chose.
 */
#include "SymmetricKey.h"

namespace vcard {

namespace {

// A type known to only one of cipherOf and symmetricKeyLength still fails parseKeyRecord, which
// needs both.
std::optional<BlockCipher> cipherOf(uint8_t type) {
  switch (type) {
    case 0x05: return BlockCipher::Des;
    case 0x04: return BlockCipher::Tdes2;
    case 0x15: return BlockCipher::Tdes3;
    case 0x02:
    case 0x12:
    case 0x22: return BlockCipher::Aes;
    default: return std::nullopt;
  }
}

// Offset of the key type byte, after the optional counter and further byte.
size_t typeOffset(uint8_t info) { return 2 + ((info & 0x02) ? 2 : 0) + ((info & 0x01) ? 1 : 0); }

}  // namespace

std::optional<size_t> symmetricKeyLength(uint8_t type) {
  switch (type) {
    case 0x05: return 8;
    case 0x04:
    case 0x02: return 16;
    case 0x15:
    case 0x12: return 24;
    case 0x22: return 32;
    default: return std::nullopt;
  }
}

std::optional<SymmetricKey> parseKeyRecord(const Bytes& record) {
  // At least three bytes are needed: the ID, the info byte, and a type byte at its lowest offset
  // of 2.
  if (record.size() < 3) return std::nullopt;
  // Info 03 sets both bits, so the type byte sits at 2 + 2 + 1 = 5; info 00 puts it at 2.
  const size_t at = typeOffset(record[1]);
  if (at >= record.size()) return std::nullopt;
  const uint8_t type = record[at];
  auto length = symmetricKeyLength(type);
  auto cipher = cipherOf(type);
  // A record too short for its key is rejected, not truncated: type 22 at offset 2 needs 2 + 1 +
  // 32 = 35 bytes.
  if (!length || !cipher || at + 1 + *length > record.size()) return std::nullopt;
  SymmetricKey key;
  key.id = record[0];
  key.type = type;
  key.cipher = *cipher;
  // The key starts right after the type byte; any bytes past the key length are ignored.
  key.value = SecretBytes(Bytes(record.begin() + static_cast<long>(at + 1),
                                record.begin() + static_cast<long>(at + 1 + *length)));
  return key;
}

std::optional<SymmetricKey> findSymmetricKey(const CardFile* file, uint8_t id) {
  // ID 0 is never matched, so a record whose first byte is 00 cannot be found.
  if (file == nullptr || id == 0) return std::nullopt;
  // Only the first record with a matching ID is parsed; if it fails, later records with the same
  // ID are not tried.
  for (const Bytes& record : file->records)
    if (!record.empty() && record[0] == id) return parseKeyRecord(record);
  return std::nullopt;
}

bool keyFitsMode(const SymmetricMode& mode, BlockCipher key) {
  // In every other mode the key's cipher must match exactly.
  if (mode.cipher == BlockCipher::Tdes2) return key == BlockCipher::Tdes2 || key == BlockCipher::Tdes3;
  return mode.cipher == key;
}

std::optional<SymmetricMode> symmetricMode(uint8_t algorithm) {
  switch (algorithm) {
    case 0x00: return SymmetricMode{BlockCipher::Tdes2, false};
    case 0x01: return SymmetricMode{BlockCipher::Des, false};
    case 0x02: return SymmetricMode{BlockCipher::Tdes2, true};
    case 0x03: return SymmetricMode{BlockCipher::Des, true};
    case 0x04: return SymmetricMode{BlockCipher::Aes, false};
    case 0x06: return SymmetricMode{BlockCipher::Aes, true};
    default: return std::nullopt;
  }
}

}  // namespace vcard
