/*
 * Builds PKCS#11 objects in memory (keys, and certificates with DER names) and answers the
 * wrapper's object calls from the objects vector. Each entry point first asks Fails, which counts
 * calls per entry name and returns the CK_RV set in failAt on the chosen call. A test can
 * therefore break, for example, only the second GetAttributeValue. FindObjects and
 * GetAttributeValue read objects, CreateCryptoObject appends to it and records its template in
 * created, and DestroyObject removes from it and records the handle in destroyed. Handles are
 * found by linear search, so a repeated handle resolves to its first object.
 */
#include "ObjectCryptoki.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/x509.h>

namespace testsupport {

// Copies the class number's raw bytes in host order, so the value compares byte for byte with a
// CKA_CLASS template value taken from a CK_OBJECT_CLASS variable.
Bytes ClassValue(CK_OBJECT_CLASS objectClass) {
  Bytes value(sizeof objectClass);
  std::memcpy(value.data(), &objectClass, sizeof objectClass);
  return value;
}

MemoryObject Key(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, const Bytes& id, unsigned char keyIndex) {
  // CKA_KEY_ID holds the single byte keyIndex.
  return {handle, {{CKA_CLASS, ClassValue(objectClass)}, {CKA_ID, id}, {CKA_KEY_ID, {keyIndex}}}};
}

Bytes DerName(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The unique_ptr frees the name on every return path.
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
  // Each entry is appended (loc -1, set 0). The add's result is not checked, so an unknown field
  // name leaves that entry out of the name.
  for (const auto& [field, value] : entries)
    X509_NAME_add_entry_by_txt(name.get(), field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  unsigned char* der = nullptr;
  // Given a pointer to null, i2d_X509_NAME allocates der itself; a negative size means the
  // encoding failed.
  const int size = i2d_X509_NAME(name.get(), &der);
  // A negative size becomes an empty vector rather than a reversed range.
  Bytes bytes(der, der + std::max(size, 0));
  OPENSSL_free(der);
  return bytes;
}

MemoryObject Certificate(CK_OBJECT_HANDLE handle, const Bytes& id, const std::string& subjectCn,
                         const std::string& issuerCn, unsigned char isDefault) {
  return {handle,
          {{CKA_CLASS, ClassValue(CKO_CERTIFICATE)},
           {CKA_TOKEN, {CK_TRUE}},
           {CKA_ID, id},
           {CKA_SUBJECT, DerName({{"CN", subjectCn}})},
           {CKA_ISSUER, DerName({{"CN", issuerCn}})},
           {CKA_DEFAULT_CERT, {isDefault}},
           {CKA_VALUE, {0x30, 0x03, 0x02, 0x01, static_cast<unsigned char>(handle)}}}};
}

bool ObjectCryptoki::Fails(const std::string& entry, CK_RV& rv) {
  // The counter rises before the check, so failAt counts from 1, and calls are counted even for
  // entries that have no failure set.
  const int call = ++calls[entry];
  auto fail = failAt.find(entry);
  // Only the one configured call fails; the calls before and after it succeed.
  if (fail == failAt.end() || fail->second.first != call) return false;
  rv = fail->second.second;
  return true;
}

CK_RV ObjectCryptoki::FindObjects(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                  CK_OBJECT_HANDLE_PTR found, CK_ULONG maxObjects, CK_ULONG_PTR foundCount) {
  CK_RV rv = CKR_OK;
  if (Fails("FindObjects", rv)) return rv;
  CK_ULONG n = 0;
  for (const MemoryObject& object : objects) {
    bool match = true;
    // A template with count 0 matches every object. An attribute matches only if the object has it
    // and the bytes are equal; a null pValue never matches.
    for (CK_ULONG a = 0; a < count && match; ++a) {
      auto value = object.attributes.find(templ[a].type);
      const auto* bytes = static_cast<const unsigned char*>(templ[a].pValue);
      match = value != object.attributes.end() && bytes != nullptr &&
              value->second == Bytes(bytes, bytes + templ[a].ulValueLen);
    }
    if (!match) continue;
    // The cap is checked only after a further match, so found never gets more than maxObjects
    // handles, and the remaining matches are simply not reported.
    if (n == maxObjects) break;
    // With found null the matches are only counted, still capped at maxObjects.
    if (found) found[n] = object.handle;
    ++n;
  }
  *foundCount = n;
  // Zero matches still return CKR_OK with *foundCount 0.
  return CKR_OK;
}

CK_RV ObjectCryptoki::GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_PTR templ,
                                        CK_ULONG count) {
  CK_RV rv = CKR_OK;
  if (Fails("GetAttributeValue", rv)) return rv;
  auto object = std::find_if(objects.begin(), objects.end(), [&](const MemoryObject& o) { return o.handle == handle; });
  if (object == objects.end()) return CKR_OBJECT_HANDLE_INVALID;
  // Every attribute is filled even after an error, and rv keeps the last error seen: a missing
  // attribute followed by a short buffer returns CKR_BUFFER_TOO_SMALL.
  for (CK_ULONG a = 0; a < count; ++a) {
    auto value = object->attributes.find(templ[a].type);
    if (value == object->attributes.end()) {
      templ[a].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (templ[a].pValue == nullptr) {
      templ[a].ulValueLen = value->second.size();
    } else if (templ[a].ulValueLen < value->second.size()) {
      templ[a].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      std::copy(value->second.begin(), value->second.end(), static_cast<unsigned char*>(templ[a].pValue));
      templ[a].ulValueLen = value->second.size();
    }
  }
  return rv;
}

CK_RV ObjectCryptoki::GetKeyPairIndex(CK_SESSION_HANDLE, CK_BYTE keyKind, CK_BYTE keyIndex, CK_BYTE_PTR partner) {
  CK_RV rv = CKR_OK;
  if (Fails("GetKeyPairIndex", rv)) return rv;
  auto found = partners.find({keyKind, keyIndex});
  *partner = found == partners.end() ? 0 : found->second;
  return CKR_OK;
}

CK_RV ObjectCryptoki::DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE handle) {
  CK_RV rv = CKR_OK;
  if (Fails("DestroyObject", rv)) return rv;
  auto object = std::find_if(objects.begin(), objects.end(), [&](const MemoryObject& o) { return o.handle == handle; });
  if (object == objects.end()) return CKR_OBJECT_HANDLE_INVALID;
  // Removing the object makes later calls for this handle return CKR_OBJECT_HANDLE_INVALID;
  // destroyed keeps the handles in call order.
  objects.erase(object);
  destroyed.push_back(handle);
  return CKR_OK;
}

CK_RV ObjectCryptoki::CreateCryptoObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                         CK_OBJECT_HANDLE_PTR object) {
  CK_RV rv = CKR_OK;
  if (Fails("CreateCryptoObject", rv)) return rv;
  // The handle is 1000 plus the current object count, for example 1003 when three objects are
  // held.
  MemoryObject made{1000 + objects.size(), {}};
  // The created entry is opened before the copy and keeps the template's order, repeats included,
  // while made.attributes keeps the last value of a repeated type.
  created.emplace_back();
  for (CK_ULONG a = 0; a < count; ++a) {
    const auto* bytes = static_cast<const unsigned char*>(templ[a].pValue);
    // An attribute with a null pValue is stored with an empty value.
    const Bytes value = bytes ? Bytes(bytes, bytes + templ[a].ulValueLen) : Bytes();
    created.back().emplace_back(templ[a].type, value);
    made.attributes[templ[a].type] = value;
  }
  objects.push_back(made);
  *object = made.handle;
  return CKR_OK;
}

}  // namespace testsupport
