// A standard initialisation cut by the card leaving the reader at a chosen
// command, against the card model in-process: what the cut left is no token,
// to the process that saw the cut and to one that did not, its blank flags
// file names no card, and the card takes a new initialisation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "InProcessCard.h"
#include "Paths.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "TokenState.h"

namespace tokentest {
namespace {

const unsigned char kPin[] = "12345678";

// The first write of flags record 2, right after the flags file 4129 was
// made, and of record 1 after it: the flags file is there, record 1 blank.
constexpr const char* kWriteFirstFlagsRecord2 = "00 DC 02 04 14";
constexpr const char* kWriteFirstFlagsRecord1 = "00 DC 01 04 14";
// CREATE FILE of the TokenInfo file 5032: the PIN, key and security
// environment files 4101, 4102 and 4103 are there, nothing written yet.
constexpr const char* kCreateTokenInfoFile = "00 E0 00 00 1E 62 1C 82 02 01 00 83 02 50 32";
// Activating 4103: 4101 and 4102 are activated, the PINs written.
constexpr const char* kActivateDfSeFile = "00 44 00 00 02 41 03";
// Flags record 1 with the 64 KB token's memory figures: every file
// activated, the PINs written.
constexpr const char* kWriteFlagsFigures = "00 DC 01 04 14 00 00 00 00 4A 97";
// The last command: activating the SO PIN file.
constexpr const char* kActivateSoPinFile = "00 44 00 00 02 00 01";

class CutInitialisation : public InProcessFixture {
 protected:
  // Initialises the 64 KB card; it leaves the reader at the first command that
  // begins with `cut` (nullptr: it stays).
  int Initialise(const char* cut) {
    bool gone = false;
    if (cut) {
      pcsc.transmitResult = [&gone, cut](const std::string& command) {
        if (command.rfind(cut, 0) == 0) gone = true;
        return gone ? SCARD_E_NO_SMARTCARD : SCARD_S_SUCCESS;
      };
    }
    int result;
    {
      CardConnection owned = CardConnection::Adopt(*reader, 0, Handle());
      Tavu5TokenClass facade(owned, &dc, &token, Tavu5TokenClass::Transaction::Held);
      result = facade.GetToken()->InitToken(0, "Cut", kPin, 8);
    }
    pcsc.transmitResult = nullptr;
    EXPECT_EQ(gone, cut != nullptr);
    return result;
  }
  // The card put back: a new connection and facade on the slot state given.
  int IsInitialised(CTokenInfo& state) {
    EXPECT_TRUE(reader->Connect(0, false, true));
    Tavu5TokenClass facade(reader.get(), Handle(), &dc, &state, Tavu5TokenClass::Transaction::Held);
    return facade.GetToken()->IsTokenInitialized();
  }
  // The slot state of a process that never saw the card.
  CTokenInfo Fresh() {
    CTokenInfo state;
    state.PinCache = &cache;
    state.NumberOfSlots = reader->NumReaders;
    return state;
  }
};

struct CutCase {
  const char* name;
  const char* cut;
};

class CutAt : public CutInitialisation, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutAt, LeavesNoTokenAndTakesANewInitialisation) {
  const CutCase& c = GetParam();
  StartBlank(0x9540, "0102030405A0");
  Initialise(c.cut);

  EXPECT_EQ(IsInitialised(token), 0) << "in the process that saw the cut";
  // The card itself shows it, up to the last activation.
  CTokenInfo other = Fresh();
  EXPECT_EQ(IsInitialised(other), 0) << "in another process";

  EXPECT_GT(Initialise(nullptr), 0);
  EXPECT_EQ(IsInitialised(token), 1);
  CTokenInfo another = Fresh();
  EXPECT_EQ(IsInitialised(another), 1);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutAt,
                         ::testing::Values(CutCase{"AtTheFirstFlagsRecords", kWriteFirstFlagsRecord2},
                                           CutCase{"WithThePinFilesNotActivated", kCreateTokenInfoFile},
                                           CutCase{"WithOneOfThemNotActivated", kActivateDfSeFile},
                                           CutCase{"AtTheFlagsFigures", kWriteFlagsFigures},
                                           CutCase{"AtTheLastActivation", kActivateSoPinFile}),
                         [](const auto& info) { return std::string(info.param.name); });

// The SO PIN file of a whole token as another process finds it: activated
// (05), still in the initialisation state (03: no token), or missing on a card
// made otherwise (judged by its other files alone).
TEST_F(CutInitialisation, SoPinFileDecidesForAnotherProcess) {
  struct Case {
    const char* name;
    int lcsi;  // -1: no SO PIN file
    int initialised;
  };
  for (const Case& c : {Case{"activated", 0x05, 1}, Case{"initialisation state", 0x03, 0}, Case{"missing", -1, 1}}) {
    SCOPED_TRACE(c.name);
    StartBlank(0x9540, "0102030405A0");
    ASSERT_GT(Initialise(nullptr), 0);
    vcard::CardState state = pcsc.card->state().clone();
    vcard::CardFile* soPinFile = state.find({0x3F00, 0x0001});
    ASSERT_NE(soPinFile, nullptr);
    if (c.lcsi < 0) {
      state.mf->removeChild(soPinFile);
    } else {
      soPinFile->fcp.lcsi = static_cast<uint8_t>(c.lcsi);
    }
    StartWith(std::move(state));
    CTokenInfo other = Fresh();
    EXPECT_EQ(IsInitialised(other), c.initialised);
  }
}

// The flags file of a cut initialisation exists but its record 1 was never
// written: it gives no serial, so the slot takes the card's own (GET CARD
// INFO) and a new token on it is not taken for another card.
TEST_F(CutInitialisation, BlankFlagsRecordNamesNoCard) {
  StartBlank(0x9540, "0102030405A0");
  Initialise(kWriteFirstFlagsRecord1);
  ASSERT_TRUE(reader->Connect(0, false, true));
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  EXPECT_EQ(Record({0x3F00, 0x4100, 0x4129}, 1), std::vector<unsigned char>(20, 0));
  EXPECT_STREQ(token.SerialNumber, "");
  EXPECT_EQ(token.IsTokenInfoDirty, 1);
  EXPECT_EQ(facade.GetCard()->GetTokenInfoFlags(), 0);
  EXPECT_FALSE(std::filesystem::exists(Paths::SlotCacheFile("000000000000")));
}

// A 32 KB card gone before the clear, the initialisation's first command, is
// not reset and connected again: there is nothing to initialise.
TEST_F(CutInitialisation, CardGoneBeforeTheClearIsNotReset) {
  StartBlank(0x9520, "0102030405A0");
  token.CardVersion = 0x9520;
  pcsc.transmitResult = [](const std::string&) { return SCARD_E_NO_SMARTCARD; };
  const int resets = pcsc.disconnects;
  {
    Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::None);
    EXPECT_EQ(facade.GetToken()->InitToken(0, "Cut", kPin, 8), 0);
  }
  pcsc.transmitResult = nullptr;
  EXPECT_EQ(pcsc.disconnects, resets);
}

}  // namespace
}  // namespace tokentest
