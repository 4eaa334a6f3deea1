// PUT KEY / GET KEY on key files, clearing and the clear switches.
#include <gtest/gtest.h>

#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;


// Hex text of count copies of value; bytesOf(0x11, 128) is the 128-byte body of one PUT KEY chunk.
std::string bytesOf(uint8_t value, size_t count) { return toHex(Bytes(count, value)); }

// Two PUT KEY chunks with CLA 90 land at 0x15 and 0x15 + 0x80 = 0x95, so GET KEY at 0x94 reads the
// last 0x11 and then two 0x22 bytes.
TEST(KeyFiles, PutKeyInChunksAndGetKeyBack) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 31"), "61 1E");
  EXPECT_EQ(send(card, "80 DA 00 05 02 AA BB"), "69 82");  // update needs the User PIN
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  EXPECT_EQ(send(card, "90 DA 00 15 80 " + bytesOf(0x11, 128)), "90 00");
  EXPECT_EQ(send(card, "90 DA 00 95 80 " + bytesOf(0x22, 128)), "90 00");
  // Writes the five-byte header 00 10 41 F1 00 at offset 0, which GET KEY then returns unchanged.
  EXPECT_EQ(send(card, "80 DA 00 00 05 00 10 41 F1 00"), "90 00");
  EXPECT_EQ(send(card, "80 CA 00 00 05"), "00 10 41 F1 00 90 00");
  EXPECT_EQ(send(card, "80 CA 00 94 03"), "11 22 22 90 00");
  // Offset 0x214 is the last byte of the file, so a request for two answers one byte with 62 82;
  // one past it, 0x215, gives 6B 00, and a two-byte write there gives 67 00.
  EXPECT_EQ(send(card, "80 CA 02 14 02"), "00 62 82");  // only one byte left
  EXPECT_EQ(send(card, "80 CA 02 15 01"), "6B 00");
  EXPECT_EQ(send(card, "80 DA 02 14 02 AA BB"), "67 00");
  // Key files are out of reach of READ/UPDATE BINARY, and the other way round.
  EXPECT_EQ(send(card, "00 B0 00 00 05"), "69 81");
  // 4110 is not a key file, so GET KEY and PUT KEY on it answer 69 81.
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 10"), "61 1E");
  EXPECT_EQ(send(card, "80 CA 00 00 05"), "69 81");
  EXPECT_EQ(send(card, "80 DA 00 00 01 00"), "69 81");
  // A private key file never answers GET KEY once activated.
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 F1"), "61 1E");
  // PUT KEY on the private key file is still accepted with the User PIN verified; only GET KEY is
  // refused.
  EXPECT_EQ(send(card, "80 DA 00 00 02 00 10"), "90 00");
  EXPECT_EQ(send(card, "80 CA 00 00 02"), "69 82");
}

