// The in-memory object store: every PKCS#11 object the module knows, token or
// session object, is a CK_OBJECT (an ordered attribute list and a handle).
// One process-wide registry maps handles to objects; the per-slot token lists
// and the per-session lists only refer to registered objects and never own
// them. A reload of a slot's token objects keeps each object whose record
// still holds what this process knew of it (handle and all); the others are
// freed and leave the registry, and what their records hold now gets new
// handles. A handle is never given out twice, so a stale handle is simply
// unknown.
#pragma once

#include <p11-kit/pkcs11.h>

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "SecureBuffer.h"
#include "TokenState.h"

class DebugClass;

// The longest attribute value the module takes from a caller: what one card
// file can hold (its size has two bytes).
constexpr CK_ULONG kMaxAttributeValueLength = 0xFFFF;

// One attribute. Copies share the value bytes; the bytes are wiped when the
// last share goes away (they may be key material).
struct CK_ATTRIBUTE_NODE {
  CK_ATTRIBUTE_TYPE type = 0;
  // Null when the attribute was given without bytes.
  boost::shared_array<unsigned char> value;
  // The length from the template, kept even when there are no bytes.
  CK_ULONG length = 0;

  // A wiped-on-release copy of length bytes.
  static boost::shared_array<unsigned char> CopyValue(const void* bytes, CK_ULONG length);
};

class CCK_Attribute_List {
 public:
  using NodePtr = boost::shared_ptr<CK_ATTRIBUTE_NODE>;

  CCK_Attribute_List() = default;
  virtual ~CCK_Attribute_List() = default;
  CCK_Attribute_List(const CCK_Attribute_List&) = default;
  CCK_Attribute_List& operator=(const CCK_Attribute_List&) = default;

  // Appends a node with the attribute's type and length; the node gets its
  // own copy of the bytes when there are any. Types may repeat.
  void Add(const CK_ATTRIBUTE* attribute);
  // The first node of the type, or an empty pointer.
  NodePtr GetAttribute(CK_ATTRIBUTE_TYPE type) const;
  // Erases the first node of the attribute's type.
  void Remove(const CK_ATTRIBUTE* attribute);
  void EmptyList();

  const std::vector<NodePtr>& Nodes() const { return m_Nodes; }

 private:
  std::vector<NodePtr> m_Nodes;
};

// What this process knows of a token object's record on the card, by which a
// reload tells whether the record still holds this object.
struct CardKnowledge {
  // Digest of the attributes the last load gave the object (TokenObjectImage
  // in CardImage.h); empty until a load has read its record.
  std::vector<unsigned char> loaded;
  // The run of this process's own writes (OwnObjectWrites) in which it last
  // wrote the object's record; 0 when it has not since its last load.
  uint32_t writtenRun = 0;
  // A token secret key's directory record tells nothing of its value, so a
  // key another process put in its place with the same template reads the
  // same. What the card gave the first time this process enciphered or
  // deciphered with the key: a plain block, then the card's cipher block of
  // it (empty before). Kept in process memory only, wiped with the object,
  // never logged (HeldSecretKey.h).
  SecureBuffer knownBlock;
  // A load found another process's change and kept the key by its record:
  // the card enciphers the known block again before the key's next use.
  bool cardCheckDue = false;
};

struct CK_OBJECT {
  CCK_Attribute_List AttributeList;
  CK_OBJECT_HANDLE Handle = 0;
  // Token objects only.
  CardKnowledge Known;

  CK_OBJECT() = default;
  // Unregisters the handle (when it still names this object).
  ~CK_OBJECT();
  CK_OBJECT(const CK_OBJECT&) = delete;
  CK_OBJECT& operator=(const CK_OBJECT&) = delete;

  // A new empty object with a fresh handle in the registry.
  static CK_OBJECT* Create();

  // Nothing compares objects; kept with the type's interface.
  bool operator==(const CK_OBJECT&) const { return true; }
  bool operator!=(const CK_OBJECT&) const { return false; }
};

// The handle registry. All instances share the one map; the module reaches
// it through gCryptokiObjectMaps.
class CK_OBJECT_DUMP_MAP {
 public:
  CK_OBJECT_DUMP_MAP() = default;
  // At unload the objects still registered are freed with the map.
  ~CK_OBJECT_DUMP_MAP();
  CK_OBJECT_DUMP_MAP(const CK_OBJECT_DUMP_MAP&) = delete;
  CK_OBJECT_DUMP_MAP& operator=(const CK_OBJECT_DUMP_MAP&) = delete;

  // Gives the object the next handle and maps it. Null is ignored.
  void AddObject(CK_OBJECT* object);
  CK_OBJECT* GetObject(CK_OBJECT_HANDLE handle) const;
  void RemoveObject(CK_OBJECT_HANDLE handle);
  // Random bytes (0 to 254 each). False when out is null, length is 0 or
  // the generator failed.
  static bool GenerateObjectID(unsigned char* out, CK_ULONG length);

