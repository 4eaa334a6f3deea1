// The User PIN replaced by each entry that replaces it (the SO sets it, its
// holder changes it, the SO unblocks it) while another process that logged
// in as the user with the PIN before stays loaded (its sessions closed, its
// log-in kept). At its next calls that process tells what a fresh one tells:
// a new session is public and lists the public objects, the old PIN is a
// wrong PIN (sent to the card and refused), the new one logs in, no VERIFY
// with the old PIN reaches the card unasked, and the PIN flags it shows are
// the card's. The caller's own log-in: the SO who set the PIN stays logged
// in; a change keeps this process's log-in with the new PIN, an unblock ends
// it when it is done; both keep it when the card refused the call.
#include <memory>
#include <string>
#include <vector>

#include "UserPinRig.h"

namespace {

using namespace userpin;

class UserPinNoticed : public UserPinRig {};

TEST_P(UserPinNoticed, TheLoadedProcessTellsTheNewPinAsAFreshOne) {
  const PinRow& row = GetParam();
  const std::unique_ptr<other::Stayed> stayed = ReadyWithStayed(row);
  ASSERT_TRUE(stayed);

  const CK_SESSION_HANDLE h = EntrySession(row);
  ASSERT_EQ(Replace(row, h), CKR_OK);

  // (C_InitPIN from the initial PIN and C_SetPIN present the old PIN
  // themselves: they change that one.)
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
  EXPECT_EQ(told.objects, "0x0 Public");
  // The old PIN is a wrong PIN, the new one logs in and shows both objects.
  const std::string tries = std::string(row.userPin) + " 0xA0|" + kSetPin + " 0x0";
  EXPECT_EQ(told.tries, tries);
  EXPECT_EQ(fresh.tries, tries);
  EXPECT_EQ(told.objectsUser, std::string("0x0 ") + kObjects);
  EXPECT_EQ(told.so, CKR_OK);
  ExpectSameStory(row, told, fresh, true, false);
  std::printf("[ told     ] %s: stayed: %s; another: %s\n", row.name, ::testing::PrintToString(told).c_str(),
              ::testing::PrintToString(fresh).c_str());
}

// The User PIN's tries taken by wrong log-ins of the loaded process and of
// this one, each of which shows it: locked, or (for its holder's change,
// which needs a try left) with a count low. Once the entry has replaced the
// PIN, both show the token flags a fresh process shows.
TEST_P(UserPinNoticed, ThePinStateFollowsTheCard) {
  const PinRow& row = GetParam();
  const std::unique_ptr<other::Stayed> stayed = ReadyWithStayed(row);
  ASSERT_TRUE(stayed);
  const bool locks = row.entry != Entry::SetPin;
  const CK_FLAGS taken = locks ? CKF_USER_PIN_LOCKED : CKF_USER_PIN_COUNT_LOW;
  other::View locking;
  stayed->Logins(module::kSoPin, std::vector<std::string>(locks ? 8 : 1, kWrongPin), &locking);
  EXPECT_EQ(locking.user, locks ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT) << locking;
  auto flags = [] {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    return info.flags;
  };
  const CK_SESSION_HANDLE wrong = Open(0);
  EXPECT_EQ(P11().C_Login(wrong, CKU_USER, Bytes(kWrongPin), Len(kWrongPin)),
            locks ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT);
  EXPECT_TRUE(flags() & taken);
  EXPECT_TRUE(stayed->Look().flags & taken);
  EXPECT_EQ(P11().C_CloseSession(wrong), CKR_OK);

  const CK_SESSION_HANDLE h = EntrySession(row);
  ASSERT_EQ(Replace(row, h), CKR_OK);
  const CK_FLAGS shown = flags();
  const other::View told = stayed->Look();
  const other::View fresh = other::Look(0, module::kSoPin, {kSetPin});
  EXPECT_EQ(fresh.userPin, kSetPin) << fresh;
  EXPECT_EQ(fresh.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u) << fresh;
  EXPECT_EQ(shown, fresh.flags);
  EXPECT_EQ(told.flags, fresh.flags);
}

// The commands of the call, exactly: the facade's probes (and the PIN
// record's lengths or try limit, read from the AODF), then flags record 1
// with its PIN change counter moved on (byte 19), then with its token
// information counter moved on (byte 18), and only then the PIN: changed
// from the one before (C_InitPIN from the initial one, C_SetPIN), or written
// under the SO PIN (C_InitPIN where the initial PIN is refused, the unblock,
// which verifies the SO PIN before it moves the counters); last the User PIN's AODF record where it still marks the initial
// PIN: written back so by C_InitPIN, without the mark (flags C3 for CB) by
// C_SetPIN.
std::vector<std::string> ExpectedCommands(const PinRow& row) {
  const bool large = row.cardClass == 0x9540;
  const bool initial = row.Initial();
  // The AODF's User PIN record, as the card answers the select and as it is
  // read (both card sizes hold the same record but for the PIN's maximum
  // length: 8 on the 64 KB card, 16 on the 32 KB one).
  const std::vector<std::string> aodf = {"00 A4 00 00 02 51 55", "00 C0 00 00 1E", "00 B2 02 04 82"};
  auto aodfRecord = [&](const char* flags) {
    return "00 DC 02 04 3D 30 3B 30 08 0C 02 30 32 03 02 07 80 30 03 03 01 82 A1 2A 30 28 03 03 07 " +
           std::string(flags) + " 0A 01 01 02 01 04 02 01 08 02 01 " + (large ? "08" : "10") +
           " A0 03 02 01 08 04 01 00 18 0D 32 30 30 39 30 31 30 31 30 30 30 30 30";
  };
  // Flags record 1 as the call writes it: the memory figures and serial of
  // the card, then the token information and PIN change counters, which
  // stand where the token made for the row left them.
  const std::string record =
      std::string("00 DC 01 04 14 00 00 00 00 ") +
      (large ? "4A 97 46 97 72 49 6E 49 01 02 03 04 05 40 " : "AE 54 AA 54 3C 1B 38 1B 01 02 03 04 05 20 ");
  const unsigned info = initial ? 3 : 4;
  const unsigned pin = initial ? 0 : 1;
  auto counters = [](unsigned i, unsigned p) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02X %02X", i, p);
    return std::string(text);
  };
  const std::vector<std::string> moved = {
      "00 A4 00 00 02 41 29", "00 B2 01 04 14", record + counters(info, pin + 1),
      "00 A4 00 00 02 41 29", "00 B2 01 04 14", record + counters(info + 1, pin + 1)};
  const std::string newPin = "08 32 34 36 38 31 33 35 37";
  const std::string pinRecord = large ? "00 DC 01 04 0D 81 88 " + newPin + " 00 00" : "00 DC 01 04 0A 81 88 " +
                                                                                         newPin.substr(3);
  // The initial PIN, or the one chosen, presented to change it.
  const std::string oldPin = initial ? "08 32 39 34 37 30 33 38 31" : "08 31 31 32 32 33 33 34 34";
  const std::string selectError = "00 A4 00 00 08 41 02 41 02 41 02 41 02";
  const std::string soVerify = "00 20 00 01 08 38 37 36 35 34 33 32 31";

