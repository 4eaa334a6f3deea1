// The per-slot token state and the masked PIN cache.
#include <gtest/gtest.h>

#include <cstring>

#include "TokenState.h"

namespace {

TEST(TokenState, FreshSlotStateAsksTheCardForItsVersion) {
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    EXPECT_EQ(gTokenInfo[slot].CardVersion, 0xFFFF);
    EXPECT_EQ(gTokenInfo[slot].RX7Mode, 0xFF);
    EXPECT_EQ(gTokenInfo[slot].ReloadObjects, 1);
    EXPECT_EQ(gTokenInfo[slot].IsTokenInfoDirty, 1);
    EXPECT_EQ(gTokenInfo[slot].IsNewToken, 1);
    // Bound to the slot's cache only by C_Initialize.
    EXPECT_EQ(gTokenInfo[slot].PinCache, nullptr);
  }
}

TEST(TokenState, EachSlotHasOneRecordOfItsState) {
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    TokenSlotState& record = TokenSlot(slot);
    EXPECT_EQ(&gTokenInfo[slot], &record.TokenInfo);
    EXPECT_EQ(&gPin[slot], &record.Pin);
    EXPECT_FALSE(record.Seen.valid);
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
  unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  const unsigned char original[6] = {1, 2, 3, 4, 5, 6};
  cache.Encrypt(bytes, 6);
  cache.Decrypt(bytes, 6);
  EXPECT_EQ(std::memcmp(bytes, original, 6), 0);
}

}  // namespace
