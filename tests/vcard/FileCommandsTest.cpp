// GET CARD INFO, SELECT with FCI, GET RESPONSE, CREATE/ACTIVATE/DELETE FILE.
#include <gtest/gtest.h>

#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;

// One check of the 80 14 command: the card class, the command and the answer expected.
struct CardInfoCase {
  uint16_t cardClass;
  const char* command;
  const char* answer;
};

// Prints the class in hex before the command; std::hex stays set on the stream for what follows.
void PrintTo(const CardInfoCase& c, std::ostream* os) { *os << std::hex << c.cardClass << " " << c.command; }

class CardInfoTest : public ::testing::TestWithParam<CardInfoCase> {};

// The same answer is expected from a blank card and from a token card of the class, so these
// answers do not depend on the file tree.
TEST_P(CardInfoTest, AnswersOnBlankAndTokenCards) {
  const CardInfoCase& c = GetParam();
  VirtualCard blank(blankCard(c.cardClass, kSerial));
  EXPECT_EQ(send(blank, c.command), c.answer);
  VirtualCard token(tokenCard(c.cardClass));
  EXPECT_EQ(send(token, c.command), c.answer);
}

// P1 00 returns the same six bytes and 90 00 for every class; P1 05 answers 95 20 for the 32K
// class and for the 64K chip in 32K mode but 95 40 for 64K, while P1 04 is accepted only in that
// mode; P1 01, CLA 00 (6E 00) and INS FE (6D 00) are refused.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, CardInfoTest,
    ::testing::Values(CardInfoCase{kClass32K, "80 14 00 00 06", "01 02 0A 0B C0 FF 90 00"},
                      CardInfoCase{kClass64K, "80 14 00 00 06", "01 02 0A 0B C0 FF 90 00"},
                      CardInfoCase{kClass64KChipIn32KMode, "80 14 00 00 06", "01 02 0A 0B C0 FF 90 00"},
                      CardInfoCase{kClass32K, "80 14 05 00 00", "95 20"},
                      CardInfoCase{kClass64K, "80 14 05 00 00", "95 40"},
                      CardInfoCase{kClass64KChipIn32KMode, "80 14 05 00 00", "95 20"},
                      CardInfoCase{kClass32K, "80 14 04 00 02", "6A 86"},
                      CardInfoCase{kClass64K, "80 14 04 00 02", "6A 86"},
                      CardInfoCase{kClass64KChipIn32KMode, "80 14 04 00 02", "90 00"},
                      CardInfoCase{kClass64K, "80 14 01 00 00", "6A 86"},
                      CardInfoCase{kClass64K, "00 14 00 00 06", "6E 00"},
                      CardInfoCase{kClass64K, "80 FE 00 00 00", "6D 00"}));

// A blank card has no files: SELECT finds nothing (69 86), an eight-byte FID is refused first for
// its length (67 00), GET RESPONSE has nothing pending and VERIFY finds no reference data (6A 88).
TEST(BlankCard, HasNoFilesButAnswersItsIdentity) {
  VirtualCard card(blankCard(kClass64K, kSerial));
  EXPECT_EQ(send(card, "00 A4 00 00 02 3F 00"), "69 86");
  EXPECT_EQ(send(card, "00 A4 00 00 02 41 00"), "69 86");
  EXPECT_EQ(send(card, "00 A4 00 00 08 41 02 41 02 41 02 41 02"), "67 00");
  EXPECT_EQ(send(card, "00 C0 00 00 00"), "69 85");
  EXPECT_EQ(send(card, "00 B0 00 00 10"), "69 86");
  EXPECT_EQ(send(card, "00 20 00 81 00"), "6A 88");
  // Only the MF can come first.
  EXPECT_EQ(send(card, createFile("82 02 01 00 83 02 2F 00 88 01 00 8A 01 01 80 02 00 1F")), "69 86");
  // The MF is the only file a blank card accepts; once created with lcsi 01 (tag 8A) it answers
  // SELECT with its FCI.
  EXPECT_EQ(send(card, createFile("82 02 3F 00 83 02 3F 00 8D 02 00 03 8A 01 01")), "90 00");
  // The FCI lists the tags in ascending order, 82 83 8A 8D, whatever order the FCP gave; 0x0F = 15
  // = 4 + 4 + 3 + 4 bytes.
  EXPECT_EQ(selectFci(card, "3F 00"), "6F 0F 82 02 3F 00 83 02 3F 00 8A 01 01 8D 02 00 03 90 00");
}

