// The store's containers: attribute nodes and lists, the handle registry and
// the object lists that refer to registered objects without owning them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Object.h"

namespace {

CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  return {type, const_cast<char*>(value.data()), value.size()};
}

// Takes the node GetAttribute returns; "" for a missing node or one without bytes.
std::string ValueOf(const CCK_Attribute_List::NodePtr& node) {
  if (!node || !node->value) return "";
  return std::string(reinterpret_cast<const char*>(node->value.get()), node->length);
}

TEST(AttributeNode, CopiesShareTheValueBytes) {
  // A default node has type 0, length 0 and no value.
  CK_ATTRIBUTE_NODE node;
  EXPECT_EQ(node.type, 0u);
  EXPECT_EQ(node.length, 0u);
  EXPECT_FALSE(node.value);

  const std::string label = "label";
  node.type = CKA_LABEL;
  node.length = label.size();
  // CopyValue makes a buffer of its own, so the node's pointer differs from the string's.
  node.value = CK_ATTRIBUTE_NODE::CopyValue(label.data(), label.size());
  CK_ATTRIBUTE_NODE copy(node);
  CK_ATTRIBUTE_NODE assigned;
  // Copy construction and assignment share the value buffer, which is why the use count is 3.
  assigned = node;
  EXPECT_EQ(copy.value.get(), node.value.get());
  EXPECT_EQ(assigned.value.get(), node.value.get());
  EXPECT_EQ(node.value.use_count(), 3);
  EXPECT_EQ(copy.type, CKA_LABEL);
  EXPECT_EQ(copy.length, label.size());
  EXPECT_NE(static_cast<const void*>(node.value.get()), static_cast<const void*>(label.data()));
}

TEST(AttributeList, KeepsInsertionOrderAndRepeatedTypes) {
  CCK_Attribute_List list;
  const std::string first = "first";
  const std::string second = "second";
  const std::string id = "\x01\x02";
  CK_ATTRIBUTE a = Attr(CKA_LABEL, first);
  CK_ATTRIBUTE b = Attr(CKA_ID, id);
  CK_ATTRIBUTE c = Attr(CKA_LABEL, second);
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  // A null attribute is ignored, so the list still holds three nodes.
  list.Add(nullptr);
  ASSERT_EQ(list.Nodes().size(), 3u);
  EXPECT_EQ(list.Nodes()[0]->type, CKA_LABEL);
  EXPECT_EQ(list.Nodes()[1]->type, CKA_ID);
  EXPECT_EQ(list.Nodes()[2]->type, CKA_LABEL);
  EXPECT_EQ(ValueOf(list.GetAttribute(CKA_LABEL)), first);
  EXPECT_FALSE(list.GetAttribute(CKA_VALUE));

  // The list holds its own copy: the caller's buffer may change.
  std::string mutableValue = "abc";
  CK_ATTRIBUTE d = Attr(CKA_SUBJECT, mutableValue);
  list.Add(&d);
  mutableValue[0] = 'X';
  EXPECT_EQ(ValueOf(list.GetAttribute(CKA_SUBJECT)), "abc");

  // Removing with a's template drops the first CKA_LABEL node, so the lookup now finds "second".
  list.Remove(&a);
  EXPECT_EQ(ValueOf(list.GetAttribute(CKA_LABEL)), second);
  list.EmptyList();
  EXPECT_TRUE(list.Nodes().empty());
}

TEST(AttributeList, ValueWithoutBytesKeepsItsLength) {
  CCK_Attribute_List list;
  CK_ATTRIBUTE noBytes{CKA_LABEL, nullptr, 5};
  const std::string empty;
  CK_ATTRIBUTE zeroLength = Attr(CKA_ID, empty);
  // A null pValue with length 5 keeps its length but no bytes; a zero-length value stores no bytes
  // either.
  list.Add(&noBytes);
  list.Add(&zeroLength);
  const auto label = list.GetAttribute(CKA_LABEL);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->length, 5u);
  EXPECT_FALSE(label->value);
  const auto id = list.GetAttribute(CKA_ID);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->length, 0u);
  EXPECT_FALSE(id->value);
}