  // The facade of a session whose card version no log-in saved: on the
  // 64 KB card it selects the application with its FCI, to tell the profile.
  std::vector<std::string> probes = {"00 A4 00 00 02 41 00", "00 A4 00 00 02 41 29", "00 B2 01 04 14",
                                     "00 B2 02 04 14"};
  if (large) probes.insert(probes.begin() + 1, "00 C0 00 00 30");
  std::vector<std::string> commands = {"80 14 00 00 06"};
  auto add = [&](const std::vector<std::string>& more) { commands.insert(commands.end(), more.begin(), more.end()); };
  switch (row.entry) {
    case Entry::InitPin:
      // The SO's log-in saved the card version.
      add({"00 A4 00 00 02 41 00", "00 A4 00 00 02 41 29", "00 B2 01 04 14", "00 B2 02 04 14"});
      add(moved);
      commands.push_back("00 20 00 81 08 32 39 34 37 30 33 38 31");
      if (initial) {
        add({"00 24 01 81 " + newPin, selectError});
      } else {
        add({"00 A4 00 00 02 41 01", soVerify, selectError, pinRecord});
      }
      add(aodf);
      if (initial) commands.push_back(aodfRecord("CB 80"));
      break;
    case Entry::SetPin:
      add(probes);
      add(aodf);
      add(moved);
      add({"00 20 00 81 " + oldPin, "00 24 01 81 " + newPin, selectError});
      if (initial) add({"00 A4 00 00 02 51 55", "00 C0 00 00 1E", aodfRecord("C3 80")});
      break;
    case Entry::Unblock:
      add(probes);
      // The try limit read, and the SO PIN's tries asked.
      add(aodf);
      commands.push_back("00 20 00 01 00");
      // The SO PIN verified first: a wrong one moves no counter.
      add({"00 A4 00 00 02 41 01", soVerify, selectError});
      add(moved);
      add({"00 A4 00 00 02 41 01", pinRecord});
      break;
  }
  return commands;
}

