// The SO sets the User PIN (C_InitPIN), or its holder changes it
// (C_SetPIN), with the card pulled at each command of the call in turn,
// while a process that logged in with the old User PIN stays loaded. After
// the card is put back: the answer says whether the card took the new PIN;
// the card never holds a new PIN beside a PIN change counter that stands
// where that process last saw it, so the process never presents the old PIN
// unasked once it is replaced, and it tells the PIN flags, the log-ins, a
// new session's state and the objects it lists as a fresh process does (its
// log-in ended with its sessions when the card left); and the call made again
// where the cut kept the old PIN sets the new one.
#include <algorithm>
#include <string>
#include <vector>

#include "CutStride.h"
#include "UserPinRig.h"

namespace {

using namespace userpin;

// The commands that replace the User PIN: the change from the PIN before,
// or the write of its record (81 and the limit byte first).
bool WritesUserPin(const std::string& command) {
  return command.rfind("00 24 01 81 ", 0) == 0 ||
         (command.rfind("00 DC 01 04 ", 0) == 0 && command.compare(15, 2, "81") == 0);
}

const char* EntryName(const PinRow& row) { return row.entry == Entry::SetPin ? "C_SetPIN" : "C_InitPIN"; }

class UserPinRemoval : public UserPinRig {
 protected:
  void Restart() {
    InsertBaseline([&] { InsertReady(GetParam()); });
  }
};

TEST_P(UserPinRemoval, EveryProcessTellsThePinTheCardHolds) {
  const PinRow& row = GetParam();
  Restart();
  CK_SESSION_HANDLE h = EntrySession(row);
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(Replace(row, h), CKR_OK);
  const size_t commands = CommandCount(*card) - mark;
  std::printf("[ figures  ] %s (%s): %zu commands, pulled at 1 to %zu\n", EntryName(row), row.name, commands,
              commands + 1);

  const std::vector<std::string> pins = {row.userPin, kSetPin};
  for (size_t n = 1; n <= commands + 1; n = cutstride::Next(n, commands + 1)) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    Restart();
    other::Stayed stayed(0);
    StartOn(stayed, row);
    ASSERT_FALSE(HasFatalFailure());
    const int before = PinCounterOnCard();
    ASSERT_GE(before, 0);
    h = EntrySession(row);
    const Cut cut = CutAt(n, [&] { return Replace(row, h); });
    if (RanWhole(cut, n, commands)) break;
    const bool written = std::any_of(cut.taken.begin(), cut.taken.end(), WritesUserPin);
    EXPECT_EQ(cut.rv == CKR_OK, written) << "answer " << cut.rv;
    card->Insert();
    const bool moved = PinCounterOnCard() != before;
    EXPECT_TRUE(moved || !written) << "a new PIN beside the counter the loaded process knows";

    const size_t since = CommandCount(*card);
    other::View told = stayed.Look();
    if (written) {
      EXPECT_EQ(VerifiesOf(Commands(*card, since), row.userPin), 0u) << "the old User PIN went to the card unasked";
    }
    const other::View fresh = other::Look(0, module::kSoPin, pins);
    stayed.Logins(module::kSoPin, pins, &told);
    ASSERT_TRUE(told.failure.empty() && fresh.failure.empty()) << told << "; " << fresh;
    EXPECT_EQ(fresh.userPin, written ? kSetPin : row.userPin) << fresh;
    ExpectSameStory(row, told, fresh, moved, true);
    std::printf("[ cut      ] %s (%s) at %zu (%s): answer 0x%lX, %s, counter %s; stayed: %s; another: %s\n",
                EntryName(row), row.name, n, cut.at.substr(0, 14).c_str(), static_cast<unsigned long>(cut.rv),
                written ? "new PIN" : "old PIN", moved ? "moved" : "stands", ::testing::PrintToString(told).c_str(),
                ::testing::PrintToString(fresh).c_str());

    // The call made again where the cut kept the old PIN sets the new one,
    // which is the User's.
    h = EntrySession(row);
    if (!written) {
      ASSERT_EQ(Replace(row, h), CKR_OK);
    }
    if (row.entry == Entry::InitPin) {
      ASSERT_EQ(P11().C_Logout(h), CKR_OK);
    }
    EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kSetPin), Len(kSetPin)), CKR_OK);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Pins, UserPinRemoval, ::testing::ValuesIn(kPinRows), RowName);
// The holder's change from the initial PIN, on both card sizes: the token
// flags change with it.
INSTANTIATE_TEST_SUITE_P(Changes, UserPinRemoval, ::testing::Values(kChangeRows[0], kChangeRows[1]), RowName);

}  // namespace
