// Symmetric security operations with the keys of the 4102 records, 6C25 for
// a key the record cannot hold, and secure messaging on 0C DC and 8C DA,
// checked against OpenSSL.
#include <gtest/gtest.h>

#include "CryptoReference.h"
#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

const Bytes kSmKey = hex("5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B");
const Bytes kTdesKey = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
const Bytes kAesKey = hex("0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00");
const Bytes kDesKey = hex("13 57 9B DF 02 46 8A CE");

// An RX7-shaped 64 KB card (or a 32 KB one): MF with the SO PIN, the key
// record file 0002 with the secure messaging key and the SE file; DF 4100
// with the User PIN, the symmetric key file 4102 (update needs secure
// messaging and SE 2; on the 32 KB card SE 1), its SE file, and a private
// key file 41F1 written only with secure messaging.
CardState keyCard(uint16_t cardClass) {
  const bool big = cardClass == kClass64K;
  const uint16_t keyRecord = big ? 38 : 22;
  CardBuilder b(cardClass, kSerial);
  b.add(mfControl(0x0003))
      .add(recordControl(0x0001, big ? 0x0A : 0x0C, big ? 21 : 18, 1, hex("7FFFFF01010101FF")))
      .pin(1, 5, kSoPin)
      .add(recordControl(0x0002, 0x0C, 37, 4, hex("7FFFFF01010101FF"), 0x02))
      .record(1, concat({hex("81 03 FF FF FF 04"), kSmKey}))
      .add(recordControl(0x0003, 0x1C, 48, 1, hex("7FFFFF010101FF01")))
      .record(1, hex("80 01 01 A4 06 83 01 01 95 01 08"))
      .add(dfControl(0x4100, hex("7FFFFF0303030101"), 0x4103))
      .add(recordControl(0x4101, big ? 0x0A : 0x0C, big ? 21 : 18, 1, hex("7FFFFF03030303FF")))
      .pin(1, 5, kUserPin)
      .add(recordControl(0x4102, 0x0C, keyRecord, 11, hex(big ? "7FFFFF03030142FF" : "7FFFFF03030101FF"), 0x02))
      .record(1, concat({hex("81 03 FF FF FF 04"), kTdesKey}))
      .record(2, concat({hex("82 03 FF FF FF 02"), kAesKey}))
      .record(3, concat({hex("83 03 FF FF FF 05"), kDesKey}))
      .add(recordControl(0x4103, 0x1C, 48, 4, hex("7FFFFF030303FF01"), 0x03))
      .record(1, hex("80 01 01 A4 06 83 01 81 95 01 08"))
      .record(2, hex("80 01 02 B4 09 83 01 01 95 01 30 80 01 02 B8 09 83 01 01 95 01 30 80 01 02 A4 06 83 01 81 95 "
                     "01 08"))
      .add(internalControl(0x41F1, 1285, hex("7FFFFF01010142FF"), 0x11))
      .activateAll();
  return b.build();
}

Bytes sw(const Bytes& answer) { return Bytes(answer.end() - 2, answer.end()); }
Bytes body(const Bytes& answer) { return Bytes(answer.begin(), answer.end() - 2); }

// Runs one PSO command and fetches its 61 xx answer.
Bytes pso(VirtualCard& card, uint8_t cla, const std::string& p1p2, const Bytes& data) {
  Bytes apdu = concat({Bytes{cla, 0x2A}, hex(p1p2), Bytes{static_cast<uint8_t>(data.size())}, data});
  Bytes answer = card.transmit(apdu);
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0], 0x61);
  EXPECT_EQ(answer[1], static_cast<uint8_t>(data.size()));
  return body(card.transmit(Bytes{0x00, 0xC0, 0x00, 0x00, answer[1]}));
}

class Symmetric : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(send(card, "00 A4 00 00 02 41 00").substr(0, 2), "61");
    // The keys of 4102 serve the verified User PIN only.
    ASSERT_EQ(send(card, kVerifyUser), "90 00");
  }
  VirtualCard card{keyCard(kClass64K)};
  Bytes data = hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F");
};

TEST_F(Symmetric, TripleDesCbcRestartsFromTheEnvironmentIvWithEachChain) {
  const Bytes iv = hex("A0 A1 A2 A3 A4 A5 A6 A7");
  ASSERT_EQ(send(card, "00 22 01 B8 13 80 01 02 87 08 A0 A1 A2 A3 A4 A5 A6 A7 83 01 81 95 01 FF"), "90 00");
  const Bytes expected = refCipher("DES-EDE-CBC", kTdesKey, iv, data, true);
  EXPECT_EQ(pso(card, 0x00, "84 80", data), expected);
  // Same again: a new chain starts from the IV, not from the last block.
  EXPECT_EQ(pso(card, 0x00, "84 80", data), expected);
  // One chain over two commands continues the CBC.
  const Bytes first = pso(card, 0x10, "84 80", Bytes(data.begin(), data.begin() + 16));
  const Bytes second = pso(card, 0x00, "84 80", Bytes(data.begin() + 16, data.end()));
  EXPECT_EQ(concat({first, second}), expected);
  EXPECT_EQ(pso(card, 0x00, "80 84", expected), data);
  EXPECT_EQ(send(card, "00 2A 84 80 05 01 02 03 04 05"), "67 00");
}