TEST_P(UserPinNoticed, TheCountersMoveBeforeThePin) {
  const PinRow& row = GetParam();
  InsertReady(row);
  ASSERT_FALSE(HasFatalFailure());
  const CK_SESSION_HANDLE h = EntrySession(row);
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(Replace(row, h), CKR_OK);
  EXPECT_EQ(Commands(*card, mark), ExpectedCommands(row));
}

INSTANTIATE_TEST_SUITE_P(Pins, UserPinNoticed, ::testing::ValuesIn(kPinRows), RowName);
INSTANTIATE_TEST_SUITE_P(Changes, UserPinNoticed, ::testing::ValuesIn(kChangeRows), RowName);

CK_BYTE Status(CK_SESSION_HANDLE h) {
  CK_BYTE verified = 0xFF;
  EXPECT_EQ(Vendor().C_VEXA_PINVerificationStatus(h, &verified), CKR_OK);
  return verified;
}

// The SO who set the PIN goes on as the SO: the session and a new one keep
// the SO's state, the log-in is one the module still counts (the vendor
// status), and the SO sets the PIN again.
class InitPinNoticed : public UserPinRig {};

TEST_P(InitPinNoticed, TheSecurityOfficerStaysLoggedIn) {
  const PinRow& row = GetParam();
  InsertReady(row);
  ASSERT_FALSE(HasFatalFailure());
  const CK_SESSION_HANDLE so = SoSession();
  ASSERT_EQ(Status(so), 1);
  for (const char* pin : {kSetPin, kChosenPin}) {
    SCOPED_TRACE(pin);
    ASSERT_EQ(P11().C_InitPIN(so, Bytes(pin), Len(pin)), CKR_OK);
    EXPECT_EQ(State(so), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(Status(so), 1);
    const CK_SESSION_HANDLE next = Open(0);
    EXPECT_EQ(State(next), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(Status(next), 1);
    EXPECT_EQ(P11().C_CloseSession(next), CKR_OK);
  }
  // The PIN set last is the User's.
  ASSERT_EQ(P11().C_Logout(so), CKR_OK);
  EXPECT_EQ(P11().C_Login(so, CKU_USER, Bytes(kSetPin), Len(kSetPin)), CKR_PIN_INCORRECT);
  EXPECT_EQ(P11().C_Login(so, CKU_USER, Bytes(kChosenPin), Len(kChosenPin)), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Pins, InitPinNoticed, ::testing::ValuesIn(kPinRows), RowName);

// The user logged in through this process changes the PIN, or has the SO
// unblock it from the user's session: refused by the card (a wrong old PIN,
// a wrong SO PIN), the call leaves the log-in in this process as it was
// (its sessions, new ones and the vendor status). Done, the change keeps the
// log-in with the new PIN (the card took it from the user), while the
// unblock ends it and every session tells so; the new PIN logs in.
class CallersLogIn : public UserPinRig {};

TEST_P(CallersLogIn, GoesOnWhenRefusedAndEndsWhenDone) {
  const PinRow& row = GetParam();
  InsertReady(row);
  ASSERT_FALSE(HasFatalFailure());
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(row.userPin), Len(row.userPin)), CKR_OK);
  ASSERT_EQ(Status(h), 1);

  // A PIN that is neither the User's nor the SO's.
  const CK_RV refused =
      row.entry == Entry::SetPin
          ? P11().C_SetPIN(h, Bytes(kWrongPin), Len(kWrongPin), Bytes(kSetPin), Len(kSetPin))
          : Vendor().C_VEXA_UnblockUserPIN(h, Bytes(kWrongPin), Len(kWrongPin), Bytes(kSetPin), Len(kSetPin));
  // The SO PIN's tries left for the unblock.
  EXPECT_EQ(refused, row.entry == Entry::SetPin ? CKR_PIN_INCORRECT : CK_RV{7});
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(Status(h), 1);
  const CK_SESSION_HANDLE next = Open(0);
  EXPECT_EQ(State(next), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(Status(next), 1);
  EXPECT_EQ(P11().C_CloseSession(next), CKR_OK);

  ASSERT_EQ(Replace(row, h), CKR_OK);
  const bool keeps = row.entry == Entry::SetPin;
  EXPECT_EQ(State(h), keeps ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(Status(h), keeps ? 1 : 0);
  EXPECT_EQ(P11().C_Logout(h), keeps ? CKR_OK : CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(row.userPin), Len(row.userPin)), CKR_PIN_INCORRECT);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kSetPin), Len(kSetPin)), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Changes, CallersLogIn, ::testing::ValuesIn(kChangeRows), RowName);

}  // namespace
