// Vendor initialisation of blank cards in the three profiles, and the
// refusals that must come before anything clears the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "InProcessCard.h"
#include "Tavu5.h"
#include "Tavu5TokenVexa.h"

namespace tokentest {
namespace {

// k32 and k64 go through the profile the facade picks for the card, while RX7 builds an RX7 copy
// of it.
enum class Kind { k32, k64, RX7 };

// Writes the low `bytes` bytes of value as uppercase hex, most significant first, with spaces
// between them. For example H(0x4102, 2) gives "41 02". Masking each byte with 0xFF keeps every
// piece at two digits, so buf[4] holds two digits and the NUL.
std::string H(unsigned value, int bytes = 1) {
  std::string out;
  char buf[4];
  for (int i = bytes - 1; i >= 0; --i) {
    std::snprintf(buf, sizeof(buf), "%02X", (value >> (8 * i)) & 0xFF);
    out += out.empty() ? buf : std::string(" ") + buf;
  }
  return out;
}
// Works for the "XX XX" spacing that H and Cat produce. For "AA BB CC", size 8 gives (8 + 1) / 3 =
// 3.
size_t CountBytes(const std::string& hex) { return hex.empty() ? 0 : (hex.size() + 1) / 3; }
// Skips empty parts, so an empty piece never leaves a double space or a leading space.
std::string Cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts)
    if (!p.empty()) out += out.empty() ? p : " " + p;
  return out;
}
// Gives the tag, then a single length byte taken from the content's byte count, then the content.
std::string Tlv(unsigned tag, const std::string& content) { return Cat({H(tag), H(CountBytes(content)), content}); }
// Builds an UPDATE RECORD command. P2 04 addresses the record whose number is in P1, and Lc is the
// data's byte count.
std::string UpdateRecord(unsigned record, const std::string& data) {
  return Cat({"00 DC", H(record), "04", H(CountBytes(data)), data});
}
// Builds the exact CREATE FILE command expected for a record file. Tests match it with
// CountPrefix, so any bytes after it are ignored.
std::string Rec(unsigned fid, unsigned fdb, unsigned length, unsigned count, unsigned sfi, const std::string& sac) {
  // Tag 82 carries the descriptor byte, record length and record count, 83 the two-byte file
  // identifier, 88 the SFI, 8A a fixed life-cycle byte 01, and 8C the compact security attributes
  // given as sac.
  const std::string fcp = Cat({"82 06 " + H(fdb) + " 00 00 " + H(length) + " 00 " + H(count), "83 02 " + H(fid, 2),
                               "88 01 " + H(sfi), "8A 01 01", Tlv(0x8C, sac)});
  const std::string data = Tlv(0x62, fcp);
  return Cat({"00 E0 00 00", H(CountBytes(data)), data});
}

// An authentication object record as the AODF must hold it.
std::string Aod(const std::string& label, unsigned authId, const std::string& pinFlags, unsigned minLength,
                unsigned maxLength, unsigned tryLimit) {
  // PIN attributes in order: flag bits, type, minimum length, a fixed stored length of 8, maximum
  // length, try limit in [0], pad byte 00 and a fixed time string.
  const std::string attributes =
      Cat({Tlv(0x03, pinFlags), "0A 01 01", "02 01 " + H(minLength), "02 01 08", "02 01 " + H(maxLength),
           "A0 03 02 01 " + H(tryLimit), "04 01 00", Tlv(0x18, AsciiHex("2009010100000"))});
  // Outer SEQUENCE of three parts: the label in a UTF8String with fixed flag bits, the one-byte
  // auth id, and the attributes under [1].
  return Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x0C, AsciiHex(label)), "03 02 07 80"})), Tlv(0x30, Tlv(0x03, H(authId))),
                        Tlv(0xA1, Tlv(0x30, attributes))}));
}

