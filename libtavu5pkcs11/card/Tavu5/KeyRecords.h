// Record and key-file helpers shared by the two card sizes.
#pragma once

#include <cstdint>
#include <cstring>

#include "Global.h"
#include "SecureBuffer.h"

namespace tavu5 {

// Symmetric key record: ID, info, [counter, high byte first, when info bit 1],
// [further byte when info bit 0], key type, key bytes. Empty on bad input.
inline bool BuildKeyRecord(SecureBuffer& record, size_t* length, uint8_t keyId, uint8_t keyInfo, uint8_t further,
                           uint16_t counter, const unsigned char* key, uint8_t keyLength, uint8_t keyType) {
  if (!key || keyLength == 0 || record.size() < 6u + keyLength) return false;
  size_t n = 0;
  record[n++] = keyId;
  record[n++] = keyInfo;
  if (keyInfo & 0x02) {
    record[n++] = static_cast<uint8_t>(counter >> 8);
    record[n++] = static_cast<uint8_t>(counter);
  }
  if (keyInfo & 0x01) record[n++] = further;
  record[n++] = keyType;
  std::memcpy(record.data() + n, key, keyLength);
  *length = n + keyLength;
  return true;
}

// A copy of a key component in the card's byte order.
inline void CopyComponent(unsigned char* to, const unsigned char* from, size_t length, bool reverse) {
  std::memcpy(to, from, length);
  if (reverse) GlobalClass::SwapEndian(to, length);
}

inline bool ValidRsaUnit(uint8_t unit, bool allow4096) {
  return unit == 4 || unit == 8 || unit == 16 || (allow4096 && unit == 32);
}

}  // namespace tavu5
