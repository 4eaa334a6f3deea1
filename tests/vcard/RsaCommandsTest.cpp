// GENERATE KEY PAIR, the RSA key file layouts, and the RSA security
// operations (encipher, decipher, compute digital signature) on both card
// sizes, checked against OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>

#include "CryptoReference.h"
#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

const std::string kMsePublic = "00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80";
const std::string kMsePrivate = "00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 40";
const std::string kGenerate32 = "00 46 80 00 09 10 01 00 01 00 00 00 00 00";  // 2048 bits, e = 65537
const std::string kGenerate64 = "00 46 00 00 12 10 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01";

struct CardSize {
  const char* name;
  uint16_t cardClass;
  bool littleEndian;
  size_t modulusOffset;
  std::string generate;
};

void PrintTo(const CardSize& c, std::ostream* os) { *os << c.name; }

// Reads length bytes of the current key file with GET KEY in chunks of 128.
Bytes getKey(VirtualCard& card, size_t offset, size_t length) {
  Bytes out;
  while (out.size() < length) {
    const size_t n = std::min<size_t>(128, length - out.size());
    const size_t at = offset + out.size();
    Bytes apdu = {0x80, 0xCA, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), static_cast<uint8_t>(n)};
    Bytes answer = card.transmit(apdu);
    EXPECT_EQ(toHex(Bytes(answer.end() - 2, answer.end())), "90 00");
    out.insert(out.end(), answer.begin(), answer.end() - 2);
  }
  return out;
}

// PSO with CLA 10 chunks of 128 and a last chunk with CLA 00; the answer of
// each chunk is collected, and the last one's 61 xx fetched.
Bytes perform(VirtualCard& card, const std::string& p1p2, const Bytes& input, std::vector<std::string>* sws = nullptr) {
  Bytes result;
  size_t pos = 0;
  while (true) {
    const size_t n = std::min<size_t>(128, input.size() - pos);
    const bool last = pos + n == input.size();
    Bytes apdu = concat({hex(last ? "00 2A" : "10 2A"), hex(p1p2), Bytes{static_cast<uint8_t>(n)}});
    apdu.insert(apdu.end(), input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos + n));
    Bytes answer = card.transmit(apdu);
    const std::string sw = toHex(Bytes(answer.end() - 2, answer.end()));
    if (sws) sws->push_back(sw);
    if (sw.compare(0, 2, "61") == 0) {
      Bytes more = card.transmit(hex("00 C0 00 00 " + sw.substr(3)));
      while (true) {
        const std::string moreSw = toHex(Bytes(more.end() - 2, more.end()));
        result.insert(result.end(), more.begin(), more.end() - 2);
        if (moreSw.compare(0, 2, "61") != 0) break;
        more = card.transmit(hex("00 C0 00 00 " + moreSw.substr(3)));
      }
    } else if (sw != "90 00") {
      return {};
    }
    pos += n;
    if (last) return result;
  }
}

class RsaCommands : public ::testing::TestWithParam<CardSize> {
 protected:
  void SetUp() override {
    ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
    ASSERT_EQ(send(card, kVerifyUser), "90 00");
  }

  // Generates a 2048-bit pair into 4131 / 41F1 and returns the public key read back.
  RefKey generate() {
    EXPECT_EQ(send(card, kMsePublic), "90 00");
    EXPECT_EQ(send(card, kMsePrivate), "90 00");
    EXPECT_EQ(send(card, GetParam().generate), "90 00");
    EXPECT_EQ(selectFci(card, "41 31").substr(0, 2), "6F");
    const Bytes header = getKey(card, 0, 5);
    EXPECT_EQ(toHex(header), "00 10 41 F1 03");
    const size_t eWidth = GetParam().modulusOffset - 5;
    Bytes e = getKey(card, 5, eWidth);
    Bytes n = getKey(card, GetParam().modulusOffset, 256);
    if (GetParam().littleEndian) {
      e = reversed(e);
      n = reversed(n);
    }
    EXPECT_EQ(toHex(e), GetParam().littleEndian ? "00 00 00 00 00 01 00 01"
                                                : "00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01");
    EXPECT_GE(n[0], 0x80) << "top bit of the modulus";
    return refPublicKey(n, e);
  }

