// Byte strings and the hex forms used by the state file and the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcard {

using Bytes = std::vector<uint8_t>;

// "00 A4 00 00" (spaced) or "00A40000"; upper-case digits.
std::string toHex(const uint8_t* data, size_t length, bool spaced);
inline std::string toHex(const Bytes& bytes, bool spaced = true) {
  return toHex(bytes.data(), bytes.size(), spaced);
}

// Accepts upper- or lower-case digits; blanks between bytes are ignored.
// Odd digit counts and other characters give nothing.
std::optional<Bytes> fromHex(std::string_view text);

// Big-endian 16-bit helpers for FIDs and sizes.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void appendBe16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace vcard
