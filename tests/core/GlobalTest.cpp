// BER-TLV parsing and building over tag templates, text-field padding, byte
// order reversal, attribute names and the owned byte string.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Global.h"

namespace {

using Bytes = std::vector<unsigned char>;
using TLV = GlobalClass::_tlvstruct;

// Joins byte runs in the order given, so a case can put a tag and length header in front of a
// generated value without spelling the value out.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Counts up from first, one step a byte, with the cast wrapping past 0xFF: Filler(300) runs 0x10
// to 0xFF, then 0x00 onward. Neighbouring bytes differ, so a value read from the wrong offset
// shows up in a comparison.
Bytes Filler(size_t n, unsigned char first = 0x10) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(first + i);
  return out;
}

// A template entry with only its tag set: zero length, no value, no children, so FillTLVs has
// everything else to fill in.
TLV Leaf(uint16_t tag) { return TLV{tag, 0, nullptr, 0, nullptr, 0}; }

// ---- GetTLV ----

struct GetCase {
  const char* name;
  Bytes area;
  // False means GetTLV must return null; the remaining fields are then not checked.
  bool found;
  uint16_t tag;
  uint64_t length;
  // Where the value starts, counted from the start of area; the returned pointer must point into
  // area there, not at a copy.
  size_t valueOffset;
};

// gtest prints a failing parameter with this, so failures show the case name instead of a dump of
// its bytes.
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class GetTLVTest : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetTLVTest, ReadsOneTlv) {
  const GetCase& c = GetParam();
  const Bytes original = c.area;
  // 0xEEEE sentinels make it visible when GetTLV writes no tag or length.
  uint16_t tag = 0xEEEE;
  uint64_t length = 0xEEEE;
  const unsigned char* value = GlobalClass::GetTLV(c.area.data(), c.area.size(), &tag, &length);
  EXPECT_EQ(c.area, original) << "the input must not be rewritten";
  if (!c.found) {
    EXPECT_EQ(value, nullptr);
    return;
  }
  // ASSERT rather than EXPECT, so the test stops before comparing offsets against a null pointer.
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(tag, c.tag);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(value, c.area.data() + c.valueOffset);
}

// Worked readings: Standard81 has 81 90, so the length is 0x90 = 144 and the value starts after
// three bytes. LegacyOneByte has 90 alone as the length (144) at offset 2, and Truncated fails
// with 143 bytes. NonMinimal82IsLegacy reads 0x82 itself as 130: the 00 05 plus 128 filler bytes
// are exactly those 130. Standard82NotFittingFallsBack would need 256 bytes for 82 01 00, but only
// 130 follow.
INSTANTIATE_TEST_SUITE_P(
    Forms, GetTLVTest,
    ::testing::Values(
        GetCase{"ShortForm", {0x04, 0x03, 0xAA, 0xBB, 0xCC}, true, 0x04, 3, 2},
        GetCase{"ZeroLength", {0x05, 0x00}, true, 0x05, 0, 2},
        GetCase{"TwoByteTag", {0x5F, 0x20, 0x02, 0x41, 0x42}, true, 0x5F20, 2, 3},
        GetCase{"Standard81", Concat({{0x30, 0x81, 0x90}, Filler(144)}), true, 0x30, 144, 3},
        GetCase{"Standard82", Concat({{0x30, 0x82, 0x01, 0x2C}, Filler(300)}), true, 0x30, 300, 4},
        GetCase{"Standard83", Concat({{0x30, 0x83, 0x01, 0x00, 0x00}, Bytes(65536, 0x5A)}), true, 0x30, 65536, 5},
        GetCase{"LegacyOneByteWithSpare", Concat({{0x30, 0x90}, Filler(144), {0x00}}), true, 0x30, 144, 2},
        // Nothing is rewritten in place any more, so the last byte is not lost.
        GetCase{"LegacyOneByteExactFit", Concat({{0x30, 0x90}, Filler(144)}), true, 0x30, 144, 2},
        GetCase{"LegacyOneByteTruncated", Concat({{0x30, 0x90}, Filler(143)}), false, 0, 0, 0},
        // 81 followed by a byte below 80 is no standard form: 81 is the length.
        GetCase{"Legacy81", Concat({{0x30, 0x81}, Filler(129)}), true, 0x30, 129, 2},
        // 82 00 05 is not the shortest form for 5: the legacy reading applies.
        GetCase{"NonMinimal82IsLegacy", Concat({{0x04, 0x82, 0x00, 0x05}, Filler(128)}), true, 0x04, 130, 2},
        // The standard reading (256) does not fit, the legacy one (130) does.
        GetCase{"Standard82NotFittingFallsBack", Concat({{0x04, 0x82, 0x01, 0x00}, Filler(128)}), true, 0x04, 130,
                2},
        GetCase{"Standard81Truncated", Concat({{0x30, 0x81, 0x90}, Filler(100)}), false, 0, 0, 0},
        GetCase{"ValueTruncated", {0x04, 0x05, 0x01, 0x02}, false, 0, 0, 0},
        GetCase{"TagOnly", {0x04}, false, 0, 0, 0},
        GetCase{"TwoByteTagWithoutLength", {0x5F, 0x20}, false, 0, 0, 0},
        GetCase{"LengthByteOnlyAfter81", {0x30, 0x81}, false, 0, 0, 0},
        GetCase{"Empty", {}, false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.name); });

