// Reading a caller's object template through a fixed lookup table (the
// object creation and key entries preset a table of attribute types and pick
// the caller's values out of the template into it), and building the
// template of a new object.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <initializer_list>
#include <list>
#include <vector>

#include "Global.h"
#include "SecureBuffer.h"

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

// A lookup table of attribute types filled from a caller's template with
// CreateObjectGetAttribute: the entries point into the template. Readers of
// a type the table lacks, or that the template left empty, answer their
// fallback.
class TemplateTable {
 public:
  TemplateTable(std::initializer_list<CK_ATTRIBUTE_TYPE> types, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);

  // The entry of the type (type 0 with no value when the table lacks it).
  const CK_ATTRIBUTE& Entry(CK_ATTRIBUTE_TYPE type) const;
  const std::vector<CK_ATTRIBUTE>& Entries() const { return table_; }
  // The entry's bytes and length (null and 0 when the template had none).
  const unsigned char* Bytes(CK_ATTRIBUTE_TYPE type) const;
  const unsigned char* Bytes(CK_ATTRIBUTE_TYPE type, CK_ULONG* length) const;
  CK_ULONG Length(CK_ATTRIBUTE_TYPE type) const;
  // A CK_BBOOL: exactly one byte.
  bool Bool(CK_ATTRIBUTE_TYPE type, bool fallback) const;
  uint8_t Byte(CK_ATTRIBUTE_TYPE type, uint8_t fallback) const;
  // A usage flag: the first byte of any value.
  bool Usage(CK_ATTRIBUTE_TYPE type, bool fallback) const;
  // A CK_ULONG: exactly eight bytes.
  bool HasUlong(CK_ATTRIBUTE_TYPE type) const;
  CK_ULONG Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) const;
  DataObjectType Copy(CK_ATTRIBUTE_TYPE type) const;

 private:
  std::vector<CK_ATTRIBUTE> table_;
};

// The attribute list of a new object, in order; value bytes are copied here
// (and wiped when the builder goes) until OBJECT_Create copies them again.
class NewObject {
 public:
  void Bool(CK_ATTRIBUTE_TYPE type, bool value);
  void Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
  void Byte(CK_ATTRIBUTE_TYPE type, uint8_t value);
  void Bytes(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length);
  void Value(CK_ATTRIBUTE_TYPE type, const DataObjectType& value) { Bytes(type, value.Value, value.Length); }
  CK_ULONG Count() const { return static_cast<CK_ULONG>(attributes_.size()); }
  // Registers the object; its handle goes to *handle.
  CK_RV Create(CK_OBJECT_HANDLE* handle) const;

 private:
  std::list<SecureBuffer> values_;
  std::vector<CK_ATTRIBUTE> attributes_;
};
