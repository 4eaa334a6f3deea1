// The User PIN replaced on a token whose user logged in before, by each
// entry that replaces it: the SO sets it (C_InitPIN), its holder changes it
// (C_SetPIN), or the SO unblocks it with a new one (C_VEXA_UnblockUserPIN).
// The tokens the tests start from, the session each entry runs in, what
// tells a VERIFY with a given User PIN among the card's commands, and what a
// process that stayed loaded must tell beside a fresh one.
#pragma once

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ObjectsRig.h"
#include "OtherProcess.h"

namespace userpin {

using namespace objtest;

// The PIN each entry sets, and a PIN the user chose before.
constexpr const char* kSetPin = "24681357";
constexpr const char* kChosenPin = "11223344";
// The labels of the token's objects, as a search lists them.
constexpr const char* kObjects = "Private|Public";

enum class Entry { InitPin, SetPin, Unblock };

struct PinRow {
  const char* name;
  unsigned cardClass;
  // The User PIN before: the initial one (C_InitPIN changes it as its
  // holder would), or one the user chose (C_InitPIN writes the record).
  const char* userPin;
  Entry entry = Entry::InitPin;
  // The User PIN locked by wrong log-ins before the call (only the unblock
  // takes a locked PIN).
  bool locked = false;

  bool Initial() const { return std::string(userPin) == kUserPin; }
};
inline void PrintTo(const PinRow& row, std::ostream* out) { *out << row.name; }

inline const PinRow kPinRows[] = {{"Initial64K", 0x9540, kUserPin},
                                  {"Initial32K", 0x9520, kUserPin},
                                  {"Chosen64K", 0x9540, kChosenPin},
                                  {"Chosen32K", 0x9520, kChosenPin}};
// The holder changes the initial PIN (the token flags change with it: the
// PIN no longer waits to be changed) or one chosen before; the SO unblocks
// the initial one.
inline const PinRow kChangeRows[] = {{"SetInitial64K", 0x9540, kUserPin, Entry::SetPin},
                                     {"SetInitial32K", 0x9520, kUserPin, Entry::SetPin},
                                     {"SetChosen64K", 0x9540, kChosenPin, Entry::SetPin},
                                     {"SetChosen32K", 0x9520, kChosenPin, Entry::SetPin},
                                     {"Unblock64K", 0x9540, kUserPin, Entry::Unblock},
                                     {"Unblock32K", 0x9520, kUserPin, Entry::Unblock}};
inline std::string RowName(const ::testing::TestParamInfo<PinRow>& info) { return info.param.name; }

inline CK_VEXA_FUNCTION_LIST& Vendor() { return *module::Get().table; }

class UserPinRig : public ObjectsRig, public ::testing::WithParamInterface<PinRow> {
 protected:
  // The token of the row in slot 0 with the row's User PIN and a public and
  // a private data object.
  void InsertReady(const PinRow& row) {
    card = &InsertToken(0, row.cardClass);
    const CK_SESSION_HANDLE h = Open(0);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    if (!row.Initial()) {
      ASSERT_EQ(P11().C_SetPIN(h, Bytes(kUserPin), Len(kUserPin), Bytes(row.userPin), Len(row.userPin)), CKR_OK);
      ASSERT_EQ(P11().C_Logout(h), CKR_OK);
      ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(row.userPin), Len(row.userPin)), CKR_OK);
    }
    for (bool isPrivate : {false, true}) {
      Tmpl t = Data(true, isPrivate ? "Private" : "Public", Text("kept"), isPrivate);
      MustCreate(h, t);
    }
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  }
  // Wrong log-ins of this process until the User PIN is locked.
  void LockUserPin() {
    const CK_SESSION_HANDLE h = Open(0);
    if (State(h) != CKS_RW_PUBLIC_SESSION) {
      EXPECT_EQ(P11().C_Logout(h), CKR_OK);
    }
    CK_RV rv = CKR_OK;
    for (int guard = 0; guard < 16 && rv != CKR_PIN_LOCKED; ++guard)
      rv = P11().C_Login(h, CKU_USER, Bytes(kWrongPin), Len(kWrongPin));
    EXPECT_EQ(rv, CKR_PIN_LOCKED);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  }
  // A process that loaded the module, logged in with the row's User PIN and
  // listed both objects; on a locked PIN its log-in was refused, it listed
  // the public one and then read the token information that shows the PIN
  // locked.
  static void StartOn(other::Stayed& stayed, const PinRow& row) {
    const other::View started = stayed.Start(row.userPin);
    ASSERT_EQ(started.login, row.locked ? CKR_PIN_LOCKED : CKR_OK) << started;
    ASSERT_EQ(started.objects, std::string("0x0 ") + (row.locked ? "Public" : kObjects)) << started;
    if (row.locked) {
      const other::View looked = stayed.Look();
      ASSERT_TRUE(looked.flags & CKF_USER_PIN_LOCKED) << looked;
    }
  }
  // The row's token in slot 0 and a process on it as StartOn leaves it;
  // none when either could not be made.
  std::unique_ptr<other::Stayed> ReadyWithStayed(const PinRow& row) {
    InsertReady(row);
    if (HasFatalFailure()) return nullptr;
    auto stayed = std::make_unique<other::Stayed>(0);
    StartOn(*stayed, row);
    return HasFatalFailure() ? nullptr : std::move(stayed);
  }
  // A read/write session of this process logged in as the SO.
  CK_SESSION_HANDLE SoSession() {
    const CK_SESSION_HANDLE h = Open(0);
    EXPECT_EQ(P11().C_Login(h, CKU_SO, Bytes(module::kSoPin), Len(module::kSoPin)), CKR_OK);
    return h;
  }
  // The session the row's entry runs in: the SO's for C_InitPIN, a public
  // read/write one for the others (the holder, or the SO by the SO PIN it
  // gives).
  CK_SESSION_HANDLE EntrySession(const PinRow& row) {
    return row.entry == Entry::InitPin ? SoSession() : Open(0);
  }
  static CK_RV InitPin(CK_SESSION_HANDLE so) { return P11().C_InitPIN(so, Bytes(kSetPin), Len(kSetPin)); }
  // The row's entry replaces the row's User PIN with kSetPin.
  static CK_RV Replace(const PinRow& row, CK_SESSION_HANDLE h) {
    switch (row.entry) {
      case Entry::SetPin:
        return P11().C_SetPIN(h, Bytes(row.userPin), Len(row.userPin), Bytes(kSetPin), Len(kSetPin));
      case Entry::Unblock:
        return Vendor().C_VEXA_UnblockUserPIN(h, Bytes(module::kSoPin), Len(module::kSoPin), Bytes(kSetPin),
                                              Len(kSetPin));
      case Entry::InitPin: break;
    }
    return InitPin(h);
  }
  // How many of the commands are a VERIFY of the User PIN with `pin`.
  static size_t VerifiesOf(const std::vector<std::string>& commands, const std::string& pin) {
    const std::string bytes = Hex(Text(pin));
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
      return c.rfind("00 20 00 81", 0) == 0 && c.find(bytes) != std::string::npos;
    }));
  }
  // The PIN change counter of flags record 1 as another application reads
  // it; -1 when it cannot.
  static int PinCounterOnCard() {
    OtherApplication other(0);
    Octets record;
    const unsigned char flags[2] = {0x41, 0x29};
    return other.ReadRecord(flags, 1, 0x14, &record) && record.size() == 20 ? record[19] : -1;
  }
  // What the process StartOn left tells (`told`: its look and log-ins) beside
  // a fresh process (`fresh`), once another process's call may have replaced
  // the User PIN: the same story, except that its log-in, when it had one,
  // lasts while the PIN change counter stands where it saw it (`moved`: it
  // does not) and the card stayed in the reader (`cardLeft`: it was pulled,
  // and the process's sessions ended with it), and with it the private
  // object it lists and holds.
  static void ExpectSameStory(const PinRow& row, const other::View& told, const other::View& fresh, bool moved,
                              bool cardLeft) {
    const bool keeps = !row.locked && !moved && !cardLeft;
    EXPECT_EQ(told.flags, fresh.flags);
    EXPECT_EQ(told.tries, fresh.tries);
    EXPECT_EQ(told.state, fresh.state);
    EXPECT_EQ(told.objects, keeps ? fresh.objectsUser : fresh.objects) << told << "; " << fresh;
    EXPECT_EQ(told.held, row.locked ? "0x0" : keeps ? "0x0 0x0" : "0x0 0x82") << told;
    EXPECT_EQ(told.objectsUser, fresh.objectsUser);
    EXPECT_EQ(told.so, fresh.so);
  }

  static constexpr const char* kWrongPin = "99999999";
};

}  // namespace userpin