// 84 01 00 00 00 encodes 0x1000000; the area is grown by exactly that many bytes, so the value
// ends at the last byte.
TEST(GetTLV, Standard84) {
  Bytes area = {0x04, 0x84, 0x01, 0x00, 0x00, 0x00};
  area.resize(area.size() + 0x1000000, 0x33);
  uint16_t tag = 0;
  uint64_t length = 0;
  const unsigned char* value = GlobalClass::GetTLV(area.data(), area.size(), &tag, &length);
  ASSERT_EQ(value, area.data() + 6);
  EXPECT_EQ(length, 0x1000000u);
}

// The count is the number of length bytes: one up to 127, then 81 xx, 82 xx xx, 83 xx xx xx. The
// zero at 16777216 = 2^24 marks a length with no encoding here, which BuildTLV then refuses.
TEST(ComputeLenLen, Boundaries) {
  const std::vector<std::pair<uint64_t, int>> cases = {
      {0, 1}, {127, 1}, {128, 2}, {255, 2}, {256, 3}, {65535, 3}, {65536, 4}, {16777215, 4}, {16777216, 0}};
  // Streaming the length labels which boundary failed.
  for (const auto& [length, expected] : cases) EXPECT_EQ(GlobalClass::ComputeLenLen(length), expected) << length;
}

// ---- FillTLVs ----

struct FillCase {
  const char* name;
  Bytes buffer;
  std::vector<uint16_t> tags;
  // Count FillTLVs must return: leaf entries it filled.
  int filled;
  std::vector<int> occurrences;  // per template entry
  std::vector<Bytes> values;     // per template entry (empty when not filled)
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillTLVsTest : public ::testing::TestWithParam<FillCase> {};

// The buffer is compared with a copy afterwards, because filled entries must point into it
// unchanged rather than into a rewritten or copied area.
TEST_P(FillTLVsTest, FillsTemplate) {
  const FillCase& c = GetParam();
  const Bytes original = c.buffer;
  std::vector<TLV> entries;
  for (uint16_t t : c.tags) entries.push_back(Leaf(t));
  const int count = static_cast<int>(entries.size());
  EXPECT_EQ(GlobalClass::FillTLVs(c.buffer.data(), c.buffer.size(), entries.data(), count), c.filled);
  EXPECT_EQ(c.buffer, original);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Labels each failure below with the template index.
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].occurrence, c.occurrences[i]);
    if (c.occurrences[i] == 0) {
      EXPECT_EQ(entries[i].value, nullptr);
      continue;
    }
    ASSERT_NE(entries[i].value, nullptr);
    // Both bounds checks together keep every filled value inside the buffer.
    EXPECT_GE(entries[i].value, c.buffer.data());
    EXPECT_LE(entries[i].value + entries[i].length, c.buffer.data() + c.buffer.size());
    EXPECT_EQ(Bytes(entries[i].value, entries[i].value + entries[i].length), c.values[i]);
  }
}