TEST_F(Symmetric, AesAndDesWithAndWithoutIv) {
  ASSERT_EQ(send(card, "00 22 01 B8 09 80 01 04 83 01 82 95 01 FF"), "90 00");
  EXPECT_EQ(pso(card, 0x00, "84 80", data), refCipher("AES-128-ECB", kAesKey, {}, data, true));
  // CBC without an IV in the environment starts from zero.
  ASSERT_EQ(send(card, "00 22 01 B8 09 80 01 06 83 01 82 95 01 FF"), "90 00");
  EXPECT_EQ(pso(card, 0x00, "84 80", data), refCipher("AES-128-CBC", kAesKey, Bytes(16, 0), data, true));
  // Single DES: the same as three-key triple DES with three equal keys.
  ASSERT_EQ(send(card, "00 22 01 B8 09 80 01 03 83 01 83 95 01 FF"), "90 00");
  EXPECT_EQ(pso(card, 0x00, "84 80", data),
            refCipher("DES-EDE3-CBC", concat({kDesKey, kDesKey, kDesKey}), Bytes(8, 0), data, true));
}

TEST_F(Symmetric, EnvironmentRefusals) {
  EXPECT_EQ(send(card, "00 2A 84 80 08 01 02 03 04 05 06 07 08"), "69 85");   // no environment
  EXPECT_EQ(send(card, "00 22 01 B8 09 80 01 02 83 01 85 95 01 FF"), "6A 88");  // no key 5
  EXPECT_EQ(send(card, "00 22 01 B8 09 80 01 04 83 01 81 95 01 FF"), "6A 80");  // AES with a DES key
  EXPECT_EQ(send(card, "00 22 01 B8 0C 80 01 02 87 04 01 02 03 04 83 01 81"), "6A 80");  // IV length
  EXPECT_EQ(send(card, "00 22 01 B6 09 80 01 02 83 01 81 95 01 FF"), "6A 80");  // symmetric in B6
  EXPECT_EQ(send(card, "00 22 01 A4 03 83 01 81"), "6A 86");
}

TEST(KeyRecords, KeyTooLongForTheRecordAnswers6C25) {
  VirtualCard card(keyCard(kClass32K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00").substr(0, 2), "61");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 02").substr(0, 2), "61");
  // Three-key triple DES: 6 + 24 bytes for a 22-byte record.
  EXPECT_EQ(send(card, "00 DC 04 04 1E 84 03 FF FF FF 15 " + toHex(Bytes(24, 0x11))), "6C 25");
  EXPECT_EQ(send(card, "00 DC 04 04 16 84 03 FF FF FF 04 " + toHex(Bytes(16, 0x11))), "90 00");
  // Other record files keep 6700.
  VirtualCard token(tokenCard(kClass32K));
  ASSERT_EQ(send(token, "00 A4 00 00 02 41 00").substr(0, 2), "61");
  ASSERT_EQ(send(token, "00 A4 00 00 02 41 29").substr(0, 2), "61");
  EXPECT_EQ(send(token, "00 DC 01 04 15 " + toHex(Bytes(21, 0x00))), "67 00");
}

// Builds a wrapped command as the host does, with the reference cipher.
struct Wrapped {
  Bytes apdu;
  Bytes header;  // CLA' INS P1 P2
};
Wrapped wrap(const Bytes& ssc, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
  Wrapped w;
  w.header = {static_cast<uint8_t>(cla ^ 0x0C), ins, p1, p2};
  Bytes macInput = concat({hex("89 04"), w.header});
  Bytes objects;
  if (!data.empty()) {
    Bytes padded = data;
    uint8_t indicator = 0x00;
    if (padded.size() % 8) {
      padded.push_back(0x80);
      while (padded.size() % 8) padded.push_back(0x00);
      indicator = 0x01;
    }
    objects = concat({Bytes{0x87, static_cast<uint8_t>(padded.size() + 1), indicator},
                      refCipher("DES-EDE-CBC", kSmKey, ssc, padded, true)});
  }
  const Bytes mac = refSmMac(kSmKey, ssc, concat({macInput, objects}));
  objects = concat({objects, hex("8E 04"), mac});
  w.apdu = concat({w.header, Bytes{static_cast<uint8_t>(objects.size())}, objects});
  return w;
}

Bytes next(Bytes ssc) {
  const unsigned counter = ((ssc[6] << 8) | ssc[7]) + 1;
  ssc[6] = static_cast<uint8_t>(counter >> 8);
  ssc[7] = static_cast<uint8_t>(counter);
  return ssc;
}

