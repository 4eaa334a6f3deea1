// Standard initialisation of a blank card in the three profiles, against the
// card model in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "InProcessCard.h"
#include "InitExpectations.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5_32.h"

namespace tokentest {
namespace {

// Same key bytes as ExpectedInit expects in the RX7 key record.
constexpr const char* kRX7Key = "5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B";

struct InitCase {
  const char* name;
  Profile profile;
  uint16_t cardClass;
  const char* pin;
  int expectedResult;
};

// Runs on the in-process card model, whose received commands collect in pcsc.commands.
class StandardInit : public InProcessFixture, public ::testing::WithParamInterface<InitCase> {
 protected:
  // RX7 gives the facade kVersion64K explicitly and runs InitToken through Tavu5Token_RX7_Class;
  // both paths Follow the held connection afterwards.
  int RunInit(const InitCase& c, const char* label) {
    if (c.profile == Profile::RX7) {
      CardConnection held = CardConnection::Adopt(*reader, 0, Handle());
      Tavu5TokenClass facade(held, &dc, &token, Tavu5TokenClass::Transaction::Held, TavuBaseClass::kVersion64K);
      Tavu5Token_RX7_Class rx7(*facade.GetToken());
      const int result = rx7.InitToken(0, label, reinterpret_cast<const unsigned char*>(c.pin),
                                       static_cast<uint8_t>(std::strlen(c.pin)));
      held.Follow();
      return result;
    }
    CardConnection held = CardConnection::Adopt(*reader, 0, Handle());
    Tavu5TokenClass facade(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
    const int result = facade.GetToken()->InitToken(0, label, reinterpret_cast<const unsigned char*>(c.pin),
                                                    static_cast<uint8_t>(std::strlen(c.pin)));
    // The file creation may have reconnected the card.
    held.Follow();
    return result;
  }
};

TEST_P(StandardInit, BlankCardReceivesTheProfileFilesAndContents) {
  const InitCase& c = GetParam();
  StartBlank(c.cardClass, "0102030405A0");
  // Only commands after this mark are compared with the expectation.
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(RunInit(c, "Test Token"), c.expectedResult);
  CheckInitCommands(CommandsFrom(mark), ExpectedInit(c.profile, "Test Token", c.pin, "01 02 03 04 05 A0", kRX7Key));
}

TEST_P(StandardInit, InitialisedTokenReportsItsProfileAndMemory) {
  const InitCase& c = GetParam();
  StartBlank(c.cardClass, "0102030405A0");
  ASSERT_GT(RunInit(c, "Test Token"), 0);
  // Reconnects before a fresh facade is built on the initialised card.
  ASSERT_TRUE(reader->Connect(0, false, true));
  // What C_GetTokenInfo caches: the serial the card reports.
  std::memcpy(token.TokenInfo.serialNumber, "0102030405A0    ", 16);

  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  EXPECT_EQ(facade.IsRX7(), c.profile == Profile::RX7);
  EXPECT_EQ(token.RX7Mode, c.profile == Profile::RX7 ? 1 : 0);
  Tavu5TokenBaseClass* profile = facade.GetToken();
  EXPECT_EQ(profile->IsTokenInitialized(), 1);

  CK_TOKEN_INFO info{};
  profile->GetTokenInfoPriPubMemory(&info);
  const bool small = c.profile == Profile::k32;
  EXPECT_EQ(info.ulTotalPublicMemory, small ? 21678u : 38730u);
  EXPECT_EQ(info.ulFreePublicMemory, small ? 21678u : 38730u);
  EXPECT_EQ(info.ulTotalPrivateMemory, small ? 6972u : 18802u);
  EXPECT_EQ(info.ulFreePrivateMemory, small ? 6972u : 18802u);
  // The measurement itself gives the same figures as the flags file.
  ASSERT_EQ(profile->GetTokenSizes(0), 1);
  EXPECT_EQ(profile->TotalPublicMemory, info.ulTotalPublicMemory);
  EXPECT_EQ(profile->FreePrivateMemory, info.ulFreePrivateMemory);

  // The PIN records hold the SO PIN and the default User PIN.
  TokenAODClass user(facade.GetCard());
  Tavu5Class::FileInfoType aodf;
  ASSERT_TRUE(facade.GetCard()->SelectFile(TokenRecords::kAODF, &aodf));
  // Record 2 holds the user PIN object; only the non-RX7 profiles report it as still default.
  ASSERT_EQ(user.LoadFromCard(2, aodf.SizeOrRecords[0]), 1);
  EXPECT_EQ(user.IsPINDefault(), c.profile != Profile::RX7);
  // The default user PIN cut to the SO PIN's length: "29470" for "13579", all eight characters for
  // "24680135", as in ExpectedInit.
  EXPECT_EQ(facade.GetCard()->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>("29470381"),
                                        std::strlen(c.pin)),
            1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, StandardInit,
                         ::testing::Values(InitCase{"Card32", Profile::k32, 0x9520, "13579", 55},
                                           InitCase{"Card64", Profile::k64, 0x9540, "13579", 64},
                                           InitCase{"RX7", Profile::RX7, 0x9540, "24680135", 64}),
                         [](const auto& info) { return std::string(info.param.name); });

class InitFailures : public InProcessFixture {
 protected:
  // Initialises through the facade on the adopted handle and follows any reconnect afterwards; the
  // defaults give a short label and a 4-digit PIN.
  int Init32(const char* label = "Token", const char* pin = "1234") {
    CardConnection held = CardConnection::Adopt(*reader, 0, Handle());
    Tavu5TokenClass facade(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
    const int result = facade.GetToken()->InitToken(0, label, reinterpret_cast<const unsigned char*>(pin),
                                                    static_cast<uint8_t>(std::strlen(pin)));
    held.Follow();
    return result;
  }
  // Counts CREATE FILE commands by their 00 E0 prefix.
  static size_t Creates(const std::vector<std::string>& commands) {
    size_t n = 0;
    for (const auto& c : commands) n += c.rfind("00 E0", 0) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(InitFailures, NonTavu5VersionSendsNothing) {
  StartBlank(0x9520);
  Tavu5_32_Class card;
  // Bound with version 0, InitToken returns 0xFFFFFFFF as an int and sends nothing.
  card.Bind(reader.get(), Handle(), &dc, &token, 0);
  Tavu5Token_32_Class profile;
  profile.Card = &card;
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(profile.InitToken(0, "Token", reinterpret_cast<const unsigned char*>("1234"), 4),
            static_cast<int>(0xFFFFFFFF));
  EXPECT_TRUE(CommandsFrom(mark).empty());
  // An unknown version (no answer) still counts as a Tavu5 card.
  card.CardVersion = 0xFFFF;
  EXPECT_GT(profile.InitToken(0, "Token", reinterpret_cast<const unsigned char*>("1234"), 4), 0);
}

TEST_F(InitFailures, FailedCreateReturnsMinusTheFilesCreated) {
  StartBlank(0x9520);
  // Only the create of file 4101 fails. In the 32 table it is the eighth create, after the MF,
  // 0001, 0003, 2F00, the DF, 4129 and 5032, so seven files were made and the result is -7.
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    if (c.rfind("00 E0", 0) == 0 && c.find("83 02 41 01") != std::string::npos) return "6A 84";
    return std::nullopt;
  };
  EXPECT_EQ(Init32(), -7);
}

TEST_F(InitFailures, FailedPrivateKeyFileOfTheFirstPair) {
  StartBlank(0x9520);
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    // 41F1 is the second key file: the 20 fixed creates and 4131 succeed first, giving -21.
    if (c.rfind("00 E0", 0) == 0 && c.find("83 02 41 F1") != std::string::npos) return "6A 84";
    return std::nullopt;
  };
  EXPECT_EQ(Init32(), -21);
}

TEST_F(InitFailures, FailedSelectOfTheApplicationAfterEfDir) {
  StartBlank(0x9520);
  bool armed = false;
  // Once the first UPDATE BINARY has been seen, every select of 41 00 fails with 6A 82; selects
  // before it pass.
  pcsc.intercept = [&armed](const std::string& c) -> std::optional<std::string> {
    if (c.rfind("00 D6 00 00", 0) == 0) armed = true;  // EF.DIR written
    if (armed && c == "00 A4 00 00 02 41 00") return "6A 82";
    return std::nullopt;
  };
  EXPECT_EQ(Init32(), -33);
}

TEST_F(InitFailures, LabelOrPinThatDoesNotFitIsRefusedBeforeWriting) {
  StartBlank(0x9520);
  const std::string longLabel(63, 'L');  // 52 + 63 bytes > the 114-byte TokenInfo file
  size_t mark = pcsc.commands.size();
  // Refusals return 0 and send no CREATE FILE.
  EXPECT_EQ(Init32(longLabel.c_str()), 0);
  EXPECT_EQ(Creates(CommandsFrom(mark)), 0u);

  mark = pcsc.commands.size();
  EXPECT_EQ(Init32("Token", "12345678901234567"), 0);  // 17 > the 16 the PIN records hold
  EXPECT_EQ(Init32("Token", "123"), 0);                // below the minimum of 4
  EXPECT_EQ(Creates(CommandsFrom(mark)), 0u);

  // The longest label that fits is written whole.
  const std::string fits(62, 'L');
  // 62 characters pass, and the init completes with 55.
  EXPECT_EQ(Init32(fits.c_str()), 55);
  // Reads the TokenInfo file 5032 under 4100.
  const auto info = FileData({0x3F00, 0x4100, 0x5032});
  EXPECT_EQ(info[1], 112);  // 30 70: the whole 114-byte file
}

TEST_F(InitFailures, DefaultUserPinComesFromTheModuleSettings) {
  StartBlank(0x9540);
  // The module settings are looked up under the fixture's home folder.
  const std::string folder = home.path() + "/config/Vexa PKCS";
  std::filesystem::create_directories(folder);
  FILE* f = std::fopen((folder + "/tavu5pkcs11.conf").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("DefaultUserPin=55556666\n", f);
  std::fclose(f);
  CardConnection held = CardConnection::Adopt(*reader, 0, Handle());
  Tavu5TokenClass facade(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
  ASSERT_EQ(facade.GetToken()->InitToken(0, "Token", reinterpret_cast<const unsigned char*>("123456"), 6), 64);
  held.Follow();
  // The SO PIN "123456" has 6 characters, so the configured PIN is cut to "555566"; the first 26
  // characters cover "81 88 06 " (9) plus six hex pairs (17).
  EXPECT_EQ(HexOf(Record({0x3F00, 0x4100, 0x4101}, 1)).substr(0, 26), "81 88 06 " + AsciiHex("555566"));
}

}  // namespace
}  // namespace tokentest
