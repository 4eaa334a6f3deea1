// The components of an RSA key as the card takes them: checked against the
// key's size and copied into the card's byte order. Each check that fails
// logs its line and answers false; nothing is then written to the card.
#pragma once

#include "Debug.h"
#include "SecureBuffer.h"
#include "Tavu5.h"

namespace tavu5 {

// P, Q, DP, DQ, QInv one after the other, each SizeUnit x 8 bytes.
bool CrtComponents(DebugClass& log, const Tavu5Class::KeyDataType& key, bool reverse, SecureBuffer& out);
// The private exponent (key types 1 and 2: 512 or 1024-bit keys only).
bool PrivateExponent(DebugClass& log, const Tavu5Class::KeyDataType& key, bool reverse, SecureBuffer& out);
// The modulus; the caller writes the exponent in its card's own field.
bool PublicModulus(DebugClass& log, const Tavu5Class::KeyDataType& key, bool reverse, SecureBuffer& out);

}  // namespace tavu5
