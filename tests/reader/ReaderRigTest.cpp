// Reader access through pcscd and the virtual card (run inside rig/pcsc-world).
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include "CardBuilder.h"
#include "CardStateFile.h"
#include "Debug.h"
#include "Reader.h"
#include "TokenState.h"
#include "VirtualCard.h"

namespace {

// Each test runs against pcscd, with a fresh blank virtual card inserted in rig slot 0, a reader
// on the real PC/SC layer and a token record wired to the fixture's PIN cache.
class ReaderRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the rig there is no pcscd with the virtual readers, so the test stops here.
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    rig::CreateBlankCard(dir.File("card.state"), 0x9540, "0102030405A6");
    card = std::make_unique<rig::VirtualCard>(0, dir.File("card.state"), dir.File("card.trace"));
    card->Insert();
    reader = std::make_unique<ReaderClass>(&dc);
    // The constructor establishes the context, so its result is checked before listing.
    ASSERT_EQ(reader->LastResult, SCARD_S_SUCCESS);
    reader->ListReaders();
    token.PinCache = &cache;
  }

  void TearDown() override {
    if (!reader) return;
    // Disconnects any handles tests left in the slot records, within both the listed readers and
    // the record capacity.
    for (unsigned i = 0; i < reader->NumReaders && i < ReaderClass::kMaxHandles; ++i)
      if (reader->SlotHandle(i)) reader->Disconnect(reader->SlotHandle(i), SCARD_LEAVE_CARD);
  }

  uint32_t Send(const std::vector<unsigned char>& apdu, unsigned short* sw, std::vector<unsigned char>* out = nullptr,
                SCARDHANDLE handle = 0) {
    unsigned char receive[ReaderClass::kReceiveCapacity];
    unsigned long length = 0;
    // Up to five bytes is a bare header; anything longer is header plus data.
    const bool hasData = apdu.size() > 5;
    uint32_t rv = reader->Transmit(0, apdu.data(), hasData ? apdu.data() + 5 : nullptr, hasData ? apdu.size() - 5 : 0,
                                   receive, &length, sw, &token, handle);
    // A failed transmit leaves out empty rather than holding receive-buffer bytes.
    if (out) out->assign(receive, receive + (rv == 0 ? length : 0));
    return rv;
  }

  rig::TempDir dir;
  std::unique_ptr<rig::VirtualCard> card;
  std::unique_ptr<ReaderClass> reader;
  CPinCache cache;
  CTokenInfo token;
};

TEST_F(ReaderRig, ListsTheRigReadersInConfigurationOrder) {
  // The rig configures four readers; only slot 0 has the card SetUp inserted.
  ASSERT_EQ(reader->NumReaders, 4u);
  for (int slot = 0; slot < rig::kSlotCount; ++slot) EXPECT_EQ(reader->GetReaderName(slot), rig::ReaderName(slot));
  EXPECT_TRUE(reader->IsCardPresent(0));
  EXPECT_FALSE(reader->IsCardPresent(1));
}

TEST_F(ReaderRig, ConnectsAndExchangesApdusWithTheCard) {
  ASSERT_TRUE(reader->Connect(0, false, false));
  ASSERT_NE(reader->SlotHandle(0), 0u);
  // The trace also holds earlier traffic; the mark limits the comparison to this test's exchanges.
  const size_t mark = card->Trace().size();

  unsigned short sw = 0;
  std::vector<unsigned char> serial;
  // The answer is the six serial bytes given to CreateBlankCard, with SW 90 00 split off.
  ASSERT_EQ(Send({0x80, 0x14, 0x00, 0x00, 0x06}, &sw, &serial), 0u);
  EXPECT_EQ(sw, 0x9000);
  EXPECT_EQ(serial, (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04, 0x05, 0xA6}));
  ASSERT_EQ(Send({0x80, 0x14, 0x05, 0x00, 0x00}, &sw), 0u);
  // With Le 00 the card answers only a status word, here the first number given to
  // CreateBlankCard.
  EXPECT_EQ(sw, 0x9540);

  // Trace lines are "> " for a command and "< " for the answer with its SW.
  EXPECT_EQ(card->Apdus(mark), (std::vector<std::string>{"> 80 14 00 00 06", "< 01 02 03 04 05 A6 90 00",
                                                          "> 80 14 05 00 00", "< 95 40"}));
}

TEST_F(ReaderRig, EmptySlotDoesNotConnect) {
  // Slot 1 has no card, so no connection is made.
  EXPECT_FALSE(reader->Connect(1, false, true));
}

TEST_F(ReaderRig, ProbeReleasesTheCardForOthers) {
  // A probe connects and releases at once.
  ASSERT_TRUE(reader->Connect(0, true, true));
  // Another client can take the card exclusively: nothing of ours holds it.
  SCARDCONTEXT context = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
  SCARDHANDLE other = 0;
  DWORD protocol = 0;
  const std::string name = rig::ReaderName(0);
  // An exclusive connect from another context succeeds only if no handle of ours still holds the
  // card.
  EXPECT_EQ(SCardConnect(context, name.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, &other, &protocol),
            SCARD_S_SUCCESS);
  if (other) SCardDisconnect(other, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
}

TEST_F(ReaderRig, RemovalIsNoticedBySerial) {
  CardConnection first(*reader, 0);
  ASSERT_TRUE(first.Connected());
  // Same card and same serial: not removed; a serial one byte off counts as removed.
  EXPECT_FALSE(reader->IsCardRemoved(0, first.Handle(), "0102030405A6"));
  EXPECT_TRUE(reader->IsCardRemoved(0, first.Handle(), "0102030405A7"));

  const SCARDHANDLE stale = first.Handle();
  first.Release();
  // Released before removal, so no handle of ours keeps the card.
  card->Remove();

  // Another card in the same reader: a new connection sees a new serial.
  rig::CreateBlankCard(dir.File("other.state"), 0x9520, "0A0B0C0D0E0F");
  rig::VirtualCard other(0, dir.File("other.state"), dir.File("other.trace"));
  other.Insert();
  // The old handle no longer reaches a card, so the check reports removal.
  EXPECT_TRUE(reader->IsCardRemoved(0, stale, "0102030405A6"));
  CardConnection second(*reader, 0);
  ASSERT_TRUE(second.Connected());
  // A live connection to another card, checked against the old serial, also reports removal.
  EXPECT_TRUE(reader->IsCardRemoved(0, second.Handle(), "0102030405A6"));
  EXPECT_FALSE(reader->IsCardRemoved(0, second.Handle(), "0A0B0C0D0E0F"));
}

}  // namespace