// A 00 or FF byte where a tag would start ends the walk, so entries after padding stay unfilled.
// Each template entry takes one occurrence of its tag in buffer order. With two 04 entries the
// first gets A1 (occurrence 1) and the second A2 (occurrence 2), and a third 04 in the buffer has
// no entry left. Template order need not match buffer order. In LongFormValue, 80 00 counts as
// filled with occurrence 1 and an empty value.
INSTANTIATE_TEST_SUITE_P(
    Walks, FillTLVsTest,
    ::testing::Values(
        FillCase{"FciStopsAtPadding",
                 {0x83, 0x02, 0x41, 0x00, 0x82, 0x01, 0x38, 0x8A, 0x01, 0x05, 0x00, 0x00},
                 {0x83, 0x82, 0x8A},
                 3,
                 {1, 1, 1},
                 {{0x41, 0x00}, {0x38}, {0x05}}},
        FillCase{"RepeatedTagThirdSkipped",
                 {0x04, 0x01, 0xA1, 0x04, 0x01, 0xA2, 0x04, 0x01, 0xA3},
                 {0x04, 0x04},
                 2,
                 {1, 2},
                 {{0xA1}, {0xA2}}},
        FillCase{"RepeatedTagAmongOthers",
                 {0x04, 0x01, 0xA1, 0x80, 0x01, 0x07, 0x04, 0x01, 0xA2},
                 {0x04, 0x80, 0x04, 0x04},
                 3,
                 {1, 1, 2, 0},
                 {{0xA1}, {0x07}, {0xA2}, {}}},
        FillCase{"UnknownTagSkipped",
                 {0x84, 0x01, 0x00, 0x83, 0x01, 0x07},
                 {0x83},
                 1,
                 {1},
                 {{0x07}}},
        FillCase{"FFPaddingStops",
                 {0x83, 0x01, 0x01, 0xFF, 0xFF, 0x82, 0x01, 0x02},
                 {0x83, 0x82},
                 1,
                 {1, 0},
                 {{0x01}, {}}},
        FillCase{"TruncatedTlvEndsWalk",
                 {0x83, 0x02, 0x01, 0x02, 0x82, 0x05, 0x01},
                 {0x83, 0x82},
                 1,
                 {1, 0},
                 {{0x01, 0x02}, {}}},
        FillCase{"TwoByteTags",
                 {0x5F, 0x20, 0x02, 0x41, 0x42, 0x9F, 0x01, 0x01, 0x09},
                 {0x9F01, 0x5F20},
                 2,
                 {1, 1},
                 {{0x09}, {0x41, 0x42}}},
        FillCase{"LegacyLengthInRecord",
                 Concat({{0x04, 0x90}, Filler(144), {0x80, 0x01, 0x07}}),
                 {0x04, 0x80},
                 2,
                 {1, 1},
                 {Filler(144), {0x07}}},
        FillCase{"LongFormValue",
                 Concat({{0x04, 0x82, 0x01, 0x2C}, Filler(300), {0x80, 0x00}}),
                 {0x80, 0x04},
                 2,
                 {1, 1},
                 {{}, Filler(300)}}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// The count is 4 because only the leaves 83, 88, 5F2D and 8A are counted. The templates 6F and A5
// still get their value and length, and A5's value starts at offset 8, after 6F 11, the 83 TLV and
// A5 08.
TEST(FillTLVs, NestedTemplatesCountLeavesOnly) {
  // 6F { 83 02 41 00, A5 { 88 01 07, 5F2D 02 65 6E }, 8A 01 05 } 00
  const Bytes fci = {0x6F, 0x11, 0x83, 0x02, 0x41, 0x00, 0xA5, 0x08, 0x88, 0x01,
                     0x07, 0x5F, 0x2D, 0x02, 0x65, 0x6E, 0x8A, 0x01, 0x05, 0x00};
  // Children are built first because each template holds a pointer to its child array and that
  // array's count.
  TLV a5Children[] = {Leaf(0x88), Leaf(0x5F2D)};
  TLV fciChildren[] = {Leaf(0x83), TLV{0xA5, 0, nullptr, 0, a5Children, 2}, Leaf(0x8A)};
  TLV root[] = {TLV{0x6F, 0, nullptr, 0, fciChildren, 3}};
  EXPECT_EQ(GlobalClass::FillTLVs(fci.data(), fci.size(), root, 1), 4);
  EXPECT_EQ(root[0].occurrence, 1);
  EXPECT_EQ(root[0].length, 0x11u);
  EXPECT_EQ(root[0].value, fci.data() + 2);
  EXPECT_EQ(fciChildren[1].value, fci.data() + 8);
  EXPECT_EQ(Bytes(a5Children[1].value, a5Children[1].value + a5Children[1].length), (Bytes{0x65, 0x6E}));
  EXPECT_EQ(*a5Children[0].value, 0x07);
  EXPECT_EQ(*fciChildren[2].value, 0x05);
}

// Here 0 is returned and the outer 81 is never filled. At offset 6 the walk meets tag 03, then 81
// 01: 01 is below 80, so 0x81 = 129 is the length read, with two bytes left.
TEST(FillTLVs, ChildrenNeverReadPastTheirParent) {
  // The inner 80 claims 3 bytes but its parent holds only 2 of them.
  const Bytes buffer = {0xA0, 0x04, 0x80, 0x03, 0x01, 0x02, 0x03, 0x81, 0x01, 0x09};
  TLV children[] = {Leaf(0x80)};
  TLV root[] = {TLV{0xA0, 0, nullptr, 0, children, 1}, Leaf(0x81)};
  EXPECT_EQ(GlobalClass::FillTLVs(buffer.data(), buffer.size(), root, 2), 0);
  EXPECT_EQ(children[0].occurrence, 0);
  EXPECT_EQ(root[1].occurrence, 0) << "03 is not a TLV that fits: the walk ends";
}

// ---- BuildTLV ----

TEST(BuildTLV, AsksForSizeThenWrites) {
  // Size query: a null buffer yields 0 written, while needed gets the full size, 6 = 62 04 plus 83
  // 02 41 00.
  const unsigned char fid[] = {0x41, 0x00};
  TLV entries[] = {TLV{0x83, 2, fid, 0, nullptr, 0}};
  uint64_t needed = 0;
  EXPECT_EQ(GlobalClass::BuildTLV(entries, 1, 0x62, nullptr, 0, &needed), 0u);
  EXPECT_EQ(needed, 6u);

  // A buffer one byte short also returns 0 and must be left as it was; only the exact size,
  // reported in needed, gets written.
  Bytes small(5, 0xEE);
  EXPECT_EQ(GlobalClass::BuildTLV(entries, 1, 0x62, small.data(), small.size(), &needed), 0u);
  EXPECT_EQ(needed, 6u);
  EXPECT_EQ(small, Bytes(5, 0xEE));

  Bytes out(6);
  EXPECT_EQ(GlobalClass::BuildTLV(entries, 1, 0x62, out.data(), out.size(), &needed), 6u);
  EXPECT_EQ(out, (Bytes{0x62, 0x04, 0x83, 0x02, 0x41, 0x00}));
}

struct BuildCase {
  const char* name;
  uint16_t tag;
  size_t valueLength;
  uint16_t outerTag;
  // Tag and length bytes expected before the value; with a nonzero outerTag they include the outer
  // header too.
  Bytes header;  // bytes before the value
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuildTLVTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTLVTest, WritesLengthForms) {
  const BuildCase& c = GetParam();
  const Bytes value = Filler(c.valueLength);
  TLV entries[] = {TLV{c.tag, value.size(), value.data(), 0, nullptr, 0}};
  const Bytes expected = Concat({c.header, value});
  uint64_t needed = 0;
  // Four spare 0xEE bytes after the expected output make a write past the reported length show up
  // in the check on out[expected.size()].
  Bytes out(expected.size() + 4, 0xEE);
  EXPECT_EQ(GlobalClass::BuildTLV(entries, 1, c.outerTag, out.data(), out.size(), &needed), expected.size());
  EXPECT_EQ(needed, expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
  EXPECT_EQ(out[expected.size()], 0xEE);

  // What is built parses back.
  TLV parsed[] = {Leaf(c.tag)};
  const unsigned char* content = out.data();
  uint64_t contentLength = expected.size();
  // A zero outer tag means the entries stand unwrapped, so FillTLVs can read them directly;
  // otherwise GetTLV first strips the outer header.
  if (c.outerTag != 0) {
    uint16_t outer = 0;
    content = GlobalClass::GetTLV(out.data(), expected.size(), &outer, &contentLength);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(outer, c.outerTag);
  }
  EXPECT_EQ(GlobalClass::FillTLVs(content, contentLength, parsed, 1), 1);
  EXPECT_EQ(Bytes(parsed[0].value, parsed[0].value + parsed[0].length), value);
}

// Worked lengths: 200 is C8, above 127, so 81 C8. 70000 is 0x011170, written as 83 01 11 70. In
// OuterLongForm the inner TLV takes 80 81 82 plus 130 bytes = 133 = 0x85, so the outer length is
// 81 85. In TwoByteOuterTag BF01 wraps 80 01 and one byte, 3 in all.
INSTANTIATE_TEST_SUITE_P(
    Lengths, BuildTLVTest,
    ::testing::Values(BuildCase{"Short", 0x04, 127, 0, {0x04, 0x7F}},
                      BuildCase{"Form81", 0x04, 200, 0, {0x04, 0x81, 0xC8}},
                      BuildCase{"Form82", 0x04, 300, 0, {0x04, 0x82, 0x01, 0x2C}},
                      BuildCase{"Form83", 0x04, 70000, 0, {0x04, 0x83, 0x01, 0x11, 0x70}},
                      BuildCase{"TwoByteTag", 0x5F20, 3, 0, {0x5F, 0x20, 0x03}},
                      BuildCase{"OuterLongForm", 0x80, 130, 0x30, {0x30, 0x81, 0x85, 0x80, 0x81, 0x82}},
                      BuildCase{"TwoByteOuterTag", 0x80, 1, 0xBF01, {0xBF, 0x01, 0x03, 0x80, 0x01}}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// Lengths add up from the inside: A1 holds 3 + 4 = 7 bytes, A0 holds 9 + 4 = 13 (0x0D), and 30
// holds 15 (0x0F), 17 bytes in all. Templates keep a null value and zero length after building, so
// a second build from the same entries gives the same bytes.
TEST(BuildTLV, NestedTemplateBuildsChildrenAndCanBeBuiltAgain) {
  const unsigned char one[] = {0x01};
  const unsigned char two[] = {0x02, 0x03};
  const unsigned char label[] = {'a', 'b'};
  TLV inner[] = {TLV{0x80, 1, one, 0, nullptr, 0}, TLV{0x81, 2, two, 0, nullptr, 0}};
  TLV middle[] = {TLV{0xA1, 0, nullptr, 0, inner, 2}, TLV{0x0C, 2, label, 0, nullptr, 0}};
  TLV top[] = {TLV{0xA0, 0, nullptr, 0, middle, 2}};
  const Bytes expected = {0x30, 0x0F, 0xA0, 0x0D, 0xA1, 0x07, 0x80, 0x01, 0x01,
                          0x81, 0x02, 0x02, 0x03, 0x0C, 0x02, 'a',  'b'};
  uint64_t needed = 0;
  EXPECT_EQ(GlobalClass::BuildTLV(top, 1, 0x30, nullptr, 0, &needed), 0u);
  EXPECT_EQ(needed, expected.size());
  EXPECT_EQ(top[0].value, nullptr);
  EXPECT_EQ(top[0].length, 0u);

  for (int round = 0; round < 2; ++round) {
    Bytes out(expected.size());
    EXPECT_EQ(GlobalClass::BuildTLV(top, 1, 0x30, out.data(), out.size(), &needed), expected.size());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(top[0].value, nullptr);
    EXPECT_EQ(middle[0].value, nullptr);
  }
}

// An entry with zero length and no value is accepted and written as 81 00.
TEST(BuildTLV, ConcatenatesWithoutOuterTag) {
  const unsigned char a[] = {0xAA};
  TLV entries[] = {TLV{0x80, 1, a, 0, nullptr, 0}, TLV{0x81, 0, nullptr, 0, nullptr, 0}};
  Bytes out(5);
  uint64_t needed = 0;
  EXPECT_EQ(GlobalClass::BuildTLV(entries, 2, 0, out.data(), out.size(), &needed), 5u);
  EXPECT_EQ(out, (Bytes{0x80, 0x01, 0xAA, 0x81, 0x00}));
}

TEST(BuildTLV, RefusesLengthsOf16MiB) {
  const unsigned char byte = 0;
  // Refused on the declared length alone: the value is never read.
  TLV entries[] = {TLV{0x04, 16777216, &byte, 0, nullptr, 0}};
  Bytes out(16);
  uint64_t needed = 99;
  EXPECT_EQ(GlobalClass::BuildTLV(entries, 1, 0, out.data(), out.size(), &needed), 0u);
  EXPECT_EQ(needed, 0u);
}

// A nonzero length with a null value is refused like an unencodable length: nothing written and
// needed 0.
TEST(BuildTLV, RefusesMissingValue) {
  TLV entries[] = {TLV{0x04, 3, nullptr, 0, nullptr, 0}};
  Bytes out(16);
  uint64_t needed = 99;
  EXPECT_EQ(GlobalClass::BuildTLV(entries, 1, 0, out.data(), out.size(), &needed), 0u);
  EXPECT_EQ(needed, 0u);
}

// ---- Text fields and byte order ----

TEST(PadSpaces, MemCpyPadsToWidth) {
  // Up to width bytes are copied and the rest filled with spaces, with no terminator added: the
  // '#' at field[width] must survive, and "abcdef" is cut to "abc".
  const std::vector<std::tuple<const char*, size_t, std::string>> cases = {
      {"ab", 5, "ab   "}, {"", 3, "   "}, {"abcdef", 3, "abc"}, {"exact", 5, "exact"}};
  for (const auto& [source, width, expected] : cases) {
    std::string field(width + 1, '#');
    GlobalClass::MemCpy_PadSpaces(field.data(), width, source);
    EXPECT_EQ(field, expected + "#") << source;
  }
  // The same call fills an unsigned char buffer; 0x20 is the space padding.
  unsigned char bytes[5];
  GlobalClass::MemCpy_PadSpaces(bytes, 5, "ab");
  EXPECT_EQ(Bytes(bytes, bytes + 5), (Bytes{0x61, 0x62, 0x20, 0x20, 0x20}));
}

// From the first NUL up to the width every byte becomes a space, the x and z after it included;
// the seventh byte is outside the width and stays '#'.
TEST(PadSpaces, MemPadBlanksFromFirstNul) {
  char field[7] = {'a', 'b', '\0', 'x', '\0', 'z', '#'};
  GlobalClass::Mem_PadSpaces(field, 6);
  EXPECT_EQ(std::string(field, 7), "ab    #");

  char full[4] = {'w', 'x', 'y', 'z'};
  GlobalClass::Mem_PadSpaces(full, 4);
  EXPECT_EQ(std::string(full, 4), "wxyz");
}

// The odd-length middle byte stays put; length 1 and a null pointer with length 0 leave memory
// untouched.
TEST(SwapEndian, ReversesInPlace) {
  Bytes odd = {1, 2, 3, 4, 5};
  GlobalClass::SwapEndian(odd.data(), odd.size());
  EXPECT_EQ(odd, (Bytes{5, 4, 3, 2, 1}));
  Bytes even = {0xA, 0xB, 0xC, 0xD};
  GlobalClass::SwapEndian(even.data(), even.size());
  EXPECT_EQ(even, (Bytes{0xD, 0xC, 0xB, 0xA}));
  Bytes one = {7};
  GlobalClass::SwapEndian(one.data(), 1);
  EXPECT_EQ(one, Bytes{7});
  GlobalClass::SwapEndian(nullptr, 0);
}

// ---- Attribute names ----

class AttributeNameTest : public ::testing::TestWithParam<std::pair<unsigned long, std::string>> {};

TEST_P(AttributeNameTest, NamesType) {
  // STREQ compares text, not pointers, so the name may come from any static storage.
  EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(GetParam().first), GetParam().second.c_str());
}

// Values the function has no name for give "UKNOWN_ATTRIBUTE", including gaps inside named ranges
// such as 0x80000001 between 0x80000000 and 0x80000002, and 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Samples, AttributeNameTest,
    ::testing::Values(std::make_pair(0x000UL, "CKA_CLASS"), std::make_pair(0x003UL, "CKA_LABEL"),
                      std::make_pair(0x011UL, "CKA_VALUE"), std::make_pair(0x08BUL, "CKA_HASH_OF_ISSUER_PUBLIC_KEY"),
                      std::make_pair(0x090UL, "CKA_CHECK_VALUE"), std::make_pair(0x102UL, "CKA_ID"),
                      std::make_pair(0x108UL, "CKA_SIGN"), std::make_pair(0x10CUL, "CKA_DERIVE"),
                      std::make_pair(0x121UL, "CKA_MODULUS_BITS"), std::make_pair(0x128UL, "CKA_COEFFICIENT"),
                      std::make_pair(0x134UL, "CKA_SUB_PRIME_BITS"), std::make_pair(0x166UL, "CKA_KEY_GEN_MECHANISM"),
                      std::make_pair(0x180UL, "CKA_EC_PARAMS"), std::make_pair(0x202UL, "CKA_ALWAYS_AUTHENTICATE"),
                      std::make_pair(0x22AUL, "CKA_OTP_USER_IDENTIFIER"), std::make_pair(0x22FUL, "CKA_OTP_TIME"),
                      std::make_pair(0x302UL, "CKA_HAS_RESET"), std::make_pair(0x406UL, "CKA_BITS_PER_PIXEL"),
                      std::make_pair(0x482UL, "CKA_MIME_TYPES"),
                      std::make_pair(0x503UL, "CKA_SUPPORTED_CMS_ATTRIBUTES"),
                      std::make_pair(0x40000211UL, "CKA_WRAP_TEMPLATE"),
                      std::make_pair(0x40000600UL, "CKA_ALLOWED_MECHANISMS"),
                      std::make_pair(0x80000000UL, "CKA_VENDOR_DEFINED"), std::make_pair(0x80000002UL, "CKA_KEY_ID"),
                      std::make_pair(0x80000003UL, "CKA_DEFAULT_CERT"),
                      std::make_pair(0x80000001UL, "UKNOWN_ATTRIBUTE"), std::make_pair(0x228UL, "UKNOWN_ATTRIBUTE"),
                      std::make_pair(0x08CUL, "UKNOWN_ATTRIBUTE"), std::make_pair(0x171UL, "UKNOWN_ATTRIBUTE"),
                      std::make_pair(0x40000213UL, "UKNOWN_ATTRIBUTE"),
                      std::make_pair(0xFFFFFFFFUL, "UKNOWN_ATTRIBUTE")),
    [](const ::testing::TestParamInfo<std::pair<unsigned long, std::string>>& info) {
      char name[32];
      // Test names must be unique identifiers, so they are built from the hex value, e.g.
      // Type80000000.
      std::snprintf(name, sizeof name, "Type%lX", info.param.first);
      return std::string(name);
    });

// ---- DataObjectType ----

TEST(DataObjectType, AssignCopiesOrZeroes) {
  // A default object is empty: zero length and null value.
  DataObjectType d;
  EXPECT_EQ(d.Length, 0u);
  EXPECT_EQ(d.Value, nullptr);
  const unsigned char bytes[] = {1, 2, 3};
  // Assign copies into storage of its own, so Value differs from the source; a null source with
  // nonzero length zero-fills, and length 0 leaves Value null even when a source is given.
  d.Assign(3, bytes);
  ASSERT_EQ(d.Length, 3u);
  EXPECT_NE(d.Value, bytes);
  EXPECT_EQ(Bytes(d.Value, d.Value + 3), (Bytes{1, 2, 3}));
  d.Assign(4, nullptr);
  ASSERT_EQ(d.Length, 4u);
  EXPECT_EQ(Bytes(d.Value, d.Value + 4), Bytes(4, 0));
  d.Assign(0, bytes);
  EXPECT_EQ(d.Length, 0u);
  EXPECT_EQ(d.Value, nullptr);
}

TEST(DataObjectType, AssignFromOwnBytes) {
  DataObjectType d;
  const unsigned char bytes[] = {9, 8, 7, 6};
  d.Assign(4, bytes);
  // The source lies inside the object's own buffer; {7, 6} must result, so the bytes have to be
  // read before the old storage goes.
  d.Assign(2, d.Value + 2);
  EXPECT_EQ(Bytes(d.Value, d.Value + d.Length), (Bytes{7, 6}));
}

// Copies get their own storage: changing a.Value afterwards leaves b unchanged.
TEST(DataObjectType, CopiesDeeply) {
  DataObjectType a;
  const unsigned char bytes[] = {0xDE, 0xAD};
  a.Assign(2, bytes);
  DataObjectType b;
  b = a;
  ASSERT_EQ(b.Length, 2u);
  EXPECT_NE(b.Value, a.Value);
  a.Value[0] = 0;
  EXPECT_EQ(b.Value[0], 0xDE);

  DataObjectType c(b);
  EXPECT_NE(c.Value, b.Value);
  EXPECT_EQ(Bytes(c.Value, c.Value + c.Length), (Bytes{0xDE, 0xAD}));

  unsigned char* before = c.Value;
  DataObjectType& self = c;
  // Self-assignment keeps the same buffer and length.
  c = self;
  EXPECT_EQ(c.Value, before);
  EXPECT_EQ(c.Length, 2u);

  // Moving takes over the buffer pointer and leaves the source empty with a null value and zero
  // length.
  DataObjectType moved(std::move(c));
  EXPECT_EQ(moved.Value, before);
  EXPECT_EQ(c.Value, nullptr);
  EXPECT_EQ(c.Length, 0u);
}

}  // namespace