TEST(Registry, HandlesAreNonZeroUniqueAndNeverComeBack) {
  std::set<CK_OBJECT_HANDLE> seen;
  CK_OBJECT_HANDLE previous = 0;
  // Many objects within the same second: no clock is involved.
  for (int i = 0; i < 200; ++i) {
    CK_OBJECT* object = CK_OBJECT::Create();
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->Handle, 0u);
    EXPECT_GT(object->Handle, previous);
    EXPECT_TRUE(seen.insert(object->Handle).second);
    // The registry returns the very pointer Create made.
    EXPECT_EQ(gCryptokiObjectMaps.GetObject(object->Handle), object);
    previous = object->Handle;
  }
  // A handle dropped from the registry is not given out again.
  CK_OBJECT* dropped = gCryptokiObjectMaps.GetObject(previous);
  gCryptokiObjectMaps.RemoveObject(previous);
  EXPECT_EQ(gCryptokiObjectMaps.GetObject(previous), nullptr);
  CK_OBJECT* next = CK_OBJECT::Create();
  // After removal the next handle is still above the dropped one.
  EXPECT_GT(next->Handle, previous);
  EXPECT_EQ(seen.count(next->Handle), 0u);
  delete dropped;  // no longer registered, so no longer freed at exit
}

TEST(Registry, IgnoresNullAndUnknownHandles) {
  // The registry's static list size shows whether an add or remove changed anything.
  const size_t before = CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size();
  gCryptokiObjectMaps.AddObject(nullptr);
  EXPECT_EQ(CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size(), before);
  EXPECT_EQ(gCryptokiObjectMaps.GetObject(0), nullptr);
  EXPECT_EQ(gCryptokiObjectMaps.GetObject(~CK_OBJECT_HANDLE{0}), nullptr);
  gCryptokiObjectMaps.RemoveObject(~CK_OBJECT_HANDLE{0});
  EXPECT_EQ(CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size(), before);
}

// An object registered from the stack leaves the registry when it is destroyed, so its handle then
// finds nothing.
TEST(Registry, AnObjectThatGoesAwayLeavesNoDanglingHandle) {
  CK_OBJECT_HANDLE handle = 0;
  {
    CK_OBJECT local;
    gCryptokiObjectMaps.AddObject(&local);
    handle = local.Handle;
    ASSERT_EQ(gCryptokiObjectMaps.GetObject(handle), &local);
  }
  EXPECT_EQ(gCryptokiObjectMaps.GetObject(handle), nullptr);
}

TEST(Registry, GenerateObjectIdFillsBytesBelowFF) {
  unsigned char unused = 0x55;
  // A null buffer or zero length returns false and writes nothing.
  EXPECT_FALSE(CK_OBJECT_DUMP_MAP::GenerateObjectID(nullptr, 8));
  EXPECT_FALSE(CK_OBJECT_DUMP_MAP::GenerateObjectID(&unused, 0));
  EXPECT_EQ(unused, 0x55);

  // Every byte starts at 0xFF, so any byte left unwritten would fail the check for 0xFF below.
  std::vector<unsigned char> a(4096, 0xFF);
  std::vector<unsigned char> b(4096, 0xFF);
  ASSERT_TRUE(CK_OBJECT_DUMP_MAP::GenerateObjectID(a.data(), a.size()));
  ASSERT_TRUE(CK_OBJECT_DUMP_MAP::GenerateObjectID(b.data(), b.size()));
  std::set<unsigned char> values(a.begin(), a.end());
  EXPECT_EQ(values.count(0xFF), 0u);
  EXPECT_GT(values.size(), 200u);  // 4096 draws from 255 values reach nearly all of them
  // Two calls give different bytes.
  EXPECT_NE(a, b);
}

class ObjectListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three registered objects for the lists to refer to by handle.
    for (auto*& object : objects) object = CK_OBJECT::Create();
  }
  static std::vector<CK_OBJECT_HANDLE> Handles(const CCK_Object_List& list) {
    std::vector<CK_OBJECT_HANDLE> out;
    for (const CK_OBJECT* object : list.Objects()) out.push_back(object->Handle);
    return out;
  }
  CK_OBJECT* objects[3] = {};
};

TEST_F(ObjectListTest, AddsRegisteredObjectsInOrderAndIgnoresUnknownHandles) {
  CCK_Object_List list;
  // Add looks each handle up in the registry; unknown handles and 0 are dropped and order is kept.
  list.Add(objects[1]->Handle);
  list.Add(objects[0]->Handle);
  list.Add(~CK_OBJECT_HANDLE{0});
  list.Add(0);
  EXPECT_EQ(Handles(list), (std::vector<CK_OBJECT_HANDLE>{objects[1]->Handle, objects[0]->Handle}));
  EXPECT_TRUE(list.Contains(objects[0]->Handle));
  EXPECT_FALSE(list.Contains(objects[2]->Handle));
}

