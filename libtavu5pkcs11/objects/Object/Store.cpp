// Attribute nodes and lists, the handle registry and the object lists.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <set>

#include "Object.h"

namespace {

// Releases value bytes that may hold key material.
struct WipingDelete {
  CK_ULONG length;
  void operator()(unsigned char* bytes) const {
    if (bytes != nullptr) OPENSSL_cleanse(bytes, length);
    delete[] bytes;
  }
};

}  // namespace

// Static state, in this order so that the registry instance goes before the
// map it empties. It is built before the module's other statics, and so
// destroyed after them: the sessions still listed when the process ends
// without C_Finalize free their objects through it.
#define TAVU5_OBJECT_STORE_FIRST __attribute__((init_priority(200)))
std::map<CK_OBJECT_HANDLE, CK_OBJECT*> CK_OBJECT_DUMP_MAP::m_ObjectDumpList TAVU5_OBJECT_STORE_FIRST;
CK_OBJECT_HANDLE CK_OBJECT_DUMP_MAP::s_LastHandle = 0;
CK_OBJECT_DUMP_MAP gCryptokiObjectMaps TAVU5_OBJECT_STORE_FIRST;
namespace {
std::array<ObjectSlotState, kMaxSlots> gObjectSlots TAVU5_OBJECT_STORE_FIRST;
}  // namespace
#undef TAVU5_OBJECT_STORE_FIRST

ObjectSlotState& ObjectSlot(CK_SLOT_ID slot) { return gObjectSlots[slot]; }

void ForgetObjectSlots() {
  for (ObjectSlotState& record : gObjectSlots) {
    record.ObjectList.DestroyAll();
    // Built anew rather than field by field, so that no field is missed.
    record.~ObjectSlotState();
    new (&record) ObjectSlotState();
  }
  // An object still registered keeps its handle: new ones pass over it.
  CK_OBJECT_DUMP_MAP::s_LastHandle = 0;
}

void ForgetTokenObjects(ObjectSlotState& state) {
  state.ObjectList.DestroyAll();
  state.Loaded = LastLoad{};
}

boost::shared_array<unsigned char> CK_ATTRIBUTE_NODE::CopyValue(const void* bytes, CK_ULONG length) {
  if (bytes == nullptr || length == 0) return {};
  boost::shared_array<unsigned char> copy(new unsigned char[length], WipingDelete{length});
  std::memcpy(copy.get(), bytes, length);
  return copy;
}

// ---- CCK_Attribute_List ----

void CCK_Attribute_List::Add(const CK_ATTRIBUTE* attribute) {
  if (attribute == nullptr) return;
  NodePtr node(new CK_ATTRIBUTE_NODE);
  node->type = attribute->type;
  node->length = attribute->ulValueLen;
  node->value = CK_ATTRIBUTE_NODE::CopyValue(attribute->pValue, attribute->ulValueLen);
  m_Nodes.push_back(node);
}

CCK_Attribute_List::NodePtr CCK_Attribute_List::GetAttribute(CK_ATTRIBUTE_TYPE type) const {
  for (const NodePtr& node : m_Nodes) {
    if (node->type == type) return node;
  }
  return {};
}

void CCK_Attribute_List::Remove(const CK_ATTRIBUTE* attribute) {
  if (attribute == nullptr) return;
  const auto it =
      std::find_if(m_Nodes.begin(), m_Nodes.end(), [&](const NodePtr& node) { return node->type == attribute->type; });
  if (it != m_Nodes.end()) m_Nodes.erase(it);
}

void CCK_Attribute_List::EmptyList() { m_Nodes.clear(); }

// ---- CK_OBJECT ----

CK_OBJECT::~CK_OBJECT() {
  auto& map = CK_OBJECT_DUMP_MAP::m_ObjectDumpList;
  for (auto it = map.begin(); it != map.end();) {
    it = it->second == this ? map.erase(it) : std::next(it);
  }
}

CK_OBJECT* CK_OBJECT::Create() {
  auto* object = new CK_OBJECT;
  gCryptokiObjectMaps.AddObject(object);
  return object;
}

// ---- CK_OBJECT_DUMP_MAP ----

CK_OBJECT_DUMP_MAP::~CK_OBJECT_DUMP_MAP() {
  // Only the module's own instance frees; an object may sit under more than
  // one handle, so each is freed once.
  if (this != &gCryptokiObjectMaps) return;
  std::set<CK_OBJECT*> objects;
  for (const auto& entry : m_ObjectDumpList) objects.insert(entry.second);
  m_ObjectDumpList.clear();
  for (CK_OBJECT* object : objects) delete object;
}

void CK_OBJECT_DUMP_MAP::AddObject(CK_OBJECT* object) {
  if (object == nullptr) return;
  object->Handle = 0;
  do {
    ++s_LastHandle;
  } while (s_LastHandle == 0 || m_ObjectDumpList.count(s_LastHandle) != 0);
  object->Handle = s_LastHandle;
  m_ObjectDumpList[object->Handle] = object;
}

CK_OBJECT* CK_OBJECT_DUMP_MAP::GetObject(CK_OBJECT_HANDLE handle) const {
  const auto it = m_ObjectDumpList.find(handle);
  return it == m_ObjectDumpList.end() ? nullptr : it->second;
}

void CK_OBJECT_DUMP_MAP::RemoveObject(CK_OBJECT_HANDLE handle) { m_ObjectDumpList.erase(handle); }

bool CK_OBJECT_DUMP_MAP::GenerateObjectID(unsigned char* out, CK_ULONG length) {
  if (out == nullptr || length == 0) return false;
  // Each byte 0 to 254, uniformly: 0xFF draws are drawn again.
  for (CK_ULONG i = 0; i < length; ++i) {
    unsigned char byte = 0xFF;
    while (byte == 0xFF) {
      if (RAND_bytes(&byte, 1) != 1) {
        OPENSSL_cleanse(out, length);
        return false;
      }
    }
    out[i] = byte;
  }
  return true;
}

// ---- CCK_Object_List ----

void CCK_Object_List::Add(CK_OBJECT_HANDLE handle) {
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
  if (object != nullptr) m_Objects.push_back(object);
}

void CCK_Object_List::Remove(CK_OBJECT_HANDLE handle) {
  if (gCryptokiObjectMaps.GetObject(handle) == nullptr) return;
  const auto it = std::find_if(m_Objects.begin(), m_Objects.end(),
                               [&](const CK_OBJECT* object) { return object->Handle == handle; });
  if (it != m_Objects.end()) m_Objects.erase(it);
}

void CCK_Object_List::EmptyList() { m_Objects.clear(); }

void CCK_Object_List::DestroyAll() {
  std::list<CK_OBJECT*> objects;
  objects.swap(m_Objects);
  for (CK_OBJECT* object : objects) delete object;
}

bool CCK_Object_List::Contains(CK_OBJECT_HANDLE handle) const {
  return std::any_of(m_Objects.begin(), m_Objects.end(),
                     [&](const CK_OBJECT* object) { return object->Handle == handle; });
}
