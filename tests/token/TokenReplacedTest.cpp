// A token replaced under a process that knew it: the change counters an
// initialisation writes move on from those of the token it replaces, and a
// process whose next call finds no token on the card forgets the token it
// knew (log-in, cached PIN, objects) before anything is sent to the card.
// Against the card model in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CardConnection.h"
#include "InProcessCard.h"
#include "SlotCache.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "TokenInit.h"
#include "TokenState.h"

namespace tokentest {
namespace {

const unsigned char kSoPin[] = "12345678";
constexpr const char* kSerial = "0102030405A0";
constexpr const char* kSerialHex = "01 02 03 04 05 A0";
constexpr const char* kOldUserPin = "11223344";

std::string H(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
  return text;
}
std::string Zeros(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? " 00" : "00";
  return out;
}

// The three counters: token information and PIN change (flags record 1
// bytes 18 and 19), objects (record 2 byte 11).
struct Counters {
  unsigned tokenInfo, pin, objects;
};

// Commands starting with the prefix.
std::vector<std::string> Starting(const std::vector<std::string>& commands, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : commands)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

class TokenReplaced : public InProcessFixture {
 protected:
  // The card's flags records with the counters set (as another process's
  // writes left them); the slot state then starts afresh.
  void SetCounters(const Counters& c) {
    vcard::CardState state = pcsc.card->state().clone();
    vcard::CardFile* flags = state.find({0x3F00, 0x4100, 0x4129});
    ASSERT_NE(flags, nullptr);
    flags->records[0][18] = static_cast<unsigned char>(c.tokenInfo);
    flags->records[0][19] = static_cast<unsigned char>(c.pin);
    flags->records[1][11] = static_cast<unsigned char>(c.objects);
    StartWith(std::move(state));
  }
  // C_InitToken's card work as the entry runs it: a connection of its own,
  // the facade holding the transaction.
  InitOutcome InitialiseAsTheEntry(CTokenInfo& state, CPinCache& pins) {
    CardConnection connection = CardConnection::Adopt(*reader, 0, Handle());
    Tavu5TokenClass facade(connection, &dc, &state, Tavu5TokenClass::Transaction::Held);
    unsigned char label[32];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "New", 3);
    const InitOutcome outcome = InitialiseToken(facade, connection, state, pins, [] { return false; }, kSoPin, 8, label);
    connection.Release();
    EXPECT_TRUE(reader->Connect(0, false, true));
    return outcome;
  }
  // The writes of the flags records since the mark: the first two when the
  // file is made, then record 1 with the memory figures.
  void ExpectFlagsWrites(size_t mark, const Counters& c, const std::string& figures) {
    const std::string counters1 = kSerialHex + (" " + H(c.tokenInfo) + " " + H(c.pin));
    const std::vector<std::string> expected = {
        "00 DC 02 04 14 " + Zeros(11) + " " + H(c.objects) + " " + Zeros(8),
        "00 DC 01 04 14 " + Zeros(12) + " " + counters1,
        "00 DC 01 04 14 00 00 00 00 " + figures + " " + counters1,
    };
    std::vector<std::string> got;
    for (const std::string& c : CommandsFrom(mark))
      if (c.rfind("00 DC 01 04 14", 0) == 0 || c.rfind("00 DC 02 04 14", 0) == 0) got.push_back(c);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Record({0x3F00, 0x4100, 0x4129}, 1)[18], c.tokenInfo);
    EXPECT_EQ(Record({0x3F00, 0x4100, 0x4129}, 1)[19], c.pin);
    EXPECT_EQ(Record({0x3F00, 0x4100, 0x4129}, 2)[11], c.objects);
  }
};

// The memory figures of a fresh token in flags record 1.
constexpr const char* kFigures64 = "4A 97 4A 97 72 49 72 49";  // 38730, 18802
constexpr const char* kFigures32 = "AE 54 AE 54 3C 1B 3C 1B";  // 21678, 6972

struct CarryCase {
  const char* name;
  uint16_t cardClass;
  Counters old;
  Counters next;
};

class CarriedOn : public TokenReplaced, public ::testing::WithParamInterface<CarryCase> {};

// The token initialised again: each counter moves on once from the token's,
// by the rule of its record; the flags records are written as soon as the
// file is made, and record 1 once more with the figures.
TEST_P(CarriedOn, FromTheTokenTheInitialisationReplaces) {
  const CarryCase& c = GetParam();
  StartToken(c.cardClass, kSerial);
  SetCounters(c.old);
  const size_t mark = pcsc.commands.size();
  ASSERT_EQ(InitialiseAsTheEntry(token, cache).rv, CKR_OK);
  ExpectFlagsWrites(mark, c.next, c.cardClass == 0x9540 ? kFigures64 : kFigures32);
}

