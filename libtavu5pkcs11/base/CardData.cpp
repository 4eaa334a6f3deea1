/*
 * Points the private key's five CRT parts, P, Q, DP, DQ and QInv in that order, into one buffer,
 * each SizeUnit * 8 bytes long.
 */
#include "CardData.h"

#include <cstddef>

CardKeyData::~CardKeyData() = default;

void CardKeyData::SetCRTPointers() {
  const size_t part = static_cast<size_t>(SizeUnit) * 8;
  unsigned char* base = PrivateCRT.CRT.Value;
  // With SizeUnit 16 each part is 128 bytes, so the buffer needs at least 640; a null or shorter
  // buffer leaves all five pointers null.
  if (!base || PrivateCRT.CRT.Length < part * 5) {
    PrivateCRT.P = PrivateCRT.Q = PrivateCRT.DP = PrivateCRT.DQ = PrivateCRT.QInv = nullptr;
    return;
  }
  PrivateCRT.P = base;
  PrivateCRT.Q = base + part;
  PrivateCRT.DP = base + 2 * part;
  PrivateCRT.DQ = base + 3 * part;
  PrivateCRT.QInv = base + 4 * part;
}
