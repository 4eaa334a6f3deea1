// The card command set through pcscd and the virtual card, compared with the
// card's trace: version probe, SELECT, chunked binary transfers, PINs, flags
// records and the slot cache.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CardRig.h"
#include "Paths.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"
#include "TokenFlags.h"

namespace cardrig {
namespace {

// One probe scenario: the card class the virtual card is built with, and the exact trace the probe
// must leave, with commands marked ">" and card answers marked "<".
struct ProbeCase {
  const char* name;
  uint16_t cardClass;
  std::vector<std::string> trace;
};

class VersionProbe : public CardRig, public ::testing::WithParamInterface<ProbeCase> {};

// The object is bound with version 0, and GetVersion must return the class that the virtual card
// was started with. The mark is taken after binding, so the compared trace holds only what
// GetVersion itself sends.
TEST_P(VersionProbe, AnswersTheCardClass) {
  Start(TokenCard(GetParam().cardClass));
  TavuBaseClass base;
  BindCard(base, 0);
  const size_t mark = Mark();
  EXPECT_EQ(base.GetVersion(), GetParam().cardClass);
  EXPECT_EQ(Apdus(mark), GetParam().trace);
}

// A 95 40 answer settles the class in one exchange. A 95 20 answer leads to a second probe, 80 14
// 04 00 02. If the card refuses it with 6A 86, the class stays 0x9520. If the card answers 90 00,
// the class becomes 0x9560.
INSTANTIATE_TEST_SUITE_P(
    Classes, VersionProbe,
    ::testing::Values(ProbeCase{"card9540", 0x9540, {"> 80 14 05 00 00", "< 95 40"}},
                      ProbeCase{"card9520", 0x9520, {"> 80 14 05 00 00", "< 95 20", "> 80 14 04 00 02", "< 6A 86"}},
                      ProbeCase{"card9560", 0x9560, {"> 80 14 05 00 00", "< 95 20", "> 80 14 04 00 02", "< 90 00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test starts a 64 KB class card and binds it with kVersion64K, so no version probe appears
// in the traces.
class Commands64 : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    Start(TokenCard(vcard::kClass64K));
    BindCard(card64, TavuBaseClass::kVersion64K);
  }
  Tavu5_64_Class card64;
};

// A SELECT without an info pointer sends no GET RESPONSE, so the trace has just two lines. With an
// info pointer, the 61 1E answer is fetched with Le 1E, which is 30 bytes: 6F 1C plus 28 bytes of
// tags.
TEST_F(Commands64, SelectWithAndWithoutFci) {
  const unsigned char df[2] = {0x41, 0x00};
  const unsigned char ef[2] = {0x50, 0x32};
  size_t mark = Mark();
  EXPECT_EQ(card64.SelectFile(df), 1);
  const std::vector<std::string> plain = Apdus(mark);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], "> 00 A4 00 00 02 41 00");
  // Only the status byte is checked here; the length that follows it is not.
  EXPECT_EQ(plain[1].substr(0, 4), "< 61");

  mark = Mark();
  Tavu5Class::FileInfoType info;
  EXPECT_EQ(card64.SelectFile(ef, &info), 1);
  EXPECT_EQ(Apdus(mark), (std::vector<std::string>{
                             "> 00 A4 00 00 02 50 32", "< 61 1E", "> 00 C0 00 00 1E",
                             "< 6F 1C 80 02 00 79 82 02 01 00 83 02 50 32 88 01 12 8A 01 05 8C 08 7F FF FF 03 03 03 "
                             "01 00 90 00"}));
  // The fields come from tags: 82 gives FDB, 83 gives FID, 80 gives size 0x0079 (121), 88 gives
  // SFI, 8A gives LCSI and 8C gives SAC. The SAC length is 8.
  EXPECT_EQ(info.FDB, 0x01);
  EXPECT_EQ(HexOf(info.FID, 2), "50 32");
  EXPECT_EQ(HexOf(info.SizeOrRecords, 2), "00 79");
  EXPECT_EQ(info.SFI, 0x12);
  EXPECT_EQ(info.LCSI, 0x05);
  EXPECT_EQ(HexOf(info.SAC, info.SACLength), "7F FF FF 03 03 03 01 00");
}

// The User PIN is verified and 4110 is selected before the transfer. 300 bytes split into 128 +
// 128 + 44 (0x2C), and each chunk's offset goes in P1 P2: 00 00, then 00 80, then 01 00.
TEST_F(Commands64, ChunkedBinaryTransfersOf300Bytes) {
  const unsigned char df[2] = {0x41, 0x00};
  ASSERT_EQ(card64.SelectFile(df), 1);
  const unsigned char pin[4] = {'1', '2', '3', '4'};
  ASSERT_EQ(card64.VerifyPIN(0x81, pin, 4), 1);
  const unsigned char fid[2] = {0x41, 0x10};
  ASSERT_EQ(card64.SelectFile(fid), 1);
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);