class SecureMessagingCard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(send(card, "00 A4 00 00 02 41 00").substr(0, 2), "61");
    ASSERT_EQ(send(card, kVerifyUser), "90 00");
  }
  Bytes challenge() {
    Bytes answer = card.transmit(hex("00 84 00 00 08"));
    EXPECT_EQ(toHex(sw(answer)), "90 00");
    return body(answer);
  }
  // Sends a wrapped command; checks 61 0A and the answer's MAC; returns the inner SW.
  std::string exchange(Bytes& ssc, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    ssc = next(ssc);
    const Wrapped w = wrap(ssc, cla, ins, p1, p2, data);
    EXPECT_EQ(toHex(card.transmit(w.apdu)), "61 0A");
    const Bytes answer = card.transmit(hex("00 C0 00 00 0A"));
    EXPECT_EQ(toHex(sw(answer)), "90 00");
    const Bytes a = body(answer);
    if (a.size() != 10) return "bad answer " + toHex(a);
    ssc = next(ssc);
    const Bytes inner(a.begin() + 2, a.begin() + 4);
    EXPECT_EQ(toHex(Bytes(a.begin(), a.begin() + 2)), "99 02");
    EXPECT_EQ(toHex(Bytes(a.begin() + 4, a.begin() + 6)), "8E 04");
    EXPECT_EQ(Bytes(a.begin() + 6, a.end()), refSmMac(kSmKey, ssc, concat({hex("89 04"), w.header, hex("99 02"), inner})));
    return toHex(inner);
  }
  VirtualCard card{keyCard(kClass64K)};
};

TEST_F(SecureMessagingCard, WrappedUpdateRecordAndPutKey) {
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 02").substr(0, 2), "61");
  const Bytes record = concat({hex("84 03 FF FF FF 22"), Bytes(32, 0x44)});
  EXPECT_EQ(send(card, "00 DC 04 04 26 " + toHex(record)), "69 82");  // plain: never
  Bytes ssc = challenge();
  EXPECT_EQ(exchange(ssc, 0x00, 0xDC, 0x04, 0x04, record), "90 00");
  EXPECT_EQ(card.state().find({0x3F00, 0x4100, 0x4102})->records[3], record);

  // PUT KEY chunks of 128 (no padding, L+1 = 81) and 5 bytes with one challenge.
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 F1").substr(0, 2), "61");
  ssc = challenge();
  EXPECT_EQ(exchange(ssc, 0x80, 0xDA, 0x00, 0x05, Bytes(128, 0x77)), "90 00");
  EXPECT_EQ(exchange(ssc, 0x80, 0xDA, 0x00, 0x00, hex("06 10 41 31 03")), "90 00");
  const Bytes& key = card.state().find({0x3F00, 0x4100, 0x41F1})->data;
  EXPECT_EQ(toHex(Bytes(key.begin(), key.begin() + 6)), "06 10 41 31 03 77");
  EXPECT_EQ(key[132], 0x77);
  EXPECT_EQ(key[133], 0x00);
  // An error inside travels in the answer, with its MAC.
  EXPECT_EQ(exchange(ssc, 0x80, 0xDA, 0x05, 0x05, hex("01")), "6B 00");
}

TEST_F(SecureMessagingCard, SecurityEnvironmentStillApplies) {
  card.reset();
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00").substr(0, 2), "61");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 02").substr(0, 2), "61");
  Bytes ssc = challenge();
  EXPECT_EQ(exchange(ssc, 0x00, 0xDC, 0x01, 0x04, hex("81 03 FF FF FF 04")), "69 82");  // User PIN not verified
}

TEST_F(SecureMessagingCard, RefusesWrongMacMissingChallengeAndOtherCommands) {
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 02").substr(0, 2), "61");
  const Bytes record = hex("85 03 FF FF FF 04 " + toHex(Bytes(16, 0x01)));
  EXPECT_EQ(toHex(card.transmit(wrap(Bytes(8, 0), 0x00, 0xDC, 0x05, 0x04, record).apdu)), "69 85");  // no challenge
  Bytes ssc = next(challenge());
  Wrapped w = wrap(ssc, 0x00, 0xDC, 0x05, 0x04, record);
  w.apdu.back() ^= 0x01;
  EXPECT_EQ(toHex(card.transmit(w.apdu)), "69 88");
  EXPECT_EQ(card.state().find({0x3F00, 0x4100, 0x4102})->records[4], Bytes(38, 0x00));
  // The counter is gone after a failure: a correctly wrapped retry needs a new challenge.
  EXPECT_EQ(toHex(card.transmit(wrap(next(ssc), 0x00, 0xDC, 0x05, 0x04, record).apdu)), "69 85");
  EXPECT_EQ(send(card, "0C B0 00 00 00"), "6E 00");
  VirtualCard small(keyCard(kClass32K));
  EXPECT_EQ(send(small, "0C DC 01 04 06 8E 04 00 00 00 00"), "6E 00");
}

}  // namespace
}  // namespace vcardtest
