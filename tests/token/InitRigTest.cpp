// Standard initialisation through pcscd with the virtual card, one blank card
// per profile, compared with the card's own APDU trace; then the facade on the
// initialised token (run inside rig/pcsc-world).
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Debug.h"
#include "InitExpectations.h"
#include "Reader.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"
#include "TokenState.h"
#include "VirtualCard.h"

namespace {

using tokentest::Profile;

// Passed as rx7KeyHex; in the RX7 case the key record write must carry exactly these bytes.
constexpr const char* kRX7Key = "5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B";

struct RigCase {
  const char* name;
  Profile profile;
  // Version the blank card is created with: 0x9520 for the 32 profile, 0x9540 for k64 and RX7.
  unsigned cardClass;
  int slot;  // 0: a Tavu5 reader, 2: a Kelvane reader
  const char* pin;
  // What Initialise must return: 55 for the 32 profile, 64 for the others.
  int expectedResult;
  // Compared with GetTokenName; the names are padded with spaces to 16 characters.
  const char* modelName;
};

class InitRig : public ::testing::TestWithParam<RigCase> {
 protected:
  // HOME and the XDG folders point into the temporary directory so settings and caches are read
  // and written there. The blank card's serial matches the "01 02 03 04 05 A0" the test later
  // expects.
  void SetUp() override {
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) setenv(name, dir.path().c_str(), 1);
    const RigCase& c = GetParam();
    rig::CreateBlankCard(dir.File("card.state"), c.cardClass, "0102030405A0");
    card = std::make_unique<rig::VirtualCard>(c.slot, dir.File("card.state"), dir.File("card.trace"));
    card->Insert();
    reader = std::make_unique<ReaderClass>(&dc);
    reader->ListReaders();
    ASSERT_TRUE(reader->Connect(c.slot, false, false));
    token.PinCache = &cache;
    token.SlotIndex = static_cast<uint8_t>(c.slot);
    token.NumberOfSlots = reader->NumReaders;
  }
  // Disconnects every slot that still has a handle and leaves the card in place; if SetUp stopped
  // before the reader existed there is nothing to do.
  void TearDown() override {
    if (!reader) return;
    for (unsigned i = 0; i < reader->NumReaders; ++i)
      if (reader->SlotHandle(i)) reader->Disconnect(reader->SlotHandle(i), SCARD_LEAVE_CARD);
  }

  SCARDHANDLE Handle() const { return reader->SlotHandle(GetParam().slot); }

  // RX7 builds the facade with no transaction and an explicit 0x9540 version and runs InitToken
  // through the RX7 profile; the other profiles adopt the slot's handle so that Follow can pick up
  // a reconnect.
  int Initialise() {
    const RigCase& c = GetParam();
    const auto pin = reinterpret_cast<const unsigned char*>(c.pin);
    const auto length = static_cast<uint8_t>(std::strlen(c.pin));
    if (c.profile == Profile::RX7) {
      Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None, 0x9540);
      Tavu5Token_RX7_Class rx7(*facade.GetToken());
      return rx7.InitToken(token.SlotIndex, "Rig Token", pin, length);
    }
    CardConnection held = CardConnection::Adopt(*reader, GetParam().slot, Handle());
    Tavu5TokenClass facade(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
    const int result = facade.GetToken()->InitToken(token.SlotIndex, "Rig Token", pin, length);
    // The file creation may have reconnected the card.
    held.Follow();
    return result;
  }

  // The trace mixes sent and received lines; only lines starting "> " are commands, and that
  // prefix is stripped.
  std::vector<std::string> Commands(size_t from) const {
    std::vector<std::string> out;
    for (const std::string& line : card->Apdus(from))
      if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
    return out;
  }

  rig::TempDir dir;
  std::unique_ptr<rig::VirtualCard> card;
  std::unique_ptr<ReaderClass> reader;
  CPinCache cache;
  CTokenInfo token;
};