  size_t mark = Mark();
  ASSERT_EQ(card64.WriteBinary(0, data.size(), data.data()), 1);
  // Commands() leaves out the card's answers, so only the APDUs that were sent are compared.
  EXPECT_EQ(Commands(mark),
            (std::vector<std::string>{"> 00 D6 00 00 80 " + HexOf(data.data(), 128),
                                      "> 00 D6 00 80 80 " + HexOf(data.data() + 128, 128),
                                      "> 00 D6 01 00 2C " + HexOf(data.data() + 256, 44)}));
  mark = Mark();
  Bytes back(300);
  ASSERT_EQ(card64.ReadBinary(0, back.size(), back.data()), 1);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Commands(mark), (std::vector<std::string>{"> 00 B0 00 00 80", "> 00 B0 00 80 80", "> 00 B0 01 00 2C"}));
  // Reading the file straight from the virtual card's state shows the data really landed in
  // 3F00/4100/4110. A read-back alone could not show this.
  EXPECT_EQ(CardNow().find({0x3F00, 0x4100, 0x4110})->data, data);
}

// VerifyPIN still returns 1 even though the SELECT that follows the good VERIFY, an 8-byte body of
// 41 02, gets 67 00 from the card.
TEST_F(Commands64, VerifyIsFollowedByTheDummySelect) {
  const unsigned char df[2] = {0x41, 0x00};
  ASSERT_EQ(card64.SelectFile(df), 1);
  const unsigned char pin[4] = {'1', '2', '3', '4'};
  const size_t mark = Mark();
  EXPECT_EQ(card64.VerifyPIN(0x81, pin, 4), 1);
  EXPECT_EQ(Apdus(mark), (std::vector<std::string>{"> 00 20 00 81 04 31 32 33 34", "< 90 00",
                                                   "> 00 A4 00 00 08 41 02 41 02 41 02 41 02", "< 67 00"}));
}

// ChangeCode first verifies the old PIN, then sends CHANGE REFERENCE DATA (00 24 01 81) carrying
// only the new PIN, and ends with the same follow-up SELECT that VerifyPIN sends.
TEST_F(Commands64, ChangeReferenceDataAfterVerifyAndNoneAfterAWrongOldPin) {
  const unsigned char df[2] = {0x41, 0x00};
  ASSERT_EQ(card64.SelectFile(df), 1);
  const unsigned char oldPin[4] = {'1', '2', '3', '4'};
  const unsigned char newPin[6] = {'9', '8', '7', '6', '5', '4'};
  size_t mark = Mark();
  EXPECT_EQ(card64.ChangeCode(0x81, oldPin, 4, newPin, 6), 1);
  EXPECT_EQ(Apdus(mark),
            (std::vector<std::string>{"> 00 20 00 81 04 31 32 33 34", "< 90 00", "> 00 24 01 81 06 39 38 37 36 35 34",
                                      "< 90 00", "> 00 A4 00 00 08 41 02 41 02 41 02 41 02", "< 67 00"}));
  // The new PIN is in the record (64 KB layout: 81, limit, length, PIN).
  const Bytes record = CardNow().find({0x3F00, 0x4100, 0x4101})->records[0];
  // The length byte, 06, follows the 6-byte new PIN.
  EXPECT_EQ(HexOf(record.data(), 9), "81 88 06 39 38 37 36 35 34");

  // The old PIN is now wrong: VERIFY answers 63C7 and no 00 24 follows.
  mark = Mark();
  // The wrong old PIN is answered 63 C7, yet ChangeCode returns -2 and not -7. ChangeCode reports
  // any failed old-PIN check as -2, whatever the count of tries left.
  EXPECT_EQ(card64.ChangeCode(0x81, oldPin, 4, newPin, 6), -2);
  EXPECT_EQ(Apdus(mark), (std::vector<std::string>{"> 00 20 00 81 04 31 32 33 34", "< 63 C7"}));
}

// With a try limit of 2, the first wrong VERIFY leaves one try, which VerifyPIN reports as -1. The
// second wrong try, made through ChangeCode, uses up the last one, so the right PIN is refused
// from then on.
TEST_F(CardRig, PinResults) {
  // A User PIN with a try limit of 2.
  Start(TokenCard(vcard::kClass32K, false, 2));
  Tavu5_32_Class card32;
  BindCard(card32, TavuBaseClass::kVersion32K);
  const unsigned char df[2] = {0x41, 0x00};
  ASSERT_EQ(card32.SelectFile(df), 1);
  const unsigned char wrong[4] = {'0', '0', '0', '0'};
  const unsigned char right[4] = {'1', '2', '3', '4'};
  size_t mark = Mark();
  EXPECT_EQ(card32.VerifyPIN(0x81, wrong, 4), -1);  // 63C1: one try left
  EXPECT_EQ(card32.ChangeCode(0x81, wrong, 4, right, 4), -2);  // wrong old PIN (63C0 blocks it)
  EXPECT_EQ(card32.VerifyPIN(0x81, right, 4), -100);           // 6983: blocked
  EXPECT_EQ(card32.ChangeCode(0x81, right, 4, wrong, 4), -1);  // blocked on change
  EXPECT_EQ(Apdus(mark), (std::vector<std::string>{"> 00 20 00 81 04 30 30 30 30", "< 63 C1",
                                                   "> 00 20 00 81 04 30 30 30 30", "< 63 C0",
                                                   "> 00 20 00 81 04 31 32 33 34", "< 69 83",
                                                   "> 00 20 00 81 04 31 32 33 34", "< 69 83"}));
  // The SO PIN with tries left: -n.
  const unsigned char mf[2] = {0x3F, 0x00};
  // The SO PIN (reference 01) is verified after selecting the MF. Its 63 Cn answer gives -n.
  ASSERT_EQ(card32.SelectFile(mf), 1);
  EXPECT_EQ(card32.VerifyPIN(0x01, wrong, 4), -7);
}

