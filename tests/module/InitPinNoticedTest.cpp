// The SO sets a new User PIN (C_InitPIN) while another process that logged
// in as the user with the PIN before stays loaded (its sessions closed, its
// log-in kept). At its next calls that process tells what a fresh one tells:
// a new session is public and lists the public objects, the old PIN is a
// wrong PIN (sent to the card and refused), the new one logs in, no VERIFY
// with the old PIN reaches the card unasked, and the PIN flags it shows are
// the card's. The SO who made the call stays logged in.
#include <memory>
#include <string>
#include <vector>

#include "InitKinds.h"
#include "InitPinRig.h"

namespace {

using namespace initpin;

class InitPinNoticed : public InitPinRig {};

TEST_P(InitPinNoticed, TheLoadedProcessTellsTheNewPinAsAFreshOne) {
  const PinRow& row = GetParam();
  const std::unique_ptr<other::Stayed> stayed = ReadyWithStayed(row);
  ASSERT_TRUE(stayed);

  const CK_SESSION_HANDLE so = SoSession();
  ASSERT_EQ(InitPin(so), CKR_OK);

  // (The SO's call itself presents the initial PIN: it changes that one.)
  const size_t mark = CommandCount(*card);
  other::View told = stayed->Look();
  EXPECT_EQ(VerifiesOf(Commands(*card, mark), row.userPin), 0u) << "the old User PIN went to the card unasked";
  const std::vector<std::string> pins = {row.userPin, kSetPin};
  const other::View fresh = other::Look(0, module::kSoPin, pins);
  const size_t beforeLogins = CommandCount(*card);
  stayed->Logins(module::kSoPin, pins, &told);
  ASSERT_TRUE(told.failure.empty() && fresh.failure.empty()) << told << "; " << fresh;
  // Its log-in with the old PIN is the one VERIFY with that PIN.
  EXPECT_EQ(VerifiesOf(Commands(*card, beforeLogins), row.userPin), 1u);

  // No log-in left: a new session is public and lists the public object;
  // the held handle of the private object names nothing it may see.
  EXPECT_EQ(told.state, CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(told.state, fresh.state);
  EXPECT_EQ(told.objects, "0x0 Public");
  EXPECT_EQ(told.objects, fresh.objects);
  EXPECT_EQ(told.held, "0x0 0x82");
  EXPECT_EQ(told.flags, fresh.flags);
  // The old PIN is a wrong PIN, the new one logs in and shows both objects.
  const std::string tries = std::string(row.userPin) + " 0xA0|" + kSetPin + " 0x0";
  EXPECT_EQ(told.tries, tries);
  EXPECT_EQ(fresh.tries, tries);
  EXPECT_EQ(told.objectsUser, std::string("0x0 ") + kObjects);
  EXPECT_EQ(told.objectsUser, fresh.objectsUser);
  EXPECT_EQ(told.so, CKR_OK);
  std::printf("[ told     ] %s: stayed: %s; another: %s\n", row.name, ::testing::PrintToString(told).c_str(),
              ::testing::PrintToString(fresh).c_str());
}

// The User PIN locked by wrong log-ins of the loaded process and of this
// one, each of which shows it locked: once the SO has set a new PIN, both
// show the token flags a fresh process shows.
TEST_P(InitPinNoticed, ThePinStateFollowsTheCard) {
  const PinRow& row = GetParam();
  const std::unique_ptr<other::Stayed> stayed = ReadyWithStayed(row);
  ASSERT_TRUE(stayed);
  const char* wrong = "99999999";
  other::View locking;
  stayed->Logins(module::kSoPin, std::vector<std::string>(8, wrong), &locking);
  EXPECT_EQ(locking.user, CKR_PIN_LOCKED) << locking;
  auto flags = [] {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    return info.flags;
  };
  const CK_SESSION_HANDLE h = Open(0);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(wrong), Len(wrong)), CKR_PIN_LOCKED);
  EXPECT_TRUE(flags() & CKF_USER_PIN_LOCKED);
  EXPECT_TRUE(stayed->Look().flags & CKF_USER_PIN_LOCKED);
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);

  const CK_SESSION_HANDLE so = SoSession();
  ASSERT_EQ(InitPin(so), CKR_OK);
  const CK_FLAGS shown = flags();
  const other::View told = stayed->Look();
  const other::View fresh = other::Look(0, module::kSoPin, {kSetPin});
  EXPECT_EQ(fresh.userPin, kSetPin) << fresh;
  EXPECT_EQ(fresh.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u) << fresh;
  EXPECT_EQ(shown, fresh.flags);
  EXPECT_EQ(told.flags, fresh.flags);
}

