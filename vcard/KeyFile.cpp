/*
 * Converts RSA keys between key-file bytes and the big-endian parts the crypto helpers take,
 * reversing each component for the little-endian layout. keyFromFile chooses on the type byte: 00
 * is a public key; 01 or 02 is a private exponent, which borrows n and e from the linked public
 * file; 03 to 07 are five CRT components. The two store functions write the header and components
 * into files that must already be large enough, and they return false otherwise.
 */
#include "KeyFile.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace vcard {

namespace {

// A component in card order, turned into a big-endian number.
Bytes component(const Bytes& data, size_t offset, size_t length, bool littleEndian) {
  // Precondition: offset + length fits in data; every caller checks the size first.
  Bytes out(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + length));
  if (littleEndian) std::reverse(out.begin(), out.end());
  return out;
}

void putComponent(Bytes& data, size_t offset, const Bytes& bigEndian, bool littleEndian) {
  std::copy(bigEndian.begin(), bigEndian.end(), data.begin() + static_cast<long>(offset));
  if (littleEndian)
    std::reverse(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + bigEndian.size()));
}

// The unit count times 16 gives the modulus bytes, so 16 units is 256 bytes. Only the big-endian
// layout allows 32 units.
bool validUnits(uint8_t units, KeyLayout layout) {
  return units == 4 || units == 8 || units == 16 || (!layout.littleEndian && units == 32);
}

std::optional<RsaPublicParts> publicParts(const CardFile& file, KeyLayout layout) {
  const Bytes& data = file.data;
  // The type byte must be 00, so a linked file holding a private key gives no public parts.
  if (data.size() < 5 || data[0] != 0x00 || !validUnits(data[1], layout)) return std::nullopt;
  const size_t unit = data[1] * 16u;
  // For the 64 KB layout the modulus starts at 21, so 8 units need 149 bytes.
  if (data.size() < layout.modulusOffset() + unit) return std::nullopt;
  return RsaPublicParts{component(data, layout.modulusOffset(), unit, layout.littleEndian),
                        component(data, 5, layout.exponentField(), layout.littleEndian)};
}

}  // namespace

Pkey keyFromFile(const CardFile& file, KeyLayout layout, const CardFile* linkedPublic) {
  const Bytes& data = file.data;
  if (file.kind() != FileKind::Internal || data.size() < 5 || !validUnits(data[1], layout)) return nullptr;
  const uint8_t type = data[0];
  const size_t unit = data[1] * 16u;
  if (type == 0x00) {
    auto parts = publicParts(file, layout);
    return parts ? rsaPublicKey(*parts) : nullptr;
  }
  if (type == 0x01 || type == 0x02) {
    // d takes unit bytes at offset 5, the same length as the modulus.
    if (linkedPublic == nullptr || data.size() < 5 + unit) return nullptr;
    auto pub = publicParts(*linkedPublic, layout);
    if (!pub) return nullptr;
    SecretBytes d(component(data, 5, unit, layout.littleEndian));
    return rsaExponentKey(pub->n, pub->e, d);
  }
  if (type >= 0x03 && type <= 0x07) {
    // Each CRT part is half the modulus length. For example, 8 units give 64-byte parts and need
    // 325 bytes.
    const size_t part = unit / 2;
    if (data.size() < 5 + 5 * part) return nullptr;
    RsaCrtParts parts;
    SecretBytes* slots[5] = {&parts.p, &parts.q, &parts.dp, &parts.dq, &parts.qinv};
    for (size_t i = 0; i < 5; ++i) *slots[i] = SecretBytes(component(data, 5 + i * part, part, layout.littleEndian));
    return rsaCrtKey(parts);
  }
  return nullptr;
}

bool storePublicKey(CardFile& file, KeyLayout layout, uint8_t units, uint16_t linkedFid, const RsaPublicParts& key) {
  const size_t unit = units * 16u;
  auto n = leftPad(key.n, unit);
  auto e = leftPad(key.e, layout.exponentField());
  if (!n || !e || file.data.size() < layout.modulusOffset() + unit) return false;
  Bytes& data = file.data;
  data[0] = 0x00;
  data[1] = units;
  data[2] = static_cast<uint8_t>(linkedFid >> 8);
  data[3] = static_cast<uint8_t>(linkedFid);
  data[4] = kKeyHeaderInfo;
  putComponent(data, 5, *e, layout.littleEndian);
  putComponent(data, layout.modulusOffset(), *n, layout.littleEndian);
  return true;
}

bool storeCrtKey(CardFile& file, KeyLayout layout, uint8_t units, uint16_t linkedFid, const RsaCrtParts& key) {
  const size_t part = units * 8u;
  // part equals unit / 2, the length generateKeyPair asks rsaCrtOf for; a component of any other
  // length is refused.
  if (file.data.size() < 5 + 5 * part) return false;
  const SecretBytes* slots[5] = {&key.p, &key.q, &key.dp, &key.dq, &key.qinv};
  for (const SecretBytes* s : slots)
    if (s->get().size() != part) return false;
  Bytes& data = file.data;
  // Cleansing first leaves no old key bytes past the new components.
  OPENSSL_cleanse(data.data(), data.size());
  // The layout gives 07 or 06, both in the 03 to 07 range that keyFromFile reads as CRT.
  data[0] = layout.crtKeyType();
  data[1] = units;
  data[2] = static_cast<uint8_t>(linkedFid >> 8);
  data[3] = static_cast<uint8_t>(linkedFid);
  data[4] = kKeyHeaderInfo;
  for (size_t i = 0; i < 5; ++i) putComponent(data, 5 + i * part, slots[i]->get(), layout.littleEndian);
  return true;
}

}  // namespace vcard