// Exact matches only: these three command strings count as clearing the card in the refusal
// checks.
bool IsClear(const std::string& command) {
  return command == "80 CA FF 00 00" || command == "80 30 00 00 00" || command == "80 30 00 FF 00";
}
// rfind(prefix, 0) == 0 is a starts-with test. A full expected command passed as the prefix
// therefore counts only commands that begin with it.
size_t CountPrefix(const std::vector<std::string>& commands, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}
// Counts CREATE FILE commands whose identifier tag reads 41 3x. The tests expect one per key pair,
// so with ulMaxRsaKeyPairs 4 the count is 4.
size_t KeyFileCreates(const std::vector<std::string>& commands) {
  size_t n = 0;
  for (const auto& c : commands)
    if (c.rfind("00 E0", 0) == 0 && c.find("83 02 41 3") != std::string::npos) ++n;
  return n;
}

// Default vendor policy. info holds raw pointers into label, userPin and soPin.
struct Policy {
  std::string label = "Vendor Token";
  std::string userPin = "123456";
  std::string soPin = "7654321";
  CK_VEXA_TOKEN_INFO info{};

  // Binds at the end so a fresh Policy is usable at once. A copy would still point into the
  // source's strings until it calls Bind.
  Policy() {
    info.ulUserPinErrorLimit = 3;
    info.ulUserPinMinLen = 6;
    info.ulUserPinMaxLen = 12;
    info.ulSoPinErrorLimit = 5;
    info.ulSoPinMinLen = 7;
    info.ulSoPinMaxLen = 14;
    info.ulMaxRsaKeyPairs = 4;
    info.IsClearCardEnabled = 1;
    Bind();
  }
  // Must run again after any string member changes, because reassigning a string can move its
  // buffer and change its size. ulUserPinLen and ulSoPinLen are refreshed together with the
  // pointers.
  CK_VEXA_TOKEN_INFO* Bind() {
    info.pLabel = label.data();
    info.pUserPin = reinterpret_cast<CK_BYTE_PTR>(userPin.data());
    info.ulUserPinLen = userPin.size();
    info.pSoPin = reinterpret_cast<CK_BYTE_PTR>(soPin.data());
    info.ulSoPinLen = soPin.size();
    return &info;
  }
};

// Adds entry helpers on top of InProcessFixture's reader, simulated pcsc log and token state.
class VendorFixture : public InProcessFixture {
 protected:
  // VexaInitToken on the profile the facade picks for the card, or on an RX7
  // copy of it as the entries make one.
  int VexaInit(Kind kind, Policy& policy) {
    // Rebinds first, since a test may have changed a PIN or the label after construction.
    policy.Bind();
    if (kind == Kind::RX7) {
      // Forces the 64 KB version for the facade that the RX7 copy is made from.
      Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token,
                             Tavu5TokenClass::Transaction::None, TavuBaseClass::kVersion64K);
      Tavu5Token_RX7_Class rx7(*facade.GetToken());
      CopyVexaPolicy(policy.info, rx7);
      // The last argument says whether clearing the card is allowed, taken from the policy.
      return VexaInitToken(rx7, 0, policy.info.IsClearCardEnabled != 0);
    }
    Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
    CopyVexaPolicy(policy.info, *facade.GetToken());
    return VexaInitToken(*facade.GetToken(), 0, policy.info.IsClearCardEnabled != 0);
  }
  CK_RV RunEntryPart(bool rx7, Policy& policy, const char** reason = nullptr) {
    // Resetting CardVersion makes the facade detect the card again instead of reusing an earlier
    // result.
    token.CardVersion = TavuBaseClass::kVersionUnknown;
    // Lent to the initialisation: the fixture keeps the slot's connection.
    CardConnection lent = CardConnection::Adopt(*reader, 0, Handle());
    Tavu5TokenClass facade(lent, &dc, &token, Tavu5TokenClass::Transaction::None);
    // Writes the refusal text through reason when the caller asks for it. policy.Bind() refreshes
    // the pointers in the same call.
    const CK_RV rv = RunVexaInit(facade, lent, &token, rx7, policy.Bind(), reason);
    // Without Abandon, the lent connection would be dropped as if it owned the slot.
    lent.Abandon();
    return rv;
  }
  // Reconnects and builds a holding facade, then returns VerifyPIN's result for the given
  // reference.
  int VerifyAfterInit(uint8_t reference, const std::string& pin) {
    EXPECT_TRUE(reader->Connect(0, false, true));
    token.CardVersion = TavuBaseClass::kVersionUnknown;
    Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
    return facade.GetCard()->VerifyPIN(reference, reinterpret_cast<const unsigned char*>(pin.data()), pin.size());
  }
};