// A file to select and its expected FCI with status, or the text selectFci gives when SELECT
// fails.
struct FciCase {
  const char* fid;
  const char* fci;
};

void PrintTo(const FciCase& c, std::ostream* os) { *os << c.fid; }

class FciTest : public ::testing::TestWithParam<FciCase> {};

// Every file but the MF is selected after DF 4100, so the rows also check which files are
// reachable from there.
TEST_P(FciTest, SelectAnswers61LLAndGetResponseTheFci) {
  VirtualCard card(tokenCard(kClass64K));
  if (std::string(GetParam().fid) != "3F 00") {
    ASSERT_EQ(selectFci(card, "41 00").substr(0, 2), "6F");
  }
  EXPECT_EQ(selectFci(card, GetParam().fid), GetParam().fci);
}

// Token files are activated (8A 01 05). 0x1C = 28 is the FCI body of each EF row; the leading 6F
// and its length make 30 = 0x1E, the 61 1E those SELECTs answer.
INSTANTIATE_TEST_SUITE_P(
    TokenFiles, FciTest,
    ::testing::Values(
        FciCase{"3F 00", "6F 0F 82 02 3F 00 83 02 3F 00 8A 01 05 8D 02 00 03 90 00"},
        FciCase{"41 00", "6F 22 82 02 38 00 83 02 41 00 84 04 54 41 56 55 88 01 00 8A 01 05 8C 08 7F FF FF 03 03 03 03 "
                         "03 8D 02 41 03 90 00"},
        FciCase{"41 10", "6F 1C 80 02 01 2C 82 02 01 00 83 02 41 10 88 01 10 8A 01 05 8C 08 7F FF FF 01 01 01 01 00 90 00"},
        FciCase{"41 29", "6F 1C 82 06 02 00 00 14 00 02 83 02 41 29 88 01 1D 8A 01 05 8C 08 7F 00 00 00 00 00 00 00 90 00"},
        // A sibling of the current DF and a file of the MF are reachable from DF 4100.
        FciCase{"2F 00", "6F 1C 80 02 00 1F 82 02 01 00 83 02 2F 00 88 01 00 8A 01 05 8C 08 7F FF FF 01 01 01 01 00 90 00"},
        FciCase{"00 01", "6F 1C 82 06 0A 00 00 15 00 01 83 02 00 01 88 01 00 8A 01 05 8C 08 7F FF FF 01 01 01 01 FF 90 00"},
        FciCase{"50 31", "SELECT answered 6A 82"}));

// 61 carries the whole FCI length with its 6F header: 0x11 = 17 = 2 + 0x0F for the MF, 0x24 = 36 =
// 2 + 0x22 for DF 4100.
TEST(Select, SixtyOneCarriesTheFciLength) {
  VirtualCard card(tokenCard(kClass64K));
  EXPECT_EQ(send(card, "00 A4 00 00 02 3F 00"), "61 11");
  EXPECT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
}

