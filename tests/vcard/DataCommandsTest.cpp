// READ/UPDATE BINARY and READ/UPDATE RECORD.
#include <gtest/gtest.h>

#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

// Hex of count bytes counting up from from, wrapping through the uint8_t cast: counting(0x7E, 4)
// is 7E 7F 80 81 and counting(128, 128) ends at FF.
std::string counting(int from, int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) b.push_back(static_cast<uint8_t>(from + i));
  return toHex(b);
}

// File 4110 holds 0x012C = 300 bytes, written and read in chunks of 128, 128 and 44 at offsets
// (P1-P2) 0, 0x80 and 0x100; creation state leaves it unrestricted.
TEST(Binary, ChunkedWriteAndReadOf300Bytes) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 10"), "61 1E");
  EXPECT_EQ(send(card, "00 D6 00 00 80 " + counting(0, 128)), "90 00");
  EXPECT_EQ(send(card, "00 D6 00 80 80 " + counting(128, 128)), "90 00");
  EXPECT_EQ(send(card, "00 D6 01 00 2C " + counting(0x40, 44)), "90 00");
  EXPECT_EQ(send(card, "00 B0 00 00 80"), counting(0, 128) + " 90 00");
  EXPECT_EQ(send(card, "00 B0 00 80 80"), counting(128, 128) + " 90 00");
  EXPECT_EQ(send(card, "00 B0 01 00 2C"), counting(0x40, 44) + " 90 00");
  // A read across the seam of the first two chunks: 7E 7F from the first, 80 81 from the second.
  EXPECT_EQ(send(card, "00 B0 00 7E 04"), "7E 7F 80 81 90 00");
}

struct BinaryCase {
  const char* apdu;
  const char* answer;
};

void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.apdu; }

class BinaryLimitsTest : public ::testing::TestWithParam<BinaryCase> {};

// File 4153 is filled with 00 to 0F before each case, so each offset equals the byte found there.
TEST_P(BinaryLimitsTest, OnA16ByteFile) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 53"), "61 1E");
  ASSERT_EQ(send(card, "00 D6 00 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"), "90 00");
  EXPECT_EQ(send(card, GetParam().apdu), GetParam().answer);
}

// Reading up to the last byte is plain, reading past it returns what exists with 62 82; an offset
// equal to the size gives 6B 00 while an update that would run past the end gives 67 00; P1 with
// its top bit set, a missing Le and an empty update are refused; record commands on this
// transparent file give 69 81.
INSTANTIATE_TEST_SUITE_P(
    Edges, BinaryLimitsTest,
    ::testing::Values(BinaryCase{"00 B0 00 0C 04", "0C 0D 0E 0F 90 00"},
                      BinaryCase{"00 B0 00 0C 08", "0C 0D 0E 0F 62 82"},  // no 6Cxx: what is there
                      BinaryCase{"00 B0 00 10 01", "6B 00"},
                      BinaryCase{"00 B0 80 00 01", "6A 86"},
                      BinaryCase{"00 B0 00 00", "67 00"},
                      BinaryCase{"00 D6 00 0F 02 AA BB", "67 00"},
                      BinaryCase{"00 D6 00 10 01 AA", "6B 00"},
                      BinaryCase{"00 D6 00 00 00", "67 00"},
                      BinaryCase{"00 B2 01 04 10", "69 81"},
                      BinaryCase{"00 DC 01 04 01 AA", "69 81"}));

// File 4129 has two records of 0x14 = 20 bytes; an update shorter than the record zeroes the rest,
// and an Le shorter than the record returns its start.
TEST(Records, ShortUpdateZeroFillsAndShortLeReturnsTheStart) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 29"), "61 1E");
  const std::string zeros20 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(send(card, "00 B2 02 04 14"), zeros20 + " 90 00");
  EXPECT_EQ(send(card, "00 DC 02 04 14 " + counting(1, 20)), "90 00");
  EXPECT_EQ(send(card, "00 DC 02 04 03 AA BB CC"), "90 00");
  EXPECT_EQ(send(card, "00 B2 02 04 14"), "AA BB CC 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00");
  EXPECT_EQ(send(card, "00 B2 02 04 02"), "AA BB 90 00");
  // A longer Le gets the whole record, never 6Cxx.
  EXPECT_EQ(send(card, "00 B2 02 04 00"), "AA BB CC 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00");
  // Record 1 was not touched.
  EXPECT_EQ(send(card, "00 B2 01 04 14"), "00 00 00 00 00 00 00 00 00 00 00 00 01 02 0A 0B C0 FF 01 01 90 00");
}

// Record numbers 0 and 3 are out of range for the two records; 0x15 = 21 data bytes exceed the
// 20-byte record; P2 05 is refused where 04 is accepted; READ BINARY on this record file gives 69
// 81.
TEST(Records, Refusals) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 29"), "61 1E");
  EXPECT_EQ(send(card, "00 B2 00 04 14"), "6A 83");
  EXPECT_EQ(send(card, "00 B2 03 04 14"), "6A 83");
  EXPECT_EQ(send(card, "00 DC 03 04 01 AA"), "6A 83");
  EXPECT_EQ(send(card, "00 DC 01 04 15 " + counting(0, 21)), "67 00");
  EXPECT_EQ(send(card, "00 DC 01 04 00"), "67 00");
  EXPECT_EQ(send(card, "00 B2 01 05 14"), "6A 86");
  EXPECT_EQ(send(card, "00 B0 00 00 01"), "69 81");
}

// 4129's FCI carries SFI 1D (tag 88), so a READ RECORD with P2 = 0xEC reaches it without a SELECT.
TEST(Records, ShortFileIdentifierSelectsTheFile) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  // SFI 1D: P2 = 1D x 8 + 4 = EC
  EXPECT_EQ(send(card, "00 B2 01 EC 14"), "00 00 00 00 00 00 00 00 00 00 00 00 01 02 0A 0B C0 FF 01 01 90 00");
  // The SFI read also makes 4129 the current EF.
  EXPECT_EQ(card.currentEf()->fid(), 0x4129);
  // 1E x 8 + 4 = 0xF4; no file has SFI 1E, so 6A 82.
  EXPECT_EQ(send(card, "00 B2 01 F4 14"), "6A 82");  // SFI 1E: none
}

}  // namespace
}  // namespace vcardtest