struct ProfileCase {
  const char* name;
  Kind kind;
  uint16_t cardClass;
  // Return value of VexaInit expected for the profile.
  int expectedResult;  // 4 key pairs: files created, 4 writes, 19 activations
};

class VendorInit : public VendorFixture, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(VendorInit, PolicyGivesThePinRecordsAndLimits) {
  const ProfileCase& c = GetParam();
  StartBlank(c.cardClass);
  Policy policy;
  // Marks where the init's commands start, so CommandsFrom sees only them.
  const size_t mark = pcsc.commands.size();
  ASSERT_EQ(VexaInit(c.kind, policy), c.expectedResult);
  const auto commands = CommandsFrom(mark);

  const bool small = c.kind == Kind::k32;
  // The 32 KB record has no length byte, while the others put the PIN length first. For example,
  // limit 5 gives (5 << 4) | 5 = 0x55, then 07 for the 7-character SO PIN.
  const std::string soRecord = small ? Cat({"81 55", AsciiHex("7654321")}) : Cat({"81 55 07", AsciiHex("7654321")});
  const std::string userRecord = small ? Cat({"81 33", AsciiHex("123456")}) : Cat({"81 33 06", AsciiHex("123456")});
  const bool rx7 = c.kind == Kind::RX7;
  // RX7 uses its own auth ids and flag bytes. Both forms carry the policy's lengths 6–12 and 7–14
  // and try limits 3 and 5.
  const std::string userAod = rx7 ? Aod("81", 0x81, "07 C0 80", 6, 12, 3) : Aod("02", 0x82, "07 CB 80", 6, 12, 3);
  const std::string soAod = rx7 ? Aod("01", 0x01, "07 83 80", 7, 14, 5) : Aod("01", 0x81, "07 CB 80", 7, 14, 5);
  const std::vector<std::string> expectedInOrder = {UpdateRecord(1, soRecord), UpdateRecord(1, userRecord),
                                                    UpdateRecord(2, userAod), UpdateRecord(1, soAod)};
  // Each search starts where the previous match was found, so the four writes must appear in this
  // order.
  auto at = commands.begin();
  for (const auto& expected : expectedInOrder) {
    at = std::find(at, commands.end(), expected);
    ASSERT_NE(at, commands.end()) << "missing or out of order: " << expected;
  }

  EXPECT_EQ(KeyFileCreates(commands), 4u);
  if (small) {
    const std::string dir = "7F 03 03 03 03 03 01 00";
    // On k32 the record file 5152 has count 5, and the file 4102 is also checked.
    EXPECT_EQ(CountPrefix(commands, Rec(0x5152, 0x04, 128, 5, 0x00, dir)), 1u);
    EXPECT_EQ(CountPrefix(commands, Rec(0x4102, 0x0C, 22, 6, 0x00, "7F 03 03 03 03 01 01 FF")), 1u);
  } else {
    // On the larger profiles, 5152 gets count 10 and SFI 0x12.
    EXPECT_EQ(CountPrefix(commands, Rec(0x5152, 0x04, 128, 10, 0x12, "7F FF FF 03 03 03 01 00")), 1u);
  }
  // The given label, on RX7 as well.
  EXPECT_NE(HexOf(FileData({0x3F00, 0x4100, 0x5032})).find(Tlv(0x0C, AsciiHex("Vendor Token"))), std::string::npos);