  // Operands travel least significant byte first on the 32 KB card.
  Bytes cardOrder(const Bytes& b) const { return GetParam().littleEndian ? reversed(b) : b; }

  VirtualCard card{tokenCard(GetParam().cardClass)};
};

TEST_P(RsaCommands, GeneratedKeySignsAndDeciphers) {
  RefKey pub = generate();
  ASSERT_TRUE(pub);
  // The private key file keeps the CRT form, linked to the public key file.
  EXPECT_EQ(selectFci(card, "41 F1").substr(0, 2), "6F");
  EXPECT_EQ(send(card, "80 CA 00 00 05"), "69 82");  // never readable once activated

  // Compute digital signature: the card pads PKCS#1 type 1.
  const Bytes digestInfo = hex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14 00 11 22 33 44 55 66 77 88 99 AA BB CC DD "
                               "EE FF 01 02 03 04");
  ASSERT_EQ(send(card, "00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10"), "90 00");
  std::vector<std::string> sws;
  const Bytes signature = cardOrder(perform(card, "9E 9A", cardOrder(digestInfo), &sws));
  EXPECT_EQ(sws, std::vector<std::string>{"61 00"});
  EXPECT_TRUE(refVerifyPkcs1(pub.get(), digestInfo, signature));

  // Encipher (public operation) and decipher (private operation, no padding
  // check) of a 256-byte operand, chained as 128 + 128.
  Bytes block(256, 0x5A);
  block[0] = 0x00;
  ASSERT_EQ(send(card, "00 22 01 B8 0A 80 01 12 81 02 41 31 95 01 FF"), "90 00");
  sws.clear();
  const Bytes cipher = cardOrder(perform(card, "84 80", cardOrder(block), &sws));
  EXPECT_EQ(sws, (std::vector<std::string>{"90 00", "61 00"}));
  EXPECT_EQ(cipher, refRaw(pub.get(), block, true));
  ASSERT_EQ(send(card, "00 22 01 B8 0A 80 01 12 81 02 41 F1 95 01 FF"), "90 00");
  EXPECT_EQ(cardOrder(perform(card, "80 84", cardOrder(cipher))), block);
  // A public key file does not decipher; an operand of the wrong length is refused.
  ASSERT_EQ(send(card, "00 22 01 B8 0A 80 01 12 81 02 41 31 95 01 FF"), "90 00");
  EXPECT_EQ(send(card, "00 2A 80 84 04 01 02 03 04"), "69 85");
  EXPECT_EQ(send(card, "00 2A 84 80 04 01 02 03 04"), "67 00");
}

TEST_P(RsaCommands, KnownKeyInTheCardLayout) {
  // A CRT key written with PUT KEY in this card's layout deciphers as OpenSSL does.
  RefKey key = refGenerate(1024);
  const char* names[5] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                          OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  Bytes content = {static_cast<uint8_t>(GetParam().littleEndian ? 0x07 : 0x06), 0x08, 0x41, 0x31, 0x03};
  for (const char* name : names) {
    const Bytes part = cardOrder(refParam(key.get(), name, 64));
    content.insert(content.end(), part.begin(), part.end());
  }
  ASSERT_EQ(selectFci(card, "41 F1").substr(0, 2), "6F");
  for (size_t at = 0; at < content.size(); at += 128) {
    const size_t n = std::min<size_t>(128, content.size() - at);
    // Sized once and filled: GCC 12 at -O2 misreads an insert that grows the
    // 5-byte header as a copy out of its bounds (-Warray-bounds).
    Bytes apdu(5 + n);
    apdu[0] = 0x80;
    apdu[1] = 0xDA;
    apdu[2] = static_cast<uint8_t>(at >> 8);
    apdu[3] = static_cast<uint8_t>(at);
    apdu[4] = static_cast<uint8_t>(n);
    std::copy_n(content.begin() + static_cast<long>(at), n, apdu.begin() + 5);
    ASSERT_EQ(toHex(card.transmit(apdu)), "90 00");
  }
  Bytes operand(128, 0x33);
  operand[0] = 0x01;
  ASSERT_EQ(send(card, "00 22 01 B8 0A 80 01 13 81 02 41 F1 95 01 40"), "90 00");
  EXPECT_EQ(cardOrder(perform(card, "80 84", cardOrder(operand))), refRaw(key.get(), operand, false));
}

