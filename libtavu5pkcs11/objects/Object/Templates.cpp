// The template dump to the library log.
#include <cstdio>

#include "Debug.h"
#include "Global.h"
#include "Object.h"

namespace {

// The class a template declares for itself, or all ones when it names none.
CK_OBJECT_CLASS DeclaredClass(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    if (a.type == CKA_CLASS && a.pValue != nullptr && a.ulValueLen == sizeof(CK_OBJECT_CLASS)) {
      return *static_cast<const CK_OBJECT_CLASS*>(a.pValue);
    }
  }
  return ~CK_OBJECT_CLASS{0};
}

// Private RSA components are always secret. CKA_VALUE is the key itself for
// secret and private keys, so it is shown only for classes that are plainly
// public (data, certificates, public keys).
bool IsSecret(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS declared) {
  switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
      return true;
    case CKA_VALUE:
      return declared != CKO_DATA && declared != CKO_CERTIFICATE && declared != CKO_PUBLIC_KEY;
    default:
      return false;
  }
}

bool HasNoValue(const CK_ATTRIBUTE& a) { return a.pValue == nullptr || static_cast<long>(a.ulValueLen) <= 0; }

void IndexLine(DebugClass& log, const CK_ATTRIBUTE& a, CK_ULONG i, CK_ULONG count) {
  char line[160];
  std::snprintf(line, sizeof line, "index %d of %d: T=%08X, L=%X\t\t%s", static_cast<int>(i), static_cast<int>(count),
                static_cast<unsigned int>(a.type), static_cast<unsigned int>(a.ulValueLen),
                GlobalClass::GetAttributeTypeToString(a.type));
  log.LOG(line);
}

}  // namespace

void DebugShowOutputTemplates(DebugClass& log, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  log.LOG("Debug Show Templates ", count);
  if (pTemplate == nullptr) return;
  for (CK_ULONG i = 0; i < count; ++i) {
    IndexLine(log, pTemplate[i], i, count);
    if (HasNoValue(pTemplate[i])) log.LOG("Value=NULL");
  }
}

void DebugShowTemplates(DebugClass& log, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  log.LOG("Debug Show Templates ", count);
  if (pTemplate == nullptr) return;
  const CK_OBJECT_CLASS declared = DeclaredClass(pTemplate, count);
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    IndexLine(log, a, i, count);
    if (HasNoValue(a)) {
      log.LOG("Value=NULL");
    } else if (a.ulValueLen > kMaxAttributeValueLength) {
      log.LOG("Value=TOO LONG");
    } else if (IsSecret(a.type, declared)) {
      log.LOG("Value=XX");
    } else {
      log.LOGArrayHexAscii("Value", static_cast<const unsigned char*>(a.pValue), a.ulValueLen);
    }
  }
}
