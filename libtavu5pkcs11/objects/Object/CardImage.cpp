// What this process knows of its token objects' records.
#include "CardImage.h"

#include <openssl/evp.h>

#include <cstring>

#include "OpenSslPtr.h"
#include "TokenState.h"

namespace {

// The attributes a writer gives and a load reads back as given.
constexpr CK_ATTRIBUTE_TYPE kIdentity[] = {CKA_CLASS, CKA_LABEL, CKA_VALUE, CKA_MODULUS, CKA_KEY_TYPE};

bool SameValue(const CK_ATTRIBUTE_NODE& a, const CK_ATTRIBUTE_NODE& b) {
  if (a.length != b.length || static_cast<bool>(a.value) != static_cast<bool>(b.value)) return false;
  return !a.value || std::memcmp(a.value.get(), b.value.get(), a.length) == 0;
}

constexpr CK_OBJECT_CLASS kNoClass = ~CK_OBJECT_CLASS{0};

// The class an attribute gives; kNoClass for none (absent, or the all-ones
// value a template without a class leaves).
CK_OBJECT_CLASS ClassOf(const CCK_Attribute_List::NodePtr& node) {
  CK_OBJECT_CLASS value = kNoClass;
  if (node && node->value && node->length == sizeof(value)) std::memcpy(&value, node->value.get(), sizeof(value));
  return value;
}

}  // namespace

std::vector<unsigned char> TokenObjectImage(const CCK_Attribute_List& attributes) {
  MdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  for (const CCK_Attribute_List::NodePtr& node : attributes.Nodes()) {
    // Type, length, and whether there are bytes, before the bytes.
    unsigned char bytes[2 * sizeof(CK_ULONG) + 1];
    std::memcpy(bytes, &node->type, sizeof(CK_ULONG));
    std::memcpy(bytes + sizeof(CK_ULONG), &node->length, sizeof(CK_ULONG));
    bytes[2 * sizeof(CK_ULONG)] = node->value ? 1 : 0;
    if (EVP_DigestUpdate(context.get(), bytes, sizeof(bytes)) != 1) return {};
    if (node->value && EVP_DigestUpdate(context.get(), node->value.get(), node->length) != 1) return {};
  }
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
  digest.resize(length);
  return digest;
}

bool SameWrittenObject(const CCK_Attribute_List& written, const CCK_Attribute_List& loaded) {
  for (CK_ATTRIBUTE_TYPE type : kIdentity) {
    const auto mine = written.GetAttribute(type);
    const auto read = loaded.GetAttribute(type);
    if (type == CKA_CLASS && read && ClassOf(mine) == kNoClass) {
      // A secret key made on the token from a template without a class is
      // read back as one.
      if (ClassOf(read) != CKO_SECRET_KEY || !written.GetAttribute(CKA_KEY_TYPE)) return false;
      continue;
    }
    if (!mine || !read) {
      if (type == CKA_CLASS) return false;
      continue;
    }
    if (!SameValue(*mine, *read)) return false;
  }
  return true;
}

bool StillTheObject(const CK_OBJECT& earlier, const ReadAtPlace& now) {
  if (earlier.Known.writtenRun != 0) {
    if (now.alone && earlier.Known.writtenRun == now.run) return true;
    return SameWrittenObject(earlier.AttributeList, now.attributes);
  }
  return !earlier.Known.loaded.empty() && earlier.Known.loaded == now.image;
}

void TokenObjectWritten(CK_SLOT_ID slot, CK_OBJECT& object) {
  if (slot < kMaxSlots) object.Known.writtenRun = gTokenInfo[slot].OwnObjects.run;
}

void ListWrittenTokenObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) {
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
  if (!object || slot >= kMaxSlots) return;
  TokenObjectWritten(slot, *object);
  g_ObjectList[slot].Add(handle);
}