// An eight-byte FID, P1 04 and an unknown FID are refused without touching the selection, so READ
// BINARY still reads 4110.
TEST(Select, WrongParametersAndTheDummySelectChangeNothing) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 10"), "61 1E");
  EXPECT_EQ(send(card, "00 A4 00 00 08 41 02 41 02 41 02 41 02"), "67 00");
  EXPECT_EQ(send(card, "00 A4 04 00 02 41 00"), "6A 86");
  EXPECT_EQ(send(card, "00 A4 00 00 02 99 99"), "6A 82");
  // 4110 is still the current EF.
  EXPECT_EQ(send(card, "00 B0 00 00 02"), "00 00 90 00");
  EXPECT_EQ(card.currentEf()->fid(), 0x4110);
}

// SELECT of a DF clears the current EF even when it reselects the current DF, so binary and record
// reads and writes all answer 69 86.
TEST(Select, ADfLeavesNoCurrentEf) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 10"), "61 1E");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  EXPECT_EQ(send(card, "00 B0 00 00 10"), "69 86");
  EXPECT_EQ(send(card, "00 D6 00 00 01 AA"), "69 86");
  EXPECT_EQ(send(card, "00 B2 01 04 14"), "69 86");
  EXPECT_EQ(send(card, "00 DC 01 04 01 AA"), "69 86");
}

// Le 05 returns five FCI bytes and 61 0C for the 17 - 5 = 12 left; Le 0C takes the rest with 90
// 00, after which nothing is pending.
TEST(GetResponse, ShortLeLeavesTheRestPending) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 3F 00"), "61 11");
  EXPECT_EQ(send(card, "00 C0 00 00 05"), "6F 0F 82 02 3F 61 0C");
  EXPECT_EQ(send(card, "00 C0 00 00 0C"), "00 83 02 3F 00 8A 01 05 8D 02 00 03 90 00");
  EXPECT_EQ(send(card, "00 C0 00 00 00"), "69 85");
}

// Any other command between SELECT and GET RESPONSE drops the pending FCI, even one that leaves
// the files alone.
TEST(GetResponse, OnlyRightAfterTheCommand) {
  VirtualCard card(tokenCard(kClass64K));
  ASSERT_EQ(send(card, "00 A4 00 00 02 3F 00"), "61 11");
  ASSERT_EQ(send(card, "80 14 00 00 06"), "01 02 0A 0B C0 FF 90 00");
  EXPECT_EQ(send(card, "00 C0 00 00 11"), "69 85");
}

// FCPs as the host's CREATE FILE builds them (file kinds and their TLV order).
struct CreateCase {
  const char* fcp;
  const char* fid;
  const char* fci;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.fid; }

class CreateFileTest : public ::testing::TestWithParam<CreateCase> {};

// The FCP here already holds its 62 header, so the APDU is built by hand: Lc is the whole FCP,
// 0x1E = 30 bytes for the first row.
TEST_P(CreateFileTest, CreatesWhatTheFcpSays) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  Bytes fcp = hex(GetParam().fcp);
  Bytes apdu = hex("00 E0 00 00");
  apdu.push_back(static_cast<uint8_t>(fcp.size()));
  apdu.insert(apdu.end(), fcp.begin(), fcp.end());
  EXPECT_EQ(toHex(card.transmit(apdu)), "90 00");
  EXPECT_EQ(selectFci(card, GetParam().fid), GetParam().fci);
}

