// Object operations: creation from a template, the copy rules of
// OBJECT_GetAttribute, value replacement, object size and in-place reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Object.h"

namespace {

// A vendor-defined type (above CKA_VENDOR_DEFINED) that GetObjectSize leaves out of its total.
constexpr CK_ATTRIBUTE_TYPE kUncountedVendorType = 0x80000001UL;

// Points into the caller's string, which must outlive the attribute; the store copies the bytes
// when it adds them.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  return {type, const_cast<char*>(value.data()), value.size()};
}

// Returns "" both when the type is missing and when its node has no bytes, so it cannot tell those
// apart.
std::string ValueOf(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type) {
  const auto node = object->AttributeList.GetAttribute(type);
  if (!node || !node->value) return "";
  return std::string(reinterpret_cast<const char*>(node->value.get()), node->length);
}

// An object with CKA_LABEL "label-one", CKA_ID "\x07", CKA_LABEL "label-two".
class ObjectOperations : public ::testing::Test {
 protected:
  // The object is created through OBJECT_Create and found again in the registry; the fixture only
  // borrows the pointer.
  void SetUp() override {
    CK_ATTRIBUTE t[] = {Attr(CKA_LABEL, label1), Attr(CKA_ID, id), Attr(CKA_LABEL, label2)};
    ASSERT_EQ(OBJECT_Create(t, 3, &handle), CKR_OK);
    object = gCryptokiObjectMaps.GetObject(handle);
    ASSERT_NE(object, nullptr);
  }
  // Lengths 9 and 1 of these values are the reported sizes expected in the GetAttribute cases.
  const std::string label1 = "label-one";
  const std::string label2 = "label-two";
  const std::string id = "\x07";
  CK_OBJECT_HANDLE handle = 0;
  CK_OBJECT* object = nullptr;
};

