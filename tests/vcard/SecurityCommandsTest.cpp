// VERIFY, CHANGE REFERENCE DATA, GET CHALLENGE, and what reset drops.
#include <gtest/gtest.h>

#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

const std::string kWrongUser = "00 20 00 81 04 31 32 33 35";
const std::string kVerifySo = "00 20 00 01 08 38 37 36 35 34 33 32 31";  // "87654321"

class PinTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  VirtualCard card{tokenCard(GetParam())};
  // Selects DF 4100 first, because reference 81 is DF-specific and only resolves there; 61 24 says
  // 0x24 answer bytes wait for GET RESPONSE.
  void SetUp() override { ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24"); }
  // The User PIN record is record 0 of 3F00/4100/4101; its byte 1 packs the maximum tries in the
  // high nibble and the tries left in the low nibble, so 0x86 means 8 allowed and 6 left.
  const Bytes& userPinRecord() const { return card.state().find({0x3F00, 0x4100, 0x4101})->records[0]; }
};

TEST_P(PinTest, WrongTriesCountDownAndARightPinRestoresThem) {
  // An empty VERIFY (Lc 00) reports the tries left without spending one: C8 is 8 of 8.
  EXPECT_EQ(send(card, "00 20 00 81 00"), "63 C8");
  EXPECT_EQ(send(card, kWrongUser), "63 C7");
  EXPECT_EQ(send(card, kWrongUser), "63 C6");
  // After two wrong tries the empty VERIFY reports 6 and leaves the counter there.
  EXPECT_EQ(send(card, "00 20 00 81 00"), "63 C6");
  EXPECT_EQ(userPinRecord()[1], 0x86);
  EXPECT_EQ(send(card, kVerifyUser), "90 00");
  // A right PIN restores the low nibble to the maximum, 0x86 back to 0x88.
  EXPECT_EQ(userPinRecord()[1], 0x88);
  // Empty VERIFY answers the tries whatever the verified state.
  EXPECT_EQ(send(card, "00 20 00 81 00"), "63 C8");
  // The case 1 form with no Lc byte at all gets the same tries answer as Lc 00.
  EXPECT_EQ(send(card, "00 20 00 81"), "63 C8");
}

TEST_P(PinTest, TheBlockingTryAnswers63C0ThenBlocked) {
  for (int left = 7; left >= 1; --left)
    ASSERT_EQ(send(card, kWrongUser), "63 C" + std::to_string(left));
  // The eighth wrong try empties the counter and still answers with a count, 63 C0; only later
  // tries see 69 83.
  EXPECT_EQ(send(card, kWrongUser), "63 C0");
  EXPECT_EQ(send(card, kVerifyUser), "69 83");
  EXPECT_EQ(send(card, kWrongUser), "69 83");
  // The empty VERIFY still reports 63 C0 on a blocked PIN rather than 69 83.
  EXPECT_EQ(send(card, "00 20 00 81 00"), "63 C0");
  // CHANGE REFERENCE DATA is refused on a blocked PIN as well.
  EXPECT_EQ(send(card, "00 24 01 81 04 35 36 37 38"), "69 83");
  EXPECT_EQ(userPinRecord()[1], 0x80);
  // The SO PIN is a different PIN.
  EXPECT_EQ(send(card, kVerifySo), "90 00");
}

TEST_P(PinTest, ReferencesAndParameters) {
  // Reference 82 has no PIN in DF 4100, so the card answers 6A 88.
  EXPECT_EQ(send(card, "00 20 00 82 00"), "6A 88");
  // VERIFY takes only P1 00; P1 01 gets 6A 86.
  EXPECT_EQ(send(card, "00 20 01 81 00"), "6A 86");
  EXPECT_EQ(send(card, kVerifySo), "90 00");  // global: from any DF
  // A wrong value against the SO reference costs an SO PIN try.
  EXPECT_EQ(send(card, "00 20 00 01 04 31 32 33 34"), "63 C7");
  // A DF-specific reference does not reach into the MF.
  ASSERT_EQ(send(card, "00 A4 00 00 02 3F 00"), "61 11");
  // From the MF, reference 81 is not found at all, so neither a real VERIFY nor an empty one can
  // reach the User PIN.
  EXPECT_EQ(send(card, kVerifyUser), "6A 88");
  EXPECT_EQ(send(card, "00 20 00 81 00"), "6A 88");
}

