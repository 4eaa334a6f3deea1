// The common card commands: exact APDUs, chunking, GET RESPONSE chaining and
// the result codes of each command.
#include <cstring>

#include "CardFixture.h"
#include "Tavu5.h"

namespace {

// The SELECT with an 8-byte body that follows every successful VERIFY. It is scripted after each
// good verify or change, with a 67 00 answer.
const char* const kDummySelect = "00 A4 00 00 08 41 02 41 02 41 02 41 02";

// Each Expect queues one APDU and the answer to give it. ExpectScriptDone checks that every queued
// exchange was used. Binding with kVersion32K keeps the version probe out of every script.
class CommandsTest : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    BindCard(card, TavuBaseClass::kVersion32K);
  }
  Tavu5Class card;
};

// Each script entry holds the command, the PC/SC return code, and the answer bytes with the status
// word.
struct VersionCase {
  const char* name;
  std::vector<ScriptedExchange> script;
  uint16_t version;
};

class VersionProbe : public CardFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionProbe, ReadsTheCardClassFromTheStatusWord) {
  for (const auto& e : GetParam().script) pcsc.script.push_back(e);
  Tavu5Class card;
  BindCard(card, 0);
  EXPECT_EQ(card.GetVersion(), GetParam().version);
  ExpectScriptDone();
}

