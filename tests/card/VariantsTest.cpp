// The 32 KB and 64 KB card variants: key generation, key, PIN and key
// records, clearing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CardFixture.h"
#include "TestCrypto.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"

namespace {

const unsigned char kPublicFid[2] = {0x41, 0x31};
const unsigned char kPrivateFid[2] = {0x41, 0xF1};
// 65537 as the key generation entry gives it: 01 00 01 at the start.
const unsigned char kExponent[8] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
// The FCI that 41 31 returns in the key record tests; each write or read in them follows it.
const char* const kKeyFileFci = "6F 0C 82 02 09 00 83 02 41 31 80 02 00 55 90 00";

// card32 and card64 are bound side by side, so one test can compare how each size builds the same
// command.
class VariantsTest : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    BindCard(card32, TavuBaseClass::kVersion32K);
    BindCard(card64, TavuBaseClass::kVersion64K);
  }
  Tavu5_32_Class card32;
  Tavu5_64_Class card64;
};

TEST_F(VariantsTest, GenerateKeyPair2048On32KCard) {
  // Two environment commands name 41 31 and 41 F1, then the 32 KB GENERATE sends 10 and
  // kExponent's eight bytes as given.
  Expect("00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80", "90 00");
  Expect("00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 40", "90 00");
  Expect("00 46 80 00 09 10 01 00 01 00 00 00 00 00", "90 00");
  EXPECT_EQ(card32.GenerateKeyPair(0, kPublicFid, kPrivateFid, 2048, kExponent), 1);
  ExpectScriptDone();
  // A refused first environment command returns 0 and nothing after it is sent.
  Expect("00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80", "6A 88");
  EXPECT_EQ(card32.GenerateKeyPair(0, kPublicFid, kPrivateFid, 2048, kExponent), 0);
  ExpectScriptDone();
}

TEST_F(VariantsTest, GenerateKeyPair2048On64KCard) {
  // The 64 KB card reads the FCI of 41 F1 before generating; with these attributes it generates
  // straight into 41 F1, unlike the dummy file test below, whose FCI differs in one byte.
  Expect("00 A4 00 00 02 41 F1", "61 14");
  Expect("00 C0 00 00 14", "6F 12 82 02 09 00 83 02 41 F1 8C 08 7F FF FF 01 01 01 01 01 90 00");
  Expect("00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80", "90 00");
  Expect("00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 40", "90 00");
  // The 64 KB GENERATE takes 18 bytes: 10 06, then the exponent right-aligned in 16 bytes, so 01
  // 00 01 ends the field rather than starting it.
  Expect("00 46 00 00 12 10 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01", "90 00");
  EXPECT_EQ(card64.GenerateKeyPair(0, kPublicFid, kPrivateFid, 2048, kExponent), 1);
  ExpectScriptDone();
}

TEST_F(VariantsTest, KeyRecordChecksComeBeforeAnyCommand) {
  Tavu5Class::KeyDataType key;
  // SizeUnit 12 is refused by both sizes before any select.
  key.SizeUnit = 12;
  EXPECT_EQ(card32.WritePukRecord(kPublicFid, &key, 0, false), 0);
  EXPECT_EQ(card64.WritePukRecord(kPublicFid, &key, 0, false), 0);
  EXPECT_TRUE(pcsc.sent.empty());
  // A 2048-bit private exponent key does not fit the 32 KB key file.
  key.KeyType = 1;
  key.SizeUnit = 16;
  key.Private.D.Assign(256, nullptr);
  Expect("00 A4 00 00 02 41 31", "61 0E");
  Expect("00 C0 00 00 0E", kKeyFileFci);
  EXPECT_EQ(card32.WritePukRecord(kPublicFid, &key, 0, false), 0);
  ExpectScriptDone();
  // A CRT key with a component missing.
  key.KeyType = 3;
  key.SizeUnit = 4;
  // SetCRTPointers is not called here, unlike the little-endian test below; the refusal again
  // follows the FCI read and comes before any write.
  key.PrivateCRT.CRT.Assign(160, nullptr);
  Expect("00 A4 00 00 02 41 31", "61 0E");
  Expect("00 C0 00 00 0E", kKeyFileFci);
  EXPECT_EQ(card64.WritePukRecord(kPublicFid, &key, 0, false), 0);
  ExpectScriptDone();
}

