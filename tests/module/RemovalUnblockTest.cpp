// The User PIN, locked by wrong log-ins, unblocked under the SO PIN with the
// card pulled at each command of the unblock in turn. After the card is put
// back, the answer says whether the card took the new PIN, this process and
// another one report the same PIN flags (also after C_Finalize and
// C_Initialize), the PIN the card holds is the one that logs in, and a locked
// PIN takes the unblock again.
#include <algorithm>

#include "CutStride.h"
#include "ObjectsRig.h"
#include "OtherProcess.h"

namespace {

using namespace objtest;

constexpr const char* kWrongPin = "11111111";
constexpr const char* kNewPin = "24681357";

CK_VEXA_FUNCTION_LIST& Vendor() { return *module::Get().table; }

// UPDATE RECORD of a PIN record (81 and the limit byte first): the new User
// PIN reaches the card.
bool WritesPinRecord(const std::string& command) {
  return command.rfind("00 DC 01 04 ", 0) == 0 && command.compare(15, 2, "81") == 0;
}

class UnblockRemoval : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  // The token of the class in slot 0, its User PIN locked through this process.
  void Restart() {
    InsertBaseline([&] {
      card = &InsertToken(0, GetParam());
      const CK_SESSION_HANDLE h = Open(0);
      CK_RV rv = CKR_OK;
      for (int guard = 0; guard < 16 && rv != CKR_PIN_LOCKED; ++guard)
        rv = P11().C_Login(h, CKU_USER, Bytes(kWrongPin), Len(kWrongPin));
      EXPECT_EQ(rv, CKR_PIN_LOCKED);
      EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    });
  }
  static CK_RV Unblock(CK_SESSION_HANDLE h) {
    return Vendor().C_VEXA_UnblockUserPIN(h, Bytes(module::kSoPin), Len(module::kSoPin), Bytes(kNewPin),
                                          Len(kNewPin));
  }
  static CK_FLAGS Flags() {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    return info.flags;
  }
};

TEST_P(UnblockRemoval, BothProcessesShowThePinTheCardHolds) {
  const char* size = GetParam() == 0x9540u ? "64 KB" : "32 KB";
  Restart();
  EXPECT_TRUE(Flags() & CKF_USER_PIN_LOCKED);
  CK_SESSION_HANDLE h = Open(0);
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(Unblock(h), CKR_OK);
  const size_t commands = CommandCount(*card) - mark;
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  std::printf("[ figures  ] unblock (%s): %zu commands\n", size, commands);

  for (size_t n = 1; n <= commands + 1; n = cutstride::Next(n, commands + 1)) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    Restart();
    h = Open(0);
    const Cut cut = CutAt(n, [&] { return Unblock(h); });
    if (RanWhole(cut, n, commands)) break;
    const CK_RV rv = cut.rv;
    const bool written = std::any_of(cut.taken.begin(), cut.taken.end(), WritesPinRecord);
    EXPECT_EQ(rv == CKR_OK, written) << "answer " << rv;
    card->Insert();

    const CK_FLAGS shown = Flags();
    // Only the new PIN is tried: on a locked PIN it costs no try.
    const other::View seen = other::Look(0, module::kSoPin, {kNewPin});
    EXPECT_EQ(shown, seen.flags) << seen;
    EXPECT_EQ((shown & CKF_USER_PIN_LOCKED) != 0, !written);
    EXPECT_EQ(seen.userPin, written ? kNewPin : "") << seen;
    P11().C_Finalize(nullptr);
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(Flags(), seen.flags) << "after C_Finalize and C_Initialize";
    std::printf("[ cut      ] unblock (%s) at %zu (%s): answer 0x%lX, %s; this process: flags 0x%lX; another: %s\n",
                size, n, cut.at.substr(0, 14).c_str(), static_cast<unsigned long>(rv),
                written ? "new PIN" : "PIN locked", static_cast<unsigned long>(shown),
                ::testing::PrintToString(seen).c_str());

    // The PIN the card holds logs in; a locked one takes the unblock again.
    h = Open(0);
    const CK_RV login = P11().C_Login(h, CKU_USER, Bytes(kNewPin), Len(kNewPin));
    EXPECT_EQ(login, written ? CKR_OK : CKR_PIN_LOCKED);
    if (login != CKR_OK) {
      ASSERT_EQ(Unblock(h), CKR_OK);
      EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kNewPin), Len(kNewPin)), CKR_OK);
    }
    EXPECT_EQ(Flags() & CKF_USER_PIN_LOCKED, 0u);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, UnblockRemoval, ::testing::Values(0x9540u, 0x9520u), ClassName);

}  // namespace
