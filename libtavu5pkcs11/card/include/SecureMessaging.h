// Two-key triple DES (K1, K2, K3 = K1) for the 64 KB card's secure messaging
// and mutual authentication.
#pragma once

#include <cstddef>

namespace SecureMessaging {

// Enciphers length bytes (a multiple of 8) with K1, K2, K1 and the given IV.
bool Des2Cbc(const unsigned char* key16, const unsigned char* iv8, const unsigned char* in, size_t length,
             unsigned char* out);
// The same block by block, without chaining.
bool Des2Ecb(const unsigned char* key16, const unsigned char* in, size_t length, unsigned char* out);

}  // namespace SecureMessaging