// Rows: transparent 4151 of 0x4000 bytes, descriptor 09 with size 0x0215, 5150 with ten records of
// 0xC8 = 200 bytes, and DF 4200 whose name (84) is given last but comes back after 83; all stay in
// creation state (8A 01 01).
INSTANTIATE_TEST_SUITE_P(
    Kinds, CreateFileTest,
    ::testing::Values(
        CreateCase{"62 1C 82 02 01 00 83 02 41 51 88 01 11 8A 01 01 8C 08 7F FF FF 01 01 01 01 00 80 02 40 00", "41 51",
                   "6F 1C 80 02 40 00 82 02 01 00 83 02 41 51 88 01 11 8A 01 01 8C 08 7F FF FF 01 01 01 01 00 90 00"},
        CreateCase{"62 1C 82 02 09 00 83 02 41 32 88 01 11 8A 01 01 8C 08 7F FF FF 01 01 00 01 00 80 02 02 15", "41 32",
                   "6F 1C 80 02 02 15 82 02 09 00 83 02 41 32 88 01 11 8A 01 01 8C 08 7F FF FF 01 01 00 01 00 90 00"},
        CreateCase{"62 1C 82 06 04 00 00 C8 00 0A 83 02 51 50 88 01 10 8A 01 01 8C 08 7F FF FF 03 03 03 01 00", "51 50",
                   "6F 1C 82 06 04 00 00 C8 00 0A 83 02 51 50 88 01 10 8A 01 01 8C 08 7F FF FF 03 03 03 01 00 90 00"},
        CreateCase{"62 22 82 02 38 00 83 02 42 00 88 01 00 8A 01 01 8C 08 7F FF FF 03 03 03 03 03 8D 02 42 03 84 04 41 42 "
                   "43 44",
                   "42 00",
                   "6F 22 82 02 38 00 83 02 42 00 84 04 41 42 43 44 88 01 00 8A 01 01 8C 08 7F FF FF 03 03 03 03 03 8D 02 "
                   "42 03 90 00"}));

// Each created EF becomes current, so record 3 of 4170 and five bytes of 4171 read as zeros
// without a SELECT.
TEST(CreateFile, NewFilesAreZeroFilledAndCurrent) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, createFile("82 06 02 00 00 04 00 03 83 02 41 70 8A 01 01")), "90 00");
  EXPECT_EQ(send(card, "00 B2 03 04 04"), "00 00 00 00 90 00");
  ASSERT_EQ(send(card, createFile("82 02 01 00 83 02 41 71 80 02 00 05")), "90 00");
  EXPECT_EQ(send(card, "00 B0 00 00 05"), "00 00 00 00 00 90 00");
  // A new DF becomes the current DF: files created next go into it.
  ASSERT_EQ(send(card, createFile("82 02 38 00 83 02 42 00")), "90 00");
  ASSERT_EQ(send(card, createFile("82 02 01 00 83 02 42 10 80 02 00 05")), "90 00");
  // 4210 lies under the new DF 4200, not beside it in 4100.
  EXPECT_NE(card.state().find({0x3F00, 0x4100, 0x4200, 0x4210}), nullptr);
}

// 6A 89 for a FID already used in the DF, the DF's own FID or the MF again; 6A 80 for a malformed
// FCP; 6A 86 for P2 01.
TEST(CreateFile, Refusals) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  // existing FID, the DF's own FID, the MF again
  EXPECT_EQ(send(card, createFile("82 02 01 00 83 02 41 10 80 02 00 05")), "6A 89");
  EXPECT_EQ(send(card, createFile("82 02 01 00 83 02 41 00 80 02 00 05")), "6A 89");
  EXPECT_EQ(send(card, createFile("82 02 3F 00 83 02 3F 00")), "6A 89");
  // transparent without size, no FID, unknown tag, truncated TLV, zero records
  EXPECT_EQ(send(card, createFile("82 02 01 00 83 02 41 72")), "6A 80");
  EXPECT_EQ(send(card, createFile("82 02 01 00 80 02 00 05")), "6A 80");
  EXPECT_EQ(send(card, createFile("82 02 01 00 83 02 41 72 99 02 00 05")), "6A 80");
  // 62 0C announces 12 bytes but only 8 of the ten data bytes follow it.
  EXPECT_EQ(send(card, "00 E0 00 00 0A 62 0C 82 02 01 00 83 02 41 72"), "6A 80");  // truncated
  // Descriptor 02 with record length 0x0014 and a record count of 00.
  EXPECT_EQ(send(card, createFile("82 05 02 00 00 14 00 83 02 41 72")), "6A 80");
  EXPECT_EQ(send(card, "00 E0 00 01 0A 62 08 82 02 38 00 83 02 42 00"), "6A 86");
}

