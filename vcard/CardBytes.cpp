/*
 * Converts bytes to and from upper-case hex text. toHex writes two digits per byte, with an
 * optional blank between bytes. fromHex pairs digits into bytes and skips blanks only between
 * pairs. It gives nothing on a stray character, a blank inside a pair or a leftover digit.
 */
#include "CardBytes.h"

namespace vcard {

std::string toHex(const uint8_t* data, size_t length, bool spaced) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (spaced && i > 0) text.push_back(' ');
    // The high nibble comes first, so 0x3F gives "3F".
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0F]);
  }
  return text;
}

namespace {
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<Bytes> fromHex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      // high holds the pending first digit of a pair, or -1 when there is none. So "3F 00" gives
      // two bytes, while "3 F" is rejected.
      if (high >= 0) return std::nullopt;  // a blank inside a byte
      continue;
    }
    int value = digitValue(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>((high << 4) | value));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

}  // namespace vcard
