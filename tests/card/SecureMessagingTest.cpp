// Secure messaging of the 64 KB card, checked against values computed here
// with OpenSSL's EVP interface.
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <memory>

#include "CardFixture.h"
#include "TestCrypto.h"
#include "ModuleSettings.h"
#include "Tavu5_64.h"

namespace {

class SecureMessagingTest : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    BindCard(card, TavuBaseClass::kVersion64K);
    // Both keys are kKey, so the reference values from TestCrypto.h must match what the card code
    // computes.
    card.SetSecureMessagingKeys(kKey.data(), kKey.data());
  }
  Tavu5_64_Class card;
  const ByteVec challenge = Bytes("A1 A2 A3 A4 A5 A6 FF FE");
  // Adds count to the last two challenge bytes as a 16-bit big-endian number, keeping 16 bits: FF
  // FE plus 1 is FF FF, plus 2 wraps to 00 00 with no carry into byte 5.
  ByteVec Ssc(unsigned count) const {
    ByteVec ssc(challenge);
    const unsigned value = ((ssc[6] << 8) | ssc[7]) + count;
    ssc[6] = static_cast<unsigned char>(value >> 8);
    ssc[7] = static_cast<unsigned char>(value);
    return ssc;
  }
};

TEST_F(SecureMessagingTest, WrappedPutKeyAndTheCardsAnswerMac) {
  const ByteVec data = Bytes(HexSeq(16, 0x30));
  const ByteVec ssc1 = Ssc(1);
  const ByteVec header = Bytes("8C DA 00 05");
  const ByteVec enciphered = TdesCbc(kKey, ssc1, data);  // 16 bytes: no padding, indicator 00
  const ByteVec mac = Mac(ssc1, Cat({Bytes("89 04"), header, Bytes("87 11 00"), enciphered}));
  EXPECT_EQ(Hex(ssc1.data(), 8), "A1 A2 A3 A4 A5 A6 FF FF");

  Expect("00 84 00 00 08", Join(H(challenge), "90 00"));
  // CLA 8C marks the wrapped command; Lc 19 is 25 bytes: 87 11 00 (tag, length 17, indicator) is
  // 3, the ciphertext 16, and 8E 04 with the MAC 6.
  Expect(H(Cat({header, Bytes("19 87 11 00"), enciphered, Bytes("8E 04"), mac})), "61 0A");
  // The 10-byte answer is 99 02 with the status, then 8E 04 and a MAC made with the counter one
  // step past the command's.
  Expect("00 C0 00 00 0A", Join(H(Answer(Ssc(2), header, Bytes("90 00"))), "90 00"));
  EXPECT_EQ(card.SM_PutKey(5, 16, data.data()), 1);
  // The counter lives in the last two bytes and wraps there.
  EXPECT_EQ(H(ByteVec(card.SSC, card.SSC + 8)), "A1 A2 A3 A4 A5 A6 00 00");
  ExpectScriptDone();
}

TEST_F(SecureMessagingTest, AnswerWithAWrongMacFailsEvenWith9000Inside) {
  const ByteVec data = Bytes(HexSeq(16));
  ByteVec answer = Answer(Ssc(2), Bytes("8C DA 00 00"), Bytes("90 00"));
  // Flips one bit of the last MAC byte; the inner 90 00 must not make the call succeed.
  answer[9] ^= 0x01;
  Expect("00 84 00 00 08", Join(H(challenge), "90 00"));
  Expect("", "61 0A");
  Expect("00 C0 00 00 0A", Join(H(answer), "90 00"));
  EXPECT_EQ(card.SM_PutKey(0, 16, data.data()), 0);
  ExpectScriptDone();

  // A valid MAC over an inner error is a failure too, and its SW is kept.
  Expect("00 84 00 00 08", Join(H(challenge), "90 00"));
  Expect("", "61 0A");
  Expect("00 C0 00 00 0A", Join(H(Answer(Ssc(2), Bytes("8C DA 00 00"), Bytes("6A 84"))), "90 00"));
  EXPECT_EQ(card.SM_PutKey(0, 16, data.data()), 0);
  // LastSW holds the inner 6A 84, not the 90 00 that ended GET RESPONSE.
  EXPECT_EQ(reader->LastSW, 0x6A84);
  ExpectScriptDone();
}

