// Access conditions: SAC condition bytes and security environments on
// activated files; files in creation state are unrestricted.
#include <gtest/gtest.h>

#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

// VERIFY (INS 20) against reference 01 with an eight-byte PIN; the cases use it as the SO login,
// next to kVerifyUser for the User PIN.
const std::string kVerifySo = "00 20 00 01 08 38 37 36 35 34 33 32 31";

// Which PIN is verified after selecting DF 4100 and before selecting the file; None sends no
// VERIFY.
enum class Login { None, User, So };

// One access check: the file under DF 4100 to select, the command then sent, the login before it,
// and the status word expected once the file is activated; in creation state every row expects 90
// 00.
struct AccessCase {
  const char* name;
  const char* fid;
  const char* apdu;
  Login login;
  const char* activated;  // answer once activated
};

// Lets gtest show the case name in its messages instead of a dump of the struct's bytes.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessTest, ActivatedFileChecksCreationStateDoesNot) {
  const AccessCase& c = GetParam();
  // Each case runs on two fresh cards built by tokenCard, first with files in creation state, then
  // activated, so one row checks both that the condition is enforced once activated and that it is
  // not enforced before.
  for (bool activated : {false, true}) {
    VirtualCard card(tokenCard(kClass64K, activated));
    ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
    if (c.login == Login::User) {
      ASSERT_EQ(send(card, kVerifyUser), "90 00");
    }
    if (c.login == Login::So) {
      ASSERT_EQ(send(card, kVerifySo), "90 00");
    }
    // Only the leading 61 is checked because the FCI length it carries differs from file to file.
    ASSERT_EQ(send(card, std::string("00 A4 00 00 02 ") + c.fid).substr(0, 2), "61");
    const std::string answer = send(card, c.apdu);
    const std::string expected = activated ? c.activated : "90 00";
    // The last five characters are the status word, so a granted READ BINARY that returns data,
    // for example 00 00 00 00 90 00, still compares as 90 00.
    EXPECT_EQ(answer.substr(answer.size() - 5), expected) << c.name << (activated ? "" : " in creation state");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, AccessTest,
    ::testing::Values(
        AccessCase{"always", "41 10", "00 B0 00 00 04", Login::None, "90 00"},
        AccessCase{"SE1 without PIN", "41 10", "00 D6 00 00 01 AA", Login::None, "69 82"},
        AccessCase{"SE1 with User PIN", "41 10", "00 D6 00 00 01 AA", Login::User, "90 00"},
        AccessCase{"SE1 with SO PIN only", "41 10", "00 D6 00 00 01 AA", Login::So, "69 82"},
        AccessCase{"SE4 without PIN", "41 53", "00 B0 00 00 04", Login::None, "69 82"},
        AccessCase{"SE4 with User PIN", "41 53", "00 B0 00 00 04", Login::User, "90 00"},
        AccessCase{"SE4 with SO PIN", "41 53", "00 D6 00 00 01 AA", Login::So, "90 00"},
        AccessCase{"never, even with PIN", "41 54", "00 B0 00 00 04", Login::User, "69 82"},
        AccessCase{"secure messaging", "41 54", "00 D6 00 00 01 AA", Login::User, "69 82"},
        AccessCase{"PIN file read never", "41 01", "00 B2 01 04 04", Login::User, "69 82"},
        AccessCase{"flags file free", "41 29", "00 DC 02 04 01 01", Login::None, "90 00"}),
    [](const ::testing::TestParamInfo<AccessCase>& info) {
      // gtest names allow only letters, digits and underscores, so "SE1 with User PIN" becomes
      // SE1_with_User_PIN; the cast keeps isalnum away from negative char values.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// CREATE FILE in DF 4100 is refused without a PIN and with the User PIN alone, and granted once
// the SO PIN is verified; a refused DELETE must leave 4110 in the tree.
TEST(Access, CreateAndDeleteFollowTheDfAndFileConditions) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  // FCP with descriptor 01 (tag 82), FID 4170 (tag 83) and a size of 0x0010 = 16 bytes (tag 80).
  const std::string createEf = createFile("82 02 01 00 83 02 41 70 80 02 00 10");
  // DF 4100: create EF needs SE 3 (SO PIN).
  EXPECT_EQ(send(card, createEf), "69 82");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  EXPECT_EQ(send(card, createEf), "69 82");
  ASSERT_EQ(send(card, kVerifySo), "90 00");
  EXPECT_EQ(send(card, createEf), "90 00");
  // The new file is in creation state: free until activated.
  EXPECT_EQ(send(card, "00 E4 00 00 02 41 70"), "90 00");
  // 4110: delete never.
  EXPECT_EQ(send(card, "00 E4 00 00 02 41 10"), "69 82");
  // The path runs from the MF down; a non-null result shows the refused delete removed nothing.
  EXPECT_NE(card.state().find({0x3F00, 0x4100, 0x4110}), nullptr);
}

// SAC 7F FF FF 01 01 01 02 02: mode byte 7F announces seven condition bytes, matched from b7 down
// to b1, so b2 (UPDATE) and b1 (READ) both name SE 2.
TEST(Access, TemplatesOfTheSecurityEnvironmentAreAllNeeded) {
  // SE 2 of DF 4100 holds B4, B8 and an A4 naming the User PIN.
  CardState state = tokenCard(kClass64K);
  state.find({0x3F00, 0x4100, 0x4153})->fcp.sac = hex("7FFFFF0101010202");
  VirtualCard card(std::move(state));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  // 0x1E = 30 FCI bytes, the same as before the SAC was replaced, since both SACs are eight bytes
  // long.
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 53"), "61 1E");
  EXPECT_EQ(send(card, "00 B0 00 00 01"), "69 82");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  // Granted, the read returns the file's single zero byte ahead of 90 00.
  EXPECT_EQ(send(card, "00 B0 00 00 01"), "00 90 00");
}

// Three broken SACs, tried with both PINs verified: a condition naming SE 9 is never granted; a
// mode byte with more bits than condition bytes leaves the unmatched bits never; a file with no
// SAC at all is read freely.
TEST(Access, UnknownEnvironmentOrShortSacIsNever) {
  CardState state = tokenCard(kClass64K);
  state.find({0x3F00, 0x4100, 0x4110})->fcp.sac = hex("7FFFFF0101010109");  // no SE 9
  state.find({0x3F00, 0x4100, 0x4153})->fcp.sac = hex("03 00");              // only b2 and b1 given
  state.find({0x3F00, 0x4100, 0x4154})->fcp.sac.clear();                     // no SAC at all
  VirtualCard card(std::move(state));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  ASSERT_EQ(send(card, kVerifySo), "90 00");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 10"), "61 1E");
  EXPECT_EQ(send(card, "00 B0 00 00 01"), "69 82");
  // 0x18 = 24, six bytes fewer than 0x1E because the 8C TLV shrank from ten bytes (8C 08 plus
  // eight) to four (8C 02 03 00).
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 53"), "61 18");
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "90 00");  // b2 -> first byte 00
  EXPECT_EQ(send(card, "00 B0 00 00 01"), "69 82");     // b1 -> missing byte
  EXPECT_EQ(send(card, "00 E4 00 00 02 41 53"), "69 82"); // b7 not in the mode byte
  // 0x14 = 20: the whole ten-byte 8C TLV is gone from the FCI.
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 54"), "61 14");
  EXPECT_EQ(send(card, "00 B0 00 00 01"), "00 90 00");
}

}  // namespace
}  // namespace vcardtest
