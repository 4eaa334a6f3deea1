// The per-slot token state and the masked PIN cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TokenState.h"

namespace {

// Runs the check in a fresh run of this program (gtest's "threadsafe"
// death-test style starts the test again in a new process), so what other
// tests of the program did to the slots before it cannot show. The check
// names each fault it finds; none found is a pass.
void ExpectInAFreshProcess(std::string (*faults)()) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string found = faults();
        std::fputs(found.c_str(), stderr);
        std::exit(found.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Whether each field a process learns of the slot is as the module is loaded.
std::vector<std::pair<bool, const char*>> FreshChecks(unsigned slot) {
  const TokenSlotState& record = TokenSlot(slot);
  const CTokenInfo& info = record.TokenInfo;
  const auto none = [](const char(&text)[16]) { return text[0] == '\0'; };
  const bool noCacheSeen = std::all_of(record.Seen.records.begin(), record.Seen.records.end(),
                                       [](unsigned char b) { return b == 0; });
  return {{info.CardVersion == 0xFFFF, "CardVersion"},
          {info.RX7Mode == 0xFF, "RX7Mode"},
          {info.ReloadObjects == 1, "ReloadObjects"},
          {info.IsTokenInfoDirty == 1, "IsTokenInfoDirty"},
          {info.IsNewToken == 1, "IsNewToken"},
          // Bound to the slot's cache only by C_Initialize.
          {info.PinCache == nullptr, "PinCache"},
          {info.PinVerified == 0 && info.TokenAutoLoginOK == 0, "log-in"},
          {none(info.SerialNumber) && none(info.CardSerial), "serials"},
          {record.Pin.IsEmpty() && record.Pin.Reference() == CPinCache::kNoReference, "Pin"},
          // No slot cache seen yet.
          {!record.Seen.valid && noCacheSeen, "Seen"}};
}

std::string FreshSlotFaults() {
  std::string faults;
  for (unsigned slot = 0; slot < kMaxSlots; ++slot)
    for (const auto& [fresh, field] : FreshChecks(slot))
      if (!fresh) faults += "slot " + std::to_string(slot) + ": " + field + " is not as loaded\n";
  return faults;
}

TEST(TokenState, FreshSlotStateAsksTheCardForItsVersion) { ExpectInAFreshProcess(FreshSlotFaults); }

// What a process learns of a token, in every field the fresh check reads.
void LearnATokenInEverySlot() {
  const unsigned char pin[8] = {'2', '9', '4', '7', '0', '3', '8', '1'};
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    TokenSlotState& record = TokenSlot(slot);
    CTokenInfo& info = record.TokenInfo;
    info.CardVersion = 0x0200;
    info.RX7Mode = 0;
    info.ReloadObjects = 0;
    info.IsTokenInfoDirty = 0;
    info.IsNewToken = 0;
    info.PinCache = &record.Pin;
    info.PinVerified = 1;
    std::memcpy(info.SerialNumber, "0102030405C1", 13);
    std::memcpy(info.CardSerial, "0102030405C1", 13);
    record.Pin.Assign(sizeof(pin), pin);
    record.Seen.valid = true;
    record.Seen.records.fill(0x5A);
  }
}

// A program that runs the module as one process after another starts each
// with every slot as the module is loaded, the records where they were.
TEST(TokenState, ForgottenSlotsAreAsLoaded) {
  std::vector<const TokenSlotState*> records;
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) records.push_back(&TokenSlot(slot));
  LearnATokenInEverySlot();
  for (unsigned slot = 0; slot < kMaxSlots; ++slot)
    for (const auto& [fresh, field] : FreshChecks(slot)) EXPECT_FALSE(fresh) << "slot " << slot << ": " << field;

  ForgetTokenSlots();
  EXPECT_EQ(FreshSlotFaults(), "");
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    EXPECT_EQ(&TokenSlot(slot), records[slot]);
    EXPECT_EQ(&gPin[slot], &records[slot]->Pin);
  }
}

