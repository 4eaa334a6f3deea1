// Small helpers for the record classes' TLV templates.
#pragma once

#include <cstring>

#include "Global.h"
#include "Token.h"

namespace TokenRecords {

using Tlv = GlobalClass::_tlvstruct;

inline Tlv Leaf(uint16_t tag, uint64_t length = 0, const unsigned char* value = nullptr) {
  return Tlv{tag, length, value, 0, nullptr, 0};
}
template <size_t N>
Tlv Node(uint16_t tag, Tlv (&children)[N]) {
  return Tlv{tag, 0, nullptr, 0, children, static_cast<uint8_t>(N)};
}
inline Tlv Text(uint16_t tag, const DataObjectType& text) { return Leaf(tag, text.Length, text.Value); }

// Copies a filled element into a fixed field when it is at most (or, with
// exact, exactly) the field's size. Each template entry keeps the first
// element of its tag that reached it.
template <size_t N>
bool Take(const Tlv& t, uint8_t (&field)[N], bool exact = false) {
  if (t.occurrence == 0 || t.length > N || (exact && t.length != N)) return false;
  std::memcpy(field, t.value, t.length);
  return true;
}
inline void TakeText(const Tlv& t, DataObjectType& text) {
  if (t.occurrence != 0) text.Assign(static_cast<uint32_t>(t.length), t.value);
}
inline void TakeByte(const Tlv& t, uint8_t& field) {
  if (t.occurrence != 0 && t.length == 1) field = t.value[0];
}

}  // namespace TokenRecords
