// The hash template and PSO HASH (SHA-1 over a command chain), and MUTUAL
// AUTHENTICATE with its session keys, checked against OpenSSL.
#include <gtest/gtest.h>

#include "CryptoReference.h"
#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

const Bytes kEncKey = hex("5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B");
const Bytes kMacKey = hex("21 43 65 87 A9 CB ED 0F 1E 2D 3C 4B 5A 69 78 87");

// MF with the key record file 0002: two-key triple DES keys 81 and 82, an
// AES key 83.
CardState keyCard(uint16_t cardClass) {
  CardBuilder b(cardClass, kSerial);
  b.add(mfControl(0x0003))
      .add(recordControl(0x0002, 0x0C, 37, 4, hex("7FFFFF01010101FF"), 0x02))
      .record(1, concat({hex("81 03 FF FF FF 04"), kEncKey}))
      .record(2, concat({hex("82 03 FF FF FF 04"), kMacKey}))
      .record(3, concat({hex("83 03 FF FF FF 02"), kMacKey}))
      .activateAll();
  return b.build();
}

Bytes sha1(const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha1(), nullptr), 1);
  out.resize(length);
  return out;
}

TEST(Hash, Sha1OverAChainAndItsRefusals) {
  VirtualCard card(tokenCard(kClass32K));
  // No hash template yet.
  EXPECT_EQ(send(card, "00 2A 90 80 01 00"), "69 85");
  EXPECT_EQ(send(card, "00 22 01 AA 03 80 01 10"), "6A 80");  // not SHA-1
  EXPECT_EQ(send(card, "00 22 01 AA 06 80 01 20 83 01 81"), "6A 80");
  EXPECT_EQ(send(card, "00 22 41 A4 03 80 01 20"), "6A 86");
  ASSERT_EQ(send(card, "00 22 01 AA 03 80 01 20"), "90 00");

  // Two chunks and an empty last command; then nothing at all.
  EXPECT_EQ(send(card, "10 2A 90 80 02 61 62"), "90 00");
  EXPECT_EQ(send(card, "10 2A 90 80 01 63"), "90 00");
  EXPECT_EQ(send(card, "00 2A 90 80 00"), "61 14");
  EXPECT_EQ(send(card, "00 C0 00 00 14"), toHex(sha1(hex("61 62 63"))) + " 90 00");
  EXPECT_EQ(send(card, "00 2A 90 80 00"), "61 14");
  EXPECT_EQ(send(card, "00 C0 00 00 14"), toHex(sha1({})) + " 90 00");
  // Only the last command may be empty; another command ends a chain.
  EXPECT_EQ(send(card, "10 2A 90 80 00"), "67 00");
  EXPECT_EQ(send(card, "10 2A 90 80 01 61"), "90 00");
  EXPECT_EQ(send(card, "00 A4 00 00 02 3F 00").substr(0, 2), "61");
  EXPECT_EQ(send(card, "00 2A 90 80 01 62"), "61 14");
  EXPECT_EQ(send(card, "00 C0 00 00 14"), toHex(sha1(hex("62"))) + " 90 00");
  // The hash out of a signature needs the signature key.
  EXPECT_EQ(send(card, "00 2A 90 9E 01 00"), "69 85");
}

class MutualAuthentication : public ::testing::Test {
 protected:
  Bytes challenge() {
    const Bytes answer = card.transmit(hex("00 84 00 00 08"));
    EXPECT_EQ(answer.size(), 10u);
    return Bytes(answer.begin(), answer.begin() + 8);
  }
  // The host's cryptogram E(key, RND.IFD || RND.ICC).
  Bytes cryptogram(const Bytes& key, const Bytes& cardChallenge) const {
    return refCipher("DES-EDE-ECB", key, {}, concat({kHost, cardChallenge}), true);
  }
  std::string authenticate(const Bytes& hostCryptogram) {
    return toHex(card.transmit(concat({hex("00 82 00 81 10"), hostCryptogram})));
  }

  VirtualCard card{keyCard(kClass64K)};
  const Bytes kHost = hex("10 11 12 13 14 15 16 17");
};

TEST_F(MutualAuthentication, AnswersTheRotatedHostChallengeAndNotesTheSessionKeys) {
  ASSERT_EQ(send(card, "00 22 C1 A4 03 83 01 82"), "90 00");
  const Bytes cardChallenge = challenge();
  const Bytes hostCryptogram = cryptogram(kEncKey, cardChallenge);
  EXPECT_EQ(authenticate(hostCryptogram), "61 08");
  EXPECT_EQ(send(card, "00 C0 00 00 08"),
            toHex(refCipher("DES-EDE-ECB", kMacKey, {}, hex("11 12 13 14 15 16 17 10"), true)) + " 90 00");
  const Bytes derivation = concat({Bytes(cardChallenge.begin() + 4, cardChallenge.end()), hex("10 11 12 13"),
                                   Bytes(cardChallenge.begin(), cardChallenge.begin() + 4), hex("14 15 16 17")});
  EXPECT_EQ(card.takeNotes(), std::vector<std::string>{
                                  "session keys ENC " + toHex(refCipher("DES-EDE-ECB", kEncKey, {}, derivation, true)) +
                                  " MAC " + toHex(refCipher("DES-EDE-ECB", kMacKey, {}, derivation, true))});
  // A challenge serves one attempt.
  EXPECT_EQ(authenticate(hostCryptogram), "69 85");
  EXPECT_TRUE(card.takeNotes().empty());
}

TEST_F(MutualAuthentication, Refusals) {
  // The template: both directions (C1), a two-key triple DES key that exists.
  EXPECT_EQ(send(card, "00 22 81 A4 03 83 01 82"), "6A 86");
  EXPECT_EQ(send(card, "00 22 C1 A4 03 83 01 85"), "6A 88");
  EXPECT_EQ(send(card, "00 22 C1 A4 03 83 01 83"), "6A 80");
  EXPECT_EQ(send(card, "00 22 C1 A4 06 83 01 82 80 01 00"), "6A 80");
  // No template yet, then no challenge.
  EXPECT_EQ(authenticate(cryptogram(kEncKey, challenge())), "69 85");
  ASSERT_EQ(send(card, "00 22 C1 A4 03 83 01 82"), "90 00");
  EXPECT_EQ(authenticate(Bytes(16, 0x00)), "69 85");
  // Another ENC key: 63 00, and the challenge is used up.
  const Bytes cardChallenge = challenge();
  EXPECT_EQ(authenticate(cryptogram(kMacKey, cardChallenge)), "63 00");
  EXPECT_EQ(authenticate(cryptogram(kEncKey, cardChallenge)), "69 85");
  // Key references, P1 and lengths.
  const std::string sixteen = " 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
  challenge();
  EXPECT_EQ(send(card, "00 82 00 85" + sixteen), "6A 88");
  challenge();
  EXPECT_EQ(send(card, "00 82 01 81" + sixteen), "6A 86");
  EXPECT_EQ(send(card, "00 82 00 81 08 00 01 02 03 04 05 06 07"), "67 00");
  EXPECT_TRUE(card.takeNotes().empty());

  // The 32 KB card has no MUTUAL AUTHENTICATE.
  VirtualCard small(keyCard(kClass32K));
  EXPECT_EQ(send(small, "00 82 00 81" + sixteen), "6D 00");
}

}  // namespace
}  // namespace vcardtest