TEST_P(InitRig, BlankCardBecomesTheProfileToken) {
  const RigCase& c = GetParam();
  // Only commands after this mark belong to the initialisation.
  const size_t mark = card->Apdus().size();
  ASSERT_EQ(Initialise(), c.expectedResult);
  tokentest::CheckInitCommands(Commands(mark),
                               tokentest::ExpectedInit(c.profile, "Rig Token", c.pin, "01 02 03 04 05 A0", kRX7Key));

  // Another writer changes the PIN: the next call repairs the card state
  // inside its transaction and finds the token of its profile.
  if (!Handle()) {
    // Initialisation can leave the slot without a handle, so it is connected again before the
    // second writer uses it.
    ASSERT_TRUE(reader->Connect(c.slot, false, false));
  }
  {
    // A second card object on the same handle plays the other writer, with its own token state so
    // the facade's state is untouched.
    std::unique_ptr<Tavu5Class> other;
    if (c.profile == Profile::k32) {
      other = std::make_unique<Tavu5_32_Class>();
    } else {
      other = std::make_unique<Tavu5_64_Class>();
    }
    CTokenInfo otherState;
    otherState.SlotIndex = token.SlotIndex;
    other->Bind(reader.get(), Handle(), &dc, &otherState, c.profile == Profile::k32 ? 0x9520 : 0x9540);
    ASSERT_TRUE(other->CreateSlotCacheRecords());
    ASSERT_TRUE(other->UpdateTokenInfoFlags(2, nullptr));
  }
  // Sixteen bytes, space-padded, the serial the facade compares with the card's.
  std::memcpy(token.TokenInfo.serialNumber, "0102030405A0    ", 16);
  // Starting from 0, the check of 1 below counts only what the facade's constructor does.
  token.PinChangeCounter = 0;
  const size_t beforeFacade = card->Apdus().size();
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  EXPECT_TRUE(facade.TransactionBegun());
  EXPECT_EQ(token.PinChangeCounter, 1);
  // The fix reselected the application after its reconnect.
  const auto sinceFacade = Commands(beforeFacade);
  // At least two selects of 41 00 since the facade started.
  EXPECT_GE(std::count(sinceFacade.begin(), sinceFacade.end(), "00 A4 00 00 02 41 00"), 2);
  EXPECT_EQ(facade.IsRX7(), c.profile == Profile::RX7);
  EXPECT_EQ(token.RX7Mode, c.profile == Profile::RX7 ? 1 : 0);
  Tavu5TokenBaseClass* profile = facade.GetToken();
  EXPECT_STREQ(profile->GetTokenName(reader->GetReaderName(c.slot)), c.modelName);
  EXPECT_EQ(profile->IsTokenInitialized(), 1);
  CK_TOKEN_INFO info{};
  profile->GetTokenInfoPriPubMemory(&info);
  const bool small = c.profile == Profile::k32;
  EXPECT_EQ(info.ulTotalPublicMemory, small ? 21678u : 38730u);
  EXPECT_EQ(info.ulFreePublicMemory, small ? 21678u : 38730u);
  EXPECT_EQ(info.ulTotalPrivateMemory, small ? 6972u : 18802u);
  EXPECT_EQ(info.ulFreePrivateMemory, small ? 6972u : 18802u);

  // Access conditions hold on the activated token: the AODF takes the SO PIN.
  Tavu5Class* bound = facade.GetCard();
  // A save before any verify must fail with status 6982; after VerifyPIN with reference 0x01 and
  // the SO PIN, and a fresh select of the AODF, the same save succeeds.
  Tavu5Class::FileInfoType aodf;
  ASSERT_TRUE(bound->SelectFile(TokenRecords::kAODF, &aodf));
  TokenAODClass so(bound);
  ASSERT_EQ(so.LoadFromCard(1, aodf.SizeOrRecords[0]), 1);
  EXPECT_EQ(so.SaveToCard(1, aodf.SizeOrRecords[0]), 0);
  EXPECT_EQ(reader->LastSW, 0x6982);
  ASSERT_EQ(bound->VerifyPIN(0x01, reinterpret_cast<const unsigned char*>(c.pin), std::strlen(c.pin)), 1);
  ASSERT_TRUE(bound->SelectFile(TokenRecords::kAODF));
  EXPECT_EQ(so.SaveToCard(1, aodf.SizeOrRecords[0]), 1);
}

// The slot 2 cases check the model name under the other reader; the RX7 case reports the same card
// name as the 64 profile.
INSTANTIATE_TEST_SUITE_P(
    Profiles, InitRig,
    ::testing::Values(RigCase{"Card32", Profile::k32, 0x9520, 0, "13579", 55, "TAVU5-32        "},
                      RigCase{"Card64Kelvane", Profile::k64, 0x9540, 2, "2468", 64, "KVT64           "},
                      RigCase{"RX7", Profile::RX7, 0x9540, 0, "24680135", 64, "TAVU5-64        "},
                      RigCase{"Card32Kelvane", Profile::k32, 0x9520, 2, "13579", 55, "KVT32           "}),
    [](const auto& info) { return std::string(info.param.name); });

// A card with a new serial in the same slot must clear the login flags, mark the token as new and
// take the new card's version.
TEST(FacadeRig, SwappedCardIsNoticedBySerial) {
  ASSERT_TRUE(rig::InPcscWorld());
  rig::TempDir dir;
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) setenv(name, dir.path().c_str(), 1);
  rig::CreateBlankCard(dir.File("a.state"), 0x9540, "0102030405A0");
  auto first = std::make_unique<rig::VirtualCard>(1, dir.File("a.state"), dir.File("a.trace"));
  first->Insert();
  ReaderClass reader(&dc);
  reader.ListReaders();
  CPinCache cache;
  CTokenInfo token;
  token.PinCache = &cache;
  token.SlotIndex = 1;
  token.NumberOfSlots = reader.NumReaders;
  ASSERT_TRUE(reader.Connect(1, false, false));
  {
    CardConnection held = CardConnection::Adopt(reader, 1, reader.SlotHandle(1));
    Tavu5TokenClass facade(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
    EXPECT_EQ(token.CardVersion, 0x9540);
  }
  // The cached serial and login flags belong to the first card; the second card's serial differs,
  // which the facade must notice.
  std::memcpy(token.TokenInfo.serialNumber, "0102030405A0    ", 16);
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  first->Remove();

  rig::CreateBlankCard(dir.File("b.state"), 0x9560, "0A0B0C0D0E0F");
  rig::VirtualCard second(1, dir.File("b.state"), dir.File("b.trace"));
  second.Insert();
  ASSERT_TRUE(reader.Connect(1, false, false));
  CardConnection held = CardConnection::Adopt(reader, 1, reader.SlotHandle(1));
  Tavu5TokenClass facade(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
  EXPECT_EQ(token.PinVerified, 0);
  EXPECT_EQ(token.TokenAutoLoginOK, 0);
  EXPECT_EQ(token.IsNewToken, 1);
  EXPECT_EQ(token.CardVersion, 0x9560);
  EXPECT_STREQ(facade.GetToken()->GetTokenName(reader.GetReaderName(1)), "TAVU5           ");
}

}  // namespace
