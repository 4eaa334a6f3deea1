// The fixed-table template reader, the template table over it and the
// builder of a new object's template.
#include "ObjectTemplate.h"

#include <cstring>

#include "Object.h"

namespace {

// Entry index kWideTypeEntry of the table and attribute index kWideTypeAttribute of the template
// are the one pair whose types are compared on their low 32 bits only.
constexpr CK_ULONG kWideTypeEntry = 8;
constexpr CK_ULONG kWideTypeAttribute = 10;
constexpr CK_ATTRIBUTE_TYPE kLow32 = 0xFFFFFFFFUL;

}  // namespace

// For each table entry, takes the first template attribute of the same type that has a non-null
// value and a non-zero length; entries with no such attribute keep what they held. The entry
// points at the caller's buffer, so it stays valid only while the template does. A null template
// or table leaves everything unchanged, and the result is CKR_OK in every case.
CK_RV CreateObjectGetAttribute(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_ATTRIBUTE* table,
                               CK_ULONG tableCount) {
  if (pTemplate == nullptr || table == nullptr) return CKR_OK;
  for (CK_ULONG e = 0; e < tableCount; ++e) {
    CK_ATTRIBUTE& entry = table[e];
    for (CK_ULONG i = 0; i < count; ++i) {
      const CK_ATTRIBUTE& attribute = pTemplate[i];
      // Compared on a copy of the type: the caller's template stays as given.
      CK_ATTRIBUTE_TYPE type = attribute.type;
      // The masking depends on positions, not on the type: reordering the table or the template
      // moves it onto other attributes.
      if (e == kWideTypeEntry && i == kWideTypeAttribute) type &= kLow32;
      if (type != entry.type || attribute.pValue == nullptr || attribute.ulValueLen == 0) continue;
      entry.pValue = attribute.pValue;
      entry.ulValueLen = attribute.ulValueLen;
      break;
    }
  }
  return CKR_OK;
}

// Starts every entry empty, so Length reports 0 for types the template lacks; the order of types
// fixes which entry gets the low-32-bit comparison.
TemplateTable::TemplateTable(std::initializer_list<CK_ATTRIBUTE_TYPE> types, const CK_ATTRIBUTE* pTemplate,
                             CK_ULONG count) {
  table_.reserve(types.size());
  for (CK_ATTRIBUTE_TYPE type : types) {
    table_.emplace_back();
    OBJECT_AddAttrToTemplate(type, nullptr, 0, &table_.back());
  }
  CreateObjectGetAttribute(pTemplate, count, table_.data(), static_cast<CK_ULONG>(table_.size()));
}

// A type not in the table yields a shared empty entry, so the accessors below treat it like an
// absent attribute.
const CK_ATTRIBUTE& TemplateTable::Entry(CK_ATTRIBUTE_TYPE type) const {
  static const CK_ATTRIBUTE kNone{0, nullptr, 0};
  for (const CK_ATTRIBUTE& entry : table_)
    if (entry.type == type) return entry;
  return kNone;
}

const unsigned char* TemplateTable::Bytes(CK_ATTRIBUTE_TYPE type) const {
  return static_cast<const unsigned char*>(Entry(type).pValue);
}

const unsigned char* TemplateTable::Bytes(CK_ATTRIBUTE_TYPE type, CK_ULONG* length) const {
  *length = Length(type);
  return Bytes(type);
}

CK_ULONG TemplateTable::Length(CK_ATTRIBUTE_TYPE type) const {
  const CK_ATTRIBUTE& entry = Entry(type);
  return entry.pValue ? entry.ulValueLen : 0;
}

// Bool and Byte need exactly one byte, while Usage accepts any non-zero length and reads its first
// byte.
bool TemplateTable::Bool(CK_ATTRIBUTE_TYPE type, bool fallback) const {
  return Length(type) == 1 ? Bytes(type)[0] != 0 : fallback;
}

uint8_t TemplateTable::Byte(CK_ATTRIBUTE_TYPE type, uint8_t fallback) const {
  return Length(type) == 1 ? Bytes(type)[0] : fallback;
}

bool TemplateTable::Usage(CK_ATTRIBUTE_TYPE type, bool fallback) const {
  return Length(type) != 0 ? Bytes(type)[0] != 0 : fallback;
}

// Ulong uses this check, so a value of any other width falls back.
bool TemplateTable::HasUlong(CK_ATTRIBUTE_TYPE type) const { return Length(type) == sizeof(CK_ULONG); }

CK_ULONG TemplateTable::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) const {
  if (!HasUlong(type)) return fallback;
  CK_ULONG value = 0;
  std::memcpy(&value, Bytes(type), sizeof(value));
  return value;
}

// Copies the bytes out of the template, unlike Bytes, which returns a pointer into it.
DataObjectType TemplateTable::Copy(CK_ATTRIBUTE_TYPE type) const {
  DataObjectType copy;
  if (Length(type) != 0) copy.Assign(static_cast<uint32_t>(Length(type)), Bytes(type));
  return copy;
}

void NewObject::Bool(CK_ATTRIBUTE_TYPE type, bool value) {
  const CK_BBOOL byte = value ? CK_TRUE : CK_FALSE;
  Bytes(type, &byte, 1);
}

void NewObject::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { Bytes(type, &value, sizeof(value)); }

void NewObject::Byte(CK_ATTRIBUTE_TYPE type, uint8_t value) { Bytes(type, &value, 1); }

// A null or empty value becomes an attribute with no value; otherwise the bytes are stored in
// values_ and the attribute refers to that stored element, so the caller's buffer need not outlive
// the call.
void NewObject::Bytes(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) {
  attributes_.emplace_back();
  if (!bytes || length == 0) {
    OBJECT_AddAttrToTemplate(type, nullptr, 0, &attributes_.back());
    return;
  }
  values_.emplace_back(static_cast<const unsigned char*>(bytes), length);
  OBJECT_AddAttrToTemplate(type, values_.back().data(), length, &attributes_.back());
}

// Passes every attribute added so far, in the order added.
CK_RV NewObject::Create(CK_OBJECT_HANDLE* handle) const { return OBJECT_Create(attributes_.data(), Count(), handle); }
