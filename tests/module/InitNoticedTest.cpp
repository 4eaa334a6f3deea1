// A token initialised again while another process stays loaded: that process
// logged in on the token, listed its objects (keeping their handles) and
// closed its sessions. At its next calls it tells what a fresh process tells:
// the new token's information, no old objects, its handles gone, the old User
// PIN refused and the new one taken, and it never sends the old PIN on its
// own. This holds after a whole initialisation and after one cut short and
// then done whole, by this process or by another, with the loaded process
// making no call in between.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>

#include "InitKinds.h"
#include "ObjectsRig.h"
#include "OtherProcess.h"

namespace {

using namespace objtest;
using namespace inittest;

constexpr const char* kNewUserPin = "24681357";
constexpr const char* kNewLabel = "Replaced";
// The last command of every initialisation: the SO PIN file is activated.
constexpr const char* kLastInitCommand = "00 44 00 00 02 00 01";

std::string Padded(const std::string& text) { return text + std::string(32 - text.size(), ' '); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class InitNoticed : public ObjectsRig {
 protected:
  // The token of the class in slot 0 as ReadyOldToken leaves it.
  void InsertOldToken(unsigned cardClass) {
    card = &InsertToken(0, cardClass);
    ReadyOldToken();
  }
  // The slot cache file of the token InsertToken makes.
  static std::string CacheFile(unsigned cardClass) {
    char serial[13];
    std::snprintf(serial, sizeof(serial), "0102030405%02X", cardClass & 0xFF);
    return module::Get().home + "/cache/tavu5.cache/" + serial + ".cache";
  }
  // A stayed process logged in on the old token, holding its objects.
  static void StartOn(other::Stayed& stayed) {
    const other::View started = stayed.Start(kOldUserPin);
    ASSERT_EQ(started.info, CKR_OK) << started;
    ASSERT_EQ(started.login, CKR_OK) << started;
    ASSERT_EQ(started.objects, std::string("0x0 ") + kOldObjects) << started;
  }
};

// ---- a whole initialisation ----

struct WholeRow {
  const char* name;
  Initialisation init;
  // The new token's label and User PIN.
  const char* label;
  const char* userPin;
};
void PrintTo(const WholeRow& row, std::ostream* out) { *out << row.name; }

class WholeInit : public InitNoticed, public ::testing::WithParamInterface<WholeRow> {};

// The other process initialises the token to the end and, for the standard
// initialisations, logs in as SO and sets a new User PIN. A slot cache file
// left as it was before does not make the loaded process trust it.
TEST_P(WholeInit, TheLoadedProcessTellsTheNewTokenAsAFreshOne) {
  const WholeRow& row = GetParam();
  InsertOldToken(row.init.cardClass);
  other::Stayed stayed(0);
  StartOn(stayed);
  const std::string stale = ReadAll(CacheFile(row.init.cardClass));
  ASSERT_EQ(stale.size(), 40u);

  const size_t mark = CommandCount(*card);
  ASSERT_EQ(Initialise(row.init, kNewLabel), CKR_OK);
  if (row.init.kind != InitKind::Vendor) {
    const CK_SESSION_HANDLE h = Open(0);
    ASSERT_EQ(P11().C_Login(h, CKU_SO, Bytes(module::kSoPin), Len(module::kSoPin)), CKR_OK);
    ASSERT_EQ(P11().C_InitPIN(h, Bytes(kNewUserPin), Len(kNewUserPin)), CKR_OK);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  }
  WriteAll(CacheFile(row.init.cardClass), stale);

  other::View told = stayed.Look();
  EXPECT_FALSE(VerifiesWith(Commands(*card, mark), kOldUserPin)) << "the old User PIN went to the card";
  const std::vector<std::string> pins = {kOldUserPin, row.userPin};
  const other::View fresh = other::Look(0, SoPinOf(row.init), pins);
  stayed.Logins(SoPinOf(row.init), pins, &told);
  ASSERT_TRUE(told.failure.empty() && fresh.failure.empty()) << told << "; " << fresh;

  EXPECT_EQ(told.info, CKR_OK);
  EXPECT_TRUE(told.flags & CKF_TOKEN_INITIALIZED) << told;
  EXPECT_EQ(told.flags, fresh.flags);
  EXPECT_EQ(told.label, Padded(row.label));
  EXPECT_EQ(told.label, fresh.label);
  EXPECT_EQ(told.memory, fresh.memory);
  // No log-in left from the old token: a new session is public, and lists
  // what the new token holds (nothing).
  EXPECT_EQ(told.state, CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(told.objects, "0x0 ");
  EXPECT_EQ(told.objects, fresh.objects);
  EXPECT_EQ(told.held, "0x82 0x82");
  // The old PIN is a wrong PIN of the new token, the new one logs in.
  const std::string tries = std::string(kOldUserPin) + " 0xA0|" + row.userPin + " 0x0";
  EXPECT_EQ(told.tries, tries);
  EXPECT_EQ(fresh.tries, tries);
  EXPECT_EQ(told.objectsUser, "0x0 ");
  EXPECT_EQ(told.so, CKR_OK);
  EXPECT_EQ(fresh.so, CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Inits, WholeInit,
    ::testing::Values(WholeRow{"Card64K", {"Card64K", 0x9540, InitKind::Standard}, kNewLabel, kNewUserPin},
                      WholeRow{"Card32K", {"Card32K", 0x9520, InitKind::Standard}, kNewLabel, kNewUserPin},
                      WholeRow{"Vendor64K", {"Vendor64K", 0x9540, InitKind::Vendor}, "Vendor Token", "123456"},
                      WholeRow{"Vendor32K", {"Vendor32K", 0x9520, InitKind::Vendor}, "Vendor Token", "123456"},
                      WholeRow{"RX7", {"RX7", 0x9540, InitKind::RX7}, "Vexa Card OS 5", kNewUserPin}),
    [](const ::testing::TestParamInfo<WholeRow>& info) { return std::string(info.param.name); });

// ---- cut, then whole ----

// Where the first initialisation is cut: the command the card leaves at.
enum class CutPoint {
  FirstCreate,  // the card cleared, nothing made yet
  FlagsCreate,  // the application made, no flags file yet
  AfterFlags,   // the flags records written, the token not finished
  LastCommand,  // everything but the SO PIN file's activation
};
struct CutRow {
  const char* name;
  Initialisation init;
  CutPoint at;
  // The whole initialisation after the cut comes from another process (the
  // standard one), else from this one.
  bool byAnother;
};
void PrintTo(const CutRow& row, std::ostream* out) { *out << row.name; }

// The number (from 1) of the command of `commands` the cut is at.
size_t CommandNumber(const std::vector<std::string>& commands, CutPoint at) {
  auto find = [&](auto predicate) {
    return static_cast<size_t>(std::find_if(commands.begin(), commands.end(), predicate) - commands.begin());
  };
  switch (at) {
    case CutPoint::FirstCreate: return 1 + find([](const std::string& c) { return c.rfind("00 E0 00 00", 0) == 0; });
    case CutPoint::FlagsCreate:
      return 1 + find([](const std::string& c) {
               return c.rfind("00 E0 00 00", 0) == 0 && c.find("83 02 41 29") != std::string::npos;
             });
    case CutPoint::AfterFlags: return 2 + find([](const std::string& c) { return c.rfind("00 DC 01 04 14", 0) == 0; });
    case CutPoint::LastCommand: break;
  }
  return 1 + find([](const std::string& c) { return c == kLastInitCommand; });
}

class CutThenWhole : public InitNoticed, public ::testing::WithParamInterface<CutRow> {};

TEST_P(CutThenWhole, TheLoadedProcessMakingNoCallInBetweenTellsTheNewTokenAsAFreshOne) {
  const CutRow& row = GetParam();
  auto restart = [&] { InsertBaseline([&] { InsertOldToken(row.init.cardClass); }); };
  // The commands of a whole initialisation of the same token by this process
  // as the cut round finds it (the second one: the first also learns the
  // card), once for the rows of one initialisation.
  static std::map<std::string, std::vector<std::string>> measured;
  std::vector<std::string>& commands = measured[row.init.name];
  if (commands.empty()) {
    for (int run = 0; run < 2; ++run) {
      restart();
      const size_t before = CommandCount(*card);
      ASSERT_EQ(Initialise(row.init, kNewLabel), CKR_OK);
      commands = Commands(*card, before);
    }
  }
  size_t n = CommandNumber(commands, row.at);
  ASSERT_LE(n, commands.size());
  const std::string target = commands[n - 1];

  // A round may send a command more or fewer before the target than the
  // measured one (what this process learnt of the card differs): it is cut
  // again, at the target.
  std::unique_ptr<other::Stayed> stayed;
  size_t mark = 0;
  Cut cut;
  for (int attempt = 0; attempt < 3; ++attempt) {
    restart();
    stayed = std::make_unique<other::Stayed>(0);
    StartOn(*stayed);
    ASSERT_FALSE(HasFatalFailure());
    mark = CommandCount(*card);
    cut = CutAt(n, [&] { return Initialise(row.init, kNewLabel); });
    ASSERT_TRUE(cut.pulled);
    if (cut.at == target) break;
    std::vector<std::string> sent = cut.taken;
    sent.push_back(cut.at);
    const auto found = std::find(sent.begin(), sent.end(), target);
    n = found == sent.end() ? n + 1 : n - static_cast<size_t>(sent.end() - 1 - found);
  }
  ASSERT_EQ(cut.at, target);
  EXPECT_NE(cut.rv, CKR_OK);
  ASSERT_TRUE(std::any_of(cut.taken.begin(), cut.taken.end(), Clears)) << "cut at " << cut.at;
  card->Insert();
  if (row.byAnother) {
    other::Stayed another(0);
    EXPECT_EQ(another.InitToken(module::kSoPin, kNewLabel), CKR_OK);
  } else {
    ASSERT_EQ(Initialise(row.init, kNewLabel), CKR_OK);
  }

  const Told told = ExpectStayedAlike(row.init, *stayed, true, Commands(*card, mark));
  EXPECT_TRUE(told.stayed.flags & CKF_TOKEN_INITIALIZED) << told.line;
  EXPECT_EQ(told.stayed.objects, "0x0 ");
  EXPECT_EQ(told.stayed.tries, std::string(kOldUserPin) + " 0xA0|" + UserPinOf(row.init) + " 0x0");
  std::printf("[ cut      ] %s: cut at %zu (%s), then initialised whole; %s\n", row.name, n, cut.at.c_str(),
              told.line.c_str());
}

const Initialisation kStandard64{"Card64K", 0x9540, InitKind::Standard};
const Initialisation kStandard32{"Card32K", 0x9520, InitKind::Standard};
const Initialisation kVendor64{"Vendor64K", 0x9540, InitKind::Vendor};
const Initialisation kRX7{"RX7", 0x9540, InitKind::RX7};

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutThenWhole,
    ::testing::Values(CutRow{"Card64KFirstCreate", kStandard64, CutPoint::FirstCreate, false},
                      CutRow{"Card64KFirstCreateByAnother", kStandard64, CutPoint::FirstCreate, true},
                      CutRow{"Card64KFlagsCreate", kStandard64, CutPoint::FlagsCreate, false},
                      CutRow{"Card64KFlagsCreateByAnother", kStandard64, CutPoint::FlagsCreate, true},
                      CutRow{"Card64KAfterFlags", kStandard64, CutPoint::AfterFlags, false},
                      CutRow{"Card64KAfterFlagsByAnother", kStandard64, CutPoint::AfterFlags, true},
                      CutRow{"Card64KLastCommand", kStandard64, CutPoint::LastCommand, false},
                      CutRow{"Card64KLastCommandByAnother", kStandard64, CutPoint::LastCommand, true},
                      CutRow{"Card32KFirstCreate", kStandard32, CutPoint::FirstCreate, false},
                      CutRow{"Card32KAfterFlagsByAnother", kStandard32, CutPoint::AfterFlags, true},
                      CutRow{"Vendor64KFirstCreate", kVendor64, CutPoint::FirstCreate, false},
                      CutRow{"Vendor64KAfterFlags", kVendor64, CutPoint::AfterFlags, false},
                      CutRow{"RX7FirstCreate", kRX7, CutPoint::FirstCreate, false},
                      CutRow{"RX7AfterFlags", kRX7, CutPoint::AfterFlags, false}),
    [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

}  // namespace