// 95 40 gives 0x9540. 95 20 leads to a second probe: a refusal keeps 0x9520, while data with 90 00
// gives 0x9560. A first answer starting 9x but not 95 gives 0. Any other status, or a failed
// transmit such as a removed card, gives 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionProbe,
    ::testing::Values(
        VersionCase{"Card64K", {{"80 14 05 00 00", 0, "95 40"}}, 0x9540},
        VersionCase{"Card32K", {{"80 14 05 00 00", 0, "95 20"}, {"80 14 04 00 02", 0, "6D 00"}}, 0x9520},
        VersionCase{"Card32KOn64KChip",
                    {{"80 14 05 00 00", 0, "95 20"}, {"80 14 04 00 02", 0, "01 02 90 00"}},
                    0x9560},
        VersionCase{"Other9x", {{"80 14 05 00 00", 0, "90 00"}}, 0},
        VersionCase{"Not9x", {{"80 14 05 00 00", 0, "6D 00"}}, 0xFFFF},
        VersionCase{"NoCard", {{"80 14 05 00 00", SCARD_W_REMOVED_CARD, ""}}, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

// 300 bytes take offsets 0x0000, 0x0080 and 0x0100, with 128, 128 and 44 bytes. The first two
// answers join into one run, 0..255, in the output.
TEST_F(CommandsTest, ReadBinaryOf300BytesGoesInThreeChunks) {
  Expect("00 B0 00 00 80", Join(HexSeq(128, 0), "90 00"));
  Expect("00 B0 00 80 80", Join(HexSeq(128, 128), "90 00"));
  Expect("00 B0 01 00 2C", Join(HexSeq(44, 0), "90 00"));
  std::vector<unsigned char> out(300);
  ASSERT_EQ(card.ReadBinary(0, 300, out.data()), 1);
  EXPECT_EQ(Hex(out.data(), 256), HexSeq(256, 0));
  EXPECT_EQ(Hex(out.data() + 256, 44), HexSeq(44, 0));
  ExpectScriptDone();
}

// The data is split at the same places as a read. The third chunk carries the 44 bytes that start
// at 0x50.
TEST_F(CommandsTest, UpdateBinaryOf300BytesGoesInThreeChunks) {
  const auto data = Bytes(Join(HexSeq(256, 0), HexSeq(44, 0x50)));
  Expect(Join("00 D6 00 00 80", HexSeq(128, 0)), "90 00");
  Expect(Join("00 D6 00 80 80", HexSeq(128, 128)), "90 00");
  Expect(Join("00 D6 01 00 2C", HexSeq(44, 0x50)), "90 00");
  EXPECT_EQ(card.WriteBinary(0, 300, data.data()), 1);
  ExpectScriptDone();
}

// Starting at 0x10, the second chunk sits at 0x90, which is 0x10 + 128. That answer brings 100
// bytes instead of 128, so ReadBinary returns 0 and never sends a third chunk. A write refused
// with 6A 84 returns 0. A zero-length read returns 1 without sending an APDU.
TEST_F(CommandsTest, ChunkedTransferStopsAtTheFirstFailingChunk) {
  Expect("00 B0 00 10 80", Join(HexSeq(128), "90 00"));
  Expect("00 B0 00 90 80", Join(HexSeq(100), "90 00"));  // short answer
  std::vector<unsigned char> out(300);
  EXPECT_EQ(card.ReadBinary(0x10, 300, out.data()), 0);
  ExpectScriptDone();
  Expect(Join("00 D6 00 00 04", "01 02 03 04"), "6A 84");
  const unsigned char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(card.WriteBinary(0, 4, data), 0);
  EXPECT_EQ(card.ReadBinary(0, 0, out.data()), 1);  // nothing to send
  ExpectScriptDone();
}

// Here the tags arrive in a different order from the card rig's FCI (82 first, 80 later), and the
// same fields still come out, so parsing goes by tag and not by position. A successful select also
// records the FID in token.PreviousEF.
TEST_F(CommandsTest, SelectWithFciFetchesAndParsesTheControlParameters) {
  Expect("00 A4 00 00 02 41 10", "61 1E");
  Expect("00 C0 00 00 1E",
         "6F 1C 82 02 01 00 83 02 41 10 80 02 04 00 88 01 08 8A 01 05 8C 08 7F 01 01 01 01 01 01 01 90 00");
  Tavu5Class::FileInfoType info;
  const unsigned char fid[2] = {0x41, 0x10};
  ASSERT_EQ(card.SelectFile(fid, &info), 1);
  EXPECT_EQ(info.FDB, 0x01);
  EXPECT_EQ(Hex(info.FID, 2), "41 10");
  EXPECT_EQ(Hex(info.SizeOrRecords, 2), "04 00");
  EXPECT_EQ(info.SFI, 0x08);
  EXPECT_EQ(info.LCSI, 0x05);
  EXPECT_EQ(info.SACLength, 8);
  EXPECT_EQ(Hex(info.SAC, 8), "7F 01 01 01 01 01 01 01");
  EXPECT_EQ(Hex(token.PreviousEF, 2), "41 10");
  ExpectScriptDone();
}

// For a record file, tag 82 carries five bytes: 02 00 00 14 02. SizeOrRecords takes the record
// length, 0x14, and the record count, 2.
TEST_F(CommandsTest, SelectOfARecordFileTakesRecordLengthAndCount) {
  Expect("00 A4 00 00 02 41 29", "61 0B");
  Expect("00 C0 00 00 0B", "6F 09 82 05 02 00 00 14 02 83 02 41 29 90 00");
  Tavu5Class::FileInfoType info;
  const unsigned char fid[2] = {0x41, 0x29};
  ASSERT_EQ(card.SelectFile(fid, &info), 1);
  EXPECT_EQ(info.FDB, 0x02);
  EXPECT_EQ(Hex(info.SizeOrRecords, 2), "14 02");
  ExpectScriptDone();
}

// A 6A 82 answer makes the reader reselect 4100 and send the SELECT once more. A second 6A 82
// returns 0 with no further retry. A good select is answered 61 xx, so a plain 90 00 also counts
// as a failure.
TEST_F(CommandsTest, SelectWithoutFciAndMissingFiles) {
  const unsigned char fid4100[2] = {0x41, 0x00};
  Expect("00 A4 00 00 02 41 00", "61 20");
  EXPECT_EQ(card.SelectFile(fid4100), 1);
  // A missing application file: the reader reselects 4100 and resends once.
  const unsigned char fid5031[2] = {0x50, 0x31};
  Expect("00 A4 00 00 02 50 31", "6A 82");
  Expect("00 A4 00 00 02 41 00", "61 20");
  Expect("00 A4 00 00 02 50 31", "6A 82");
  EXPECT_EQ(card.SelectFile(fid5031), 0);
  // 9000 is not the answer of a good SELECT.
  Expect("00 A4 00 00 02 41 00", "90 00");
  EXPECT_EQ(card.SelectFile(fid4100), 0);
  ExpectScriptDone();
}

// 6A 88 counts as success with nothing to copy. A request for 256 bytes is encoded as Le 00 and
// reports 256 bytes received. 6F 00 gives 0.
TEST_F(CommandsTest, GetResponseChainingAndNoMoreData) {
  unsigned char out[256];
  std::memset(out, 0xEE, sizeof(out));
  Expect("00 C0 00 00 08", "6A 88");
  EXPECT_EQ(card.GetResponse(8, out), 1);
  EXPECT_EQ(out[0], 0xEE);  // untouched
  Expect("00 C0 00 00 00", Join(HexSeq(256), "90 00"));
  unsigned long got = 0;
  EXPECT_EQ(card.GetResponse(256, out, &got), 1);
  EXPECT_EQ(got, 256u);
  EXPECT_EQ(Hex(out, 256), HexSeq(256));
  Expect("00 C0 00 00 10", "6F 00");
  EXPECT_EQ(card.GetResponse(16, out), 0);
  ExpectScriptDone();
}

// With a waiting pointer, 61 xx gives the count still waiting: 61 20 is 32, and 61 00 stands for
// 256. A final 90 00 sets it to 0.
TEST_F(CommandsTest, GetResponseTakesAPieceAnnouncingMoreOnlyWhenAsked) {
  unsigned char out[256];
  unsigned long got = 0, waiting = 0;
  Expect("00 C0 00 00 10", Join(HexSeq(16), "61 20"));
  EXPECT_EQ(card.GetResponse(16, out, &got, &waiting), 1);
  EXPECT_EQ(got, 16u);
  EXPECT_EQ(waiting, 32u);
  Expect("00 C0 00 00 00", Join(HexSeq(256), "61 00"));
  EXPECT_EQ(card.GetResponse(256, out, &got, &waiting), 1);
  EXPECT_EQ(waiting, 256u);
  Expect("00 C0 00 00 20", Join(HexSeq(32), "90 00"));
  EXPECT_EQ(card.GetResponse(32, out, &got, &waiting), 1);
  EXPECT_EQ(waiting, 0u);
  // Callers that take one piece only see a piece with more behind it fail.
  Expect("00 C0 00 00 10", Join(HexSeq(16), "61 20"));
  EXPECT_EQ(card.GetResponse(16, out, &got), 0);
  ExpectScriptDone();
}

// The FCP is built in this order: 82 (FDB, 00), 83 FID, 88 SFI, 8A LCSI, 8C with SACLength bytes,
// then 80 with the size. That is 23 bytes (0x17) inside tag 62, so Lc is 0x19.
TEST_F(CommandsTest, CreateFileBuildsTheFcpOfATransparentEf) {
  Tavu5Class::FileInfoType info;
  info.FDB = 0x01;
  info.FID[0] = 0x41;
  info.FID[1] = 0x10;
  info.SizeOrRecords[0] = 0x40;
  info.SizeOrRecords[1] = 0x00;
  info.SFI = 0x02;
  info.LCSI = 0x01;
  info.SACLength = 3;
  info.SAC[0] = 0x7F;
  info.SAC[1] = 0x01;
  info.SAC[2] = 0xFF;
  Expect("00 E0 00 00 19 62 17 82 02 01 00 83 02 41 10 88 01 02 8A 01 01 8C 03 7F 01 FF 80 02 40 00", "90 00");
  EXPECT_EQ(card.CreateFile(&info), 1);
  ExpectScriptDone();
}

// For FDB 02, tag 82 carries six bytes, with the record length and the record count each in two
// bytes, and no 80 size tag is added. Lc is 0x16, which is 2 + 20. A 6A 89 refusal returns 0.
TEST_F(CommandsTest, CreateFileOfARecordFile) {
  Tavu5Class::FileInfoType info;
  info.FDB = 0x02;
  info.FID[0] = 0x00;
  info.FID[1] = 0x29;
  info.SizeOrRecords[0] = 20;
  info.SizeOrRecords[1] = 2;
  info.SFI = 0x1C;
  info.LCSI = 0x01;
  Expect("00 E0 00 00 16 62 14 82 06 02 00 00 14 00 02 83 02 00 29 88 01 1C 8A 01 01 8C 00", "6A 89");
  EXPECT_EQ(card.CreateFile(&info), 0);
  ExpectScriptDone();
}

// P2 04 reads by record number from the current EF. Given an SFI, P2 becomes SFI << 3 | 4, so 0x1C
// gives E4. WriteRecord maps 90 00 to 1, 6C xx to 2 and other statuses to 0. A zero length returns
// 0 and sends nothing.
TEST_F(CommandsTest, RecordCommands) {
  Expect("00 B2 02 04 14", Join(HexSeq(20), "90 00"));
  unsigned char record[20] = {};
  EXPECT_EQ(card.ReadRecord(2, 20, record), 1);
  EXPECT_EQ(Hex(record, 20), HexSeq(20));
  Expect("00 B2 01 E4 10", Join(HexSeq(16), "90 00"));
  EXPECT_EQ(card.ReadRecord(1, 16, record, 0x1C), 1);

  const unsigned char data[3] = {0xA1, 0xA2, 0xA3};
  Expect("00 DC 03 04 03 A1 A2 A3", "90 00");
  EXPECT_EQ(card.WriteRecord(3, 3, data), 1);
  Expect("00 DC 03 04 03 A1 A2 A3", "6C 25");
  EXPECT_EQ(card.WriteRecord(3, 3, data), 2);
  Expect("00 DC 03 04 03 A1 A2 A3", "6A 84");
  EXPECT_EQ(card.WriteRecord(3, 3, data), 0);
  EXPECT_EQ(card.WriteRecord(3, 0, data), 0);
  ExpectScriptDone();
}

// RunAPDU sends the given bytes unchanged. GetSerialNumber needs exactly six data bytes: the
// five-byte answer gives 0.
TEST_F(CommandsTest, FileLifecycleAndRawCommands) {
  const unsigned char fid[2] = {0x41, 0x10};
  Expect("00 44 00 00 02 41 10", "90 00");
  EXPECT_EQ(card.ActivateFile(fid), 1);
  Expect("00 E4 00 00 02 41 10", "69 85");
  EXPECT_EQ(card.DeleteFile(fid), 0);
  const unsigned char apdu[7] = {0x80, 0x30, 0x00, 0x00, 0x02, 0x01, 0x02};
  Expect("80 30 00 00 02 01 02", "90 00");
  EXPECT_EQ(card.RunAPDU(apdu, sizeof(apdu)), 1);
  Expect("80 14 00 00 06", "01 02 0A 0B C0 FF 90 00");
  unsigned char serial[6] = {};
  EXPECT_EQ(card.GetSerialNumber(serial), 1);
  EXPECT_EQ(Hex(serial, 6), "01 02 0A 0B C0 FF");
  Expect("80 14 00 00 06", "01 02 0A 0B C0 90 00");
  EXPECT_EQ(card.GetSerialNumber(serial), 0);
  ExpectScriptDone();
}

// A 6F 00 refusal is retried, and the second attempt's data is returned. Fifty refusals are
// queued, and more than thirty are still unused afterwards, so fewer than twenty attempts were
// made before giving up.
TEST_F(CommandsTest, GetChallengeRetriesABoundedNumberOfTimes) {
  Expect("00 84 00 00 08", "6F 00");
  Expect("00 84 00 00 08", "11 22 33 44 55 66 77 88 90 00");
  unsigned char challenge[8] = {};
  EXPECT_EQ(card.GetChallenge(challenge), 1);
  EXPECT_EQ(Hex(challenge, 8), "11 22 33 44 55 66 77 88");
  ExpectScriptDone();
  for (int i = 0; i < 50; ++i) Expect("00 84 00 00 08", "6F 00");
  EXPECT_EQ(card.GetChallenge(challenge), 0);
  EXPECT_GT(pcsc.script.size(), 30u);  // gave up long before the card stopped refusing
}

struct PinCase {
  const char* name;
  const char* answer;
  int result;
};

class VerifyPinResult : public CardFixture, public ::testing::WithParamInterface<PinCase> {};

// The follow-up SELECT is scripted only for the case that succeeds. Any other answer ends
// VerifyPIN after the VERIFY.
TEST_P(VerifyPinResult, MapsTheStatusWord) {
  Tavu5Class card;
  BindCard(card, TavuBaseClass::kVersion32K);
  Expect("00 20 00 81 04 31 32 33 34", GetParam().answer);
  if (GetParam().result == 1) Expect(kDummySelect, "67 00");
  const unsigned char pin[4] = {'1', '2', '3', '4'};
  EXPECT_EQ(card.VerifyPIN(0x81, pin, 4), GetParam().result);
  ExpectScriptDone();
}

// 63 Cn gives -n, so C2 gives -2 and CF gives -15. No tries left (63 C0) and blocked (69 83) both
// give -100. Any other status gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyPinResult,
                         ::testing::Values(PinCase{"Good", "90 00", 1}, PinCase{"TwoLeft", "63 C2", -2},
                                           PinCase{"FifteenLeft", "63 CF", -15}, PinCase{"NoneLeft", "63 C0", -100},
                                           PinCase{"Blocked", "69 83", -100}, PinCase{"Other", "6A 88", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cache keeps the PIN masked. VerifyPIN sends it in plain form (38..31) and leaves the raw
// buffer byte for byte as it was. Asking for 9 bytes from an 8-byte cache returns 0 without
// sending an APDU.
TEST_F(CommandsTest, VerifyPinFromTheCacheMasksItAgain) {
  const unsigned char pin[] = "87654321";
  cache.Assign(8, pin);
  const std::vector<unsigned char> masked(cache.RawBuffer(), cache.RawBuffer() + 8);
  Expect("00 20 00 81 08 38 37 36 35 34 33 32 31", "90 00");
  Expect(kDummySelect, "67 00");
  EXPECT_EQ(card.VerifyPIN(0x81, &cache, 8), 1);
  EXPECT_EQ(std::vector<unsigned char>(cache.RawBuffer(), cache.RawBuffer() + 8), masked);
  // Never more bytes than the cache holds.
  EXPECT_EQ(card.VerifyPIN(0x81, &cache, 9), 0);
  ExpectScriptDone();
}

// A kept PIN the card refuses (wrong, or blocked) ends the log-in it stood
// for and is forgotten: nothing presents it again.
class KeptPinRefusedByTheCard : public CommandsTest, public ::testing::WithParamInterface<const char*> {};

// Whether the answer is "wrong" or "blocked", the kept PIN is cleared, the log-in flags are
// dropped and the refusal counter goes up by one. A second call then finds an empty cache and
// returns 0, sending nothing.
TEST_P(KeptPinRefusedByTheCard, EndsTheLogIn) {
  const unsigned char pin[] = "87654321";
  cache.Assign(8, pin, 0x01);
  token.PinVerified = 1;
  token.TokenAutoLoginOK = 1;
  const unsigned long refusals = KeptPinRefusals();
  Expect("00 20 00 01 08 38 37 36 35 34 33 32 31", GetParam());
  EXPECT_LT(card.VerifyPIN(0x01, &cache, 8), 0);
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_FALSE(token.IsLoggedIn());
  EXPECT_EQ(KeptPinRefusals(), refusals + 1);
  EXPECT_EQ(card.VerifyPIN(0x01, &cache, 8), 0);
  ExpectScriptDone();
}

INSTANTIATE_TEST_SUITE_P(Answers, KeptPinRefusedByTheCard, ::testing::Values("63 C4", "69 83"));

// A good change sends VERIFY, then 00 24 01 with only the new PIN, then the follow-up SELECT. A
// failed old PIN sends nothing after the VERIFY. A 69 83 answer, whether to VERIFY or to CHANGE,
// returns -1. A 6A 80 answer to CHANGE leads to one reselect of 4100 and one resend, and if that
// fails as well the result is 0.
TEST_F(CommandsTest, ChangeCodeVerifiesFirstAndChangesOnlyAfterAGoodVerify) {
  const unsigned char oldPin[4] = {'1', '1', '1', '1'};
  const unsigned char newPin[6] = {'2', '2', '2', '2', '2', '2'};
  Expect("00 20 00 81 04 31 31 31 31", "90 00");
  Expect("00 24 01 81 06 32 32 32 32 32 32", "90 00");
  Expect(kDummySelect, "67 00");
  EXPECT_EQ(card.ChangeCode(0x81, oldPin, 4, newPin, 6), 1);
  ExpectScriptDone();

  Expect("00 20 00 81 04 31 31 31 31", "63 C1");
  EXPECT_EQ(card.ChangeCode(0x81, oldPin, 4, newPin, 6), -2);
  ExpectScriptDone();
  EXPECT_EQ(pcsc.sent.back(), "00 20 00 81 04 31 31 31 31");  // no 00 24

  Expect("00 20 00 01 04 31 31 31 31", "69 83");
  EXPECT_EQ(card.ChangeCode(0x01, oldPin, 4, newPin, 6), -1);
  Expect("00 20 00 81 04 31 31 31 31", "90 00");
  Expect("00 24 01 81 06 32 32 32 32 32 32", "69 83");
  EXPECT_EQ(card.ChangeCode(0x81, oldPin, 4, newPin, 6), -1);
  Expect("00 20 00 81 04 31 31 31 31", "90 00");
  Expect("00 24 01 81 06 32 32 32 32 32 32", "6A 80");
  Expect("00 A4 00 00 02 41 00", "61 20");  // the reader's repair of 6A80
  Expect("00 24 01 81 06 32 32 32 32 32 32", "6A 80");
  EXPECT_EQ(card.ChangeCode(0x81, oldPin, 4, newPin, 6), 0);
  ExpectScriptDone();
}

// The key id joins the offset in P2: 05, then 0x85, which is 5 + 0x80. The true flag switches the
// class from 80 to 90. 129 bytes go as 128 + 1. A refused first chunk returns 0, and the second
// chunk is never sent.
TEST_F(CommandsTest, PutKeyChunksAndChainClass) {
  const auto key = Bytes(HexSeq(256));
  Expect(Join("90 DA 00 05 80", HexSeq(128)), "90 00");
  Expect(Join("90 DA 00 85 80", HexSeq(128, 128)), "90 00");
  EXPECT_EQ(card.PutKey(5, 256, key.data(), true), 1);
  EXPECT_FALSE(dc.KeyMasking());
  Expect(Join("80 DA 00 00 80", HexSeq(128)), "90 00");
  Expect("80 DA 00 80 01 80", "90 00");
  EXPECT_EQ(card.PutKey(0, 129, key.data(), false), 1);
  Expect(Join("80 DA 00 00 80", HexSeq(128)), "6A 84");
  EXPECT_EQ(card.PutKey(0, 129, key.data(), false), 0);
  EXPECT_FALSE(dc.KeyMasking());
  ExpectScriptDone();
}

// 130 bytes are read as 128 at P2 05 and 2 at P2 85, and the pieces join at offset 127. An answer
// shorter than the requested length, 2 bytes for 5, returns 0.
TEST_F(CommandsTest, GetKeyReadsFullChunksOfExactLength) {
  Expect("80 CA 00 05 80", Join(HexSeq(128), "90 00"));
  Expect("80 CA 00 85 02", "AA BB 90 00");
  unsigned char out[130] = {};
  EXPECT_EQ(card.GetKey(5, 130, out), 1);
  EXPECT_EQ(Hex(out + 127, 3), "7F AA BB");
  Expect("80 CA 00 00 05", "00 08 90 00");
  EXPECT_EQ(card.GetKey(0, 5, out), 0);
  ExpectScriptDone();
}

// Every chunk except the last uses class 10. The fifth argument picks P1 P2: true gives 84 80,
// false gives 80 84. With no output buffer, the 256 announced by 61 00 is stored in outLength and
// 0 is returned, without any GET RESPONSE.
TEST_F(CommandsTest, EncryptReportsTheNeededLengthWithoutABuffer) {
  const auto in = Bytes(HexSeq(256));
  Expect(Join("10 2A 84 80 80", HexSeq(128)), "90 00");
  Expect(Join("00 2A 84 80 80", HexSeq(128, 128)), "61 00");
  unsigned long outLength = 0;
  EXPECT_EQ(card.Encrypt(in.data(), 256, nullptr, &outLength, true, false, nullptr, nullptr), 0);
  EXPECT_EQ(outLength, 256u);
  ExpectScriptDone();
}

// Each environment block is sent right after 00 22 01. A buffer of 100 for 256 announced bytes
// returns -1 with outLength set to 256, and nothing is fetched. A large enough buffer fetches the
// result with GET RESPONSE. A refused environment returns 0 before any encryption is sent.
TEST_F(CommandsTest, EncryptSetsTheEnvironmentAndFetchesTheResult) {
  const auto in = Bytes(HexSeq(256));
  const unsigned char mse1[] = {0xB8, 0x03, 0x80, 0x01, 0x11};
  const unsigned char mse2[] = {0xA4, 0x03, 0x83, 0x01, 0x81};
  Expect("00 22 01 B8 03 80 01 11", "90 00");
  Expect("00 22 01 A4 03 83 01 81", "90 00");
  Expect(Join("10 2A 80 84 80", HexSeq(128)), "90 00");
  Expect(Join("00 2A 80 84 80", HexSeq(128, 128)), "61 00");
  std::vector<unsigned char> out(256);
  unsigned long outLength = 100;
  EXPECT_EQ(card.Encrypt(in.data(), 256, out.data(), &outLength, false, false, mse1, mse2), -1);
  EXPECT_EQ(outLength, 256u);
  ExpectScriptDone();

  Expect("00 22 01 B8 03 80 01 11", "90 00");
  Expect("00 22 01 A4 03 83 01 81", "90 00");
  Expect(Join("10 2A 80 84 80", HexSeq(128)), "90 00");
  Expect(Join("00 2A 80 84 80", HexSeq(128, 128)), "61 00");
  Expect("00 C0 00 00 00", Join(HexSeq(256, 7), "90 00"));
  outLength = 256;
  EXPECT_EQ(card.Encrypt(in.data(), 256, out.data(), &outLength, false, false, mse1, mse2), 1);
  EXPECT_EQ(outLength, 256u);
  EXPECT_EQ(Hex(out.data(), 256), HexSeq(256, 7));
  ExpectScriptDone();

  Expect("00 22 01 B8 03 80 01 11", "6A 88");
  EXPECT_EQ(card.Encrypt(in.data(), 256, out.data(), &outLength, false, false, mse1, mse2), 0);
  ExpectScriptDone();
}

// Sixteen bytes fit in one command, so no chaining class is used. The two 8-byte GET RESPONSE
// answers fill the 16-byte buffer in order, and the script shows that nothing more is asked for.
TEST_F(CommandsTest, EncryptStopsWhenTheCardAnnouncesMoreThanTheBufferHolds) {
  // Pieces of 8 bytes for a 16-byte block; a card that keeps answering is cut off.
  const auto in = Bytes(HexSeq(16));
  Expect(Join("00 2A 84 80 10", HexSeq(16)), "61 08");
  Expect("00 C0 00 00 08", Join(HexSeq(8), "90 00"));
  Expect("00 C0 00 00 08", Join(HexSeq(8, 8), "90 00"));
  unsigned char out[16];
  unsigned long outLength = sizeof(out);
  EXPECT_EQ(card.Encrypt(in.data(), 16, out, &outLength, true, false, nullptr, nullptr), 1);
  EXPECT_EQ(outLength, 16u);
  EXPECT_EQ(Hex(out, 16), HexSeq(16));
  ExpectScriptDone();
}

// A 4096-bit result: 256 bytes, 61 00 and 256 bytes more.
TEST_F(CommandsTest, EncryptFetchesEveryAnnouncedPiece) {
  // 512 bytes take four chunks, the first three with class 10. The 61 00 answers lead to two
  // 256-byte fetches, which are joined in order.
  const auto in = Bytes(HexSeq(512));
  for (int i = 0; i < 3; ++i) Expect(Join("10 2A 80 84 80", HexSeq(128, 128 * i)), "90 00");
  Expect(Join("00 2A 80 84 80", HexSeq(128, 128 * 3)), "61 00");
  Expect("00 C0 00 00 00", Join(HexSeq(256, 5), "61 00"));
  Expect("00 C0 00 00 00", Join(HexSeq(256, 6), "90 00"));
  std::vector<unsigned char> out(512);
  unsigned long outLength = out.size();
  EXPECT_EQ(card.Encrypt(in.data(), 512, out.data(), &outLength, false, false, nullptr, nullptr), 1);
  EXPECT_EQ(outLength, 512u);
  EXPECT_EQ(Hex(out.data(), 512), Join(HexSeq(256, 5), HexSeq(256, 6)));
  ExpectScriptDone();
}

// The environment names key 41F1 inside tag 81. The 20-byte hash goes in 00 2A 9E 9A. Both
// announced pieces are fetched, which makes 512 bytes.
TEST_F(CommandsTest, SignHashedDataFetchesEveryAnnouncedPiece) {
  const auto hash = Bytes(HexSeq(20, 0xA0));
  const unsigned char fid[2] = {0x41, 0xF1};
  Expect("00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", "90 00");
  Expect(Join("00 2A 9E 9A 14", HexSeq(20, 0xA0)), "61 00");
  Expect("00 C0 00 00 00", Join(HexSeq(256, 1), "61 00"));
  Expect("00 C0 00 00 00", Join(HexSeq(256, 2), "90 00"));
  std::vector<unsigned char> out(512);
  unsigned long outLength = out.size();
  EXPECT_EQ(card.SignHashedData(hash.data(), out.data(), &outLength, fid), 1);
  EXPECT_EQ(outLength, 512u);
  EXPECT_EQ(Hex(out.data(), 512), Join(HexSeq(256, 1), HexSeq(256, 2)));
  ExpectScriptDone();

  // A buffer for one piece: the size of what is still announced is told.
  Expect("00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", "90 00");
  // With room for 256 bytes, the first piece still announces 61 00, so 0 is returned. outLength
  // becomes 512, which is 256 received plus 256 waiting.
  Expect(Join("00 2A 9E 9A 14", HexSeq(20, 0xA0)), "61 00");
  Expect("00 C0 00 00 00", Join(HexSeq(256, 1), "61 00"));
  outLength = 256;
  EXPECT_EQ(card.SignHashedData(hash.data(), out.data(), &outLength, fid), 0);
  EXPECT_EQ(outLength, 512u);
  ExpectScriptDone();
}

TEST_F(CommandsTest, SignHashedDataSetsTheKeyAndFetchesTheSignature) {
  const auto hash = Bytes(HexSeq(20, 0xA0));
  const unsigned char fid[2] = {0x41, 0xF1};
  Expect("00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", "90 00");
  Expect(Join("00 2A 9E 9A 14", HexSeq(20, 0xA0)), "61 00");
  Expect("00 C0 00 00 00", Join(HexSeq(256, 3), "90 00"));
  std::vector<unsigned char> out(256);
  unsigned long outLength = 256;
  EXPECT_EQ(card.SignHashedData(hash.data(), out.data(), &outLength, fid), 1);
  EXPECT_EQ(outLength, 256u);
  EXPECT_EQ(Hex(out.data(), 256), HexSeq(256, 3));
  ExpectScriptDone();

  // 61 80 announces 128 bytes, more than the 64-byte buffer holds. 0 is returned and outLength is
  // set to 128, and no GET RESPONSE is sent.
  Expect("00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", "90 00");
  Expect(Join("00 2A 9E 9A 14", HexSeq(20, 0xA0)), "61 80");
  outLength = 64;
  EXPECT_EQ(card.SignHashedData(hash.data(), out.data(), &outLength, fid), 0);
  EXPECT_EQ(outLength, 128u);
  ExpectScriptDone();
}

}  // namespace
