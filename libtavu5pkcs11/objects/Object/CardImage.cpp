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

// What a secret key's directory record holds besides its label, ID and key
// type, as a load reads it back: its flags and uses. A sensitive secret key
// shows no value, so these and its length are all that tell it apart.
constexpr CK_ATTRIBUTE_TYPE kSecretKeyFlags[] = {CKA_PRIVATE, CKA_MODIFIABLE, CKA_DERIVE, CKA_WRAP,  CKA_UNWRAP,
                                                 CKA_ENCRYPT, CKA_DECRYPT,    CKA_SIGN,   CKA_VERIFY};

// The CK_ULONG an attribute gives; the fallback for none.
CK_ULONG UlongOf(const CCK_Attribute_List::NodePtr& node, CK_ULONG fallback = 0) {
  CK_ULONG value = fallback;
  if (node && node->value && node->length == sizeof(value)) std::memcpy(&value, node->value.get(), sizeof(value));
  return value;
}

// The class an attribute gives; kNoClass for none (absent, or the all-ones
// value a template without a class leaves).
CK_OBJECT_CLASS ClassOf(const CCK_Attribute_List::NodePtr& node) { return UlongOf(node, kNoClass); }

bool IsKeyClass(CK_OBJECT_CLASS objectClass) {
  return objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
}

// The same bytes, however the lists hold an empty value.
bool SameBytes(const CK_ATTRIBUTE_NODE& a, const CK_ATTRIBUTE_NODE& b) {
  if (a.length != b.length) return false;
  if (a.length == 0) return true;
  return a.value && b.value && std::memcmp(a.value.get(), b.value.get(), a.length) == 0;
}

// A flag both lists carry as one byte that says something else in one; a
// flag either lacks, or gives in another form, tells nothing.
bool FlagDiffers(const CCK_Attribute_List::NodePtr& a, const CCK_Attribute_List::NodePtr& b) {
  if (!a || !b || !a->value || !b->value || a->length != 1 || b->length != 1) return false;
  return (a->value[0] != 0) != (b->value[0] != 0);
}

// The rest of what a key's record holds, where the written list carries it:
// every key's ID, and a secret key's flags, uses and length (which the record
// tells for AES keys only: a load reads 0 for the others, whose key type
// tells it).
bool SameKeyRecord(const CCK_Attribute_List& written, const CCK_Attribute_List& loaded) {
  const auto mine = written.GetAttribute(CKA_ID);
  const auto read = loaded.GetAttribute(CKA_ID);
  if (mine && read && !SameBytes(*mine, *read)) return false;
  if (ClassOf(loaded.GetAttribute(CKA_CLASS)) != CKO_SECRET_KEY) return true;
  for (CK_ATTRIBUTE_TYPE type : kSecretKeyFlags)
    if (FlagDiffers(written.GetAttribute(type), loaded.GetAttribute(type))) return false;
  const CK_ULONG length = UlongOf(loaded.GetAttribute(CKA_VALUE_LEN));
  const CK_ULONG given = UlongOf(written.GetAttribute(CKA_VALUE_LEN));
  return length == 0 || given == 0 || length == given;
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
  return !IsKeyClass(ClassOf(loaded.GetAttribute(CKA_CLASS))) || SameKeyRecord(written, loaded);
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