TEST_F(ObjectListTest, RemoveDropsTheFirstEntryOnly) {
  CCK_Object_List list;
  list.Add(objects[0]->Handle);
  list.Add(objects[1]->Handle);
  // The same handle may be listed twice.
  list.Add(objects[0]->Handle);
  list.Remove(~CK_OBJECT_HANDLE{0});
  list.Remove(objects[2]->Handle);  // registered but not listed
  EXPECT_EQ(list.Objects().size(), 3u);
  // Only the first of the two entries for objects[0] goes, leaving objects[1] then objects[0].
  list.Remove(objects[0]->Handle);
  EXPECT_EQ(Handles(list), (std::vector<CK_OBJECT_HANDLE>{objects[1]->Handle, objects[0]->Handle}));
}

TEST_F(ObjectListTest, ListsDoNotOwnTheirObjects) {
  const std::string label = "kept";
  CK_ATTRIBUTE a = Attr(CKA_LABEL, label);
  objects[0]->AttributeList.Add(&a);
  {
    CCK_Object_List session;
    session.Add(objects[0]->Handle);
    // g_ObjectList is global, so this entry is emptied below before the test ends.
    g_ObjectList[3].Add(objects[0]->Handle);
    session.EmptyList();
    EXPECT_TRUE(session.Objects().empty());
    session.Add(objects[0]->Handle);
  }  // the list goes, the object stays
  g_ObjectList[3].EmptyList();
  // After the list is emptied and the other one destroyed, the object is still registered with its
  // attribute.
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(objects[0]->Handle);
  ASSERT_EQ(object, objects[0]);
  EXPECT_EQ(ValueOf(object->AttributeList.GetAttribute(CKA_LABEL)), label);
}

TEST(TokenLists, OnePerSlot) {
  CK_OBJECT* object = CK_OBJECT::Create();
  g_ObjectList[19].Add(object->Handle);
  EXPECT_TRUE(g_ObjectList[19].Contains(object->Handle));
  EXPECT_FALSE(g_ObjectList[0].Contains(object->Handle));
  g_ObjectList[19].EmptyList();
  // Slot 19 is valid, so kMaxSlots exceeds 19; g_ObjectList[slot] is the same list as
  // ObjectSlot(slot).ObjectList.
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    EXPECT_EQ(&g_ObjectList[slot], &ObjectSlot(slot).ObjectList);
    EXPECT_TRUE(ObjectSlot(slot).Loaded.handles.empty());
  }
}

// A program that runs the module as one process after another starts each
// with no token object: the slots' objects are freed, what their loads read is
// forgotten, and handles start from the first again, passing over an object
// still registered.
TEST(TokenLists, ForgottenSlotsHoldNoObjectAndHandlesStartAgain) {
  CK_OBJECT* token[2] = {CK_OBJECT::Create(), CK_OBJECT::Create()};
  g_ObjectList[0].Add(token[0]->Handle);
  g_ObjectList[19].Add(token[1]->Handle);
  const CK_OBJECT_HANDLE freed[2] = {token[0]->Handle, token[1]->Handle};
  // A loaded handle and a serial byte give ForgetObjectSlots something to clear.
  ObjectSlot(19).Loaded.handles.insert(freed[1]);
  ObjectSlot(19).Loaded.serial[0] = 0x01;

  ForgetObjectSlots();
  // The objects the slot lists held are freed and unregistered.
  for (CK_OBJECT_HANDLE handle : freed) EXPECT_EQ(gCryptokiObjectMaps.GetObject(handle), nullptr);
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    EXPECT_TRUE(g_ObjectList[slot].Objects().empty());
    EXPECT_TRUE(ObjectSlot(slot).Loaded.handles.empty());
    EXPECT_EQ(ObjectSlot(slot).Loaded.serial[0], 0x00);
  }

  // Handles from the first free one again; a registered object keeps its own.
  const auto firstFree = [] {
    CK_OBJECT_HANDLE handle = 1;
    while (gCryptokiObjectMaps.GetObject(handle) != nullptr) ++handle;
    return handle;
  };
  const CK_OBJECT_HANDLE first = firstFree();
  // The first free handle lies below those given out before, so handles restarted rather than
  // carrying on.
  ASSERT_LT(first, freed[1]);
  // Owned by the test; it is in no slot list, so ForgetObjectSlots leaves it alone.
  std::unique_ptr<CK_OBJECT> kept(CK_OBJECT::Create());
  EXPECT_EQ(kept->Handle, first);
  ForgetObjectSlots();
  const CK_OBJECT_HANDLE second = firstFree();
  // Its handle is the first free one after kept's, so it passes over kept's handle.
  std::unique_ptr<CK_OBJECT> next(CK_OBJECT::Create());
  EXPECT_EQ(next->Handle, second);
  EXPECT_EQ(gCryptokiObjectMaps.GetObject(kept->Handle), kept.get());
}

}  // namespace