// big picks the 64 KB card, exponentWrite is the whole scripted exponent write, modulusOffset
// where the modulus starts in the key file, reversed whether the card holds it in reverse byte
// order.
struct PublicKeyCase {
  const char* name;
  bool big;
  const char* exponentWrite;
  uint16_t modulusOffset;
  bool reversed;
};

class PublicKeyRecord : public VariantsTest, public ::testing::WithParamInterface<PublicKeyCase> {};

TEST_P(PublicKeyRecord, IsWrittenInTheCardsByteOrderAndReadBackBigEndian) {
  const PublicKeyCase& c = GetParam();
  Tavu5Class& card = c.big ? static_cast<Tavu5Class&>(card64) : card32;
  const std::string modulusBe = HexSeq(64, 0x80);
  auto modulus = Bytes(modulusBe);
  auto onCard = modulus;
  if (c.reversed) std::reverse(onCard.begin(), onCard.end());
  // Kept to show that the write leaves key.Public.N as the caller gave it, even when the card
  // needs it reversed.
  const auto callerCopy = modulus;

  Tavu5Class::KeyDataType key;
  key.KeyType = 0;
  key.SizeUnit = 4;
  key.LinkedFID[0] = 0x41;
  key.LinkedFID[1] = 0xF1;
  std::memcpy(key.Public.E, "\x00\x00\x00\x00\x00\x01\x00\x01", 8);
  key.Public.N.Assign(64, modulus.data());

  char offset[8];
  std::snprintf(offset, sizeof(offset), "%02X", c.modulusOffset);
  Expect("00 A4 00 00 02 41 31", "61 0E");
  Expect("00 C0 00 00 0E", kKeyFileFci);
  Expect(c.exponentWrite, "90 00");
  // 0x0D is 5 plus the 8 exponent bytes of the 32 KB card, 0x15 is 5 plus 16 on the 64 KB card;
  // only the 32 KB card gets the bytes reversed.
  Expect(Join(std::string("90 DA 00 ") + offset + " 40", Hex(onCard.data(), 64)), "90 00");
  // The 5-byte record header goes last, at offset 0: 00, 04 from SizeUnit, linked FID 41 F1, then
  // 00.
  Expect("80 DA 00 00 05 00 04 41 F1 00", "90 00");
  ASSERT_EQ(card.WritePukRecord(kPublicFid, &key, 0, false), 1);
  EXPECT_EQ(Hex(key.Public.N.Value, 64), Hex(callerCopy.data(), 64));  // caller's buffer untouched
  ExpectScriptDone();

  // Drops the 15 characters of the five command bytes, leaving the exponent as the card holds it.
  const std::string exponentOnCard = std::string(c.exponentWrite).substr(15);
  Expect("00 A4 00 00 02 41 31", "61 0E");
  Expect("00 C0 00 00 0E", kKeyFileFci);
  Expect("80 CA 00 00 05", "00 04 41 F1 00 90 00");
  // The exponent read is 8 bytes on the 32 KB card and 16 on the 64 KB card.
  Expect(c.big ? "80 CA 00 05 10" : "80 CA 00 05 08", Join(exponentOnCard, "90 00"));
  Expect(std::string("80 CA 00 ") + offset + " 40", Join(Hex(onCard.data(), 64), "90 00"));
  Tavu5Class::KeyDataType back;
  ASSERT_EQ(card.ReadPukRecord(kPublicFid, &back, false), 1);
  EXPECT_EQ(back.KeyType, 0);
  EXPECT_EQ(Hex(back.LinkedFID, 2), "41 F1");
  // Both sizes give E as 16 bytes with 01 00 01 at bytes 5 to 7, though the 32 KB card stores 01
  // 00 01 at the start.
  EXPECT_EQ(Hex(back.Public.E, 16), "00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 00");
  // The modulus comes back big-endian whichever order the card keeps it in.
  EXPECT_EQ(Hex(back.Public.N.Value, back.Public.N.Length), modulusBe);
  ExpectScriptDone();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PublicKeyRecord,
    ::testing::Values(PublicKeyCase{"Card32K", false, "90 DA 00 05 08 01 00 01 00 00 00 00 00", 0x0D, true},
                      PublicKeyCase{"Card64K", true,
                                    "90 DA 00 05 10 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01", 0x15,
                                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VariantsTest, LittleEndianCallerOn64KCardIsReversedIntoACopy) {
  Tavu5Class::KeyDataType key;
  // 160 CRT bytes as five 32-byte components; the final true passed below marks the caller's bytes
  // as little-endian.
  key.KeyType = 5;
  key.SizeUnit = 4;
  auto crt = Bytes(HexSeq(160));
  key.PrivateCRT.CRT.Assign(160, crt.data());
  key.SetCRTPointers();
  std::string components;
  for (int i = 0; i < 5; ++i) {
    std::vector<unsigned char> part(crt.begin() + i * 32, crt.begin() + (i + 1) * 32);
    std::reverse(part.begin(), part.end());
    // Each 32-byte component is reversed on its own, not the 160 bytes as a whole.
    components = Join(components, Hex(part.data(), 32));
  }
  const auto all = Bytes(components);
  Expect("00 A4 00 00 02 41 31", "61 0E");
  Expect("00 C0 00 00 0E", kKeyFileFci);
  // 160 bytes go in two writes: 128 at offset 05 and the last 32 at 0x85, which is 5 + 128.
  Expect(Join("90 DA 00 05 80", Hex(all.data(), 128)), "90 00");
  Expect(Join("90 DA 00 85 20", Hex(all.data() + 128, 32)), "90 00");
  Expect("80 DA 00 00 05 06 04 00 00 03", "90 00");
  EXPECT_EQ(card64.WritePukRecord(kPublicFid, &key, 0, true), 1);
  // The reversing worked on a copy, so the caller's CRT bytes are unchanged.
  EXPECT_EQ(Hex(key.PrivateCRT.CRT.Value, 160), HexSeq(160));
  ExpectScriptDone();
}

TEST_F(VariantsTest, PinAndKeyRecords) {
  const unsigned char pin[4] = {'1', '2', '3', '4'};
  // The 32 KB PIN record is 81, 33 and the PIN, 6 bytes; the 64 KB form puts the length 04 after
  // 55 and ends with two zero bytes, 9 bytes.
  Expect("00 DC 01 04 06 81 33 31 32 33 34", "90 00");
  EXPECT_EQ(card32.WritePinRecord(1, 0x81, 0x33, pin, 4, 0, nullptr, 0), 1);
  Expect("00 DC 01 04 09 81 55 04 31 32 33 34 00 00", "90 00");
  EXPECT_EQ(card64.WritePinRecord(1, 0x81, 0x55, pin, 4, 0, nullptr, 0), 1);
  // A PIN of length 0 is refused, and so is a 250-byte PIN whose record would be too long; neither
  // is sent.
  EXPECT_EQ(card32.WritePinRecord(1, 0x81, 0x33, pin, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(card64.WritePinRecord(1, 0x81, 0x33, pin, 250, 0, pin, 4), 0);  // record too long

  const auto key = Bytes("5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B");
  // The 64 KB key record is 22 bytes, 81 03 FF FF FF 04 and the 16 key bytes; a 6C 25 answer makes
  // WriteKeyRecord return 2, not 1.
  Expect("00 DC 01 04 16 81 03 FF FF FF 04 5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B", "6C 25");
  EXPECT_EQ(card64.WriteKeyRecord(1, 0x81, 3, 0xFF, 0xFFFF, key.data(), 16, 4, false), 2);
  // The 32 KB record puts only 82 00 02 ahead of the key, 19 bytes.
  Expect("00 DC 02 04 13 82 00 02 5C 0E 93 D1 7A 2F 48 B6 E1 9D 0C 75 34 A8 F2 6B", "90 00");
  EXPECT_EQ(card32.WriteKeyRecord(2, 0x82, 0, 0xFF, 0xFFFF, key.data(), 16, 2, true), 1);
  ExpectScriptDone();
}

TEST_F(VariantsTest, ClearCommandsOfBothSizes) {
  // Clearing starts with 80 CA FF 00 00 on the 32 KB card and 80 30 00 00 00 on the 64 KB card;
  // the last byte written at C1 91 follows the second argument, 01 for true and 00 for false.
  Expect("80 CA FF 00 00", "90 00");
  Expect("00 D6 C1 91 01 01", "90 00");
  EXPECT_EQ(card32.ClearCard(false, true), 0);
  Expect("80 30 00 00 00", "90 00");
  Expect("00 D6 C1 91 01 00", "90 00");
  EXPECT_EQ(card64.ClearCard(false, false), 0);
  ExpectScriptDone();

  // Clearing disabled: the 32 KB card refuses with 6F00, the 64 KB card with 6D00.
  Expect("00 D6 30 88 01 00", "6F 00");
  Expect("80 CA FF 00 00", "6F 00");
  EXPECT_EQ(card32.CheckClearCard(), -1);
  Expect("80 30 00 00 00", "6D 00");
  EXPECT_EQ(card64.CheckClearCard(), -1);
  // Clearing allowed: the check has cleared the card.
  Expect("80 30 00 00 00", "90 00");
  EXPECT_EQ(card64.CheckClearCard(), 0);
  ExpectScriptDone();
}

TEST_F(VariantsTest, RunPatch64SetsTheClearSwitch) {
  Expect("80 30 00 00 00", "90 00");
  Expect("00 D6 C1 91 01 00", "90 00");
  Expect("80 30 00 00 00", "90 00");
  Expect("80 30 00 FF 00", "90 00");
  Expect("00 D6 C1 92 01 FF", "90 00");
  EXPECT_EQ(card64.RunPatch(0, false), 0);
  // Besides the scripted exchanges, the run reconnects once and still returns 0.
  EXPECT_EQ(pcsc.reconnectCalls, 1);
  ExpectScriptDone();
}

TEST_F(VariantsTest, RunPatch32ResetsAndWritesTheSwitches) {
  Expect("80 CA FF 00 00", "90 00");
  Expect("00 D6 30 88 01 00", "90 00");
  Expect("00 D6 30 88 01 00", "90 00");
  // The switch at 30 88 is written twice, with one disconnect, two connects and two reconnects
  // counted over the run.
  EXPECT_EQ(card32.RunPatch(0, true), 0);
  EXPECT_EQ(pcsc.disconnectCalls, 1);
  EXPECT_EQ(pcsc.connectCalls, 2);
  EXPECT_EQ(pcsc.reconnectCalls, 2);
  ExpectScriptDone();
}

TEST_F(VariantsTest, TokenSign64FetchesOneSignature) {
  const auto block = Bytes(HexSeq(256));
  // 256 bytes go as two chained chunks of 128, CLA 10 then 00; 61 00 makes GET RESPONSE use Le 00,
  // which here brings all 256 signature bytes.
  Expect(Join("10 2A 9E 9A 80", HexSeq(128)), "90 00");
  Expect(Join("00 2A 9E 9A 80", HexSeq(128, 128)), "61 00");
  Expect("00 C0 00 00 00", Join(HexSeq(256, 9), "90 00"));
  std::vector<unsigned char> out(256);
  unsigned long outLength = 256;
  EXPECT_EQ(card64.TokenSign(block.data(), 256, out.data(), &outLength, false, false, nullptr, nullptr), 1);
  EXPECT_EQ(outLength, 256u);
  EXPECT_EQ(Hex(out.data(), 256), HexSeq(256, 9));
  ExpectScriptDone();
}

}  // namespace

namespace {

// 64 KB card, private key file writable only with secure messaging: the key
// is generated into 41F0, moved with SM, and wiped from 41F0 and the host.
TEST_F(VariantsTest, GenerateKeyPairThroughTheDummyFileMovesTheKeyWithSecureMessaging) {
  card64.SetSecureMessagingKeys(kKey.data(), kKey.data());
  const ByteVec challenge = Bytes("01 02 03 04 05 06 07 00");
  // Only the last challenge byte moves here: it starts at 00 and reaches at most 0A, so no carry
  // is needed.
  auto ssc = [&](unsigned n) {
    ByteVec s(challenge);
    s[7] = static_cast<unsigned char>(s[7] + n);
    return s;
  };
  Expect("00 A4 00 00 02 41 F1", "61 14");
  // This FCI differs from the one in GenerateKeyPair2048On64KCard in one attribute byte, 41 where
  // that has 01, and that sends the key through 41 F0.
  Expect("00 C0 00 00 14", "6F 12 82 02 09 00 83 02 41 F1 8C 08 7F FF FF 01 01 01 41 01 90 00");
  Expect("00 A4 00 00 02 41 F0", "6A 82");
  Expect("00 A4 00 00 02 41 00", "61 20");
  Expect("00 A4 00 00 02 41 F0", "6A 82");
  // 41 F0 is created first with size 05 05 (1285) and, after 6A 84, again with 02 85 (645), the
  // length of the key read below.
  Expect("00 E0 00 00 1E 62 1C 82 02 09 00 83 02 41 F0 88 01 11 8A 01 01 8C 08 7F FF FF 01 01 01 01 01 80 02 05 05",
         "6A 84");
  Expect("00 E0 00 00 1E 62 1C 82 02 09 00 83 02 41 F0 88 01 11 8A 01 01 8C 08 7F FF FF 01 01 01 01 01 80 02 02 85",
         "90 00");
  Expect("00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80", "90 00");
  // The private half is generated into 41 F0 instead of 41 F1.
  Expect("00 22 01 B6 0A 80 01 10 81 02 41 F0 95 01 40", "90 00");
  Expect("00 46 00 00 12 10 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01", "90 00");
  Expect("00 A4 00 00 02 41 31", "61 0E");
  // The public key file's link at offset 2 is set to 41 F1, where the key ends up.
  Expect("80 DA 00 02 02 41 F1", "90 00");
  Expect("00 A4 00 00 02 41 F0", "61 0E");
  // The generated private key as the card holds it in 41F0: 645 bytes.
  const ByteVec key = Cat({Bytes("06 10 41 31 03"), Bytes(HexSeq(256, 1)), Bytes(HexSeq(256, 2)),
                           Bytes(HexSeq(128, 3))});
  // 645 is 5 header bytes plus 256 + 256 + 128, read as five 128-byte chunks and a last one of 5,
  // from offset 00 00 up to 02 80.
  for (unsigned at = 0; at < 645; at += 128) {
    const unsigned n = std::min(128u, 645 - at);
    char header[32];
    std::snprintf(header, sizeof(header), "80 CA %02X %02X %02X", at >> 8, at & 0xFF, n);
    Expect(header, Join(Hex(key.data() + at, n), "90 00"));
  }
  // 41F0 is overwritten with zeros and the overwrite is checked.
  for (unsigned at = 0; at < 645; at += 128) {
    const unsigned n = 645 - at > 128 ? 128 : 645 - at;
    char header[32];
    std::snprintf(header, sizeof(header), "80 DA %02X %02X %02X", at >> 8, at & 0xFF, n);
    Expect(Join(header, Hex(ByteVec(n, 0).data(), n)), "90 00");
  }
  Expect("00 A4 00 00 02 41 F1", "61 0E");
  Expect("00 84 00 00 08", Join(H(challenge), "90 00"));
  // The 640 bytes after the header go to 41 F1 in five wrapped writes of 128 from offset 5, chunk
  // k using counters 2k+1 and 2k+2 of one challenge.
  for (unsigned chunk = 0; chunk < 5; ++chunk) {
    const unsigned at = 5 + chunk * 128;
    const ByteVec header = {0x8C, 0xDA, static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at)};
    const ByteVec enciphered = TdesCbc(kKey, ssc(2 * chunk + 1), ByteVec(key.begin() + at, key.begin() + at + 128));
    const ByteVec mac = Mac(ssc(2 * chunk + 1), Cat({Bytes("89 04"), header, Bytes("87 81 00"), enciphered}));
    Expect(H(Cat({header, Bytes("89 87 81 00"), enciphered, Bytes("8E 04"), mac})), "61 0A");
    Expect("00 C0 00 00 0A", Join(H(Answer(ssc(2 * chunk + 2), header, Bytes("90 00"))), "90 00"));
  }
  // A fresh challenge restarts the counter for the header write, so its answer is checked against
  // ssc(2).
  Expect("00 84 00 00 08", Join(H(challenge), "90 00"));
  Expect("", "61 0A");
  Expect("00 C0 00 00 0A", Join(H(Answer(ssc(2), Bytes("8C DA 00 00"), Bytes("90 00"))), "90 00"));
  EXPECT_EQ(card64.GenerateKeyPair(0, kPublicFid, kPrivateFid, 2048, kExponent), 1);
  ExpectScriptDone();
  // The header went last, wrapped: 05 data bytes padded to 8.
  EXPECT_EQ(pcsc.sent[pcsc.sent.size() - 2].substr(0, 17), "8C DA 00 00 11 87");
}

}  // namespace
