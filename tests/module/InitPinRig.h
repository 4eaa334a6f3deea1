// The SO setting the User PIN (C_InitPIN) on a token whose user logged in
// before: the tokens the tests start from, the SO's session, and what tells
// a VERIFY with a given User PIN among the card's commands.
#pragma once

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ObjectsRig.h"
#include "OtherProcess.h"

namespace initpin {

using namespace objtest;

// The PIN the SO sets, and a PIN the user chose before.
constexpr const char* kSetPin = "24681357";
constexpr const char* kChosenPin = "11223344";
// The labels of the token's objects, as a search lists them.
constexpr const char* kObjects = "Private|Public";

struct PinRow {
  const char* name;
  unsigned cardClass;
  // The User PIN before: the initial one (the SO's call changes it as its
  // holder would), or one the user chose (the SO's call writes the record).
  const char* userPin;

  bool Initial() const { return std::string(userPin) == kUserPin; }
};
inline void PrintTo(const PinRow& row, std::ostream* out) { *out << row.name; }

inline const PinRow kPinRows[] = {{"Initial64K", 0x9540, kUserPin},
                                  {"Initial32K", 0x9520, kUserPin},
                                  {"Chosen64K", 0x9540, kChosenPin},
                                  {"Chosen32K", 0x9520, kChosenPin}};
inline std::string RowName(const ::testing::TestParamInfo<PinRow>& info) { return info.param.name; }

class InitPinRig : public ObjectsRig, public ::testing::WithParamInterface<PinRow> {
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
  // A process that loaded the module, logged in with the row's User PIN and
  // listed both objects.
  static void StartOn(other::Stayed& stayed, const PinRow& row) {
    const other::View started = stayed.Start(row.userPin);
    ASSERT_EQ(started.login, CKR_OK) << started;
    ASSERT_EQ(started.objects, std::string("0x0 ") + kObjects) << started;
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
  static CK_RV InitPin(CK_SESSION_HANDLE so) { return P11().C_InitPIN(so, Bytes(kSetPin), Len(kSetPin)); }
  // How many of the commands are a VERIFY of the User PIN with `pin`.
  static size_t VerifiesOf(const std::vector<std::string>& commands, const std::string& pin) {
    const std::string bytes = Hex(Text(pin));
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
      return c.rfind("00 20 00 81", 0) == 0 && c.find(bytes) != std::string::npos;
    }));
  }
};

}  // namespace initpin