TEST_P(PinTest, ChangeReferenceDataAfterVerify) {
  // P1 01 carries only the new PIN, so it needs the PIN verified first and answers 69 82 until
  // then.
  EXPECT_EQ(send(card, "00 24 01 81 04 35 36 37 38"), "69 82");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  // Only the P1 01 form is accepted; P1 00 gets 6A 86.
  EXPECT_EQ(send(card, "00 24 00 81 04 35 36 37 38"), "6A 86");
  // An empty new PIN is a wrong length.
  EXPECT_EQ(send(card, "00 24 01 81 00"), "67 00");
  EXPECT_EQ(send(card, "00 24 01 81 05 35 36 37 38 39"), "90 00");
  // After the change the old PIN is wrong and costs a try.
  EXPECT_EQ(send(card, kVerifyUser), "63 C7");
  EXPECT_EQ(send(card, "00 20 00 81 05 35 36 37 38 39"), "90 00");
  // A PIN longer than the record holds.
  EXPECT_EQ(send(card, "00 24 01 81 13 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39"), "67 00");
}

// Each PinTest runs once for each of these three card classes.
INSTANTIATE_TEST_SUITE_P(BothLayouts, PinTest, ::testing::Values(kClass32K, kClass64K, kClass64KChipIn32KMode));

TEST(PinRecords, LayoutAfterChangeOnEachCardSize) {
  VirtualCard small(tokenCard(kClass32K));
  ASSERT_EQ(send(small, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(small, kVerifyUser), "90 00");
  ASSERT_EQ(send(small, "00 24 01 81 05 31 31 32 32 33"), "90 00");
  // The 32 KB record has no length byte: 81 88, then the five PIN bytes zero-padded to fill the
  // 18-byte record.
  EXPECT_EQ(toHex(small.state().find({0x3F00, 0x4100, 0x4101})->records[0]),
            "81 88 31 31 32 32 33 00 00 00 00 00 00 00 00 00 00 00");

  // 64 KB: the further byte and the second code move behind the new PIN.
  CardState state = tokenCard(kClass64K);
  state.find({0x3F00, 0x4100, 0x4101})->records[0] =
      hex("81 88 04 31 32 33 34 07 04 41 42 43 44 00 00 00 00 00 00 00 00");
  VirtualCard big(std::move(state));
  ASSERT_EQ(send(big, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(big, kVerifyUser), "90 00");
  ASSERT_EQ(send(big, "00 24 01 81 06 35 35 36 36 37 37"), "90 00");
  // With a six-byte PIN the group starts two bytes later and the zero tail shrinks from 8 to 6, so
  // the record stays 21 bytes.
  EXPECT_EQ(toHex(big.state().find({0x3F00, 0x4100, 0x4101})->records[0]),
            "81 88 06 35 35 36 36 37 37 07 04 41 42 43 44 00 00 00 00 00 00");
}

TEST(PinRecords, ThirtyTwoKilobytePinIsComparedZeroPadded) {
  VirtualCard card(tokenCard(kClass32K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  EXPECT_EQ(send(card, "00 20 00 81 03 31 32 33"), "63 C7");
  EXPECT_EQ(send(card, "00 20 00 81 05 31 32 33 34 35"), "63 C6");
  // Seventeen bytes (Lc 11) pass the 16 PIN bytes an 18-byte record holds after its two leading
  // bytes, so the value fails even though its extra bytes are zeros.
  EXPECT_EQ(send(card, "00 20 00 81 11 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00 00"), "63 C5");
  EXPECT_EQ(send(card, kVerifyUser), "90 00");
}

TEST(Reset, DropsVerifiedStateAndSelection) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 50 32"), "61 1E");
  // UPDATE BINARY on EF 5032 needs the verified User PIN.
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "69 82");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "90 00");
  card.reset();
  // After reset no EF is current, so the update answers 69 86 rather than 69 82, and the MF is the
  // current DF again.
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "69 86");
  EXPECT_EQ(card.currentDf()->fid(), 0x3F00);
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 50 32"), "61 1E");
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "69 82");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  // powerOn also drops the verified PIN.
  card.powerOn();
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 50 32"), "61 1E");
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "69 82");
  // A failed VERIFY drops a verified PIN too.
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  // A wrong VERIFY after a right one leaves the PIN unverified, so the update is refused again.
  ASSERT_EQ(send(card, kWrongUser), "63 C7");
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "69 82");
}

TEST(GetChallenge, EightFreshRandomBytes) {
  VirtualCard card(tokenCard(kClass64K));
  Bytes first = card.transmit(hex("00 84 00 00 08"));
  Bytes second = card.transmit(hex("00 84 00 00 08"));
  // Le 08 yields eight random bytes plus the two status bytes.
  ASSERT_EQ(first.size(), 10u);
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(first[8], 0x90);
  EXPECT_EQ(first[9], 0x00);
  // Two challenges differ; an equal pair of random 8-byte values is vanishingly unlikely.
  EXPECT_NE(Bytes(first.begin(), first.begin() + 8), Bytes(second.begin(), second.begin() + 8));
  EXPECT_EQ(send(card, "00 84 00 01 08"), "6A 86");
  // Without Le the card answers 67 00.
  EXPECT_EQ(send(card, "00 84 00 00"), "67 00");
}

}  // namespace
}  // namespace vcardtest