TEST_P(RsaCommands, GenerationRefusals) {
  // The other card size's format, no environment, a bad exponent.
  const bool is64 = GetParam().cardClass == kClass64K;
  EXPECT_EQ(send(card, is64 ? kGenerate32 : kGenerate64), "6A 86");
  EXPECT_EQ(send(card, GetParam().generate), "69 85");
  ASSERT_EQ(send(card, kMsePublic), "90 00");
  ASSERT_EQ(send(card, kMsePrivate), "90 00");
  EXPECT_EQ(send(card, is64 ? "00 46 00 00 12 10 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 02"
                            : "00 46 80 00 09 10 02 00 01 00 00 00 00 00"),
            "6A 80");
  EXPECT_EQ(send(card, is64 ? "00 46 00 00 12 0C 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01"
                            : "00 46 80 00 09 0C 01 00 01 00 00 00 00 00"),
            "6A 80");
  EXPECT_EQ(send(card, "00 22 01 B6 0A 80 01 10 81 02 41 39 95 01 80"), "6A 88");
  // Signing needs a key named in the digital-signature template.
  VirtualCard fresh(tokenCard(GetParam().cardClass));
  EXPECT_EQ(send(fresh, "00 2A 9E 9A 02 01 02"), "69 85");
  EXPECT_EQ(send(fresh, "00 2A 12 34 02 01 02"), "6A 86");
}

TEST_P(RsaCommands, EnvironmentIsDroppedWithTheSession) {
  ASSERT_EQ(send(card, kMsePublic), "90 00");
  ASSERT_EQ(send(card, kMsePrivate), "90 00");
  card.reset();
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  EXPECT_EQ(send(card, GetParam().generate), "69 85");
}

// A 4096-bit signature is longer than one GET RESPONSE: each 61 xx tells
// what is still pending, 00 while 256 bytes or more are.
TEST(LongAnswer, ComesInPiecesEachAnnounced) {
  VirtualCard card{tokenCard(kClass64K)};
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, kVerifyUser), "90 00");
  ASSERT_EQ(send(card, kMsePublic), "90 00");
  ASSERT_EQ(send(card, kMsePrivate), "90 00");
  ASSERT_EQ(send(card, "00 46 00 00 12 20 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01"), "90 00");
  ASSERT_EQ(selectFci(card, "41 31").substr(0, 2), "6F");
  const Bytes n = getKey(card, 21, 512);
  RefKey pub = refPublicKey(n, getKey(card, 5, 16));
  ASSERT_TRUE(pub);

  const Bytes digestInfo = hex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14 00 11 22 33 44 55 66 77 88 99 AA BB CC DD "
                               "EE FF 01 02 03 04");
  ASSERT_EQ(send(card, "00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10"), "90 00");
  Bytes apdu = concat({hex("00 2A 9E 9A 23"), digestInfo});
  EXPECT_EQ(toHex(card.transmit(apdu)), "61 00");
  Bytes signature;
  auto piece = [&](const std::string& le, size_t length, const std::string& sw) {
    const Bytes answer = card.transmit(hex("00 C0 00 00 " + le));
    ASSERT_EQ(answer.size(), length + 2);
    EXPECT_EQ(toHex(Bytes(answer.end() - 2, answer.end())), sw);
    signature.insert(signature.end(), answer.begin(), answer.end() - 2);
  };
  piece("40", 64, "61 00");   // 448 left
  piece("00", 256, "61 C0");  // 192 left
  piece("C0", 192, "90 00");
  EXPECT_EQ(send(card, "00 C0 00 00 00"), "69 85");
  EXPECT_TRUE(refVerifyPkcs1(pub.get(), digestInfo, signature));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsaCommands,
                         ::testing::Values(CardSize{"card32", kClass32K, true, 13, kGenerate32},
                                           CardSize{"card9560", kClass64KChipIn32KMode, true, 13, kGenerate32},
                                           CardSize{"card64", kClass64K, false, 21, kGenerate64}),
                         [](const ::testing::TestParamInfo<CardSize>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vcardtest
