// The card connection and transaction values against a scripted PC/SC layer:
// a connection is released once, by whoever holds it last, and leaves the
// reader's record of the slot as chosen; a transaction ends on every path.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "CardConnection.h"
#include "Debug.h"
#include "FakePcsc.h"
#include "Reader.h"

namespace {

// Each test gets a fresh fake and a reader listing its two names with nothing connected, so the
// first connection made gets 0x2001 from the fake's count of Connect calls.
class CardConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader = std::make_unique<ReaderClass>(&dc, ReaderClass::Variant::Token, pcsc);
    reader->ListReaders();
    ASSERT_EQ(reader->NumReaders, 2u);
  }

  FakePcsc pcsc;
  std::unique_ptr<ReaderClass> reader;
};

TEST_F(CardConnectionTest, ReleasedWhenItGoesOutOfScope) {
  {
    // First Connect call, hence 0x2001; the slot record shows it while the connection lives.
    CardConnection connection(*reader, 1);
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(connection.Handle(), 0x2001u);
    EXPECT_EQ(reader->SlotHandle(1), 0x2001u);
    EXPECT_TRUE(pcsc.disconnected.empty());
  }
  EXPECT_EQ(pcsc.disconnected, std::vector<SCARDHANDLE>{0x2001});
  EXPECT_EQ(reader->SlotHandle(1), 0u);
}

TEST_F(CardConnectionTest, MovedConnectionIsReleasedOnceByItsLastOwner) {
  CardConnection kept;
  {
    CardConnection first(*reader, 0);
    // Moving leaves first with no handle and no reader to release through.
    CardConnection second(std::move(first));
    EXPECT_EQ(first.Handle(), 0u);
    EXPECT_EQ(first.Reader(), nullptr);
    EXPECT_EQ(second.Handle(), 0x2001u);
    // The second Connect gives 0x2002; the temporary is moved into kept and releases nothing
    // itself.
    kept = CardConnection(*reader, 1);
    // Assigning over a connection releases the one it held.
    kept = std::move(second);
    EXPECT_EQ(pcsc.disconnected, std::vector<SCARDHANDLE>{0x2002});
  }
  // Neither moved-from value released anything when it went.
  EXPECT_EQ(pcsc.disconnected, std::vector<SCARDHANDLE>{0x2002});
  EXPECT_EQ(kept.Handle(), 0x2001u);
  EXPECT_EQ(kept.Slot(), 0u);
  // Both releases report true, but only the first disconnects, as the list below shows.
  EXPECT_TRUE(kept.Release());
  EXPECT_TRUE(kept.Release());
  EXPECT_EQ(pcsc.disconnected, (std::vector<SCARDHANDLE>{0x2002, 0x2001}));
}

TEST_F(CardConnectionTest, ReleaseLeavesTheSlotRecordAsChosen) {
  // A probe leaves its released handle in the record.
  ASSERT_TRUE(reader->Connect(0, true, true));
  // The probe was the first Connect, 0x2001, already disconnected yet still in the record.
  ASSERT_EQ(reader->SlotHandle(0), 0x2001u);
  { CardConnection restored(*reader, 0, CardConnection::Record::Restored); }
  // The restored connection took 0x2002 and put the earlier 0x2001 back on release.
  EXPECT_EQ(reader->SlotHandle(0), 0x2001u);
  { CardConnection cleared(*reader, 0, CardConnection::Record::Cleared); }
  // The cleared one took 0x2003 and left zero.
  EXPECT_EQ(reader->SlotHandle(0), 0u);

  // A record that names another connection by now is not cleared.
  {
    CardConnection older(*reader, 0);
    CardConnection newer(*reader, 0);
    EXPECT_EQ(reader->SlotHandle(0), newer.Handle());
    // The record names newer, so older's release leaves it alone.
    older.Release();
    EXPECT_EQ(reader->SlotHandle(0), newer.Handle());
  }
  EXPECT_EQ(reader->SlotHandle(0), 0u);
}

TEST_F(CardConnectionTest, ReconnectLetsTheHandleGoAndFollowTakesTheSlotsNewOne) {
  CardConnection connection(*reader, 0);
  ASSERT_EQ(connection.Handle(), 0x2001u);
  // Reconnect disconnects the old handle and connects again, taking the fake's next number.
  EXPECT_EQ(connection.Reconnect(), 0x2002u);
  EXPECT_EQ(pcsc.disconnected, std::vector<SCARDHANDLE>{0x2001});
  EXPECT_EQ(reader->SlotHandle(0), 0x2002u);

  // A card command that resets the card connects the slot again itself.
  ASSERT_TRUE(reader->Connect(0, false, true));
  // Follow adopts the slot record's handle, so the release below disconnects 0x2003.
  connection.Follow();
  EXPECT_EQ(connection.Handle(), 0x2003u);
  connection.Release();
  EXPECT_EQ(pcsc.disconnected, (std::vector<SCARDHANDLE>{0x2001, 0x2003}));
}

TEST_F(CardConnectionTest, NoCardGivesNoHandleAndNothingToRelease) {
  // A single queued result repeats for every Connect, so Reconnect fails too and yields 0.
  pcsc.connectResults = {SCARD_E_NO_SMARTCARD};
  {
    CardConnection connection(*reader, 0);
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.Handle(), 0u);
    EXPECT_EQ(connection.Reconnect(), 0u);
  }
  EXPECT_EQ(pcsc.disconnectCalls, 0);
}

TEST_F(CardConnectionTest, AbandonedConnectionMakesNoCall) {
  {
    CardConnection connection(*reader, 0);
    connection.Abandon();
  }
  EXPECT_EQ(pcsc.disconnectCalls, 0);
  // The abandoned handle stays in the slot record.
  EXPECT_EQ(reader->SlotHandle(0), 0x2001u);
}

TEST_F(CardConnectionTest, TransactionEndsOnEveryPath) {
  CardConnection connection(*reader, 0);
  // The three paths leave the lambda by return, by throw and by a later return; the transaction's
  // destructor must end it on each.
  const auto work = [&](int path) {
    CardTransaction transaction(connection);
    EXPECT_TRUE(transaction.Begun());
    if (path == 0) return 0;
    if (path == 1) throw std::runtime_error("card work failed");
    return 2;
  };
  EXPECT_EQ(work(0), 0);
  EXPECT_THROW(work(1), std::runtime_error);
  EXPECT_EQ(work(2), 2);
  EXPECT_EQ(pcsc.cardCalls,
            (std::vector<std::string>{"begin 2001", "end 2001", "begin 2001", "end 2001", "begin 2001", "end 2001"}));
}

TEST_F(CardConnectionTest, TransactionNotBegunIsNotEnded) {
  CardConnection connection(*reader, 0);
  // Every begin on this handle now fails.
  pcsc.beginResult = SCARD_E_SHARING_VIOLATION;
  {
    CardTransaction transaction(connection);
    EXPECT_FALSE(transaction.Begun());
  }
  { CardTransaction none{CardConnection()}; }
  // The fake logs only successful begins, and the default connection has no handle to begin on, so
  // an empty cardCalls shows neither transaction sent an end.
  EXPECT_TRUE(pcsc.cardCalls.empty());
}

TEST_F(CardConnectionTest, TransactionEndsBeforeItsConnectionIsReleased) {
  {
    CardConnection connection(*reader, 0);
    // Declared after the connection, so it is destroyed first and its end precedes the disconnect.
    CardTransaction transaction(connection);
  }
  EXPECT_EQ(pcsc.cardCalls, (std::vector<std::string>{"begin 2001", "end 2001", "disconnect 2001"}));
}

}  // namespace