TEST_F(ObjectOperations, CreateAddsTheTemplateInOrder) {
  ASSERT_EQ(object->AttributeList.Nodes().size(), 3u);
  EXPECT_EQ(object->AttributeList.Nodes()[0]->type, CKA_LABEL);
  EXPECT_EQ(object->AttributeList.Nodes()[1]->type, CKA_ID);
  EXPECT_EQ(object->AttributeList.Nodes()[2]->type, CKA_LABEL);
  EXPECT_EQ(object->Handle, handle);

  CK_OBJECT_HANDLE empty = 0;
  // An empty template with count 0 still yields a new nonzero handle, different from the
  // fixture's.
  EXPECT_EQ(OBJECT_Create(nullptr, 0, &empty), CKR_OK);
  EXPECT_NE(empty, 0u);
  EXPECT_NE(empty, handle);
  // A null template is refused only when the count is nonzero; a null handle output is always
  // refused.
  EXPECT_EQ(OBJECT_Create(nullptr, 2, &empty), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(OBJECT_Create(nullptr, 0, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectOperations, AddTemplateAppendsToAnObject) {
  const std::string subject = "subject";
  CK_ATTRIBUTE t[] = {Attr(CKA_SUBJECT, subject), Attr(CKA_LABEL, subject)};
  // Both overloads are used: a null object or unknown handle gives CKR_OBJECT_HANDLE_INVALID
  // before the template is looked at.
  EXPECT_EQ(OBJECT_AddTemplate(static_cast<CK_OBJECT*>(nullptr), t, 2), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(OBJECT_AddTemplate(~CK_OBJECT_HANDLE{0}, t, 2), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(OBJECT_AddTemplate(object, nullptr, 1), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(OBJECT_AddTemplate(object, t, 1), CKR_OK);
  EXPECT_EQ(OBJECT_AddTemplate(handle, t + 1, 1), CKR_OK);
  // 3 + 1 + 1 nodes: each call appends, even a second CKA_LABEL.
  EXPECT_EQ(object->AttributeList.Nodes().size(), 5u);
  EXPECT_EQ(ValueOf(object, CKA_SUBJECT), subject);
  EXPECT_EQ(ValueOf(object, CKA_LABEL), label1);  // the first one still wins
}

// One template entry of a GetAttribute case: type and buffer size (-1: null
// pValue), and what the entry reports afterwards.
struct Entry {
  CK_ATTRIBUTE_TYPE type;
  // Signed so that -1 can stand for a null pValue.
  long buffer;
  CK_ULONG reported;
  const char* copied;  // null: nothing copied
};
struct GetCase {
  const char* name;
  std::vector<Entry> entries;
  CK_RV result;
};

class GetAttributeRules : public ObjectOperations, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetAttributeRules, ReportsEveryEntry) {
  const auto& c = GetParam();
  std::vector<std::vector<char>> buffers;
  std::vector<CK_ATTRIBUTE> t;
  for (const auto& e : c.entries) {
    // Buffers start filled with 0x5A so an unwritten one can be told apart; they hold at least one
    // byte so data() is usable even for sizes 0 and -1.
    buffers.emplace_back(e.buffer > 0 ? e.buffer : 1, '\x5A');
    // A null-pValue entry also passes length 0, so only the reported length shows the result.
    t.push_back({e.type, e.buffer < 0 ? nullptr : buffers.back().data(), e.buffer < 0 ? 0 : CK_ULONG(e.buffer)});
  }
  EXPECT_EQ(OBJECT_GetAttribute(handle, t.data(), t.size()), c.result);
  for (size_t i = 0; i < t.size(); ++i) {
    const Entry& e = c.entries[i];
    EXPECT_EQ(t[i].ulValueLen, e.reported) << "entry " << i;
    if (e.copied != nullptr) {
      // Compares strlen(copied) bytes, one for "\x07", nine for "label-one".
      EXPECT_EQ(std::string(buffers[i].data(), std::strlen(e.copied)), e.copied) << "entry " << i;
    } else if (e.buffer > 0) {
      // When nothing may be copied into a real buffer, its first byte must still be the filler.
      EXPECT_EQ(buffers[i][0], '\x5A') << "entry " << i << " was written";
    }
  }
}

constexpr CK_ULONG kUnavailable = CK_UNAVAILABLE_INFORMATION;

// Too small reports the needed 9 and copies nothing; a missing type reports kUnavailable; when
// both occur, CKR_ATTRIBUTE_TYPE_INVALID is returned in either order; entries after a missing one
// are still filled.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetAttributeRules,
    ::testing::Values(GetCase{"FirstOfRepeatedType", {{CKA_LABEL, 32, 9, "label-one"}}, CKR_OK},
                      GetCase{"ExactBuffer", {{CKA_LABEL, 9, 9, "label-one"}, {CKA_ID, 1, 1, "\x07"}}, CKR_OK},
                      GetCase{"LengthQuery", {{CKA_LABEL, -1, 9, nullptr}, {CKA_ID, -1, 1, nullptr}}, CKR_OK},
                      GetCase{"SmallBufferOnly", {{CKA_LABEL, 4, 9, nullptr}}, CKR_BUFFER_TOO_SMALL},
                      GetCase{"MissingThenSmall",
                              {{CKA_VALUE, 8, kUnavailable, nullptr}, {CKA_LABEL, 4, 9, nullptr}},
                              CKR_ATTRIBUTE_TYPE_INVALID},
                      GetCase{"SmallThenMissing",
                              {{CKA_LABEL, 4, 9, nullptr}, {CKA_VALUE, 8, kUnavailable, nullptr}},
                              CKR_ATTRIBUTE_TYPE_INVALID},
                      GetCase{"LaterEntriesStillFilled",
                              {{CKA_VALUE, -1, kUnavailable, nullptr}, {CKA_ID, 4, 1, "\x07"}},
                              CKR_ATTRIBUTE_TYPE_INVALID}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectOperations, GetAttributeOfUnknownObjectAndBadTemplate) {
  CK_ATTRIBUTE t{CKA_LABEL, nullptr, 0};
  EXPECT_EQ(OBJECT_GetAttribute(~CK_OBJECT_HANDLE{0}, &t, 1), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(OBJECT_GetAttribute(static_cast<CK_OBJECT*>(nullptr), &t, 1), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(OBJECT_GetAttribute(handle, nullptr, 1), CKR_ARGUMENTS_BAD);
  // A null template with count 0 is accepted and returns CKR_OK.
  EXPECT_EQ(OBJECT_GetAttribute(handle, nullptr, 0), CKR_OK);
}

TEST(ObjectGetAttribute, LengthQueryReportsTheWholeLengthOfLargeValues) {
  // 70000 is above 65535, so a length kept in 16 bits would report 4464 instead.
  const std::string big(70000, 'b');
  CK_ATTRIBUTE in = Attr(CKA_VALUE, big);
  CK_OBJECT_HANDLE handle = 0;
  ASSERT_EQ(OBJECT_Create(&in, 1, &handle), CKR_OK);
  CK_ATTRIBUTE query{CKA_VALUE, nullptr, 0};
  ASSERT_EQ(OBJECT_GetAttribute(handle, &query, 1), CKR_OK);
  EXPECT_EQ(query.ulValueLen, 70000u);
  std::vector<char> buffer(query.ulValueLen);
  query.pValue = buffer.data();
  ASSERT_EQ(OBJECT_GetAttribute(handle, &query, 1), CKR_OK);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), big);
}

TEST(ObjectGetAttribute, ValueWithoutBytesReportsItsLength) {
  // Created with a null pValue but a length of 5; the stored node keeps that length.
  CK_ATTRIBUTE in{CKA_LABEL, nullptr, 5};
  CK_OBJECT_HANDLE handle = 0;
  ASSERT_EQ(OBJECT_Create(&in, 1, &handle), CKR_OK);
  CK_ATTRIBUTE query{CKA_LABEL, nullptr, 0};
  EXPECT_EQ(OBJECT_GetAttribute(handle, &query, 1), CKR_OK);
  EXPECT_EQ(query.ulValueLen, 5u);
}

TEST_F(ObjectOperations, SetAttributeReplacesOnlyTypesTheObjectHas) {
  const auto before = object->AttributeList.GetAttribute(CKA_LABEL);
  // Shares the old value's bytes, so those bytes stay alive after the replacement.
  const CK_ATTRIBUTE_NODE oldCopy = *before;  // shares the old bytes
  const std::string renamed = "renamed-label";
  const std::string value = "not added";
  CK_ATTRIBUTE t[] = {Attr(CKA_LABEL, renamed), Attr(CKA_VALUE, value)};
  // CKA_VALUE is absent from the object, so it is skipped rather than added, and the call still
  // returns CKR_OK.
  EXPECT_EQ(OBJECT_SetAttribute(0, handle, t, 2), CKR_OK);
  EXPECT_EQ(ValueOf(object, CKA_LABEL), renamed);
  EXPECT_FALSE(object->AttributeList.GetAttribute(CKA_VALUE));
  EXPECT_EQ(object->AttributeList.Nodes().size(), 3u);
  // Only the first node of the type changes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(object->AttributeList.Nodes()[2]->value.get()),
                        object->AttributeList.Nodes()[2]->length),
            label2);
  // A copy of the node taken before keeps the old bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(oldCopy.value.get()), oldCopy.length), label1);

  EXPECT_EQ(OBJECT_SetAttribute(0, ~CK_OBJECT_HANDLE{0}, t, 1), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(OBJECT_SetAttribute(0, handle, nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST(ObjectSize, SumsValueLengthsPlusOverheadWithoutTheInternalVendorType) {
  const std::string one(1, 'a');
  const std::string eight(8, 'b');
  const std::string twenty(20, 'c');
  // Value lengths total 1 + 8 + 20 = 29, so the other 72 of the expected 101 are overhead.
  CK_ATTRIBUTE t[] = {Attr(CKA_TOKEN, one), Attr(CKA_CLASS, eight), Attr(CKA_ID, twenty)};
  CK_OBJECT_HANDLE handle = 0;
  ASSERT_EQ(OBJECT_Create(t, 3, &handle), CKR_OK);
  CK_ULONG size = 0;
  ASSERT_EQ(OBJECT_GetObjectSize(handle, &size), CKR_OK);
  EXPECT_EQ(size, 101u);

  CK_ATTRIBUTE vendor = Attr(kUncountedVendorType, eight);
  // Adding the vendor attribute with 8 bytes leaves 101: neither its bytes nor any overhead for it
  // count.
  ASSERT_EQ(OBJECT_AddTemplate(handle, &vendor, 1), CKR_OK);
  ASSERT_EQ(OBJECT_GetObjectSize(handle, &size), CKR_OK);
  EXPECT_EQ(size, 101u);

  EXPECT_EQ(OBJECT_GetObjectSize(~CK_OBJECT_HANDLE{0}, &size), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(OBJECT_GetObjectSize(handle, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectOperations, TestGetAttributePointsAtTheObjectsOwnBytes) {
  char untouched = 'u';
  CK_ATTRIBUTE t[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, &untouched, 1}};
  // Returns 1 here; the found entry is pointed at the object's own bytes rather than copied, and
  // the missing entry keeps its pointer and length.
  EXPECT_EQ(TestGetAttribute(object, t, 2), 1u);
  EXPECT_EQ(t[0].pValue, object->AttributeList.GetAttribute(CKA_LABEL)->value.get());
  EXPECT_EQ(t[0].ulValueLen, label1.size());
  EXPECT_EQ(t[1].pValue, &untouched);
  EXPECT_EQ(t[1].ulValueLen, 1u);
  // A null object returns 0.
  EXPECT_EQ(TestGetAttribute(nullptr, t, 2), 0u);
}

}  // namespace