namespace {

// A token after log-in: DF 4100 with the user PIN and one transparent EF.
class ReaderRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    vcard::CardState state = vcard::CardBuilder(0x9540, vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x05, 0xA6})
                                 .add(vcard::mfControl())
                                 .add(vcard::dfControl(0x4100))
                                 .add(vcard::recordControl(0x4101, 0x0A, 21, 1))
                                 .pin(1, 8, "1234")
                                 .add(vcard::transparentControl(0x5032, 16))
                                 .data({0xDE, 0xAD, 0xBE, 0xEF})
                                 .build();
    // Saved to a file that the virtual card loads when inserted.
    vcard::saveState(state, dir.File("token.state"));
    card = std::make_unique<rig::VirtualCard>(0, dir.File("token.state"), dir.File("token.trace"));
    card->Insert();
    reader = std::make_unique<ReaderClass>(&dc);
    reader->ListReaders();
    // A full connect, not a probe, so the handle stays in the slot record for Transmit to use.
    ASSERT_TRUE(reader->Connect(0, false, false));
    ASSERT_NE(reader->SlotHandle(0), 0u);
    token.PinCache = &cache;
  }

  void TearDown() override {
    // Only slot 0 is connected in this fixture.
    if (reader && reader->SlotHandle(0)) reader->Disconnect(reader->SlotHandle(0), SCARD_LEAVE_CARD);
  }

  uint16_t Send(const std::vector<unsigned char>& apdu, std::vector<unsigned char>* out = nullptr) {
    unsigned char receive[ReaderClass::kReceiveCapacity];
    unsigned long length = 0;
    unsigned short sw = 0;
    const bool hasData = apdu.size() > 5;
    // The transmit itself must succeed; the test then checks the SW it returns.
    EXPECT_EQ(reader->Transmit(0, apdu.data(), hasData ? apdu.data() + 5 : nullptr, hasData ? apdu.size() - 5 : 0,
                               receive, &length, &sw, &token, 0),
              0u);
    if (out) out->assign(receive, receive + length);
    return sw;
  }

  // The command lines of the trace from `mark` on.
  std::vector<std::string> Commands(size_t mark) const {
    std::vector<std::string> commands;
    // Answer lines start with '<' and are dropped, so only what the reader sent is compared.
    for (const auto& line : card->Apdus(mark))
      if (line[0] == '>') commands.push_back(line);
    return commands;
  }

  rig::TempDir dir;
  std::unique_ptr<rig::VirtualCard> card;
  std::unique_ptr<ReaderClass> reader;
  CPinCache cache;
  CTokenInfo token;
};

TEST_F(ReaderRecovery, ResetByAnotherApplicationIsRepairedBeforeTheCommandIsResent) {
  // Log in as C_Login would: verify the PIN and keep it in the slot's cache.
  EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00}) >> 8, 0x61);
  const unsigned char pin[] = {'1', '2', '3', '4'};
  EXPECT_EQ(Send({0x00, 0x20, 0x00, 0x81, 0x04, '1', '2', '3', '4'}), 0x9000);
  // The cache and flags set here are what Transmit's repair works from: a cached PIN to present,
  // auto log-in allowed, and 5032 as the EF to reselect.
  cache.Assign(4, pin);
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  token.PreviousEF[0] = 0x50;
  token.PreviousEF[1] = 0x32;
  // SW 61 xx: the select of 5032 succeeded with response bytes waiting.
  EXPECT_EQ(Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x50, 0x32}) >> 8, 0x61);

  // The card is reset by another PC/SC client, not through this reader's handle.
  ASSERT_TRUE(rig::ResetCard(0));
  // Marked after the reset, so only the recovery and the read are compared.
  const size_t mark = card->Trace().size();
  std::vector<unsigned char> data;
  // The caller sees only the final answer: the four bytes written at build time and 90 00.
  EXPECT_EQ(Send({0x00, 0xB0, 0x00, 0x00, 0x04}, &data), 0x9000);
  EXPECT_EQ(data, (std::vector<unsigned char>{0xDE, 0xAD, 0xBE, 0xEF}));

  // The reset dropped the selection and the verified PIN: reselect the
  // application, present the cached PIN, resend; the card then has no
  // current EF, so the previous EF is selected again and the command resent.
  EXPECT_EQ(Commands(mark), (std::vector<std::string>{
                                "> 00 A4 00 00 02 41 00",
                                "> 00 20 00 81 04 31 32 33 34",
                                "> 00 B0 00 00 04",
                                "> 00 20 00 81 04 31 32 33 34",
                                "> 00 A4 00 00 02 50 32",
                                "> 00 B0 00 00 04",
                            }));
}

}  // namespace