  // The card enforces the limits: 3 tries for the User PIN, 5 for the SO PIN.
  EXPECT_EQ(VerifyAfterInit(0x81, "654321"), -2);
  // A correct PIN answers 1. The wrong tries answer -2 and -4, which is the limit minus one: 3 - 1
  // and 5 - 1 read as tries left.
  EXPECT_EQ(VerifyAfterInit(0x81, "123456"), 1);
  EXPECT_EQ(VerifyAfterInit(0x01, "1111111"), -4);
}

// The name lambda turns each case's name into the test suffix.
INSTANTIATE_TEST_SUITE_P(Profiles, VendorInit,
                         ::testing::Values(ProfileCase{"Card32", Kind::k32, 0x9520, 51},
                                           ProfileCase{"Card64", Kind::k64, 0x9540, 52},
                                           ProfileCase{"RX7", Kind::RX7, 0x9540, 52}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PairCase {
  Kind kind;
  uint16_t cardClass;
  CK_ULONG asked;
  // Key files expected after asking for `asked` pairs.
  size_t created;
};

class VendorKeyPairs : public VendorFixture, public ::testing::WithParamInterface<PairCase> {};

TEST_P(VendorKeyPairs, CountIsCappedByTheProfile) {
  const PairCase& c = GetParam();
  StartBlank(c.cardClass);
  Policy policy;
  // Copies the requested pair count straight into the policy.
  policy.info.ulMaxRsaKeyPairs = c.asked;
  const size_t mark = pcsc.commands.size();
  ASSERT_GT(VexaInit(c.kind, policy), 0);
  EXPECT_EQ(KeyFileCreates(CommandsFrom(mark)), c.created);
}

// k32 stops at 6 and the others at 10. Asking for 0 gives each profile's cap: 6 on k32 and 10 on
// RX7.
INSTANTIATE_TEST_SUITE_P(Caps, VendorKeyPairs,
                         ::testing::Values(PairCase{Kind::k32, 0x9520, 7, 6}, PairCase{Kind::k64, 0x9540, 7, 7},
                                           PairCase{Kind::k32, 0x9520, 0, 6}, PairCase{Kind::k64, 0x9540, 200, 10},
                                           PairCase{Kind::RX7, 0x9540, 0, 10}, PairCase{Kind::RX7, 0x9540, 1, 1}));

TEST_F(VendorFixture, TryLimitZeroWritesLimitByteZero) {
  StartBlank(0x9540);
  Policy policy;
  policy.info.ulUserPinErrorLimit = 0;
  const size_t mark = pcsc.commands.size();
  ASSERT_GT(VexaInit(Kind::k64, policy), 0);
  const auto commands = CommandsFrom(mark);
  // A limit of 0 gives (0 << 4) | 0 = 00 as the second byte of the PIN record.
  EXPECT_EQ(CountPrefix(commands, UpdateRecord(1, Cat({"81 00 06", AsciiHex("123456")}))), 1u);
  EXPECT_EQ(CountPrefix(commands, UpdateRecord(2, Aod("02", 0x82, "07 CB 80", 6, 12, 0))), 1u);
}

// ---- the card part of the entry ----

struct RefusalCase {
  const char* name;
  uint16_t cardClass;
  bool rx7;
  void (*change)(Policy&);
  CK_RV expected;
  // When true, the fake reader answers one command itself to make the card look different.
  bool notTavu5 = false;
};

class VendorRefusals : public VendorFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VendorRefusals, RefusedBeforeTheCardIsCleared) {
  const RefusalCase& c = GetParam();
  // A card that holds a token, which a refusal must leave whole.
  StartBlank(c.cardClass);
  {
    Policy first;
    // Whatever the case's profile, this first init gives the card a token to protect.
    ASSERT_GT(VexaInit(Kind::k64, first), 0);  // the profile of the card
  }
  ASSERT_TRUE(reader->Connect(0, false, true));
  // Snapshot of the token info, compared again at the end.
  const auto tokenInfoBefore = FileData({0x3F00, 0x4100, 0x5032});

  if (c.notTavu5) {
    // Returning nullopt passes every other command on to the card. This one command is answered
    // with 91 00.
    pcsc.intercept = [](const std::string& command) -> std::optional<std::string> {
      if (command == "80 14 05 00 00") return "91 00";
      return std::nullopt;
    };
  }
  Policy policy;
  // Applies the case's bad value; RunEntryPart rebinds the pointers afterwards.
  c.change(policy);
  const size_t mark = pcsc.commands.size();
  const char* reason = nullptr;
  EXPECT_EQ(RunEntryPart(c.rx7, policy, &reason), c.expected);
  // Every refusal must come with a non-empty reason.
  ASSERT_NE(reason, nullptr);
  EXPECT_GT(std::strlen(reason), 0u);
  const auto commands = CommandsFrom(mark);
  // No clear commands, no CREATE FILE, and an unchanged token info file show that the card was not
  // touched.
  EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), IsClear));
  EXPECT_EQ(CountPrefix(commands, "00 E0"), 0u);
  EXPECT_EQ(CountPrefix(commands, "00 D6 30 88"), 0u);  // no clear switch either
  EXPECT_EQ(FileData({0x3F00, 0x4100, 0x5032}), tokenInfoBefore);
}