// 0x2710 = 10000 bytes per file; the MF and three files count four lots of kFileOverhead plus
// 30000 data bytes, and the refused fourth adds nothing.
TEST(CreateFile, MemoryRunsOut) {
  CardState state = blankCard(kClass32K, kSerial);
  VirtualCard card(std::move(state));
  ASSERT_EQ(send(card, createFile("82 02 3F 00 83 02 3F 00")), "90 00");
  // 32 KB card: three 10000-byte files fit, a fourth does not.
  for (const char* fid : {"10 01", "10 02", "10 03"})
    ASSERT_EQ(send(card, createFile(std::string("82 02 01 00 83 02 ") + fid + " 80 02 27 10")), "90 00");
  EXPECT_EQ(send(card, createFile("82 02 01 00 83 02 10 04 80 02 27 10")), "6A 84");
  EXPECT_EQ(card.state().memoryUsed(), 4 * kFileOverhead + 30000);
}

// Both initialisation layouts of the host (largest variants) fit their card.
TEST(CreateFile, InitialisationTablesFit) {
  // One file of a layout: fdb 0x38 makes a DF, 0x01 a transparent EF and any other value a record
  // EF.
  struct Row {
    uint16_t fid;
    uint8_t fdb;
    uint16_t a, b;  // size, or record length and count
  };
  // Creates the MF on a blank card of the class, then every row and the given number of internal
  // file pairs; an ASSERT failing inside this void lambda leaves only the lambda, naming the FID.
  auto run = [](uint16_t cardClass, const std::vector<Row>& rows, int pairs, uint16_t pubSize, uint16_t privSize) {
    VirtualCard card(blankCard(cardClass, kSerial));
    ASSERT_EQ(send(card, createFile("82 02 3F 00 83 02 3F 00")), "90 00");
    std::vector<FileControl> files;
    for (const Row& r : rows) {
      if (r.fdb == 0x38) files.push_back(dfControl(r.fid));
      else if (r.fdb == 0x01) files.push_back(transparentControl(r.fid, r.a));
      else files.push_back(recordControl(r.fid, r.fdb, r.a, r.b));
    }
    for (int k = 1; k <= pairs; ++k) {
      // FIDs count up from 0x4131 and 0x41F1: six pairs on the 32K card give 4131 to 4136 and 41F1
      // to 41F6.
      files.push_back(internalControl(static_cast<uint16_t>(0x4130 + k), pubSize));
      files.push_back(internalControl(static_cast<uint16_t>(0x41F0 + k), privSize));
    }
    for (const FileControl& f : files) {
      Bytes fcp = buildFcp(f);
      Bytes apdu = hex("00 E0 00 00");
      // Lc is one byte, so each FCP from buildFcp must stay under 256 bytes.
      apdu.push_back(static_cast<uint8_t>(fcp.size()));
      apdu.insert(apdu.end(), fcp.begin(), fcp.end());
      ASSERT_EQ(toHex(card.transmit(apdu)), "90 00") << "FID " << std::hex << f.fid;
    }
  };
  run(kClass32K,
      {{0x0001, 0x0C, 18, 1},  {0x0003, 0x0C, 48, 1},  {0x2F00, 0x01, 31, 0},   {0x4100, 0x38, 0, 0},
       {0x4129, 0x02, 20, 2},  {0x5032, 0x01, 114, 0}, {0x4101, 0x0C, 18, 1},  {0x5031, 0x01, 40, 0},
       {0x5150, 0x04, 200, 6}, {0x5151, 0x04, 200, 6}, {0x5152, 0x04, 128, 5}, {0x4102, 0x0C, 22, 6},
       {0x5154, 0x04, 130, 8}, {0x5153, 0x04, 200, 6}, {0x5155, 0x04, 130, 2}, {0x4103, 0x0C, 48, 4},
       {0x4110, 0x01, 16384, 0}, {0x4151, 0x01, 1280, 0}, {0x4152, 0x01, 1280, 0}},
      6, 269, 645);
  run(kClass64K,
      {{0x0001, 0x0A, 21, 1},   {0x0002, 0x0C, 37, 4},    {0x0003, 0x1C, 48, 1},    {0x2F00, 0x01, 31, 0},
       {0x4100, 0x38, 0, 0},    {0x4129, 0x02, 20, 2},    {0x4101, 0x0A, 21, 1},    {0x4102, 0x0C, 38, 11},
       {0x4103, 0x1C, 48, 4},   {0x5032, 0x01, 121, 0},   {0x5031, 0x01, 48, 0},    {0x5150, 0x04, 200, 10},
       {0x5151, 0x04, 200, 10}, {0x5152, 0x04, 128, 10},  {0x5153, 0x04, 200, 10},  {0x5154, 0x04, 130, 10},
       {0x5155, 0x04, 130, 2},  {0x4110, 0x01, 27306, 0}, {0x4151, 0x01, 1024, 0},  {0x4152, 0x01, 1024, 0}},
      10, 533, 1285);
}