// Flags records and the slot cache, with the cache folder in a private place.
class FlagsRig : public CardRig {
 protected:
  // XDG_CACHE_HOME is pointed into the test's own directory before the card is started, so the
  // slot cache file is written there. The earlier value is saved so that TearDown can restore it.
  void SetUp() override {
    CardRig::SetUp();
    const char* old = std::getenv("XDG_CACHE_HOME");
    if (old) old_ = old;
    // This flag separates a variable that was unset from one that was set to an empty value, so
    // TearDown can unset it again when needed.
    hadOld_ = old != nullptr;
    setenv("XDG_CACHE_HOME", dir.File("cache").c_str(), 1);
    IsWriteCacheOK = false;
    Start(TokenCard(vcard::kClass32K));
    BindCard(card32, TavuBaseClass::kVersion32K);
    const unsigned char df[2] = {0x41, 0x00};
    ASSERT_EQ(card32.SelectFile(df), 1);
  }
  // The environment and IsWriteCacheOK are restored before the rig's own teardown, so later tests
  // do not see this test's cache folder.
  void TearDown() override {
    if (hadOld_)
      setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    IsWriteCacheOK = false;
    CardRig::TearDown();
  }
  // Reads the whole slot cache file for the card's serial number. If the file does not exist, the
  // stream yields nothing and the result is empty.
  Bytes CacheFile() const {
    std::ifstream in(Paths::SlotCacheFile("01020A0BC0FF"), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  Tavu5_32_Class card32;
  std::string old_;
  bool hadOld_ = false;
};

// Building the cache selects 4129 and reads records 1 and 2 as 20-byte (0x14) records. P2 04
// selects a record by its number. The file holds the two records joined, and the token takes the
// card's serial number.
TEST_F(FlagsRig, SlotCacheIsTheTwoRecordsBackToBack) {
  const size_t mark = Mark();
  ASSERT_TRUE(card32.CreateSlotCacheRecords());
  EXPECT_EQ(Commands(mark), (std::vector<std::string>{"> 00 A4 00 00 02 41 29", "> 00 B2 01 04 14",
                                                      "> 00 B2 02 04 14"}));
  Bytes both = kFlags1;
  both.insert(both.end(), kFlags2.begin(), kFlags2.end());
  EXPECT_EQ(CacheFile(), both);
  EXPECT_STREQ(token.SerialNumber, "01020A0BC0FF");
}

// Only the last command is checked, because the update may send others before it. Record 2 goes
// out with 00 DC 02 04 14, and the token-info update writes record 1.
TEST_F(FlagsRig, RecordUpdatesWithTheirCountersWrapping) {
  ASSERT_TRUE(card32.CreateSlotCacheRecords());
  // Bitmap: set CDF record 3; the counter FE wraps to 01.
  size_t mark = Mark();
  ASSERT_EQ(card32.UpdateObjectRecordFlags(0, 3, true), 1);
  const std::string record2 = "09 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00";
  std::vector<std::string> commands = Commands(mark);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "> 00 DC 02 04 14 " + record2);
  // Token information, mode 2: the PIN-change counter FF wraps to 01.
  mark = Mark();
  ASSERT_TRUE(card32.UpdateTokenInfoFlags(2, nullptr));
  const std::string record1 = "00 00 00 00 00 80 00 40 00 20 00 10 01 02 0A 0B C0 FF 07 01";
  commands = Commands(mark);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "> 00 DC 01 04 14 " + record1);

  // Both the card's records and the cache file hold the new bytes. This shows that each update
  // rewrites the cache along with the card.
  const vcard::CardState state = CardNow();
  const auto& records = state.find({0x3F00, 0x4100, 0x4129})->records;
  EXPECT_EQ(HexOf(records[0]), record1);
  EXPECT_EQ(HexOf(records[1]), record2);
  EXPECT_EQ(HexOf(CacheFile()), record1 + " " + record2);
}

}  // namespace
}  // namespace cardrig
