/*
 * Reads and writes BER-TLV with one-byte tags and lengths in short, 81 or 82 form.
 */
#include "CardTlv.h"

namespace vcard {

std::optional<std::vector<Tlv>> parseTlvs(const uint8_t* data, size_t length, bool stopAtPadding) {
  std::vector<Tlv> items;
  size_t pos = 0;
  while (pos < length) {
    uint8_t tag = data[pos++];
    // Padding is recognised only where a tag is expected, so zero bytes inside a value never stop
    // parsing.
    if (stopAtPadding && (tag == 0x00 || tag == 0xFF)) break;
    if (pos >= length) return std::nullopt;
    size_t valueLength = data[pos++];
    if (valueLength == 0x81) {
      if (pos >= length) return std::nullopt;
      valueLength = data[pos++];
    } else if (valueLength == 0x82) {
      if (pos + 1 >= length) return std::nullopt;
      // Two-byte length, high byte first: 82 01 00 gives 256.
      valueLength = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
      pos += 2;
    } else if (valueLength > 0x80) {
      return std::nullopt;
    }
    // Compared against the bytes left instead of pos + valueLength, so a large length cannot
    // overflow.
    if (valueLength > length - pos) return std::nullopt;
    items.push_back(Tlv{tag, Bytes(data + pos, data + pos + valueLength)});
    pos += valueLength;
  }
  return items;
}

void appendTlv(Bytes& out, uint8_t tag, const Bytes& value) {
  out.push_back(tag);
  if (value.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace vcard
