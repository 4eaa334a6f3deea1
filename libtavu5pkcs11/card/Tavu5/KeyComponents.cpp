/*
 * Turns the RSA fields of a KeyDataType into the exact byte strings the card takes. Each function
 * checks the lengths and pointers against the key's size unit, copies into a new SecureBuffer
 * through CopyComponent (reversing the byte order when asked), and swaps it into out only at the
 * end. A failure therefore leaves out as the caller passed it.
 */
#include "Tavu5/KeyComponents.h"

#include "Tavu5/KeyRecords.h"

namespace tavu5 {

namespace {

// One size unit is 16 bytes: SizeUnit 8 gives 128 bytes, a 1024-bit modulus.
size_t Unit(const Tavu5Class::KeyDataType& key) { return static_cast<size_t>(key.SizeUnit) * 16; }

}  // namespace

bool CrtComponents(DebugClass& log, const Tavu5Class::KeyDataType& key, bool reverse, SecureBuffer& out) {
  const size_t part = Unit(key) / 2;
  // The CRT blob must be five half-modulus parts; with SizeUnit 8, part is 64 and Length must be
  // 320. Only the separate P to QInv pointers are copied, and CRT.Value is only checked for null.
  if (key.PrivateCRT.CRT.Length != part * 5) {
    log.LOG("WritePukRecord Error - PrivateCRT.CRT.Length");
    return false;
  }
  if (!key.PrivateCRT.CRT.Value) {
    log.LOG("WritePukRecord Error - PrivateCRT.CRT.Value NULL");
    return false;
  }
  const unsigned char* parts[5] = {key.PrivateCRT.P, key.PrivateCRT.Q, key.PrivateCRT.DP, key.PrivateCRT.DQ,
                                   key.PrivateCRT.QInv};
  for (const unsigned char* p : parts) {
    if (!p) {
      log.LOG("WritePukRecord Error - PrivateCRT.CRT = 0");
      return false;
    }
  }
  SecureBuffer card(part * 5);
  // Each part is reversed on its own, so the parts keep their order P, Q, DP, DQ, QInv.
  for (int i = 0; i < 5; ++i) CopyComponent(card.data() + i * part, parts[i], part, reverse);
  out.Swap(card);
  return true;
}

bool PrivateExponent(DebugClass& log, const Tavu5Class::KeyDataType& key, bool reverse, SecureBuffer& out) {
  // Only this function limits the size unit, to 4 or 8; the modulus and CRT checks accept any
  // unit.
  if (key.SizeUnit != 4 && key.SizeUnit != 8) {
    log.LOG("WritePukRecord Error - KeyLen Not Supported");
    return false;
  }
  if (key.Private.D.Length != Unit(key)) {
    log.LOG("WritePukRecord Error - Private.D.Length");
    return false;
  }
  if (!key.Private.D.Value) {
    log.LOG("WritePukRecord Error - Private.D.Value NULL");
    return false;
  }
  SecureBuffer card(Unit(key));
  CopyComponent(card.data(), key.Private.D.Value, card.size(), reverse);
  out.Swap(card);
  return true;
}

bool PublicModulus(DebugClass& log, const Tavu5Class::KeyDataType& key, bool reverse, SecureBuffer& out) {
  if (key.Public.N.Length != Unit(key)) {
    log.LOG("WritePukRecord Error - Public N Len");
    return false;
  }
  if (!key.Public.N.Value) {
    log.LOG("WritePukRecord Error - Public.N.Value NULL");
    return false;
  }
  SecureBuffer card(Unit(key));
  CopyComponent(card.data(), key.Public.N.Value, card.size(), reverse);
  out.Swap(card);
  return true;
}

}  // namespace tavu5
