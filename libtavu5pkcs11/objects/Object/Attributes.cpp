// The attribute reader and the object access rule.
#include <cstring>

#include "Debug.h"
#include "ObjectAttributes.h"

namespace attribute {

namespace {

// Treats a node without a value like a missing one, so every reader below falls back to its
// default in both cases.
const CK_ATTRIBUTE_NODE* Node(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type) {
  const auto node = object.AttributeList.GetAttribute(type);
  if (!node || !node->value) return nullptr;
  return node.get();
}

}  // namespace

// A flag must be exactly one byte; any non-zero byte reads as true, and an absent or differently
// sized value yields fallback.
bool Bool(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, bool fallback) {
  const CK_ATTRIBUTE_NODE* node = Node(object, type);
  if (!node || node->length != 1) return fallback;
  return node->value[0] != 0;
}

// Unlike Bool and Byte, accepts a value of any non-zero length and reads only its first byte.
uint8_t FirstByte(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, uint8_t fallback) {
  const CK_ATTRIBUTE_NODE* node = Node(object, type);
  if (!node || node->length < 1) return fallback;
  return node->value[0];
}

// Writes *value only on success, so the caller's variable keeps its prior contents when the
// attribute is missing or not exactly one byte.
bool Byte(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, uint8_t* value) {
  const CK_ATTRIBUTE_NODE* node = Node(object, type);
  if (!node || node->length != 1) return false;
  *value = node->value[0];
  return true;
}

// Needs exactly sizeof(CK_ULONG) bytes, e.g. 8 on a 64-bit Unix build; memcpy avoids assuming the
// stored bytes are aligned for a CK_ULONG.
CK_ULONG Ulong(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
  const CK_ATTRIBUTE_NODE* node = Node(object, type);
  if (!node || node->length != sizeof(CK_ULONG)) return fallback;
  CK_ULONG value = 0;
  std::memcpy(&value, node->value.get(), sizeof(value));
  return value;
}

// length must point to writable storage; it is set to 0 and null is returned when the attribute is
// missing or has no value, otherwise the pointer refers into the object's own node.
const unsigned char* Bytes(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, CK_ULONG* length) {
  const CK_ATTRIBUTE_NODE* node = Node(object, type);
  *length = node ? node->length : 0;
  return node ? node->value.get() : nullptr;
}

// An absent or empty attribute gives a default-constructed copy; the length is narrowed to 32 bits
// for Assign.
DataObjectType Copy(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type) {
  DataObjectType copy;
  CK_ULONG length = 0;
  const unsigned char* bytes = Bytes(object, type, &length);
  if (bytes && length) copy.Assign(static_cast<uint32_t>(length), bytes);
  return copy;
}

}  // namespace attribute

// An unknown handle still goes through the checks as a public, non-token object of no class, so
// only the session state and access type decide. The change test relies on every change kind being
// numbered from kObjectAccessModify through kObjectAccessDestroy.
CK_RV CheckObjectAccess(CK_OBJECT_HANDLE hObject, CK_STATE state, int accessType) {
  bool token = false;
  bool isPrivate = false;
  CK_OBJECT_CLASS objectClass = ~CK_OBJECT_CLASS{0};
  if (const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject)) {
    token = attribute::Bool(*object, CKA_TOKEN, false);
    isPrivate = attribute::Bool(*object, CKA_PRIVATE, false);
    objectClass = attribute::Ulong(*object, CKA_CLASS, ~CK_OBJECT_CLASS{0});
  }
  const bool privateKey = objectClass == CKO_PRIVATE_KEY;
  const bool use = accessType == kObjectAccessUse;
  const bool change = accessType >= kObjectAccessModify && accessType <= kObjectAccessDestroy;
  dc.LOG("CheckObjectAccess() - Enter.");
  CK_RV rv = CKR_OK;
  const char* failure = nullptr;
  switch (state) {
    case CKS_RO_PUBLIC_SESSION:
      dc.LOG("CheckObjectAccess(): CKS_RO_PUBLIC_SESSION");
      // A read-only public session may not use any object, and may change only session objects
      // that are public and are not private keys.
      if (use) {
        rv = CKR_USER_NOT_LOGGED_IN;
        failure =
            "Checking Object Access failed: Crypto operation in a Read-Only Public Session is not allowed, USER is "
            "not logged in";
      } else if (change && (token || isPrivate || privateKey)) {
        rv = CKR_SESSION_READ_ONLY;
        failure = "Checking Object Access failed: Session is Read Only";
      }
      break;
    case CKS_RO_USER_FUNCTIONS:
      dc.LOG("CheckObjectAccess(): CKS_RO_USER_FUNCTIONS");
      // In a read-only user session only modify and the reserved kind are refused, and only for
      // token objects; every other access is let through.
      if ((accessType == kObjectAccessModify || accessType == kObjectAccessReserved) && token) {
        rv = CKR_SESSION_READ_ONLY;
        failure = "Checking Object Access failed: Read Only Session for a Token Object";
      }
      break;
    case CKS_RW_PUBLIC_SESSION:
      dc.LOG("CheckObjectAccess(): CKS_RW_PUBLIC_SESSION");
      if (use) {
        rv = CKR_USER_NOT_LOGGED_IN;
        failure =
            "Checking Object Access failed: Crypto operation in a Read/Write Public Session is not allowed, USER is "
            "not logged in";
      }
      break;
    case CKS_RW_USER_FUNCTIONS:
      dc.LOG("CheckObjectAccess(): CKS_RW_USER_FUNCTIONS");
      break;
    case CKS_RW_SO_FUNCTIONS:
      dc.LOG("CheckObjectAccess(): CKS_RW_SO_FUNCTIONS");
      // The SO may not use objects at all and may change only public objects other than private
      // keys; that refusal is reported as CKR_FUNCTION_FAILED rather than as a session error.
      if (use) {
        rv = CKR_USER_NOT_LOGGED_IN;
        failure = "Checking Object Access failed: USER is not logged in";
      } else if (change && (isPrivate || privateKey)) {
        rv = CKR_FUNCTION_FAILED;
        failure =
            "Checking Object Access failed: Read/Write SO functions is set to private or the Object is a Private Key";
      }
      break;
    // A state outside the five listed session states is reported as a device error.
    default:
      rv = CKR_DEVICE_ERROR;
      failure = "Checking Object Access Failed: Unknown State";
      break;
  }
  // Exactly one outcome line is logged: the failure text if any check set one.
  dc.LOG(failure ? failure : "Checking Object Access OK");
  dc.LOG("CheckObjectAccess() - Exit.");
  return rv;
}
