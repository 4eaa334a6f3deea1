// The label path of the 32 KB card's TokenInfo file, used by C_GetTokenInfo.
#pragma once

#include <p11-kit/pkcs11.h>

// Offset of the value of the element inside the first context-tagged [0]
// element of a DER TokenInfo (every length one byte), or 0xFFFFFFFF.
CK_ULONG ParseIndexFromDER(const unsigned char* der, CK_ULONG length, CK_ULONG* innerLength);
// Copies the label of the TokenInfo bytes (at most 114 read) into the 32-byte
// label; leaves the label as it is when there is none.
void RetrieveTokenLabel(const unsigned char* tokenInfo, unsigned char* label);
