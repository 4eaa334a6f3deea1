// Reading a caller's object template through a fixed lookup table: the
// object creation and key entries preset a table of attribute types and pick
// the caller's values out of the template into it.
#pragma once

#include <p11-kit/pkcs11.h>

// For each table entry in order, takes the first template attribute of the
// entry's type whose value pointer is non-null and whose length is non-zero,
// and copies its type, pointer and length into the entry (nothing else is
// copied: the entry points into the caller's template). Entries without such
// an attribute keep their preset pointer and length.
//
// The ninth table entry (index 8) is compared with the template's eleventh
// attribute (index 10) with the upper 32 bits of that attribute's type
// cleared: the desktop application passes the vendor secret-key-type
// attribute at that place with all 64 bits set. The caller's template is
// never written. Always returns 0.
CK_RV CreateObjectGetAttribute(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_ATTRIBUTE* table,
                               CK_ULONG tableCount);
