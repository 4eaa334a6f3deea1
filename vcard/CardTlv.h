// Single-byte-tag BER-TLV, the only form the card's FCPs, FCIs and security
// environment records use.
#pragma once

#include <optional>
#include <vector>

#include "CardBytes.h"

namespace vcard {

struct Tlv {
  uint8_t tag = 0;
  Bytes value;
};

// Parses a sequence of TLVs covering the whole input. With stopAtPadding a
// tag byte of 00 or FF ends the sequence (records are zero-padded).
// Malformed input (truncated length or value) gives nothing.
std::optional<std::vector<Tlv>> parseTlvs(const uint8_t* data, size_t length, bool stopAtPadding = false);
inline std::optional<std::vector<Tlv>> parseTlvs(const Bytes& bytes, bool stopAtPadding = false) {
  return parseTlvs(bytes.data(), bytes.size(), stopAtPadding);
}

// Short length form below 0x80, 81 xx up to 255 bytes.
void appendTlv(Bytes& out, uint8_t tag, const Bytes& value);

}  // namespace vcard
