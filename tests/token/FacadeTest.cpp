// The token facade and the profile operations that do not initialise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CardBuilder.h"
#include "InProcessCard.h"
#include "ModuleSettings.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"
#include "TokenFlags.h"

namespace tokentest {
namespace {

// Tests Tavu5TokenClass, the facade that binds a card object and a token profile to a reader
// connection, along with the profile operations short of initialisation. They run against an
// in-process card that logs every command it is sent as a hex string in pcsc.commands. Most tests
// take a mark from pcsc.commands.size() before an action and then count the commands sent after it
// with Count, CountPrefix or CommandsFrom, so both the results and the exact card traffic are
// checked. pcsc.intercept replaces a command's answer and pcsc.transmitResult its PC/SC result;
// this is how card errors, lost answers and other applications are simulated. InitialisedFacade
// gives each of its tests a 0x9540 card already initialised through the facade, on a fresh
// connection.
size_t Count(const std::vector<std::string>& commands, const std::string& command) {
  return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
}
// rfind from position 0 matches only at the start, so the prefix "00 B2" counts every command that
// begins with those bytes.
size_t CountPrefix(const std::vector<std::string>& commands, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// ---- model names, key sizes ----

struct NameCase {
  // version is set only on the 32 profile's card, so big cases ignore it; the expected name
  // depends on version, big and reader.
  uint16_t version;
  bool big;
  const char* reader;
  const char* name;
};

class ModelName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ModelName, FollowsProfileVersionAndReader) {
  const NameCase& c = GetParam();
  Tavu5_32_Class card32;
  Tavu5_64_Class card64;
  card32.CardVersion = c.version;
  Tavu5Token_32_Class small;
  Tavu5Token_64_Class big;
  small.Card = &card32;
  big.Card = &card64;
  // big selects the 64 profile and its card as built; otherwise the 32 profile whose card carries
  // version.
  Tavu5TokenBaseClass& profile = c.big ? static_cast<Tavu5TokenBaseClass&>(big) : small;
  EXPECT_STREQ(profile.GetTokenName(c.reader), c.name);
  // Every model name is space-padded to exactly 16 characters.
  EXPECT_EQ(std::strlen(profile.GetTokenName(c.reader)), 16u);
}

// A reader counts as Kelvane when its name holds "kelvane" in any letter case: "Virtual KELVANE
// Reader" does, "Kelvan Reader" does not. Version 0x9560 drops the size suffix from both families.
INSTANTIATE_TEST_SUITE_P(
    Names, ModelName,
    ::testing::Values(NameCase{0x9520, false, "Tavu5 Virtual Reader 00 00", "TAVU5-32        "},
                      NameCase{0x9560, false, "Tavu5 Virtual Reader 00 00", "TAVU5           "},
                      NameCase{0x9520, false, "Virtual KELVANE Reader", "KVT32           "},
                      NameCase{0x9560, false, "Kelvane Virtual Reader 00 00", "KVT             "},
                      NameCase{0x9540, true, "Tavu5 Virtual Reader 00 00", "TAVU5-64        "},
                      NameCase{0x9540, true, "Kelvane Virtual Reader 00 00", "KVT64           "},
                      NameCase{0x9520, false, "Kelvan Reader", "TAVU5-32        "},
                      NameCase{0x9540, true, "Kelvan Reader", "TAVU5-64        "}));

// The word must end within the first 64 characters: 57 characters plus the 7 letters end at 64,
// and one more character pushes the end to 65.
TEST(Kelvane, OnlyWithinTheFirst64Characters) {
  const std::string pad57(57, 'x');
  EXPECT_TRUE(Tavu5TokenBaseClass::IsKelvane((pad57 + "kElVaNe").c_str()));   // ends at 64
  EXPECT_FALSE(Tavu5TokenBaseClass::IsKelvane((pad57 + "xkelvane").c_str()));  // ends at 65
  // With 64 leading spaces the whole word lies past the limit.
  EXPECT_FALSE(Tavu5TokenBaseClass::IsKelvane((std::string(64, ' ') + "kelvane").c_str()));
  // A null name is simply not Kelvane.
  EXPECT_FALSE(Tavu5TokenBaseClass::IsKelvane(nullptr));
  // A NUL ends the name.
  const char withNul[] = "abc\0kelvane";
  EXPECT_FALSE(Tavu5TokenBaseClass::IsKelvane(withNul));
}

// Every profile accepts 64, 128 and 256; 512 is refused only by the 32 profile. Sizes such as 96,
// 192 and 384 fail on both the 32 and the 64 profile.
TEST(PukSize, PerProfile) {
  Tavu5Token_32_Class small;
  Tavu5Token_64_Class big;
  Tavu5Token_RX7_Class rx7;
  for (unsigned long bytes : {64ul, 128ul, 256ul}) {
    EXPECT_TRUE(small.IsPukSizeValid(bytes));
    EXPECT_TRUE(big.IsPukSizeValid(bytes));
    EXPECT_TRUE(rx7.IsPukSizeValid(bytes));
  }
  EXPECT_FALSE(small.IsPukSizeValid(512));
  EXPECT_TRUE(big.IsPukSizeValid(512));
  EXPECT_TRUE(rx7.IsPukSizeValid(512));
  for (unsigned long bytes : {96ul, 192ul, 384ul}) {
    EXPECT_FALSE(small.IsPukSizeValid(bytes));
    EXPECT_FALSE(big.IsPukSizeValid(bytes));
  }
}

// ---- the facade ----

struct BindCase {
  // cardClass builds the virtual card, and version is what the facade must then report; in every
  // case here they are equal.
  uint16_t cardClass;
  uint16_t version;
  bool big;
  const char* reader;
  const char* name;
};

class FacadeBinding : public InProcessFixture, public ::testing::WithParamInterface<BindCase> {};

// From the card's version the facade picks both the card class (64 for 0x9540) and the profile,
// links them to each other and to the token info, and leaves RX7 mode off for these cards.
TEST_P(FacadeBinding, BindsCardAndProfileByVersion) {
  const BindCase& c = GetParam();
  StartWith(vcard::blankCard(c.cardClass, SerialOf("0102030405A0")), c.reader);
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
  EXPECT_EQ(token.CardVersion, c.version);
  EXPECT_EQ(facade.GetCard()->CardVersion, c.version);
  EXPECT_EQ(dynamic_cast<Tavu5_64_Class*>(facade.GetCard()) != nullptr, c.big);
  EXPECT_EQ(dynamic_cast<Tavu5Token_64_Class*>(facade.GetToken()) != nullptr, c.big);
  EXPECT_EQ(facade.GetToken()->Card, facade.GetCard());
  EXPECT_EQ(facade.GetCard()->pTokenInfo, &token);
  EXPECT_STREQ(facade.GetToken()->GetTokenName(reader->GetReaderName(0)), c.name);
  EXPECT_FALSE(facade.IsRX7());
  EXPECT_EQ(token.RX7Mode, 0);
}

// IsTokenInfoDirty is set to 0 first, so the 1 afterwards can only come from the constructor on a
// card that has no flags file.
TEST_P(FacadeBinding, CardWithoutFlagsFileMarksTheTokenInfoDirty) {
  StartWith(vcard::blankCard(GetParam().cardClass, SerialOf("0102030405A0")), GetParam().reader);
  token.IsTokenInfoDirty = 0;
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
  EXPECT_EQ(token.IsTokenInfoDirty, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, FacadeBinding,
    ::testing::Values(BindCase{0x9520, 0x9520, false, "Tavu5 Virtual Reader 00 00", "TAVU5-32        "},
                      BindCase{0x9560, 0x9560, false, "Tavu5 Virtual Reader 00 00", "TAVU5           "},
                      BindCase{0x9540, 0x9540, true, "Tavu5 Virtual Reader 00 00", "TAVU5-64        "},
                      BindCase{0x9520, 0x9520, false, "Kelvane Virtual Reader 00 00", "KVT32           "},
                      BindCase{0x9540, 0x9540, true, "Kelvane Virtual Reader 00 00", "KVT64           "}));

class Facade : public InProcessFixture {
 protected:
  // A 0x9540 card with an MF and a DF 4100 whose application name is "RQS7PKCS-15v1.00"; the
  // facade recognises RX7 by this name.
  static vcard::CardState Rx7Card() {
    const std::string name = "RQS7PKCS-15v1.00";
    return vcard::CardBuilder(0x9540, SerialOf("0102030405A7"))
        .add(vcard::mfControl())
        .add(vcard::dfControl(0x4100, {}, std::nullopt, vcard::Bytes(name.begin(), name.end())))
        .build();
  }
};

TEST_F(Facade, Rx7CardByItsApplicationName) {
  StartWith(Rx7Card());
  {
    Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
    EXPECT_TRUE(facade.IsRX7());
    EXPECT_EQ(token.RX7Mode, 1);
    auto* card = dynamic_cast<Tavu5_64_Class*>(facade.GetCard());
    ASSERT_NE(card, nullptr);
    unsigned char key[16];
    // In RX7 mode the card object's ENC and MAC keys are both the single secure messaging key from
    // the module settings.
    ModuleSettings::SecureMessagingKey(key);
    EXPECT_EQ(std::memcmp(card->ENCKey, key, 16), 0);
    EXPECT_EQ(std::memcmp(card->MACKey, key, 16), 0);
  }
  // With a forced version the facade does not test for RX7.
  token.CardVersion = 0xFFFF;
  // The trailing 0x9540 forces the version; the facade then skips the RX7 check and also resets
  // the RX7Mode of 1 left by the first facade.
  Tavu5TokenClass forced(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None, 0x9540);
  EXPECT_FALSE(forced.IsRX7());
  EXPECT_EQ(token.RX7Mode, 0);
}

TEST_F(Facade, SwappedCardIsNoticedBySerial) {
  StartToken(0x9540, "0102030405A0");
  // Cached serial (space-padded to 16 bytes) and version both match the card, so the facade treats
  // it as the same card.
  std::memcpy(token.TokenInfo.serialNumber, "0102030405A0    ", 16);
  token.CardVersion = 0x9540;
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  token.IsNewToken = 0;
  size_t mark = pcsc.commands.size();
  {
    Tavu5TokenClass same(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
    EXPECT_EQ(token.PinVerified, 1);
    EXPECT_EQ(token.TokenAutoLoginOK, 1);
    EXPECT_EQ(token.IsNewToken, 0);
  }
  EXPECT_EQ(Count(CommandsFrom(mark), "80 14 05 00 00"), 0u);  // the version is known

  // A card with another serial and class makes the next facade drop the log-in state, mark the
  // token new, ask the version once and bind a 32-class card.
  pcsc.Insert(vcard::blankCard(0x9520, SerialOf("0A0B0C0D0E0F")));
  mark = pcsc.commands.size();
  Tavu5TokenClass other(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
  EXPECT_EQ(token.PinVerified, 0);
  EXPECT_EQ(token.TokenAutoLoginOK, 0);
  EXPECT_EQ(token.IsNewToken, 1);
  EXPECT_EQ(token.CardVersion, 0x9520);
  EXPECT_EQ(Count(CommandsFrom(mark), "80 14 05 00 00"), 1u);
  EXPECT_EQ(dynamic_cast<Tavu5_32_Class*>(other.GetCard()) != nullptr, true);
}

// The first card a process sees in a slot, before any token information is
// cached, is no card change: what the slot's first session took from it
// stands, the card's version is asked once, and later facades know the card
// by its serial.
TEST_F(Facade, FirstCardSeenInTheSlotIsNoCardChange) {
  StartToken(0x9520, "0102030405A0");
  // The first facade raises NumberOfSlots to 1 and fills CardSerial and CardVersion from the card,
  // each asked once, while IsNewToken stays 0.
  token.NumberOfSlots = 0;  // as the module loaded it
  token.IsNewToken = 0;     // a session was opened
  size_t mark = pcsc.commands.size();
  { Tavu5TokenClass first(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None); }
  EXPECT_EQ(token.IsNewToken, 0);
  EXPECT_STREQ(token.CardSerial, "0102030405A0");
  EXPECT_EQ(token.CardVersion, 0x9520);
  EXPECT_EQ(token.NumberOfSlots, 1u);
  EXPECT_EQ(Count(CommandsFrom(mark), "80 14 05 00 00"), 1u);
  EXPECT_EQ(Count(CommandsFrom(mark), "80 14 04 00 02"), 1u);

  // A log-in made on it holds at the next facade, which asks no version.
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  mark = pcsc.commands.size();
  { Tavu5TokenClass next(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None); }
  EXPECT_EQ(token.PinVerified, 1);
  EXPECT_EQ(token.TokenAutoLoginOK, 1);
  EXPECT_EQ(token.IsNewToken, 0);
  EXPECT_EQ(Count(CommandsFrom(mark), "80 14 05 00 00"), 0u);
  EXPECT_EQ(Count(CommandsFrom(mark), "80 14 04 00 02"), 0u);
}

// A card that gives no serial is taken for removed, seen before or not.
TEST_F(Facade, CardWithoutSerialIsTakenForRemoved) {
  StartBlank(0x9540, "0102030405A0");
  token.NumberOfSlots = 0;
  token.IsNewToken = 0;
  // Only the serial query is refused, so CardSerial stays empty and the token is marked new even
  // though IsNewToken started at 0.
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    return c == "80 14 00 00 06" ? std::optional<std::string>("6D 00") : std::nullopt;
  };
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
  EXPECT_EQ(token.IsNewToken, 1);
  EXPECT_EQ(token.CardSerial[0], 0);
}

TEST_F(Facade, ReaderCountChangeKeepsAutoLogin) {
  StartToken(0x9540, "0102030405A0");
  std::memcpy(token.TokenInfo.serialNumber, "0102030405A0    ", 16);
  token.CardVersion = 0x9540;
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  token.IsNewToken = 0;
  // A slot count other than 1 is treated as a reader change: the PIN state is dropped and the
  // token marked new, but unlike a card swap TokenAutoLoginOK stays 1.
  token.NumberOfSlots = 3;
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
  EXPECT_EQ(token.PinVerified, 0);
  EXPECT_EQ(token.TokenAutoLoginOK, 1);
  EXPECT_EQ(token.IsNewToken, 1);
  EXPECT_EQ(token.NumberOfSlots, 1u);
}

TEST_F(Facade, TransactionHeldForItsLifetimeAndConnectionReleasedByItsOwner) {
  StartBlank(0x9540);
  // Held begins one transaction at construction and ends it at destruction, while None does
  // neither. The card is disconnected only when an owning CardConnection goes out of scope
  // together with the facade.
  struct HoldCase {
    Tavu5TokenClass::Transaction transaction;
    bool owned;  // the facade runs on a connection that goes with it
    int begins, ends, disconnects;
  };
  using T = Tavu5TokenClass::Transaction;
  for (const HoldCase& m : {HoldCase{T::None, false, 0, 0, 0}, HoldCase{T::Held, false, 1, 1, 0},
                            HoldCase{T::None, true, 0, 0, 1}, HoldCase{T::Held, true, 1, 1, 1}}) {
    // c labels each case in the failure output.
    const int c = static_cast<int>(m.transaction) * 2 + m.owned;
    // A previous owned case disconnected the card, so reconnect before the next case.
    if (!Handle()) {
      ASSERT_TRUE(reader->Connect(0, false, true));
    }
    pcsc.begins = pcsc.ends = pcsc.disconnects = 0;
    {
      // Adopt gives this scope ownership of the handle; a default CardConnection owns nothing, as
      // the zero disconnects show.
      CardConnection owned = m.owned ? CardConnection::Adopt(*reader, 0, Handle()) : CardConnection();
      Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, m.transaction);
      EXPECT_EQ(facade.TransactionBegun(), m.begins == 1) << c;
      // No transaction ends while the facade lives; the end comes only at its destruction.
      EXPECT_EQ(pcsc.ends, 0);
    }
    EXPECT_EQ(pcsc.begins, m.begins) << c;
    EXPECT_EQ(pcsc.ends, m.ends) << c;
    EXPECT_EQ(pcsc.disconnects, m.disconnects) << c;
    EXPECT_EQ(Handle() == 0, m.disconnects == 1) << c;
  }
}

class InitialisedFacade : public InProcessFixture {
 protected:
  // A certificate of 256 data bytes in CDF record 1, after the user PIN;
  // keepFlags leaves its bit alone.
  int SaveCertificate(Tavu5Class* card, bool keepFlags) {
    // Verifies reference 0x81 with the default user PIN from ModuleSettings and returns 0 when
    // that fails.
    if (card->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>("29470381"), 8) != 1) return 0;
    TokenCertificateClass cert(card);
    cert.Label.Assign(1, reinterpret_cast<const unsigned char*>("c"));
    std::memcpy(cert.DataFID, TokenRecords::kCertificateData, 2);
    cert.DataLength[0] = 0x01;  // 256 bytes
    DataObjectType data;
    data.Assign(256, nullptr);
    // Written as record 1 of the CDF; keepFlags true leaves the object's bit in the flags file
    // unset.
    return cert.SaveToCard(TokenRecords::kCDF, 1, keepFlags, &token, &data);
  }

  void SetUp() override {
    // Initialises a blank 0x9540 card through a facade on an adopted connection with the
    // transaction held.
    StartBlank(0x9540, "0102030405A0");
    {
      CardConnection held = CardConnection::Adopt(*reader, 0, Handle());
      Tavu5TokenClass init(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
      ASSERT_EQ(init.GetToken()->InitToken(0, "Facade", reinterpret_cast<const unsigned char*>("12345678"), 8), 64);
      // The file creation may have reconnected the card.
      held.Follow();
    }
    // The adopted connection was disconnected when held left its scope, so the tests start on a
    // new one.
    ASSERT_TRUE(reader->Connect(0, false, true));
    // With the serial cached, later facades take the card for the same one.
    std::memcpy(token.TokenInfo.serialNumber, "0102030405A0    ", 16);
  }
};

TEST_F(InitialisedFacade, MultiApplicationFixRunsWhenAnotherWriterChangedTheCard) {
  { Tavu5TokenClass first(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held); }
  // Counted only from the second facade on; one with nothing changed reconnects nothing.
  pcsc.reconnects = 0;
  { Tavu5TokenClass quiet(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held); }
  EXPECT_EQ(pcsc.reconnects, 0);

  // Another writer raises the PIN-change counter on the card and in the cache.
  {
    // A separate card object with its own token info, bound to the same handle, writes the card
    // the way another application would.
    Tavu5_64_Class other;
    CTokenInfo otherState;
    otherState.SlotIndex = 0;
    std::memcpy(otherState.SerialNumber, "0102030405A0", 12);
    other.Bind(reader.get(), Handle(), &dc, &otherState, 0x9540);
    ASSERT_TRUE(other.CreateSlotCacheRecords());
    ASSERT_TRUE(other.UpdateTokenInfoFlags(2, nullptr));
  }
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  { Tavu5TokenClass after(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held); }
  // The next facade sees the changed counter: it reconnects once, drops the log-in and takes the
  // counter from byte 19 of record 1 of 4129.
  EXPECT_EQ(pcsc.reconnects, 1);
  EXPECT_EQ(token.PinVerified, 0);
  EXPECT_EQ(token.TokenAutoLoginOK, 0);
  EXPECT_EQ(token.PinChangeCounter, Record({0x3F00, 0x4100, 0x4129}, 1)[19]);
}

TEST(ModuleSettingsTest, DefaultUserPinSetting) {
  PrivateHome home;
  // Without a settings file the default is "29470381".
  EXPECT_EQ(ModuleSettings::DefaultUserPin(), "29470381");
  const std::string folder = home.path() + "/config/Vexa PKCS";
  std::filesystem::create_directories(folder);
  // Each write truncates and rewrites the file, and DefaultUserPin reads it again on every call,
  // as the changing results show.
  auto write = [&](const std::string& text) {
    std::ofstream(folder + "/tavu5pkcs11.conf") << text;
  };
  // A numeric value is taken even with spaces around "=" and another key on an earlier line; a
  // value with letters, or a 17-digit one, falls back to the default.
  write("SecureMessagingKey=00112233445566778899AABBCCDDEEFF\nDefaultUserPin = 1234\n");
  EXPECT_EQ(ModuleSettings::DefaultUserPin(), "1234");
  write("DefaultUserPin=12ab\n");
  EXPECT_EQ(ModuleSettings::DefaultUserPin(), "29470381");
  write("DefaultUserPin=12345678901234567\n");  // longer than any PIN record holds
  EXPECT_EQ(ModuleSettings::DefaultUserPin(), "29470381");
}

// ---- IsTokenInitialized and the flags file ----

// What makes 4102 fail on its first two selections: an error of the card, a
// transmission without an answer, a card held or reset by another
// application. None says the file is missing, so each is asked again.
struct TransientCase {
  const char* name;
  const char* answer;  // answered instead of the card, or nullptr
  LONG result;         // the transmission's PC/SC result
};

class TransientSelectFailure : public InitialisedFacade, public ::testing::WithParamInterface<TransientCase> {};

TEST_P(TransientSelectFailure, IsAskedAgain) {
  const TransientCase& c = GetParam();
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  int failures = 2;
  // Fails only the first two selections of 4102; failures counting down to 0 shows that both were
  // used.
  auto failNow = [&failures](const std::string& command) {
    if (command != "00 A4 00 00 02 41 02" || failures == 0) return false;
    --failures;
    return true;
  };
  // Cases with an answer replace the card's reply; the others make the transmission itself fail
  // with the case's PC/SC result.
  if (c.answer) {
    pcsc.intercept = [&](const std::string& command) -> std::optional<std::string> {
      if (failNow(command)) return std::string(c.answer);
      return std::nullopt;
    };
  } else {
    pcsc.transmitResult = [&](const std::string& command) { return failNow(command) ? c.result : SCARD_S_SUCCESS; };
  }
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(facade.GetToken()->IsTokenInitialized(), 1);
  EXPECT_EQ(failures, 0);
  // Two failed selections plus the one that succeeds make three.
  EXPECT_EQ(Count(CommandsFrom(mark), "00 A4 00 00 02 41 02"), 3u);
}

// name becomes each test's name; an empty answer is a reply without even a status word.
INSTANTIATE_TEST_SUITE_P(Failures, TransientSelectFailure,
                         ::testing::Values(TransientCase{"CardError", "6F 00", SCARD_S_SUCCESS},
                                           TransientCase{"MemoryFailure", "65 81", SCARD_S_SUCCESS},
                                           TransientCase{"NoStatusWord", "", SCARD_S_SUCCESS},
                                           TransientCase{"HeldByAnother", nullptr, SCARD_E_SHARING_VIOLATION},
                                           TransientCase{"NoAnswer", nullptr, SCARD_E_TIMEOUT},
                                           TransientCase{"ResetByAnother", nullptr, SCARD_W_RESET_CARD}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitialisedFacade, MissingFileIsAnsweredByTheFirstNotFound) {
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  // Auto-login with a cached PIN is set up, yet the single expected command shows that none of it
  // is used after a not-found.
  token.TokenAutoLoginOK = 1;
  cache.Assign(8, reinterpret_cast<const unsigned char*>("29470381"));
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    if (c == "00 A4 00 00 02 41 01") return "6A 82";
    return std::nullopt;
  };
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(facade.GetToken()->IsTokenInitialized(), 0);
  const auto sent = CommandsFrom(mark);
  EXPECT_EQ(sent, std::vector<std::string>{"00 A4 00 00 02 41 01"});  // no recovery, no VERIFY, no 0029
}

TEST_F(InitialisedFacade, PersistentTransientFailureGivesUpAfter103Attempts) {
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  // Card errors on 4101 and 4103 never clear: 4101 is tried 103 times and 4103 twice before the
  // token counts as uninitialised, and 4129 is never tried.
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    if (c == "00 A4 00 00 02 41 01" || c == "00 A4 00 00 02 41 03") return "6F 00";
    return std::nullopt;
  };
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(facade.GetToken()->IsTokenInitialized(), 0);
  const auto sent = CommandsFrom(mark);
  EXPECT_EQ(Count(sent, "00 A4 00 00 02 41 01"), 103u);
  EXPECT_EQ(Count(sent, "00 A4 00 00 02 41 03"), 2u);
  EXPECT_EQ(Count(sent, "00 A4 00 00 02 41 29"), 0u);
}

TEST_F(InitialisedFacade, FailedTransmissionIsNotTakenForTheAnswerBeforeIt) {
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  static const unsigned char kFlags0029[2] = {0x00, 0x29};
  // Leaves 6A82 as the reader's last status word, which the empty answer below must not be read
  // as.
  ASSERT_EQ(facade.GetCard()->SelectFile(kFlags0029), 0);  // this token keeps its flags in 4129
  ASSERT_EQ(reader->LastSW, 0x6A82);
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    if (c == "00 A4 00 00 02 41 01") return "";  // no status word at all
    return std::nullopt;
  };
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(facade.GetToken()->IsTokenInitialized(), 0);
  // The empty answer counts as a transient failure, so all 103 attempts are made, not the single
  // one a not-found ends with.
  EXPECT_EQ(Count(CommandsFrom(mark), "00 A4 00 00 02 41 01"), 103u);
}

// A blank card answers the first selection with "no MF" (6986): that is the
// answer, on every card class.
class BlankCard : public InProcessFixture, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(BlankCard, IsNotInitialisedAfterOneSelection) {
  StartBlank(GetParam());
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(facade.GetToken()->IsTokenInitialized(), 0);
  EXPECT_EQ(CommandsFrom(mark), std::vector<std::string>{"00 A4 00 00 02 41 01"});
  // 6986 ends the check after the first selection on every class.
  EXPECT_EQ(reader->LastSW, 0x6986);
}

INSTANTIATE_TEST_SUITE_P(Classes, BlankCard, ::testing::Values(0x9520, 0x9540, 0x9560),
                         [](const auto& info) {
                           // "Class" plus four hex digits and the NUL fit in 12 bytes, so 0x9540
                           // gives "Class9540".
                           char name[12];
                           std::snprintf(name, sizeof(name), "Class%04X", info.param);
                           return std::string(name);
                         });

TEST_F(InitialisedFacade, FlagsFile0029ForOlderTokens) {
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  Tavu5TokenBaseClass* profile = facade.GetToken();
  size_t mark = pcsc.commands.size();
  // This token already has 4129, so CreateFile0029 only selects it and returns 1 without creating
  // anything.
  EXPECT_EQ(profile->CreateFile0029(), 1);
  EXPECT_EQ(CommandsFrom(mark), std::vector<std::string>{"00 A4 00 00 02 41 29"});

  const unsigned char flags[2] = {0x41, 0x29};
  ASSERT_EQ(facade.GetCard()->DeleteFile(flags), 1);
  mark = pcsc.commands.size();
  // With 4129 deleted, 0029 is created anew; exactly one creation command with this fixed header
  // and file description must be sent.
  EXPECT_EQ(profile->CreateFile0029(), 1);
  EXPECT_EQ(CountPrefix(CommandsFrom(mark), "00 E0 00 00 1E 62 1C 82 06 02 00 00 14 00 02 83 02 00 29 88 01 1C 8A 01 01 "
                                            "8C 08 7F 00 00 00 00 00 00 00"),
            1u);
  const auto record1 = Record({0x3F00, 0x0029}, 1);
  EXPECT_EQ(HexOf(record1.data() + 4, 8), "4A 97 4A 97 72 49 72 49");
  // The serial 0102030405A0 is stored as six bytes from offset 12 of record 1.
  EXPECT_EQ(HexOf(record1.data() + 12, 6), "01 02 03 04 05 A0");
  EXPECT_EQ(record1[18], 0);
  EXPECT_EQ(HexOf(Record({0x3F00, 0x0029}, 2)), "FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00");
  // Creation leaves DF 4100 selected, not the MF that holds 0029.
  ASSERT_NE(pcsc.card->currentDf(), nullptr);
  EXPECT_EQ(pcsc.card->currentDf()->fid(), 0x4100);

  // The figures now come from 0029.
  CK_TOKEN_INFO info{};
  profile->GetTokenInfoPriPubMemory(&info);
  EXPECT_EQ(info.ulTotalPublicMemory, 38730u);
  EXPECT_EQ(info.ulFreePrivateMemory, 18802u);
}

TEST_F(InitialisedFacade, FlagsFileWithoutFiguresWhenTheMeasurementFails) {
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  Tavu5TokenBaseClass* profile = facade.GetToken();
  // With no key pairs, measuring certificate sizes gives 0 without reading a single record.
  profile->KeyPairCount = 0;
  size_t mark = pcsc.commands.size();
  EXPECT_EQ(profile->GetTotalCertificateSize(TokenRecords::kCDF, TokenRecords::kCertificateData), 0u);
  EXPECT_EQ(CountPrefix(CommandsFrom(mark), "00 B2"), 0u);

  // With 4110 answered as not found, InitializeFile4129 still returns 1 and writes records whose
  // first twelve bytes are zero, apart from the serial and the bytes after it.
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    return c == "00 A4 00 00 02 41 10" ? std::optional<std::string>("6A 82") : std::nullopt;
  };
  EXPECT_EQ(profile->InitializeFile4129(0), 1);
  EXPECT_EQ(HexOf(Record({0x3F00, 0x4100, 0x4129}, 1)),
            "00 00 00 00 00 00 00 00 00 00 00 00 01 02 03 04 05 A0 01 00");
  EXPECT_EQ(HexOf(Record({0x3F00, 0x4100, 0x4129}, 2)),
            "00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00");
}

