// Flags file records, their counters and bitmaps, and the slot cache file.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CardFixture.h"
#include "Paths.h"
#include "Tavu5_32.h"
#include "TokenFlags.h"

namespace {

// Record 1: memory figures, serial 01 02 0A 0B C0 FF, counters 07 and FF.
const std::string kRecord1 = "00 00 00 00 00 80 00 40 00 20 00 10 01 02 0A 0B C0 FF 07 FF";
// Record 2: CDF bitmap empty, counter FE.
const std::string kRecord2 = "00 00 03 00 00 00 00 00 00 00 00 FE 00 00 00 00 00 00 00 00";

// Each test gets its own temporary cache home and starts with the 32 KB card bound to the fixture,
// so slot cache files never carry over from one test to the next.
class FlagsTest : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    // mkdtemp replaces the six X characters in place, so the buffer must be a writable array and
    // is copied into home_ only after the call succeeds.
    char dir[] = "/tmp/tavu5-card-cache-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    // The earlier XDG_CACHE_HOME is kept so TearDown can put it back, or unset it if there was
    // none; the cache paths in these tests follow this variable.
    const char* old = std::getenv("XDG_CACHE_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_CACHE_HOME", home_.c_str(), 1);
    // Reset before every test because later checks assert on it after CreateSlotCacheRecords, and
    // a value left by another test would skew them.
    IsWriteCacheOK = false;
    BindCard(card, TavuBaseClass::kVersion32K);
  }
  void TearDown() override {
    // remove_all runs before the variable is restored, so it deletes this test's directory even
    // when a test pointed the variable elsewhere.
    std::filesystem::remove_all(home_);
    if (hadOld_) setenv("XDG_CACHE_HOME", old_.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
  }

  // A successful flags read: SELECT of 41 29 answered 61 0B, then READ RECORD of records 1 and 2
  // with 0x14 (20) bytes each, each followed by 90 00.
  void ExpectFlagsRead(const std::string& r1, const std::string& r2) {
    Expect("00 A4 00 00 02 41 29", "61 0B");
    Expect("00 B2 01 04 14", Join(r1, "90 00"));
    Expect("00 B2 02 04 14", Join(r2, "90 00"));
  }
  // The name is bytes 12 to 17 of kRecord1 (01 02 0A 0B C0 FF) as uppercase hex without spaces,
  // the same text checked in token.SerialNumber.
  std::string CacheFile() const { return Paths::SlotCacheFile("01020A0BC0FF"); }
  // Reads the whole file as binary into spaced hex, so it can be compared with joined record
  // strings; a missing file gives an empty string.
  std::string CacheBytes() const {
    std::ifstream in(CacheFile(), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Hex(bytes.data(), bytes.size());
  }
  // Leaves a cache built from kRecord1 and kRecord2, the starting state for the update tests.
  void CreateCache() {
    ExpectFlagsRead(kRecord1, kRecord2);
    ASSERT_TRUE(card.CreateSlotCacheRecords());
  }

  Tavu5_32_Class card;
  std::string home_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(FlagsTest, SlotCacheIsTheTwoRecordsBackToBack) {
  CreateCache();
  EXPECT_STREQ(token.SerialNumber, "01020A0BC0FF");
  EXPECT_TRUE(IsWriteCacheOK);
  // Record 1 then record 2 with nothing between them, 40 bytes in all.
  EXPECT_EQ(CacheBytes(), Join(kRecord1, kRecord2));
  struct stat st {};
  ASSERT_EQ(stat(CacheFile().c_str(), &st), 0);
  // Only the permission bits are compared: 0600 for the file, 0700 for its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Paths::SlotCacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Later reads come from the cache, not from the card.
  EXPECT_EQ(card.GetTokenInfoFlags(), 1);
  // Nothing is scripted after CreateCache, so ExpectScriptDone fails if either read reaches the
  // card.
  EXPECT_TRUE(card.GetObjectRecordFlags());
  EXPECT_EQ(Hex(token.ObjectRecordFlags, 20), kRecord2);
  ExpectScriptDone();
}

TEST_F(FlagsTest, MasterLevelFlagsFileIsFollowedByAReselectOfTheApplication) {
  // Inside the application 41 29 is not found even after the repair select of 41 00; only the
  // select of 00 29 finds the flags file.
  Expect("00 A4 00 00 02 41 29", "6A 82");
  Expect("00 A4 00 00 02 41 00", "61 20");  // the reader's repair, then the resend
  Expect("00 A4 00 00 02 41 29", "6A 82");
  Expect("00 A4 00 00 02 00 29", "61 0B");
  Expect("00 B2 01 04 14", Join(kRecord1, "90 00"));
  Expect("00 B2 02 04 14", Join(kRecord2, "90 00"));
  // After a master-level read the application 41 00 is selected again, which is why IsMFCurrent
  // ends at 0.
  Expect("00 A4 00 00 02 41 00", "61 20");
  EXPECT_TRUE(card.CreateSlotCacheRecords());
  EXPECT_EQ(token.IsMFCurrent, 0);
  ExpectScriptDone();
}

TEST_F(FlagsTest, NoFlagsFileClearsTheSerial) {
  std::strcpy(token.SerialNumber, "AABBCCDDEEFF");
  Expect("00 A4 00 00 02 41 29", "6A 82");
  Expect("00 A4 00 00 02 41 00", "61 20");
  Expect("00 A4 00 00 02 41 29", "6A 82");
  // Both places answer 6A 82: the call fails, the serial set above becomes empty and no cache is
  // written.
  Expect("00 A4 00 00 02 00 29", "6A 82");
  EXPECT_FALSE(card.CreateSlotCacheRecords());
  EXPECT_EQ(token.SerialNumber[0], 0);
  EXPECT_FALSE(IsWriteCacheOK);
  ExpectScriptDone();
}

// Logged in, with the User PIN cached: the reader repairs the selection of a
// missing flags file but presents no PIN (the card may hold another token's
// PIN file), and the log-in is left as it was. The card's "not found" says
// it holds no flags file; a failed transmission says nothing.
TEST_F(FlagsTest, MissingFlagsFileIsAnsweredWithoutAPin) {
  // A logged-in state with a cached User PIN; the checks after the call show that all three are
  // untouched.
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  cache.Assign(8, reinterpret_cast<const unsigned char*>("11223344"), CPinCache::kUserPinReference);
  Expect("00 A4 00 00 02 41 29", "6A 82");
  Expect("00 A4 00 00 02 41 00", "61 20");
  Expect("00 A4 00 00 02 41 29", "6A 82");
  Expect("00 A4 00 00 02 00 29", "6A 82");
  bool noFlags = false;
  // noFlags comes back true here because the card itself answered not found in both places.
  EXPECT_FALSE(card.CreateSlotCacheRecords(&noFlags));
  EXPECT_TRUE(noFlags);
  EXPECT_EQ(token.PinVerified, 1);
  EXPECT_EQ(token.TokenAutoLoginOK, 1);
  EXPECT_FALSE(cache.IsEmpty());
  ExpectScriptDone();

  // Only the two selects are scripted this time, with no repair select of 41 00 between them.
  ExpectFailure("00 A4 00 00 02 41 29", SCARD_E_NO_SMARTCARD);
  ExpectFailure("00 A4 00 00 02 00 29", SCARD_E_NO_SMARTCARD);
  EXPECT_FALSE(card.CreateSlotCacheRecords(&noFlags));
  EXPECT_FALSE(noFlags);
  ExpectScriptDone();
}

// Record 1 never written (an initialisation cut before it): no flags.
TEST_F(FlagsTest, BlankRecordOneIsNoFlags) {
  // Record 2 is valid, yet an all-zero record 1 alone makes the call report no flags and clear the
  // serial.
  ExpectFlagsRead("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", kRecord2);
  bool noFlags = false;
  EXPECT_FALSE(card.CreateSlotCacheRecords(&noFlags));
  EXPECT_TRUE(noFlags);
  EXPECT_EQ(token.SerialNumber[0], 0);
  ExpectScriptDone();
}

// One bitmap update: offset is the byte where the bitmap starts in record 2, record the bit to
// change, before and after record 2 as read and as written.
struct BitmapCase {
  const char* name;
  unsigned offset;
  unsigned record;
  bool set;
  std::string before;
  std::string after;
};

class ObjectRecordBitmap : public FlagsTest, public ::testing::WithParamInterface<BitmapCase> {};

// Record 2 is read afresh from the card, not taken from the cache, and after the write the cache
// must hold record 1 unchanged plus the written record 2.
TEST_P(ObjectRecordBitmap, UpdatesTheRecordAndTheCache) {
  const BitmapCase& c = GetParam();
  CreateCache();
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 B2 02 04 14", Join(c.before, "90 00"));
  Expect(Join("00 DC 02 04 14", c.after), "90 00");
  EXPECT_EQ(card.UpdateObjectRecordFlags(c.offset, c.record, c.set), 1);
  EXPECT_EQ(CacheBytes(), Join(kRecord1, c.after));
  ExpectScriptDone();
}

// In these cases bit n counts from the offset byte and that byte's bit 0 is kept while a record
// bit is set. Setting record 3 at offset 0 turns 00 into 08 | 01 = 09; clearing it from 09 leaves
// 00; clearing record 2 at offset 4 turns 07 into 03, bit 0 staying for record 1; record 17 at
// offset 8 puts 02 in byte 10 and 01 in byte 8. Counter byte 11: FE becomes 01, 05 becomes 06, FF
// becomes 00.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectRecordBitmap,
    ::testing::Values(
        BitmapCase{"SetCdfRecord3CounterWraps254To1", 0, 3, true,
                   "00 00 00 00 00 00 00 00 00 00 00 FE 00 00 00 00 00 00 00 00",
                   "09 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"},
        BitmapCase{"ClearCdfRecord3ClearsBit0Too", 0, 3, false,
                   "09 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00",
                   "00 00 00 00 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 00"},
        BitmapCase{"SetDodfRecord17CounterFFTo00", 8, 17, true,
                   "00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 00",
                   "00 00 00 00 00 00 00 00 01 00 02 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"ClearOneOfTwoPrkdfRecords", 4, 2, false,
                   "00 00 00 00 07 00 00 00 00 00 00 10 00 00 00 00 00 00 00 00",
                   "00 00 00 00 03 00 00 00 00 00 00 11 00 00 00 00 00 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two records of a key pair are marked together: one read, one write,
// one counter step.
TEST_F(FlagsTest, SeveralRecordsAreMarkedWithOneWrite) {
  CreateCache();
  Expect("00 A4 00 00 02 41 29", "61 0B");
  // Worked: offset 2 record 3 turns byte 2 from 03 into 0B, offset 4 record 2 turns byte 4 into
  // 05, byte 0 stays 09, and the counter in byte 11 steps once, 20 to 21.
  Expect("00 B2 02 04 14", "09 00 03 00 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 00 90 00");
  Expect("00 DC 02 04 14 09 00 0B 00 05 00 00 00 00 00 00 21 00 00 00 00 00 00 00 00", "90 00");
  EXPECT_EQ(card.UpdateObjectRecordFlags({{2, 3}, {4, 2}}, true), 1);
  EXPECT_EQ(CacheBytes(), Join(kRecord1, "09 00 0B 00 05 00 00 00 00 00 00 21 00 00 00 00 00 00 00 00"));
  ExpectScriptDone();
  // A position outside the record refuses the whole write.
  EXPECT_EQ(card.UpdateObjectRecordFlags({{2, 3}, {4, 16}}, true), 0);
  // Nothing was scripted for the refused call, so no select or read was sent before the refusal.
  ExpectScriptDone();
}

// Record 16 at offset 0, record 24 at offset 8 and offset 10 even with record 1 all return 0
// before a command is sent.
TEST_F(FlagsTest, BitmapPositionsOutsideTheRecordAreRefused) {
  EXPECT_EQ(card.UpdateObjectRecordFlags(0, 16, true), 0);
  EXPECT_EQ(card.UpdateObjectRecordFlags(8, 24, true), 0);
  EXPECT_EQ(card.UpdateObjectRecordFlags(10, 1, true), 0);
  EXPECT_TRUE(pcsc.sent.empty());
}

TEST_F(FlagsTest, TokenInfoCountersWrapFrom255To1) {
  CreateCache();
  // Mode 2: the PIN-change counter FF becomes 01.
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 B2 01 04 14", Join(kRecord1, "90 00"));
  // Mode 2 changes only the last byte, the PIN-change counter, and FF skips 00 to become 01.
  const std::string pinChanged = "00 00 00 00 00 80 00 40 00 20 00 10 01 02 0A 0B C0 FF 07 01";
  Expect(Join("00 DC 01 04 14", pinChanged), "90 00");
  EXPECT_TRUE(card.UpdateTokenInfoFlags(2, nullptr));
  EXPECT_EQ(CacheBytes(), Join(pinChanged, kRecord2));
  // Mode 3: new memory figures and the token-information counter.
  const unsigned char memory[8] = {0x00, 0x90, 0x00, 0x50, 0x00, 0x30, 0x00, 0x08};
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 B2 01 04 14", Join(pinChanged, "90 00"));
  // Mode 3 puts the eight memory bytes over bytes 4 to 11 (00 80 00 40 00 20 00 10 becomes 00 90
  // 00 50 00 30 00 08), steps byte 18 from 07 to 08 and keeps the 01 from mode 2.
  Expect("00 DC 01 04 14 00 00 00 00 00 90 00 50 00 30 00 08 01 02 0A 0B C0 FF 08 01", "90 00");
  EXPECT_TRUE(card.UpdateTokenInfoFlags(3, memory));
  // Any other mode writes nothing to the card.
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 B2 01 04 14", Join(pinChanged, "90 00"));
  EXPECT_TRUE(card.UpdateTokenInfoFlags(4, nullptr));
  ExpectScriptDone();
}

TEST_F(FlagsTest, ACacheFileIsTrustedOnlyAfterThisProcessWroteItAndOnlyWith40Bytes) {
  std::strcpy(token.SerialNumber, "01020A0BC0FF");
  std::filesystem::create_directories(Paths::SlotCacheDir());
  // A 40-byte file with the right name exists before this process wrote one, so it is ignored and
  // record 1 comes from the card.
  std::ofstream(CacheFile(), std::ios::binary) << std::string(40, '\x11');
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 B2 01 04 14", Join(kRecord1, "90 00"));
  EXPECT_EQ(card.GetTokenInfoFlags(), 1);
  EXPECT_EQ(Hex(token.TokenInfoFlags, 20), kRecord1);
  ExpectScriptDone();

  CreateCache();
  // Cut to 39 bytes, the cache is no longer used: record 2 is read from the card again and still
  // marked valid.
  std::filesystem::resize_file(CacheFile(), 39);
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 B2 02 04 14", Join(kRecord2, "90 00"));
  EXPECT_TRUE(card.GetObjectRecordFlags());
  EXPECT_EQ(token.IsObjectRecordFlagsValid, 1);
  ExpectScriptDone();
}

TEST_F(FlagsTest, UnwritableCacheFolderLeavesTheCacheUnused) {
  // A regular file stands where the cache folder would go, so no cache directory can be made under
  // it.
  std::ofstream(home_ + "/blocker") << "x";
  setenv("XDG_CACHE_HOME", (home_ + "/blocker").c_str(), 1);
  ExpectFlagsRead(kRecord1, kRecord2);
  // The records still come from the card, but IsWriteCacheOK stays false and the next read goes to
  // the card again.
  EXPECT_TRUE(card.CreateSlotCacheRecords());
  EXPECT_FALSE(IsWriteCacheOK);
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 B2 01 04 14", Join(kRecord1, "90 00"));
  EXPECT_EQ(card.GetTokenInfoFlags(), 1);
  ExpectScriptDone();
}

}  // namespace
