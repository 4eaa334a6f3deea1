// The User PIN unblocked under the SO PIN with the card pulled at each
// command of the unblock in turn, while another process stays loaded: on a
// PIN locked by wrong log-ins (the loaded process came after and was refused
// its log-in), or on the PIN that process logged in with. After the card is
// put back, the answer says whether the card took the new PIN; the card never
// holds a new PIN beside a PIN change counter that stands where the loaded
// process last saw it; this process, the loaded one and a fresh one report
// the same PIN flags (this one also after C_Finalize and C_Initialize), the
// loaded process never presents the old PIN unasked once it is replaced and
// tells the log-ins, a new session's state and the objects as the fresh one
// does (its log-in ended with its sessions when the card left); the PIN the
// card holds is the one that logs in, and a PIN the cut
// left takes the unblock again.
#include <algorithm>

#include "CutStride.h"
#include "UserPinRig.h"

namespace {

using namespace userpin;

// UPDATE RECORD of a PIN record (81 and the limit byte first): the new User
// PIN reaches the card.
bool WritesPinRecord(const std::string& command) {
  return command.rfind("00 DC 01 04 ", 0) == 0 && command.compare(15, 2, "81") == 0;
}

const PinRow kUnblockRows[] = {{"Card64K", 0x9540, kUserPin, Entry::Unblock, true},
                               {"Card32K", 0x9520, kUserPin, Entry::Unblock, true},
                               {"LoggedIn64K", 0x9540, kUserPin, Entry::Unblock, false},
                               {"LoggedIn32K", 0x9520, kUserPin, Entry::Unblock, false}};

class UnblockRemoval : public UserPinRig {
 protected:
  // The token of the row in slot 0, its User PIN locked through this
  // process where the row says so.
  void Restart() {
    InsertBaseline([&] {
      InsertReady(GetParam());
      if (GetParam().locked) LockUserPin();
    });
  }
  static CK_FLAGS Flags() {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    return info.flags;
  }
};

TEST_P(UnblockRemoval, EveryProcessShowsThePinTheCardHolds) {
  const PinRow& row = GetParam();
  Restart();
  EXPECT_EQ((Flags() & CKF_USER_PIN_LOCKED) != 0, row.locked);
  CK_SESSION_HANDLE h = Open(0);
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(Replace(row, h), CKR_OK);
  const size_t commands = CommandCount(*card) - mark;
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  std::printf("[ figures  ] unblock (%s): %zu commands\n", row.name, commands);

  // The old PIN first: on a locked PIN it costs no try, on a replaced one
  // the new PIN's log-in gives back the try it took.
  const std::vector<std::string> pins = {kUserPin, kSetPin};
  for (size_t n = 1; n <= commands + 1; n = cutstride::Next(n, commands + 1)) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    Restart();
    other::Stayed stayed(0);
    StartOn(stayed, row);
    ASSERT_FALSE(HasFatalFailure());
    const int before = PinCounterOnCard();
    ASSERT_GE(before, 0);
    h = Open(0);
    const Cut cut = CutAt(n, [&] { return Replace(row, h); });
    if (RanWhole(cut, n, commands)) break;
    const CK_RV rv = cut.rv;
    const bool written = std::any_of(cut.taken.begin(), cut.taken.end(), WritesPinRecord);
    EXPECT_EQ(rv == CKR_OK, written) << "answer " << rv;
    card->Insert();
    const bool moved = PinCounterOnCard() != before;
    EXPECT_TRUE(moved || !written) << "a new PIN beside the counter the loaded process knows";

    const CK_FLAGS shown = Flags();
    const size_t since = CommandCount(*card);
    other::View told = stayed.Look();
    if (written) {
      EXPECT_EQ(VerifiesOf(Commands(*card, since), kUserPin), 0u) << "the old User PIN went to the card unasked";
    }
    const other::View seen = other::Look(0, module::kSoPin, pins);
    stayed.Logins(module::kSoPin, pins, &told);
    ASSERT_TRUE(told.failure.empty() && seen.failure.empty()) << told << "; " << seen;
    EXPECT_EQ(shown, seen.flags) << seen;
    EXPECT_EQ((shown & CKF_USER_PIN_LOCKED) != 0, row.locked && !written);
    EXPECT_EQ(seen.userPin, written ? kSetPin : row.locked ? "" : kUserPin) << seen;
    ExpectSameStory(row, told, seen, moved, true);
    P11().C_Finalize(nullptr);
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(Flags(), seen.flags) << "after C_Finalize and C_Initialize";
    std::printf(
        "[ cut      ] unblock (%s) at %zu (%s): answer 0x%lX, %s, counter %s; this process: flags 0x%lX; "
        "stayed: %s; another: %s\n",
        row.name, n, cut.at.substr(0, 14).c_str(), static_cast<unsigned long>(rv),
        written ? "new PIN" : row.locked ? "PIN locked" : "old PIN", moved ? "moved" : "stands",
        static_cast<unsigned long>(shown), ::testing::PrintToString(told).c_str(),
        ::testing::PrintToString(seen).c_str());

    // The PIN the card holds logs in; one the cut left takes the unblock
    // again.
    h = Open(0);
    const CK_RV login = P11().C_Login(h, CKU_USER, Bytes(kSetPin), Len(kSetPin));
    EXPECT_EQ(login, written ? CKR_OK : row.locked ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT);
    if (login != CKR_OK) {
      ASSERT_EQ(Replace(row, h), CKR_OK);
      EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kSetPin), Len(kSetPin)), CKR_OK);
    }
    EXPECT_EQ(Flags() & CKF_USER_PIN_LOCKED, 0u);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, UnblockRemoval, ::testing::ValuesIn(kUnblockRows), RowName);

}  // namespace