// With the second argument false, PUT KEY and GET KEY on 41F1 succeed without any VERIFY.
TEST(KeyFiles, CreationStateIsUnrestricted) {
  VirtualCard card(tokenCard(kClass32K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 F1"), "61 1E");
  EXPECT_EQ(send(card, "80 DA 00 05 02 AA BB"), "90 00");
  EXPECT_EQ(send(card, "80 CA 00 05 02"), "AA BB 90 00");
}

// One clear scenario: steps run in order after DF 4100 is selected, then the MF's presence and the
// card class are checked against treeLeft and classAfter.
struct ClearCase {
  const char* name;
  uint16_t cardClass;
  std::vector<std::pair<const char*, const char*>> steps;  // APDU, answer
  bool treeLeft;
  uint16_t classAfter;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ClearTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearTest, Sequence) {
  const ClearCase& c = GetParam();
  VirtualCard card(tokenCard(c.cardClass));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  for (const auto& [apdu, answer] : c.steps) EXPECT_EQ(send(card, apdu), answer) << c.name << ": " << apdu;
  // A clear removes the whole tree, so a null MF means the card was cleared.
  EXPECT_EQ(card.state().mf != nullptr, c.treeLeft) << c.name;
  EXPECT_EQ(card.state().cardClass, c.classAfter) << c.name;
  // No scenario may change the serial, whether or not the card was cleared.
  EXPECT_EQ(card.state().serial, kSerial);
}

// Each case flips a clear switch with UPDATE BINARY or sends a clear command, then probes whether
// the tree survived; the 9560 cases also check the class the chip ends up in.
INSTANTIATE_TEST_SUITE_P(
    Switches, ClearTest,
    ::testing::Values(
        // The 32 KB check sends the real commands: on a card that may be cleared it wipes it.
        ClearCase{"check32 enabled", kClass32K, {{"00 D6 30 88 01 00", "90 00"}, {"80 CA FF 00 00", "90 00"},
                                                 {"00 A4 00 00 02 3F 00", "69 86"}}, false, kClass32K},
        ClearCase{"check32 disabled", kClass32K, {{"00 D6 30 88 01 FF", "90 00"}, {"00 D6 30 88 01 00", "69 82"},
                                                  {"80 CA FF 00 00", "69 82"}, {"00 B0 00 00 01", "69 86"}},
                  true, kClass32K},
        ClearCase{"32K has no 64K clear", kClass32K, {{"80 30 00 00 00", "6D 00"}, {"00 D6 C1 92 01 FF", "69 86"}},
                  true, kClass32K},
        ClearCase{"check64 enabled", kClass64K, {{"80 30 00 00 00", "90 00"}, {"80 30 00 FF 00", "90 00"}}, false,
                  kClass64K},
        ClearCase{"check64 disabled", kClass64K, {{"00 D6 C1 92 01 FF", "90 00"}, {"80 30 00 00 00", "6D 00"},
                                                  {"00 D6 C1 92 01 00", "69 82"}, {"00 D6 C1 91 01 01", "90 00"}},
                  true, kClass64K},
        ClearCase{"64K GET KEY P1 FF is no clear", kClass64K, {{"80 CA FF 00 00", "69 86"}}, true, kClass64K},
        ClearCase{"9560 cleared, mode 00", kClass64KChipIn32KMode,
                  {{"80 CA FF 00 00", "90 00"}, {"00 D6 C1 91 01 00", "90 00"}, {"80 14 05 00 00", "95 40"},
                   {"80 14 04 00 02", "6A 86"}},
                  false, kClass64K},
        ClearCase{"9560 cleared, mode 01", kClass64KChipIn32KMode,
                  {{"80 CA FF 00 00", "90 00"}, {"00 D6 C1 91 01 01", "90 00"}, {"80 14 05 00 00", "95 20"},
                   {"80 14 04 00 02", "90 00"}},
                  false, kClass64KChipIn32KMode},
        ClearCase{"9560 mode 00 then 64K clear", kClass64KChipIn32KMode,
                  {{"00 D6 C1 91 01 00", "90 00"}, {"80 14 05 00 00", "95 20"}, {"80 30 00 00 00", "90 00"},
                   {"80 14 05 00 00", "95 40"}},
                  false, kClass64K},
        ClearCase{"switch value", kClass32K, {{"00 D6 30 88 01 07", "6A 80"}, {"00 D6 30 88 02 00 00", "67 00"}},
                  true, kClass32K}),
    [](const ::testing::TestParamInfo<ClearCase>& info) {
      // gtest parameter names allow only letters, digits and underscores, so "check32 enabled"
      // becomes "check32_enabled".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A 64 KB clear drops the selected DF and frees all file memory while the clear mode and the
// enabled switch survive.
TEST(Clear, DropsSessionAndKeepsSwitches) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  ASSERT_EQ(send(card, "00 D6 C1 91 01 07"), "90 00");
  ASSERT_EQ(send(card, "80 30 00 00 00"), "90 00");
  // takeChanged reports that the clear altered the stored card state.
  EXPECT_TRUE(card.takeChanged());
  EXPECT_EQ(card.currentDf(), nullptr);
  EXPECT_EQ(card.state().memoryUsed(), 0u);
  EXPECT_EQ(card.state().clearMode, 0x07);
  EXPECT_TRUE(card.state().clearEnabled);
  // 80 14 still answers after the clear, with the same six bytes as before it.
  EXPECT_EQ(send(card, "80 14 00 00 06"), "01 02 0A 0B C0 FF 90 00");
  // A fresh MF after the clear.
  EXPECT_EQ(send(card, createFile("82 02 3F 00 83 02 3F 00")), "90 00");
}

}  // namespace
}  // namespace vcardtest