// The SO who set the PIN goes on as the SO: the session and a new one keep
// the SO's state, the log-in is one the module still counts (the vendor
// status), and the SO sets the PIN again.
TEST_P(InitPinNoticed, TheSecurityOfficerStaysLoggedIn) {
  const PinRow& row = GetParam();
  InsertReady(row);
  ASSERT_FALSE(HasFatalFailure());
  const CK_SESSION_HANDLE so = SoSession();
  auto status = [&](CK_SESSION_HANDLE h) {
    CK_BYTE verified = 0xFF;
    EXPECT_EQ(inittest::Vendor().C_VEXA_PINVerificationStatus(h, &verified), CKR_OK);
    return verified;
  };
  ASSERT_EQ(status(so), 1);
  for (const char* pin : {kSetPin, kChosenPin}) {
    SCOPED_TRACE(pin);
    ASSERT_EQ(P11().C_InitPIN(so, Bytes(pin), Len(pin)), CKR_OK);
    EXPECT_EQ(State(so), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(status(so), 1);
    const CK_SESSION_HANDLE next = Open(0);
    EXPECT_EQ(State(next), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(status(next), 1);
    EXPECT_EQ(P11().C_CloseSession(next), CKR_OK);
  }
  // The PIN set last is the User's.
  ASSERT_EQ(P11().C_Logout(so), CKR_OK);
  EXPECT_EQ(P11().C_Login(so, CKU_USER, Bytes(kSetPin), Len(kSetPin)), CKR_PIN_INCORRECT);
  EXPECT_EQ(P11().C_Login(so, CKU_USER, Bytes(kChosenPin), Len(kChosenPin)), CKR_OK);
}

// The commands of the call, exactly: the facade's probes, then flags record
// 1 with its PIN change counter moved on (byte 19), then with its token
// information counter moved on (byte 18), and only then the PIN: changed
// from the initial one, or (a chosen one refuses the initial PIN) written
// under the SO PIN; last the User PIN's AODF record, written back while it
// still marks the initial PIN.
std::vector<std::string> ExpectedCommands(const PinRow& row) {
  const bool large = row.cardClass == 0x9540;
  const bool initial = row.Initial();
  // Flags record 1 as the call writes it: the memory figures and serial of
  // the card, then the token information and PIN change counters.
  const std::string record =
      std::string("00 DC 01 04 14 00 00 00 00 ") +
      (large ? "4A 97 46 97 72 49 6E 49 01 02 03 04 05 40 " : "AE 54 AA 54 3C 1B 38 1B 01 02 03 04 05 20 ");
  std::vector<std::string> commands = {
      "80 14 00 00 06", "00 A4 00 00 02 41 00", "00 A4 00 00 02 41 29", "00 B2 01 04 14", "00 B2 02 04 14",
      "00 A4 00 00 02 41 29", "00 B2 01 04 14", record + (initial ? "03 01" : "04 02"),
      "00 A4 00 00 02 41 29", "00 B2 01 04 14", record + (initial ? "04 01" : "05 02"),
      // The initial PIN presented to change it.
      "00 20 00 81 08 32 39 34 37 30 33 38 31"};
  const std::vector<std::string> pin =
      initial ? std::vector<std::string>{"00 24 01 81 08 32 34 36 38 31 33 35 37",
                                         "00 A4 00 00 08 41 02 41 02 41 02 41 02"}
              : std::vector<std::string>{"00 A4 00 00 02 41 01", "00 20 00 01 08 38 37 36 35 34 33 32 31",
                                         "00 A4 00 00 08 41 02 41 02 41 02 41 02",
                                         large ? "00 DC 01 04 0D 81 88 08 32 34 36 38 31 33 35 37 00 00"
                                               : "00 DC 01 04 0A 81 88 32 34 36 38 31 33 35 37"};
  commands.insert(commands.end(), pin.begin(), pin.end());
  for (const char* aodf : {"00 A4 00 00 02 51 55", "00 C0 00 00 1E", "00 B2 02 04 82"}) commands.push_back(aodf);
  if (initial) {
    commands.push_back(
        "00 DC 02 04 3D 30 3B 30 08 0C 02 30 32 03 02 07 80 30 03 03 01 82 A1 2A 30 28 03 03 07 CB 80 0A 01 01 02 01 "
        "04 02 01 08 02 01 " +
        std::string(large ? "08" : "10") + " A0 03 02 01 08 04 01 00 18 0D 32 30 30 39 30 31 30 31 30 30 30 30 30");
  }
  return commands;
}

TEST_P(InitPinNoticed, TheCountersMoveBeforeThePin) {
  const PinRow& row = GetParam();
  InsertReady(row);
  ASSERT_FALSE(HasFatalFailure());
  const CK_SESSION_HANDLE so = SoSession();
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(InitPin(so), CKR_OK);
  EXPECT_EQ(Commands(*card, mark), ExpectedCommands(row));
}

INSTANTIATE_TEST_SUITE_P(Pins, InitPinNoticed, ::testing::ValuesIn(kPinRows), RowName);

}  // namespace
