// Object operations over the store: creation, template copies in and out,
// value replacement and the object size.
#include <cstring>

#include "Object.h"

namespace {

// An internal vendor attribute that does not count towards the object size.
constexpr CK_ATTRIBUTE_TYPE kUncountedVendorType = 0x80000001UL;
// Bytes counted per attribute besides its value.
constexpr CK_ULONG kAttributeOverhead = 24;

// A null template passes only when count is zero, so it reads as an empty template; a null
// template with entries is the only case rejected.
bool TemplateMissing(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) { return pTemplate == nullptr && count != 0; }

}  // namespace

CK_RV OBJECT_Create(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject) {
  // The arguments are checked before CK_OBJECT::Create, so bad input leaves no object registered
  // under a handle.
  if (phObject == nullptr || TemplateMissing(pTemplate, count)) return CKR_ARGUMENTS_BAD;
  CK_OBJECT* object = CK_OBJECT::Create();
  // Add copies each value into a new array, so the caller's buffers may go once this returns. A
  // repeated type adds a second node, but lookups return the first one, so the later value is
  // never read back.
  for (CK_ULONG i = 0; i < count; ++i) object->AttributeList.Add(&pTemplate[i]);
  *phObject = object->Handle;
  return CKR_OK;
}

CK_RV OBJECT_AddTemplate(CK_OBJECT* object, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  if (TemplateMissing(pTemplate, count)) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) object->AttributeList.Add(&pTemplate[i]);
  return CKR_OK;
}

CK_RV OBJECT_AddTemplate(CK_OBJECT_HANDLE hObject, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  // A handle the registry does not know gives nullptr here and so CKR_OBJECT_HANDLE_INVALID.
  return OBJECT_AddTemplate(gCryptokiObjectMaps.GetObject(hObject), pTemplate, count);
}

CK_RV OBJECT_GetAttribute(CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  if (TemplateMissing(pTemplate, count)) return CKR_ARGUMENTS_BAD;
  CK_RV result = CKR_OK;
  // Every entry is answered, even after an error. A missing type sets CKR_ATTRIBUTE_TYPE_INVALID
  // over any earlier result, while CKR_BUFFER_TOO_SMALL is kept only over CKR_OK. For example, a
  // short buffer followed by an unknown type returns CKR_ATTRIBUTE_TYPE_INVALID.
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& entry = pTemplate[i];
    const auto node = object->AttributeList.GetAttribute(entry.type);
    if (!node) {
      entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      result = CKR_ATTRIBUTE_TYPE_INVALID;
      continue;
    }
    if (entry.pValue == nullptr) {
      // The whole length: a caller sizes its buffer from this answer.
      entry.ulValueLen = node->length;
    } else if (entry.ulValueLen >= node->length) {
      if (node->value && node->length != 0) std::memcpy(entry.pValue, node->value.get(), node->length);
      entry.ulValueLen = node->length;
    } else {
      // The length is reported even though nothing is copied, so the caller can retry with a
      // buffer that size.
      entry.ulValueLen = node->length;
      if (result == CKR_OK) result = CKR_BUFFER_TOO_SMALL;
    }
  }
  return result;
}

CK_RV OBJECT_GetAttribute(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  return OBJECT_GetAttribute(gCryptokiObjectMaps.GetObject(hObject), pTemplate, count);
}

CK_RV OBJECT_SetAttribute(CK_SESSION_HANDLE, CK_OBJECT_HANDLE hObject, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject);
  if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  if (TemplateMissing(pTemplate, count)) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto node = object->AttributeList.GetAttribute(pTemplate[i].type);
    // Types the object lacks are skipped without error and are never added. The session handle is
    // ignored.
    if (!node) continue;
    // A new array: copies of the node made before keep the old bytes.
    node->value = CK_ATTRIBUTE_NODE::CopyValue(pTemplate[i].pValue, pTemplate[i].ulValueLen);
    node->length = pTemplate[i].ulValueLen;
  }
  return CKR_OK;
}

CK_RV OBJECT_GetObjectSize(CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize) {
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject);
  if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
  CK_ULONG size = 0;
  for (const auto& node : object->AttributeList.Nodes()) {
    // Each counted attribute adds its value length plus 24. With values of 3 and 10 bytes the size
    // is 27 + 34 = 61.
    if (node->type != kUncountedVendorType) size += node->length + kAttributeOverhead;
  }
  *pulSize = size;
  return CKR_OK;
}

CK_RV TestGetAttribute(CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  // Returns 1 or 0, not a CKR code.
  if (object == nullptr || TemplateMissing(pTemplate, count)) return 0;
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto node = object->AttributeList.GetAttribute(pTemplate[i].type);
    if (!node) continue;
    // Lends the node's own bytes with no copy. The pointer stays good only while the node keeps
    // this array, that is, until a SetAttribute or the object's deletion.
    pTemplate[i].pValue = node->value.get();
    pTemplate[i].ulValueLen = node->length;
  }
  return 1;
}

CK_RV OBJECT_DestroyObject(CK_OBJECT_HANDLE) { return CKR_OK; }

CK_RV OBJECT_FindObjects(CK_OBJECT_HANDLE*, CK_ULONG, CK_ULONG*) { return ~static_cast<CK_RV>(0); }

CK_RV OBJECT_GetDataFromObject(CK_OBJECT_HANDLE, unsigned char*, CK_ULONG) { return CKR_OK; }

bool OBJECT_FindAttrFromTemp(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, const CK_ATTRIBUTE& attribute) {
  if (TemplateMissing(pTemplate, count)) return false;
  for (CK_ULONG i = 0; i < count; ++i)
    if (pTemplate[i].type == attribute.type) return true;
  return false;
}

void OBJECT_AddAttrToTemplate(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length, CK_ATTRIBUTE* out) {
  if (!out) return;
  out->type = type;
  // Stores the caller's pointer without copying, so value must outlive every use of out.
  out->pValue = value;
  out->ulValueLen = length;
}
