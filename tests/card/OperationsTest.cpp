// The hash code operations when the card refuses a step, and the run across
// a new connection: which handle each command goes to and that every handle
// it connects is released.
#include "CardFixture.h"
#include "Tavu5.h"

namespace {

// A hash the card breaks off: length is how many 5A bytes are hashed, script every exchange sent,
// ending where the card refuses.
struct RefusalCase {
  const char* name;
  size_t length;
  std::vector<ScriptedExchange> script;
};

class HashRefusal : public CardFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HashRefusal, EndsTheOperationWith0) {
  Tavu5Class card;
  BindCard(card, TavuBaseClass::kVersion64K);
  for (const auto& e : GetParam().script) pcsc.script.push_back(e);
  const std::vector<unsigned char> data(GetParam().length, 0x5A);
  unsigned char out[20] = {};
  EXPECT_EQ(card.SHA1Hash(data.data(), data.size(), out), 0);
  ExpectScriptDone();
}

// The MANAGE SECURITY ENVIRONMENT command that each case starts with.
const std::string kHashMse = "00 22 01 AA 03 80 01 20";

// Hex of length bytes 5A.
std::string Filled(size_t length) {
  // Starts with one byte, so a length of 0 would still give 5A; callers pass at least 1.
  std::string hex = "5A";
  for (size_t i = 1; i < length; ++i) hex += " 5A";
  return hex;
}

// Worked: 129 bytes go as a first chunk of 128 with CLA 10, the chaining class, and its 67 00 ends
// the hash before the last byte is sent; 61 20 offers 32 bytes where a SHA-1 hash has 20, and 61
// 14 followed by only 10 bytes is short, so both give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HashRefusal,
    ::testing::Values(
        RefusalCase{"EnvironmentRefused", 1, {{kHashMse, 0, "69 85"}}},
        RefusalCase{"ChunkRefused", 129, {{kHashMse, 0, "90 00"}, {"10 2A 90 80 80 " + Filled(128), 0, "67 00"}}},
        RefusalCase{"LastChunkWithoutHash", 1, {{kHashMse, 0, "90 00"}, {"00 2A 90 80 01 5A", 0, "90 00"}}},
        RefusalCase{"AnotherAnswerLength", 1, {{kHashMse, 0, "90 00"}, {"00 2A 90 80 01 5A", 0, "61 20"}}},
        RefusalCase{"ShortAnswer",
                    1,
                    {{kHashMse, 0, "90 00"},
                     {"00 2A 90 80 01 5A", 0, "61 14"},
                     {"00 C0 00 00 14", 0, Join(HexSeq(10), "90 00")}}},
        RefusalCase{"NoCard", 1, {{kHashMse, 0, "90 00"}, {"", SCARD_W_REMOVED_CARD, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Null output, null input and a null last argument to VerifySign all return 0 before anything
// reaches the card.
TEST_F(CardFixture, HashOperationsRefuseMissingBuffersWithoutACommand) {
  Tavu5Class card;
  BindCard(card, TavuBaseClass::kVersion64K);
  unsigned char data[4] = {};
  unsigned char out[20] = {};
  EXPECT_EQ(card.SHA1Hash(data, sizeof(data), nullptr), 0);
  EXPECT_EQ(card.SHA1Hash(nullptr, 4, out), 0);
  EXPECT_EQ(card.VerifySign(data, sizeof(data), out, nullptr), 0);
  EXPECT_TRUE(pcsc.sent.empty());
}

class TestRunTest : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    BindCard(card, TavuBaseClass::kVersion64K);
    // The fixture's handle must be in slot 0 before the run, so the tests can show it is back
    // there afterwards.
    ASSERT_EQ(reader->SlotHandle(0), kOwn);
  }
  void ExpectSelect(const std::string& fid) { Expect("00 A4 00 00 02 " + fid, "61 1C"); }
  static constexpr SCARDHANDLE kOwn = 0x2001;  // the fixture's connection
  Tavu5Class card;
};

TEST_F(TestRunTest, RunsOnConnectionsOfItsOwnAndReleasesThem) {
  Expect("00 84 00 00 08", Join(HexSeq(8), "90 00"));
  for (const char* fid : {"3F 00", "41 00", "50 32"}) ExpectSelect(fid);
  for (const char* fid : {"3F 00", "41 00", "50 32"}) ExpectSelect(fid);
  Expect("00 84 00 00 08", Join(HexSeq(8), "90 00"));
  // Worked: 0x2002 gets GET CHALLENGE and the three selects, 0x2003 the three selects and a GET
  // CHALLENGE, and hCard and slot 0 keep 0x2001 throughout.
  ASSERT_EQ(card.TestRunAPDU(0), 1);
  ExpectScriptDone();
  // Four commands on its first connection, four on the one after it.
  EXPECT_EQ(pcsc.sentOn, (std::vector<SCARDHANDLE>{0x2002, 0x2002, 0x2002, 0x2002, 0x2003, 0x2003, 0x2003, 0x2003}));
  EXPECT_EQ(pcsc.disconnected, (std::vector<SCARDHANDLE>{0x2002, 0x2003}));
  EXPECT_EQ(card.hCard, kOwn);
  EXPECT_EQ(reader->SlotHandle(0), kOwn);
}

TEST_F(TestRunTest, ReleasesItsConnectionWhenTheCardRefuses) {
  Expect("00 84 00 00 08", Join(HexSeq(8), "90 00"));
  // A refused first select ends the run at once, yet connection 0x2002 is still released.
  Expect("00 A4 00 00 02 3F 00", "6A 82");
  EXPECT_EQ(card.TestRunAPDU(0), 0);
  ExpectScriptDone();
  EXPECT_EQ(pcsc.disconnected, (std::vector<SCARDHANDLE>{0x2002}));
  EXPECT_EQ(card.hCard, kOwn);
  EXPECT_EQ(reader->SlotHandle(0), kOwn);

  // No reader there: no connection, no command.
  pcsc.sent.clear();
  EXPECT_EQ(card.TestRunAPDU(5), 0);
  EXPECT_TRUE(pcsc.sent.empty());
  EXPECT_EQ(card.hCard, kOwn);
}

}  // namespace