// Bad values hit the different limits: a 17-character PIN, a try limit of 16, which is one more
// than the four bits the limit gets in a PIN record hold, a 70-character label, and empty, short
// or over-long PINs.
INSTANTIATE_TEST_SUITE_P(
    Cases, VendorRefusals,
    ::testing::Values(
        RefusalCase{"RX7On32K", 0x9520, true, [](Policy&) {}, CKR_TOKEN_NOT_RECOGNIZED},
        RefusalCase{"NotTavu5", 0x9520, false, [](Policy&) {}, CKR_DEVICE_ERROR, true},
        RefusalCase{"UserPinField17", 0x9520, false, [](Policy& p) { p.userPin = "12345678901234567"; },
                    CKR_ARGUMENTS_BAD},
        RefusalCase{"ShortSoPin", 0x9540, false, [](Policy& p) { p.soPin = "123"; }, CKR_ARGUMENTS_BAD},
        RefusalCase{"NullUserPin", 0x9540, false, [](Policy& p) { p.userPin.clear(); }, CKR_PIN_LEN_RANGE},
        RefusalCase{"UserPinTooLongFor64K", 0x9540, false, [](Policy& p) { p.userPin = "123456789"; },
                    CKR_PIN_LEN_RANGE},
        RefusalCase{"SoPinTooLongForRX7", 0x9540, true, [](Policy& p) { p.soPin = "123456789"; },
                    CKR_PIN_LEN_RANGE},
        RefusalCase{"UserPinTooShort", 0x9520, false, [](Policy& p) { p.userPin = "123"; }, CKR_PIN_LEN_RANGE},
        RefusalCase{"TryLimit16", 0x9520, false, [](Policy& p) { p.info.ulSoPinErrorLimit = 16; },
                    CKR_ARGUMENTS_BAD},
        RefusalCase{"LabelTooLong", 0x9520, false, [](Policy& p) { p.label = std::string(70, 'L'); },
                    CKR_ARGUMENTS_BAD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorFixture, NullPolicyOrPinIsRefused) {
  // A null policy is refused before any field is read.
  EXPECT_EQ(CheckVexaPolicy(nullptr, 0x9540, false), static_cast<CK_RV>(CKR_ARGUMENTS_BAD));
  Policy policy;
  policy.Bind();
  // A null PIN pointer is refused even though its length is still 6.
  policy.info.pUserPin = nullptr;
  EXPECT_EQ(CheckVexaPolicy(&policy.info, 0x9540, false), static_cast<CK_RV>(CKR_ARGUMENTS_BAD));
  // Rebinding restores the pointer, and the defaults pass.
  policy.Bind();
  EXPECT_EQ(CheckVexaPolicy(&policy.info, 0x9540, false), static_cast<CK_RV>(CKR_OK));
  // 16-character PINs fit only the 32 KB card's records.
  policy.userPin = "1234567890123456";
  policy.Bind();
  EXPECT_EQ(CheckVexaPolicy(&policy.info, 0x9520, false), static_cast<CK_RV>(CKR_OK));
  EXPECT_EQ(CheckVexaPolicy(&policy.info, 0x9560, false), static_cast<CK_RV>(CKR_PIN_LEN_RANGE));
}

TEST_F(VendorFixture, CardThatRefusesClearingAnswersAllOnesAndStaysWhole) {
  StartBlank(0x9520);
  Policy policy;
  // The token written here disables later clearing.
  policy.info.IsClearCardEnabled = 0;
  ASSERT_EQ(RunEntryPart(false, policy), static_cast<CK_RV>(CKR_OK));
  ASSERT_TRUE(reader->Connect(0, false, true));
  const auto tokenInfoBefore = FileData({0x3F00, 0x4100, 0x5032});

  Policy again;
  again.label = "Second";
  const size_t mark = pcsc.commands.size();
  const char* reason = nullptr;
  // With clearing disabled, the second init returns -1 and leaves the card's files alone.
  EXPECT_EQ(RunEntryPart(false, again, &reason), static_cast<CK_RV>(-1));
  // Exact text, including the trailing space.
  EXPECT_STREQ(reason, "Clear Card is Disabled ");
  EXPECT_EQ(CountPrefix(CommandsFrom(mark), "00 E0"), 0u);
  EXPECT_EQ(FileData({0x3F00, 0x4100, 0x5032}), tokenInfoBefore);
}

// The 0x9560 card is initialised on the 64 KB layout.
TEST_F(VendorFixture, ThirtyTwoOnSixtyFourCardBecomesA64KToken) {
  StartBlank(0x9560);
  Policy policy;
  const char* reason = nullptr;
  ASSERT_EQ(RunEntryPart(false, policy, &reason), static_cast<CK_RV>(CKR_OK)) << reason;
  ASSERT_NE(reader->SlotHandle(0), 0u);
  // The 64 KB table: 10 secret key records and the 64 KB PIN record form.
  EXPECT_EQ(Record({0x3F00, 0x4100, 0x4101}, 1).size(), 21u);
  const auto user = Record({0x3F00, 0x4100, 0x4101}, 1);
  // The first 9 bytes are 81, the limit byte 33, the length 06 and the six PIN digits.
  EXPECT_EQ(HexOf(std::vector<unsigned char>(user.begin(), user.begin() + 9)), "81 33 06 " + AsciiHex("123456"));
  // Detects the version again from the card rather than from the init.
  token.CardVersion = TavuBaseClass::kVersionUnknown;
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  EXPECT_EQ(token.CardVersion, TavuBaseClass::kVersion64K);
}

TEST_F(VendorFixture, RX7EntryPartWritesTheRX7Token) {
  StartBlank(0x9540);
  Policy policy;
  ASSERT_EQ(RunEntryPart(true, policy), static_cast<CK_RV>(CKR_OK));
  ASSERT_TRUE(reader->Connect(0, false, true));
  token.CardVersion = TavuBaseClass::kVersionUnknown;
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  // The card itself must now report RX7, after a fresh detection.
  EXPECT_TRUE(facade.IsRX7());
  EXPECT_NE(HexOf(FileData({0x3F00, 0x4100, 0x5032})).find(AsciiHex("Vendor Token")), std::string::npos);
}

}  // namespace
}  // namespace tokentest
