// The use of a key: a private RSA key file (for any operation, the public
// ones included) or a secret key of a key record file works only while PIN 1
// of the DF holding its file (the User PIN in DF 4100) is verified, as
// verified since the card's last reset; a public key file needs no PIN, and
// a key file in its creation state is not checked. Results checked against
// OpenSSL.
#include <gtest/gtest.h>

#include "CryptoReference.h"
#include "KeyFile.h"
#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

const std::string kVerifyWrongUser = "00 20 00 81 04 39 39 39 39";
const std::string kVerifySo = "00 20 00 01 08 38 37 36 35 34 33 32 31";
const Bytes kAesKey = hex("0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00");
const Bytes kMfKey = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");

// One 2048-bit pair for every case: its operands come in two commands.
EVP_PKEY* TestKey() {
  static const RefKey key = refGenerate(2048);
  return key.get();
}

// The token card with the pair in 4131 / 41F1 and in 41F2 (a private key
// file still in its creation state), an AES key 81 in DF 4100's key record
// file 4102 and a two-key triple DES key 81 in the MF's 0002.
CardState keyCard() {
  CardState state = tokenCard(kClass64K);
  const KeyLayout layout{false};
  auto parts = rsaPublicOf(TestKey());
  auto crt = rsaCrtOf(TestKey(), 128);
  EXPECT_TRUE(parts && crt);
  CardFile& df = *state.find({0x3F00, 0x4100});
  EXPECT_TRUE(storePublicKey(*state.find({0x3F00, 0x4100, 0x4131}), layout, 16, 0x41F1, *parts));
  EXPECT_TRUE(storeCrtKey(*state.find({0x3F00, 0x4100, 0x41F1}), layout, 16, 0x4131, *crt));
  FileControl creation = internalControl(0x41F2, 1285, hex("7FFFFF01010001FF"), 0x12);
  CardFile& fresh = df.addChild(std::make_unique<CardFile>(creation));
  EXPECT_TRUE(storeCrtKey(fresh, layout, 16, 0x4131, *crt));
  FileControl keys = recordControl(0x4102, 0x0C, 38, 2, hex("7FFFFF03030101FF"), 0x02);
  keys.lcsi = kLcsiActivated;
  CardFile& keyRecords = df.addChild(std::make_unique<CardFile>(keys));
  keyRecords.records[0] = concat({hex("81 03 FF FF FF 02"), kAesKey});
  keyRecords.records[0].resize(38, 0x00);
  FileControl mfKeys = recordControl(0x0002, 0x0C, 37, 1, hex("7FFFFF01010101FF"), 0x02);
  mfKeys.lcsi = kLcsiActivated;
  CardFile& mfKeyRecords = state.mf->addChild(std::make_unique<CardFile>(mfKeys));
  mfKeyRecords.records[0] = concat({hex("81 03 FF FF FF 04"), kMfKey});
  mfKeyRecords.records[0].resize(37, 0x00);
  return state;
}

Bytes Pattern(size_t n, uint8_t start) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i * 7);
  return out;
}

// The first command of an operation: CLA INS P1 P2, then Lc and data.
std::string Command(const std::string& header, const Bytes& data) {
  return header + " " + toHex(Bytes{static_cast<uint8_t>(data.size())}) + " " + toHex(data);
}

struct KeyUseCase {
  const char* name;
  const char* df;    // the DF selected for the operation
  const char* mse;
  std::string first;  // the operation's first command
  bool needsPin;      // a key that must not be used without the DF's PIN 1
  const char* done;   // what the first command answers when the key may be used
  const char* pin;    // the VERIFY of that PIN
};

void PrintTo(const KeyUseCase& c, std::ostream* os) { *os << c.name; }

class KeyUse : public ::testing::TestWithParam<KeyUseCase> {
 protected:
  // A new session of the card: the DF selected, the environment set.
  void Prepare() {
    ASSERT_EQ(send(card, std::string("00 A4 00 00 02 ") + GetParam().df).substr(0, 2), "61");
    ASSERT_EQ(send(card, GetParam().mse), "90 00");
  }
  std::string First() { return send(card, GetParam().first); }
  std::string Refused() const { return GetParam().needsPin ? "69 82" : GetParam().done; }

  VirtualCard card{keyCard()};
};