INSTANTIATE_TEST_SUITE_P(Counters, CarriedOn,
                         ::testing::Values(CarryCase{"OneStep64K", 0x9540, {0x05, 0x07, 0x09}, {0x06, 0x08, 0x0A}},
                                           CarryCase{"FirstOnes32K", 0x9520, {0x01, 0x00, 0x01}, {0x02, 0x01, 0x02}},
                                           CarryCase{"RoundTheTop", 0x9540, {0xFF, 0xFF, 0xFE}, {0x01, 0x01, 0x01}},
                                           CarryCase{"ObjectsUnknown", 0x9540, {0x00, 0x00, 0xFF}, {0x01, 0x01, 0x00}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CacheCase {
  const char* name;
  // The slot cache file's serial (empty: no file).
  const char* cacheSerial;
  Counters next;
};

class NoFlagsOnTheCard : public TokenReplaced, public ::testing::WithParamInterface<CacheCase> {};

// A card without flags records (blank, or cleared by an initialisation cut
// short): the counters move on from the slot cache file of the card, else
// they are the first ones.
TEST_P(NoFlagsOnTheCard, CountersMoveOnFromTheSlotCacheFile) {
  const CacheCase& c = GetParam();
  StartBlank(0x9540, kSerial);
  if (c.cacheSerial[0]) {
    unsigned char records[SlotCache::kFileSize] = {};
    records[18] = 0x20;
    records[19] = 0x03;
    records[SlotCache::kRecordSize + 11] = 0x40;
    ASSERT_TRUE(SlotCache::Write(c.cacheSerial, records));
  }
  const size_t mark = pcsc.commands.size();
  ASSERT_EQ(InitialiseAsTheEntry(token, cache).rv, CKR_OK);
  ExpectFlagsWrites(mark, c.next, kFigures64);
}

INSTANTIATE_TEST_SUITE_P(Cache, NoFlagsOnTheCard,
                         ::testing::Values(CacheCase{"FileOfTheCard", kSerial, {0x21, 0x04, 0x41}},
                                           CacheCase{"FileOfAnotherCard", "0102030405A1", {0x01, 0x00, 0x01}},
                                           CacheCase{"NoFile", "", {0x01, 0x00, 0x01}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a process whose token is gone ----

// Another process's initialisation cut at a command: what it left on the card.
struct GoneCase {
  const char* name;
  // The first command that starts with `cut` and holds `holding`.
  const char* cut;
  const char* holding;
  // The process forgets the token (its objects too); otherwise the moved
  // PIN-change counter ends its log-in. Either way the log-in takes the
  // cached PIN with it.
  bool forgotten;
};

class TokenGone : public TokenReplaced, public ::testing::WithParamInterface<GoneCase> {};

// A process logged in on the token (its PIN cached for the User PIN) makes
// its next call after another process's initialisation was cut: it sends no
// VERIFY, keeps no log-in and no cached PIN, and where the card holds no
// token at all forgets the token's objects as well.
TEST_P(TokenGone, TheNextCallSendsNoPinAndKeepsNoLogIn) {
  const GoneCase& c = GetParam();
  StartToken(0x9540, kSerial);
  {
    // The other process's initialisation, the card leaving at the cut.
    CTokenInfo other;
    other.NumberOfSlots = reader->NumReaders;
    CPinCache otherPins;
    other.PinCache = &otherPins;
    bool gone = false;
    pcsc.transmitResult = [&gone, &c](const std::string& command) {
      if (command.rfind(c.cut, 0) == 0 && command.find(c.holding) != std::string::npos) gone = true;
      return gone ? SCARD_E_NO_SMARTCARD : SCARD_S_SUCCESS;
    };
    EXPECT_NE(InitialiseAsTheEntry(other, otherPins).rv, CKR_OK);
    pcsc.transmitResult = nullptr;
    ASSERT_TRUE(gone);
  }
  // This process: logged in on the token before, its PIN in the cache.
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  token.IsTokenInfoDirty = 0;
  token.ReloadObjects = 0;
  cache.Assign(8, reinterpret_cast<const unsigned char*>(kOldUserPin), CPinCache::kUserPinReference);
  ASSERT_TRUE(reader->Connect(0, false, true));
  const size_t mark = pcsc.commands.size();
  { Tavu5TokenClass next(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held); }
  EXPECT_TRUE(Starting(CommandsFrom(mark), "00 20").empty()) << "a VERIFY went to the card";
  EXPECT_EQ(token.PinVerified, 0);
  EXPECT_EQ(token.TokenAutoLoginOK, 0);
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_EQ(token.TokenObjectsGone, c.forgotten ? 1 : 0);
  EXPECT_EQ(token.IsTokenInfoDirty, c.forgotten ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TokenGone,
    // The card cleared (cut at the first CREATE FILE); the MF alone (at the SO
    // PIN file's); the application without flags file (at the flags file's);
    // record 1 of the flags file blank (at its first write); every file but
    // the SO PIN file activated, the flags records written.
    ::testing::Values(GoneCase{"Blank", "00 E0 00 00", "", true},
                      GoneCase{"MasterFileOnly", "00 E0 00 00", "83 02 00 01", true},
                      GoneCase{"NoFlagsFile", "00 E0 00 00", "83 02 41 29", true},
                      GoneCase{"FlagsRecordBlank", "00 DC 01 04 14", "", true},
                      GoneCase{"Unfinished", "00 44 00 00 02 00 01", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole token made otherwise, without a flags file: no token is gone, and
// the log-in on it holds.
TEST_F(TokenReplaced, ATokenWithoutFlagsFileKeepsItsLogIn) {
  StartToken(0x9540, kSerial);
  vcard::CardState state = pcsc.card->state().clone();
  vcard::CardFile* application = state.find({0x3F00, 0x4100});
  ASSERT_NE(application, nullptr);
  application->removeChild(state.find({0x3F00, 0x4100, 0x4129}));
  StartWith(std::move(state));
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  // The token's own User PIN (the standard initialisation's default).
  cache.Assign(8, reinterpret_cast<const unsigned char*>("29470381"), CPinCache::kUserPinReference);
  { Tavu5TokenClass next(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held); }
  EXPECT_EQ(token.PinVerified, 1);
  EXPECT_EQ(token.TokenAutoLoginOK, 1);
  EXPECT_FALSE(cache.IsEmpty());
  EXPECT_EQ(token.TokenObjectsGone, 0);
}

}  // namespace
}  // namespace tokentest