TEST_F(InitialisedFacade, MemoryFiguresFollowTheObjects) {
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  Tavu5Class* card = facade.GetCard();
  // keepFlags false also sets the record's bit, so the certificate's 256 bytes come off the free
  // public memory while the total and the free private memory stay unchanged.
  ASSERT_EQ(SaveCertificate(card, false), 1);
  Tavu5TokenBaseClass* profile = facade.GetToken();
  profile->UpdateTokenInfoMemory();
  CK_TOKEN_INFO info{};
  profile->GetTokenInfoPriPubMemory(&info);
  EXPECT_EQ(info.ulTotalPublicMemory, 38730u);
  EXPECT_EQ(info.ulFreePublicMemory, 38730u - 256u);
  EXPECT_EQ(info.ulFreePrivateMemory, 18802u);
}

// A directory record written without its bit (a write cut short before the
// flags write that records it) is no object: it is the first free record, its
// data takes no room and the memory figures leave it out. Once marked, it is
// an object; with the flags unknown (rebuild mark FF) every record that is
// not empty counts, as the full load reads them.
TEST_F(InitialisedFacade, ARecordWithoutItsBitIsNoObject) {
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  Tavu5Class* card = facade.GetCard();
  Tavu5TokenBaseClass* profile = facade.GetToken();
  ASSERT_EQ(SaveCertificate(card, true), 1);
  // The directory record was written: its first byte is not 0.
  EXPECT_NE(Record({0x3F00, 0x4100, 0x5153}, 1)[0], 0);

  TokenCertificateClass probe(card);
  // With the bit unset, record 1 is still the free index and data offset 0 is still free.
  EXPECT_EQ(probe.GetFreeIndex(TokenRecords::kCDF), 1);
  EXPECT_EQ(probe.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData), 0u);
  ASSERT_TRUE(profile->UpdateTokenInfoMemory());
  CK_TOKEN_INFO info{};
  profile->GetTokenInfoPriPubMemory(&info);
  EXPECT_EQ(info.ulFreePublicMemory, 38730u);

  // Setting the record's bit makes it an object: free index 2, free offset 256, and 256 bytes less
  // free public memory.
  ASSERT_EQ(card->UpdateObjectRecordFlags(0, 1, true), 1);
  EXPECT_EQ(probe.GetFreeIndex(TokenRecords::kCDF), 2);
  EXPECT_EQ(probe.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData), 256u);
  ASSERT_TRUE(profile->UpdateTokenInfoMemory());
  profile->GetTokenInfoPriPubMemory(&info);
  EXPECT_EQ(info.ulFreePublicMemory, 38730u - 256u);

  // Unknown flags: the bitmaps cleared, the counter at the rebuild mark.
  ASSERT_EQ(card->UpdateObjectRecordFlags(0, 1, false), 1);
  const unsigned char flags4129[2] = {0x41, 0x29};
  ASSERT_TRUE(card->SelectFile(flags4129));
  unsigned char unknown[20] = {};
  unknown[11] = 0xFF;
  ASSERT_EQ(card->WriteRecord(2, sizeof(unknown), unknown), 1);
  // Reset after the direct record write; with the flags unknown, the non-empty record 1 counts
  // again, giving free index 2 and offset 256.
  IsWriteCacheOK = false;
  EXPECT_EQ(probe.GetFreeIndex(TokenRecords::kCDF), 2);
  EXPECT_EQ(probe.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData), 256u);
}

}  // namespace
}  // namespace tokentest