// ACTIVATE twice is accepted both times; an unknown FID gives 6A 82 and a one-byte FID 67 00. Only
// 4110 changes, to lcsi 05, while 5032 keeps the creation state 01.
TEST(ActivateFile, SetsOperationalState) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  EXPECT_EQ(send(card, "00 44 00 00 02 41 10"), "90 00");
  EXPECT_EQ(send(card, "00 44 00 00 02 41 10"), "90 00");
  EXPECT_EQ(send(card, "00 44 00 00 02 47 47"), "6A 82");
  EXPECT_EQ(send(card, "00 44 00 00 01 41"), "67 00");
  EXPECT_EQ(card.state().find({0x3F00, 0x4100, 0x4110})->fcp.lcsi, 0x05);
  EXPECT_EQ(card.state().find({0x3F00, 0x4100, 0x5032})->fcp.lcsi, 0x01);
  // ACTIVATE leaves the selection alone.
  EXPECT_EQ(card.currentEf(), nullptr);
  EXPECT_EQ(card.currentDf()->fid(), 0x4100);
}

// Deleting the current EF leaves none, so READ BINARY gives 69 86, and the FID is gone for SELECT
// and a second DELETE.
TEST(DeleteFile, RemovesFilesAndFixesTheSelection) {
  VirtualCard card(tokenCard(kClass64K, false));
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 00"), "61 24");
  ASSERT_EQ(send(card, "00 A4 00 00 02 41 10"), "61 1E");
  EXPECT_EQ(send(card, "00 E4 00 00 02 41 10"), "90 00");
  EXPECT_EQ(send(card, "00 B0 00 00 01"), "69 86");
  EXPECT_EQ(send(card, "00 A4 00 00 02 41 10"), "6A 82");
  EXPECT_EQ(send(card, "00 E4 00 00 02 41 10"), "6A 82");
  // Deleting the current DF goes back to its parent with its whole subtree.
  EXPECT_EQ(send(card, "00 E4 00 00 02 41 00"), "90 00");
  // Deleting the current DF makes the MF current and takes 4129 with it.
  EXPECT_EQ(card.currentDf()->fid(), 0x3F00);
  EXPECT_EQ(send(card, "00 A4 00 00 02 41 29"), "6A 82");
  EXPECT_EQ(card.state().find({0x3F00, 0x4100}), nullptr);
  // The MF: the card is blank again.
  EXPECT_EQ(send(card, "00 E4 00 00 02 3F 00"), "90 00");
  EXPECT_EQ(send(card, "00 A4 00 00 02 3F 00"), "69 86");
  // With the MF gone, nothing counts against the memory.
  EXPECT_EQ(card.state().memoryUsed(), 0u);
}

}  // namespace
}  // namespace vcardtest
