// The fixed-table template reader.
#include "ObjectTemplate.h"

namespace {

constexpr CK_ULONG kWideTypeEntry = 8;
constexpr CK_ULONG kWideTypeAttribute = 10;
constexpr CK_ATTRIBUTE_TYPE kLow32 = 0xFFFFFFFFUL;

}  // namespace

CK_RV CreateObjectGetAttribute(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_ATTRIBUTE* table,
                               CK_ULONG tableCount) {
  if (pTemplate == nullptr || table == nullptr) return CKR_OK;
  for (CK_ULONG e = 0; e < tableCount; ++e) {
    CK_ATTRIBUTE& entry = table[e];
    for (CK_ULONG i = 0; i < count; ++i) {
      const CK_ATTRIBUTE& attribute = pTemplate[i];
      // Compared on a copy of the type: the caller's template stays as given.
      CK_ATTRIBUTE_TYPE type = attribute.type;
      if (e == kWideTypeEntry && i == kWideTypeAttribute) type &= kLow32;
      if (type != entry.type || attribute.pValue == nullptr || attribute.ulValueLen == 0) continue;
      entry.pValue = attribute.pValue;
      entry.ulValueLen = attribute.ulValueLen;
      break;
    }
  }
  return CKR_OK;
}
