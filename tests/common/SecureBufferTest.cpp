// The wiping byte buffer: zeroed when made, wiped on Wipe(), when it goes
// away and when a move replaces it; moving hands the same bytes over and
// leaves the source empty.
//
// What a buffer leaves in memory it gives back is seen through the
// program's own operator delete (WatchedDelete.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "SecureBuffer.h"
#include "WatchedDelete.h"

namespace {

using watched::kMaxWatched;
using watched::Watch;
using watched::watch;
using Bytes = std::vector<unsigned char>;

const Bytes kSecret = {0x31, 0x32, 0x33, 0x34, 0xA5, 0x5A, 0xFF, 0x01, 0x80, 0x7E, 0x42, 0x99};

class SecureBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { watch = Watch{}; }
  void TearDown() override { watch = Watch{}; }

  static void WatchBlock(const unsigned char* block, size_t size) {
    ASSERT_LE(size, kMaxWatched);
    watch.block = block;
    watch.size = size;
  }
  // What the watched block held when it was given back.
  static Bytes Left() { return Bytes(watch.left, watch.left + watch.size); }
};

TEST_F(SecureBufferTest, NewBufferIsZeroedAndCopiesGivenBytes) {
  const SecureBuffer zeroed(7);
  EXPECT_EQ(Bytes(zeroed.data(), zeroed.data() + zeroed.size()), Bytes(7, 0));
  EXPECT_EQ(SecureBuffer().size(), 0u);

  const SecureBuffer copied(kSecret.data(), kSecret.size());
  EXPECT_EQ(Bytes(copied.data(), copied.data() + copied.size()), kSecret);
}

TEST_F(SecureBufferTest, WipeZeroesTheContentsAndKeepsTheSize) {
  SecureBuffer buffer(kSecret.data(), kSecret.size());
  buffer.Wipe();
  EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), Bytes(kSecret.size(), 0));
}

// The observation itself: a plain vector gives its bytes back as they were.
TEST_F(SecureBufferTest, PlainVectorGivesItsBytesBackUnwiped) {
  {
    const Bytes plain = kSecret;
    WatchBlock(plain.data(), plain.size());
  }
  ASSERT_TRUE(watch.returned);
  EXPECT_EQ(Left(), kSecret);
}

TEST_F(SecureBufferTest, BytesAreWipedBeforeTheMemoryGoesBack) {
  {
    const SecureBuffer buffer(kSecret.data(), kSecret.size());
    WatchBlock(buffer.data(), buffer.size());
  }
  ASSERT_TRUE(watch.returned);
  EXPECT_EQ(Left(), Bytes(kSecret.size(), 0));
}

TEST_F(SecureBufferTest, MoveHandsTheSameBytesOverAndLeavesTheSourceEmpty) {
  SecureBuffer source(kSecret.data(), kSecret.size());
  const unsigned char* block = source.data();

  SecureBuffer target(std::move(source));
  EXPECT_EQ(source.size(), 0u);  // a moved-from buffer is defined: empty
  EXPECT_EQ(target.data(), block);
  EXPECT_EQ(Bytes(target.data(), target.data() + target.size()), kSecret);

  SecureBuffer assigned;
  assigned = std::move(target);
  EXPECT_EQ(target.size(), 0u);
  EXPECT_EQ(assigned.data(), block);
  EXPECT_EQ(Bytes(assigned.data(), assigned.data() + assigned.size()), kSecret);
}

TEST_F(SecureBufferTest, MoveAssignmentWipesTheBytesItReplaces) {
  const Bytes other = {0x0F, 0x1E, 0x2D};
  SecureBuffer target(kSecret.data(), kSecret.size());
  SecureBuffer source(other.data(), other.size());
  WatchBlock(target.data(), target.size());

  target = std::move(source);
  ASSERT_TRUE(watch.returned);
  EXPECT_EQ(Left(), Bytes(kSecret.size(), 0));
  EXPECT_EQ(Bytes(target.data(), target.data() + target.size()), other);
}

}  // namespace