TEST_F(SecureMessagingTest, WriteRecordPadsShortDataWithIndicator01) {
  const ByteVec data = Bytes("81 03 FF FF FF");
  const ByteVec ssc1 = Ssc(1);
  const ByteVec header = Bytes("0C DC 01 04");
  // Five data bytes get 80 00 00 to fill a block; 87 09 01 is tag, length 9 (indicator plus block)
  // and indicator 01, and Lc 11 is 17 = 3 + 8 + 6.
  const ByteVec enciphered = TdesCbc(kKey, ssc1, Bytes("81 03 FF FF FF 80 00 00"));
  const ByteVec mac = Mac(ssc1, Cat({Bytes("89 04"), header, Bytes("87 09 01"), enciphered}));
  Expect("00 84 00 00 08", Join(H(challenge), "90 00"));
  Expect(H(Cat({header, Bytes("11 87 09 01"), enciphered, Bytes("8E 04"), mac})), "61 0A");
  Expect("00 C0 00 00 0A", Join(H(Answer(Ssc(2), header, Bytes("90 00"))), "90 00"));
  EXPECT_EQ(card.SM_WriteRecord(1, data.size(), data.data()), 1);
  ExpectScriptDone();
}

TEST_F(SecureMessagingTest, CommandWithoutDataHasOnlyTheMac) {
  // SSC is set by hand because ConvertToSM is called without a GET CHALLENGE to seed it.
  std::memcpy(card.SSC, challenge.data(), 8);
  const unsigned char plain[4] = {0x80, 0xDA, 0x00, 0x00};
  unsigned char out[64];
  // 11 bytes: the header with CLA 80 turned into 8C, Lc 06, then 8E 04 and four MAC bytes.
  ASSERT_EQ(card.ConvertToSM(plain, 4, false, out, sizeof(out)), 11u);
  // MAC input 89 04 8C DA 00 00 80 00: one block.
  const ByteVec mac = TdesCbc(kKey, Ssc(1), Bytes("89 04 8C DA 00 00 80 00"));
  EXPECT_EQ(Hex(out, 11), H(Cat({Bytes("8C DA 00 00 06 8E 04"), ByteVec(mac.begin(), mac.begin() + 4)})));
  // Too small an output buffer is refused.
  EXPECT_EQ(card.ConvertToSM(plain, 4, false, out, 31), 0u);
}

TEST_F(SecureMessagingTest, TwoChunksUseCountersTwoApart) {
  // 128 bytes fill the first chunk with no padding; the last byte EE goes alone in a second chunk
  // padded to 8.
  const ByteVec data = Bytes(Join(HexSeq(128), "EE"));
  const ByteVec first = TdesCbc(kKey, Ssc(1), ByteVec(data.begin(), data.begin() + 128));
  const ByteVec second = TdesCbc(kKey, Ssc(3), Bytes("EE 80 00 00 00 00 00 00"));
  const ByteVec h1 = Bytes("8C DA 00 00");
  const ByteVec h2 = Bytes("8C DA 00 80");
  // The first chunk uses counter 1 and its answer 2, the second resumes at 3 with its answer at 4;
  // from FF FE, Ssc(3) is 00 01. P2 80 is the second chunk's offset 128.
  const ByteVec mac1 = Mac(Ssc(1), Cat({Bytes("89 04"), h1, Bytes("87 81 00"), first}));
  const ByteVec mac2 = Mac(Ssc(3), Cat({Bytes("89 04"), h2, Bytes("87 09 01"), second}));
  Expect("00 84 00 00 08", Join(H(challenge), "90 00"));
  // Lc 89 is 137 = 3 + 128 + 6.
  Expect(H(Cat({h1, Bytes("89 87 81 00"), first, Bytes("8E 04"), mac1})), "61 0A");
  // A full chunk may be answered 6490 inside.
  Expect("00 C0 00 00 0A", Join(H(Answer(Ssc(2), h1, Bytes("64 90"))), "90 00"));
  Expect(H(Cat({h2, Bytes("11 87 09 01"), second, Bytes("8E 04"), mac2})), "61 0A");
  Expect("00 C0 00 00 0A", Join(H(Answer(Ssc(4), h2, Bytes("90 00"))), "90 00"));
  EXPECT_EQ(card.SM_PutKey(0, 129, data.data()), 1);
  ExpectScriptDone();
}

// With no settings file the key is kKey; a file may set it as 32 hex digits, with spaces around =
// and other lines allowed, and a value of only four digits falls back to kKey.
TEST(ModuleSettings, SecureMessagingKeyDefaultsAndSetting) {
  char dir[] = "/tmp/tavu5-card-settings-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir, 1);
  unsigned char key[16] = {};
  ModuleSettings::SecureMessagingKey(key);
  EXPECT_EQ(ByteVec(key, key + 16), kKey);
  const std::string folder = std::string(dir) + "/Vexa PKCS";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::ofstream(folder + "/tavu5pkcs11.conf") << "Other=1\nSecureMessagingKey = 00112233445566778899aabbccddeeff\n";
  ModuleSettings::SecureMessagingKey(key);
  EXPECT_EQ(Hex(key, 16), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  std::ofstream(folder + "/tavu5pkcs11.conf") << "SecureMessagingKey=0011\n";
  ModuleSettings::SecureMessagingKey(key);
  EXPECT_EQ(ByteVec(key, key + 16), kKey);
  std::filesystem::remove_all(dir);
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