TEST(TokenState, EachSlotHasOneRecordOfItsState) {
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    TokenSlotState& record = TokenSlot(slot);
    EXPECT_EQ(&gTokenInfo[slot], &record.TokenInfo);
    EXPECT_EQ(&gPin[slot], &record.Pin);
    if (slot > 0) {
      EXPECT_NE(&TokenSlot(slot - 1), &record);
    }
  }
}

TEST(TokenState, LoggedInMeansVerifiedOrAutoLogin) {
  CTokenInfo info;
  EXPECT_FALSE(info.IsLoggedIn());
  info.TokenAutoLoginOK = 1;
  EXPECT_TRUE(info.IsLoggedIn());
  info.TokenAutoLoginOK = 0;
  info.PinVerified = 1;
  EXPECT_TRUE(info.IsLoggedIn());
}

TEST(PinCache, HoldsThePinMaskedAndUnmasksOnRead) {
  CPinCache cache;
  const unsigned char pin[8] = {'2', '9', '4', '7', '0', '3', '8', '1'};
  cache.Assign(8, pin);
  EXPECT_EQ(static_cast<unsigned int>(cache.Length), 8u);
  EXPECT_EQ(cache.Reference(), CPinCache::kUserPinReference);
  EXPECT_NE(std::memcmp(cache.RawBuffer(), pin, 8), 0);

  unsigned char* value = cache.Value;
  EXPECT_EQ(std::memcmp(value, pin, 8), 0);
  cache.Lock();
  EXPECT_NE(std::memcmp(cache.RawBuffer(), pin, 8), 0);
  {
    CPinCache::Unmasked clear(cache);
    EXPECT_EQ(clear.size(), 8u);
    EXPECT_EQ(std::memcmp(clear.data(), pin, 8), 0);
  }
  EXPECT_NE(std::memcmp(cache.RawBuffer(), pin, 8), 0);
}

TEST(PinCache, PadsAreDrawnPerCache) {
  // Two caches built at the same moment still mask the same PIN differently.
  CPinCache a, b;
  const unsigned char pin[16] = {};
  a.Assign(16, pin);
  b.Assign(16, pin);
  EXPECT_NE(std::memcmp(a.RawBuffer(), b.RawBuffer(), 16), 0);
}

TEST(PinCache, RefusesMoreThanThePadCanMaskAndClears) {
  CPinCache cache;
  unsigned char pin[33];
  std::memset(pin, '7', sizeof(pin));
  cache.Assign(32, pin, 0x01);
  EXPECT_EQ(cache.GetLength(), 32u);
  EXPECT_EQ(cache.Reference(), 0x01);
  cache.Assign(33, pin);
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_EQ(cache.Reference(), CPinCache::kNoReference);

  cache.Assign(4, pin);
  cache.Clear();
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_EQ(cache.GetLength(), 0u);
}

TEST(PinCache, EncryptAndDecryptAreInverse) {
  CPinCache cache;
  // A PIN of zero bytes is held masked as the pad itself.
  const unsigned char zeros[CPinCache::kPadSize] = {};
  cache.Assign(CPinCache::kPadSize, zeros);
  const std::vector<unsigned char> pad(cache.RawBuffer(), cache.RawBuffer() + CPinCache::kPadSize);

  unsigned char original[CPinCache::kPadSize];
  for (unsigned i = 0; i < CPinCache::kPadSize; ++i) original[i] = static_cast<unsigned char>(i * 37 + 5);
  unsigned char bytes[CPinCache::kPadSize];
  std::memcpy(bytes, original, sizeof(bytes));
  cache.Encrypt(bytes, sizeof(bytes));
  EXPECT_NE(std::memcmp(bytes, original, sizeof(bytes)), 0);
  for (unsigned i = 0; i < CPinCache::kPadSize; ++i) EXPECT_EQ(bytes[i], original[i] ^ pad[i]) << "byte " << i;
  cache.Decrypt(bytes, sizeof(bytes));
  EXPECT_EQ(std::memcmp(bytes, original, sizeof(bytes)), 0);
}

}  // namespace
