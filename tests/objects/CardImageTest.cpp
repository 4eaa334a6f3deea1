// What this process knows of its token objects' records: the runs of its own
// writes, the digest of a loaded object, and the rule by which a reload keeps
// an earlier object (and its handle) at its place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CardImage.h"
#include "Object.h"
#include "TokenState.h"
#include "VexaPkcs11.h"

namespace {

// An attribute list from (type, bytes) pairs; a null text gives an attribute
// without bytes.
struct Entry {
  CK_ATTRIBUTE_TYPE type;
  std::string bytes;
};
CCK_Attribute_List List(const std::vector<Entry>& entries) {
  CCK_Attribute_List list;
  for (const Entry& e : entries) {
    CK_ATTRIBUTE a{e.type, const_cast<char*>(e.bytes.data()), e.bytes.size()};
    list.Add(&a);
  }
  return list;
}
std::string Ulong(CK_ULONG value) { return std::string(reinterpret_cast<const char*>(&value), sizeof(value)); }

const std::vector<Entry> kData = {{CKA_TOKEN, "\x01"},    {CKA_CLASS, Ulong(CKO_DATA)}, {CKA_LABEL, "d1"},
                                  {CKA_KEY_ID, "\x02"},   {CKA_PRIVATE, std::string(1, '\0')},
                                  {CKA_VALUE, "contents"}};

// Two cards' serials as flags record 1 carries them.
const uint8_t kCard[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x40};
const uint8_t kOtherCard[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x20};

TEST(OwnObjectWrites, AWriteContinuesTheRunOnlyWhereTheCounterIsAsThisProcessLeftIt) {
  OwnObjectWrites own;
  own.Loaded(true, kCard, 5);
  const uint32_t loaded = own.run;
  EXPECT_TRUE(own.Alone(kCard, 5));
  own.Wrote(kCard, 5, 6);
  own.Wrote(kCard, 6, 7);
  EXPECT_EQ(own.run, loaded);
  EXPECT_TRUE(own.Alone(kCard, 7));
  EXPECT_FALSE(own.Alone(kCard, 6));
  // Another process wrote between: the counter is not where this process
  // left it, a new run starts with this write, and the other process's
  // change does not become this process's own: nothing is alone until a
  // load has judged the objects held, not even this process's next write.
  own.Wrote(kCard, 9, 10);
  EXPECT_EQ(own.run, loaded + 1);
  EXPECT_FALSE(own.Alone(kCard, 10));
  own.Wrote(kCard, 10, 11);
  EXPECT_EQ(own.run, loaded + 2);
  EXPECT_FALSE(own.Alone(kCard, 11));
  own.Loaded(true, kCard, 11);
  EXPECT_EQ(own.run, loaded + 3);
  EXPECT_TRUE(own.Alone(kCard, 11));
  // A write whose end is unknown: nothing is alone until the next load.
  own.Lost();
  EXPECT_FALSE(own.Alone(kCard, 11));
  EXPECT_FALSE(own.Alone(kCard, 12));
  own.Wrote(kCard, 12, 13);
  EXPECT_EQ(own.run, loaded + 4);
  EXPECT_FALSE(own.Alone(kCard, 13));
  // Flags that could not be read: the counter is unknown, and so is whose
  // change the next write finds.
  own.Loaded(false, kCard, 1);
  EXPECT_EQ(own.run, loaded + 5);
  EXPECT_FALSE(own.Alone(kCard, 1));
  own.Wrote(kCard, 1, 2);
  EXPECT_FALSE(own.Alone(kCard, 2));
  own.Loaded(true, kCard, 2);
  EXPECT_TRUE(own.Alone(kCard, 2));
  // The card left the slot: the objects held are judged at the next check.
  own.Doubt();
  EXPECT_FALSE(own.Alone(kCard, 2));
}

TEST(OwnObjectWrites, ACounterIsOfOneCard) {
  OwnObjectWrites own;
  // A first write, with nothing loaded before, starts what this process
  // knows.
  own.Wrote(kCard, 3, 4);
  const uint32_t first = own.run;
  EXPECT_TRUE(own.Alone(kCard, 4));
  // Another card whose counter stands where this process left the first
  // one's: its records are not this process's writes, and a write on it
  // leaves the objects held to be judged.
  EXPECT_FALSE(own.Alone(kOtherCard, 4));
  own.Wrote(kOtherCard, 4, 5);
  EXPECT_EQ(own.run, first + 1);
  EXPECT_FALSE(own.Alone(kOtherCard, 5));
  EXPECT_FALSE(own.Alone(kCard, 5));
  own.Loaded(true, kOtherCard, 5);
  EXPECT_TRUE(own.Alone(kOtherCard, 5));
  EXPECT_FALSE(own.Alone(kCard, 5));
  own.Loaded(true, kCard, 5);
  EXPECT_TRUE(own.Alone(kCard, 5));
  EXPECT_FALSE(own.Alone(kOtherCard, 5));
}

TEST(TokenObjectImage, EveryTypeLengthAndByteCounts) {
  const auto image = TokenObjectImage(List(kData));
  ASSERT_EQ(image.size(), 32u);
  EXPECT_EQ(TokenObjectImage(List(kData)), image);
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  std::vector<Case> changed = {{"a value byte", kData}, {"a label longer", kData}, {"a type", kData},
                               {"the order", kData},    {"one more", kData},       {"one fewer", kData}};
  changed[0].entries[5].bytes[0] = 'C';
  changed[1].entries[2].bytes += " ";
  changed[2].entries[4].type = CKA_MODIFIABLE;
  std::swap(changed[3].entries[0], changed[3].entries[4]);
  changed[4].entries.push_back({CKA_APPLICATION, ""});
  changed[5].entries.pop_back();
  for (const Case& c : changed) EXPECT_NE(TokenObjectImage(List(c.entries)), image) << c.name;
}

// The record read at an earlier object's place, against what this process
// knew of that object.
struct StillCase {
  const char* name;
  // The earlier object: loaded (with the digest of kData) or written in run 1
  // or 2 with these attributes.
  bool loaded;
  uint32_t writtenRun;
  std::vector<Entry> earlier;
  // What the load read now, and whether no other process wrote since this
  // process's last write of run 2.
  std::vector<Entry> now;
  bool alone;
  bool still;
};

std::vector<Entry> With(std::vector<Entry> entries, CK_ATTRIBUTE_TYPE type, const std::string& bytes) {
  for (Entry& e : entries)
    if (e.type == type) e.bytes = bytes;
  return entries;
}
std::vector<Entry> Without(std::vector<Entry> entries, CK_ATTRIBUTE_TYPE type) {
  std::vector<Entry> out;
  for (const Entry& e : entries)
    if (e.type != type) out.push_back(e);
  return out;
}

// A template as a client gives it: the class, label and value as the load
// reads them back, other attributes as the load would not give them.
const std::vector<Entry> kTemplate = {{CKA_CLASS, Ulong(CKO_DATA)}, {CKA_TOKEN, "\x01"}, {CKA_LABEL, "d1"},
                                      {CKA_OBJECT_ID, "oid"},        {CKA_VALUE, "contents"}, {CKA_KEY_ID, "\x02"}};

void PrintTo(const StillCase& c, std::ostream* out) { *out << c.name; }

class StillTheObjectRule : public ::testing::TestWithParam<StillCase> {};

TEST_P(StillTheObjectRule, Answers) {
  const StillCase& c = GetParam();
  CK_OBJECT earlier;
  earlier.AttributeList = List(c.earlier);
  if (c.loaded) earlier.Known.loaded = TokenObjectImage(List(kData));
  earlier.Known.writtenRun = c.writtenRun;
  const CCK_Attribute_List now = List(c.now);
  const auto image = TokenObjectImage(now);
  EXPECT_EQ(StillTheObject(earlier, ReadAtPlace{now, image, 2, c.alone}), c.still);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StillTheObjectRule,
    ::testing::Values(
        // Loaded objects: every attribute as the last load read it.
        StillCase{"LoadedUnchanged", true, 0, kData, kData, false, true},
        StillCase{"LoadedRelabelled", true, 0, kData, With(kData, CKA_LABEL, "dL"), true, false},
        StillCase{"LoadedOtherFlag", true, 0, kData, With(kData, CKA_PRIVATE, "\x01"), true, false},
        StillCase{"NeverLoadedNorWritten", false, 0, kData, kData, true, false},
        // Written in the current run, no other writer since: this process's.
        StillCase{"WrittenAlone", false, 2, kTemplate, With(kData, CKA_LABEL, "card's"), true, true},
        // Another writer since: the identity must still show.
        StillCase{"WrittenSameIdentity", false, 2, kTemplate, kData, false, true},
        StillCase{"WrittenEarlierRunSameIdentity", false, 1, kTemplate, kData, true, true},
        StillCase{"WrittenOtherLabel", false, 2, kTemplate, With(kData, CKA_LABEL, "dB"), false, false},
        StillCase{"WrittenOtherValue", false, 1, kTemplate, With(kData, CKA_VALUE, "other"), true, false},
        StillCase{"WrittenOtherClass", false, 2, kTemplate, With(kData, CKA_CLASS, Ulong(CKO_CERTIFICATE)), false,
                  false},
        StillCase{"WrittenWithoutClass", false, 2, Without(kTemplate, CKA_CLASS), kData, false, false},
        // What only one side carries is not compared (a key's value stays on
        // the card; a template may lack a label).
        StillCase{"WrittenValueNotLoaded", false, 2, kTemplate, Without(kData, CKA_VALUE), false, true},
        StillCase{"WrittenWithoutLabel", false, 2, Without(kTemplate, CKA_LABEL), kData, false, true},
        StillCase{"WrittenOtherModulus", false, 2,
                  {{CKA_CLASS, Ulong(CKO_PRIVATE_KEY)}, {CKA_LABEL, "k"}, {CKA_MODULUS, "n1"}},
                  {{CKA_CLASS, Ulong(CKO_PRIVATE_KEY)}, {CKA_LABEL, "k"}, {CKA_MODULUS, "n2"}}, false, false}),
    [](const ::testing::TestParamInfo<StillCase>& info) { return std::string(info.param.name); });

}  // namespace