  static std::map<CK_OBJECT_HANDLE, CK_OBJECT*> m_ObjectDumpList;

 private:
  friend void ForgetObjectSlots();
  // One counter for every object handle of the process: a handle never
  // comes back, not even after its object left every list.
  static CK_OBJECT_HANDLE s_LastHandle;
};

extern CK_OBJECT_DUMP_MAP gCryptokiObjectMaps;

// Handles of the objects a slot or a session can see, in insertion order.
class CCK_Object_List {
 public:
  CCK_Object_List() = default;
  virtual ~CCK_Object_List() = default;
  CCK_Object_List(const CCK_Object_List&) = delete;
  CCK_Object_List& operator=(const CCK_Object_List&) = delete;

  // Appends the registered object; unknown handles are ignored.
  void Add(CK_OBJECT_HANDLE handle);
  // Drops the first entry whose object carries the handle; unknown handles
  // are ignored. The object stays registered.
  void Remove(CK_OBJECT_HANDLE handle);
  // Drops every entry; the objects stay registered.
  void EmptyList();
  // Frees every object the list holds and empties it; their handles leave the
  // registry with them.
  void DestroyAll();

  const std::list<CK_OBJECT*>& Objects() const { return m_Objects; }
  bool Contains(CK_OBJECT_HANDLE handle) const;

 private:
  std::list<CK_OBJECT*> m_Objects;
};

// What the last load of a slot's token objects read: the card's serial (6
// bytes of the flags record) and the handles it listed. Objects listed since
// were written by this process to the card in the slot; those the last load
// read from another card never take over handles.
struct LastLoad {
  uint8_t serial[6] = {};
  std::set<CK_OBJECT_HANDLE> handles;
};

// A slot's token objects and what their last load read, one record a slot
// from module load to process exit.
struct ObjectSlotState {
  CCK_Object_List ObjectList;
  LastLoad Loaded;
};

// The record of a slot below kMaxSlots.
ObjectSlotState& ObjectSlot(CK_SLOT_ID slot);
// Frees every token object of the slot's list (their handles answer as
// invalid from then on) and forgets what the last load read.
void ForgetTokenObjects(ObjectSlotState& state);

// Frees every slot's token objects and builds the slots' records anew, and
// starts the object handles from the first again, as the module finds them
// when loaded. For programs that run the module as many processes one after
// the other (the fuzz targets); not while it is initialised.
void ForgetObjectSlots();

// The token objects of slots 0 to 19, by their usual name.
inline constexpr SlotField<ObjectSlotState, CCK_Object_List, &ObjectSlotState::ObjectList, &ObjectSlot> g_ObjectList{};

// Object operations. Results are CK_RV values.
CK_RV OBJECT_Create(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject);
CK_RV OBJECT_AddTemplate(CK_OBJECT* object, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_RV OBJECT_AddTemplate(CK_OBJECT_HANDLE hObject, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// Copies values into the caller's template: a missing type gives
// CKR_ATTRIBUTE_TYPE_INVALID (which wins), a short buffer CKR_BUFFER_TOO_SMALL;
// every entry is processed and reports the value length.
CK_RV OBJECT_GetAttribute(CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_RV OBJECT_GetAttribute(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// Replaces the value of every attribute the object already has (first node
// of the type); types it lacks are not added.
CK_RV OBJECT_SetAttribute(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, const CK_ATTRIBUTE* pTemplate,
                          CK_ULONG count);
CK_RV OBJECT_GetObjectSize(CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize);
// Store-level answers kept with the interface; the entries do this work
// themselves (destruction leaves lists, search matches lists, values are read
// with OBJECT_GetAttribute). OBJECT_DestroyObject and
// OBJECT_GetDataFromObject answer CKR_OK and OBJECT_FindObjects a value with
// all bits set; none of them touches the store or the caller's buffers.
CK_RV OBJECT_DestroyObject(CK_OBJECT_HANDLE hObject);
CK_RV OBJECT_FindObjects(CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount);
CK_RV OBJECT_GetDataFromObject(CK_OBJECT_HANDLE hObject, unsigned char* pBuffer, CK_ULONG ulLength);
// Whether an entry of the template has the attribute's type.
bool OBJECT_FindAttrFromTemp(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, const CK_ATTRIBUTE& attribute);
// Fills the one template entry.
void OBJECT_AddAttrToTemplate(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length, CK_ATTRIBUTE* out);
// Points each entry of a type the object has at the object's own value bytes
// (no copy). 1 on success, 0 for a null object.
CK_RV TestGetAttribute(CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count);

// The template dump of the object, search, encryption and key entries. Values
// of secret attributes are never written, nor values longer than
// kMaxAttributeValueLength (no caller's buffer is read that far).
void DebugShowTemplates(DebugClass& log, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// The same dump for a template the entry is about to fill: the count and
// each entry's index line, and "Value=NULL" for an entry without a buffer.
// The buffers hold the caller's bytes, not the object's: never read.
void DebugShowOutputTemplates(DebugClass& log, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