TEST_P(KeyUse, OnlyWhileThePinIsVerifiedSinceTheLastReset) {
  const KeyUseCase& c = GetParam();
  Prepare();
  EXPECT_EQ(First(), Refused()) << "nothing verified";
  // Another PIN does not open the key (the User PIN is verified in its DF).
  const bool soIsTheKeysPin = std::string(c.pin) == kVerifySo;
  if (soIsTheKeysPin) {
    ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
    ASSERT_EQ(send(card, kVerifyUser), "90 00");
    ASSERT_EQ(send(card, std::string("00 A4 00 00 02 ") + c.df).substr(0, 2), "61");
  } else {
    ASSERT_EQ(send(card, kVerifySo), "90 00");
  }
  EXPECT_EQ(First(), Refused()) << "the other PIN verified";
  ASSERT_EQ(send(card, c.pin), "90 00");
  EXPECT_EQ(First(), c.done) << "its PIN verified";

  // A reset forgets it.
  card.reset();
  Prepare();
  EXPECT_EQ(First(), Refused()) << "after a reset";
  ASSERT_EQ(send(card, c.pin), "90 00");
  EXPECT_EQ(First(), c.done) << "verified again";

  // So does a wrong VERIFY of that PIN; the right one opens it again.
  const std::string wrong = soIsTheKeysPin ? "00 20 00 01 08 39 39 39 39 39 39 39 39" : kVerifyWrongUser;
  ASSERT_EQ(send(card, wrong), "63 C7");
  EXPECT_EQ(First(), Refused()) << "after a wrong VERIFY";
  ASSERT_EQ(send(card, c.pin), "90 00");
  EXPECT_EQ(First(), c.done) << "verified after the wrong one";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KeyUse,
    ::testing::Values(
        KeyUseCase{"Signature", "41 00", "00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10",
                   Command("00 2A 9E 9A", Pattern(35, 0x30)), true, "61 00", kVerifyUser.c_str()},
        KeyUseCase{"PrivateDecipherChained", "41 00", "00 22 01 B8 0A 80 01 12 81 02 41 F1 95 01 FF",
                   Command("10 2A 80 84", Pattern(128, 0x01)), true, "90 00", kVerifyUser.c_str()},
        KeyUseCase{"SecretKeyEncipher", "41 00", "00 22 01 B8 09 80 01 04 83 01 81 95 01 FF",
                   Command("00 2A 84 80", Pattern(16, 0x40)), true, "61 10", kVerifyUser.c_str()},
        KeyUseCase{"SecretKeyDecipherChained", "41 00", "00 22 01 B8 09 80 01 04 83 01 81 95 01 FF",
                   Command("10 2A 80 84", Pattern(32, 0x50)), true, "61 20", kVerifyUser.c_str()},
        // The MF holds no User PIN: its PIN 1 is the SO PIN.
        KeyUseCase{"SecretKeyOfTheMf", "3F 00", "00 22 01 B8 09 80 01 00 83 01 81 95 01 FF",
                   Command("00 2A 84 80", Pattern(8, 0x60)), true, "61 08", kVerifySo.c_str()},
        KeyUseCase{"EncipherWithThePublicKeyFile", "41 00", "00 22 01 B8 0A 80 01 12 81 02 41 31 95 01 FF",
                   Command("10 2A 84 80", Pattern(128, 0x01)), false, "90 00", kVerifyUser.c_str()},
        // A private key file asks for the PIN whatever the operation.
        KeyUseCase{"EncipherWithThePrivateKeyFile", "41 00", "00 22 01 B8 0A 80 01 12 81 02 41 F1 95 01 FF",
                   Command("10 2A 84 80", Pattern(128, 0x01)), true, "90 00", kVerifyUser.c_str()},
        KeyUseCase{"HashOutOfASignatureWithThePrivateKeyFile", "41 00",
                   "00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", Command("10 2A 90 9E", Pattern(128, 0x01)),
                   true, "90 00", kVerifyUser.c_str()},
        KeyUseCase{"SignatureWithAKeyFileInCreationState", "41 00", "00 22 01 B6 0A 95 01 FF 81 02 41 F2 80 01 10",
                   Command("00 2A 9E 9A", Pattern(35, 0x30)), false, "61 00", kVerifyUser.c_str()}),
    [](const ::testing::TestParamInfo<KeyUseCase>& info) { return std::string(info.param.name); });

// A chain refused at its first command keeps nothing of it: its next command
// starts a chain of its own. Once verified, the whole chain deciphers as
// OpenSSL does.
TEST(KeyUseChain, RefusedFirstCommandDropsTheChain) {
  VirtualCard card{keyCard()};
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 22 01 B8 0A 80 01 12 81 02 41 F1 95 01 FF"), "90 00");
  Bytes block = Pattern(256, 0x11);
  block[0] = 0x00;
  const Bytes first(block.begin(), block.begin() + 128);
  const Bytes second(block.begin() + 128, block.end());
  EXPECT_EQ(send(card, Command("10 2A 80 84", first)), "69 82");
  EXPECT_EQ(send(card, Command("00 2A 80 84", second)), "69 82");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  // The last half alone is a whole operand of the wrong length.
  EXPECT_EQ(send(card, Command("00 2A 80 84", second)), "67 00");
  EXPECT_EQ(send(card, Command("10 2A 80 84", first)), "90 00");
  EXPECT_EQ(send(card, Command("00 2A 80 84", second)), "61 00");
  EXPECT_EQ(send(card, "00 C0 00 00 00"), toHex(refRaw(TestKey(), block, false)) + " 90 00");
}

}  // namespace
}  // namespace vcardtest
