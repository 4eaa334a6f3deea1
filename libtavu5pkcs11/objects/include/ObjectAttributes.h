// The one reader of an object's attribute values, and the object access rule
// that is decided by them. Every reader answers its fallback when the object
// lacks the attribute or the attribute has no value bytes.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "Global.h"
#include "Object.h"

namespace attribute {

// A CK_BBOOL: exactly one byte.
bool Bool(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, bool fallback);
// The first byte of a value of any length (the key entries read booleans
// and key IDs this way).
uint8_t FirstByte(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, uint8_t fallback);
inline bool Flag(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, bool fallback) {
  return FirstByte(object, type, fallback ? 1 : 0) != 0;
}
// A one-byte value; false (value untouched) when there is none.
bool Byte(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, uint8_t* value);
// A CK_ULONG: exactly eight bytes.
CK_ULONG Ulong(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback);
// The value bytes and their length; null and 0 when there are none.
const unsigned char* Bytes(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, CK_ULONG* length);
// An owned copy of the value (empty when there is none).
DataObjectType Copy(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type);

}  // namespace attribute

// The kinds of access CheckObjectAccess tells apart.
enum ObjectAccessType : int {
  kObjectAccessModify = 1,
  kObjectAccessReserved = 2,
  kObjectAccessDestroy = 3,
  kObjectAccessUse = 4,
};

// Whether a session in the state may use, modify or destroy the object. An
// unknown handle is judged as a public session object of no class.
CK_RV CheckObjectAccess(CK_OBJECT_HANDLE hObject, CK_STATE state, int accessType);
