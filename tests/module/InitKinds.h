// The token initialisations the module tests run (the standard one with the
// SO PIN, the vendor one with the desktop application's policy, the standard
// one in the RX7 profile), and what tells that one has replaced a token: the
// clear, and a VERIFY with the old User PIN.
#pragma once

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ObjectsRig.h"
#include "OtherProcess.h"
#include "VendorPolicy.h"

namespace inittest {

using objtest::Hex;
using objtest::Text;

enum class InitKind { Standard, Vendor, RX7 };
struct Initialisation {
  const char* name;
  unsigned cardClass;
  InitKind kind;
};
inline void PrintTo(const Initialisation& init, std::ostream* out) { *out << init.name; }

inline CK_VEXA_FUNCTION_LIST& Vendor() { return *module::Get().table; }

inline vendor::Policy& VendorPolicy() {
  static vendor::Policy policy;
  return policy;
}

// The label the standard initialisation is given (the RX7 one writes its own).
inline CK_RV InitStandard(const char* label) {
  CK_UTF8CHAR padded[32];
  std::memset(padded, ' ', sizeof(padded));
  std::memcpy(padded, label, std::min<size_t>(std::strlen(label), sizeof(padded)));
  return module::P11().C_InitToken(0, module::Bytes(module::kSoPin), module::Len(module::kSoPin), padded);
}

inline CK_RV Initialise(const Initialisation& init, const char* label = module::kLabel) {
  switch (init.kind) {
    case InitKind::Vendor: return Vendor().C_VEXA_InitToken(0, 0, VendorPolicy().Bind());
    case InitKind::RX7: {
      auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
      return rx7(0, module::Bytes(module::kSoPin), module::Len(module::kSoPin), nullptr);
    }
    case InitKind::Standard: break;
  }
  return InitStandard(label);
}
inline std::string SoPinOf(const Initialisation& init) {
  return init.kind == InitKind::Vendor ? VendorPolicy().soPin : module::kSoPin;
}
inline std::string UserPinOf(const Initialisation& init) {
  return init.kind == InitKind::Vendor ? VendorPolicy().userPin : module::kUserPin;
}

// The token the tests initialise again: its User PIN and the objects a user
// lists on it (a public and a private data object).
constexpr const char* kOldUserPin = "11223344";
constexpr const char* kOldObjects = "Old private|Old public";

// Readies the token in slot 0, initialised with the standard User PIN, as
// the token to be replaced: the User PIN changed to kOldUserPin, and its two
// objects.
inline void ReadyOldToken() {
  using module::Bytes;
  using module::Len;
  using module::P11;
  CK_SESSION_HANDLE h = 0;
  ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  ASSERT_EQ(P11().C_SetPIN(h, Bytes(module::kUserPin), Len(module::kUserPin), Bytes(kOldUserPin), Len(kOldUserPin)),
            CKR_OK);
  // The change ends the log-in; the private object needs a new one.
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kOldUserPin), Len(kOldUserPin)), CKR_OK);
  for (bool isPrivate : {false, true}) {
    objtest::Tmpl t;
    t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, isPrivate);
    t.Str(CKA_LABEL, isPrivate ? "Old private" : "Old public").Raw(CKA_VALUE, Text("of the token replaced"));
    CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
    ASSERT_EQ(P11().C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
  }
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  // Counters come round to any value: here they stand where a blank card's
  // initialisation starts them (token information 1, PIN change 0, objects
  // 1), written as another application would.
  objtest::OtherApplication other(0);
  objtest::Octets record1, record2;
  ASSERT_TRUE(other.Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00}));
  ASSERT_TRUE(other.Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x29}));
  ASSERT_TRUE(other.Send({0x00, 0xB2, 0x01, 0x04, 0x14}, &record1));
  ASSERT_TRUE(other.Send({0x00, 0xB2, 0x02, 0x04, 0x14}, &record2));
  ASSERT_EQ(record1.size(), 20u);
  ASSERT_EQ(record2.size(), 20u);
  record1[18] = 1;
  record1[19] = 0;
  record2[11] = 1;
  for (unsigned char number : {1, 2}) {
    objtest::Octets update = {0x00, 0xDC, number, 0x04, 0x14};
    const objtest::Octets& record = number == 1 ? record1 : record2;
    update.insert(update.end(), record.begin(), record.end());
    ASSERT_TRUE(other.Send(update));
  }
}

// The commands that clear the card (64 KB, 32 KB): the token it held is gone.
inline bool Clears(const std::string& command) { return command == "80 30 00 00 00" || command == "80 CA FF 00 00"; }

// A VERIFY of the User PIN with `pin` among `commands`.
inline bool VerifiesWith(const std::vector<std::string>& commands, const std::string& pin) {
  const std::string bytes = Hex(Text(pin));
  return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
    return c.rfind("00 20 00 81", 0) == 0 && c.find(bytes) != std::string::npos;
  });
}

// After an initialisation of the token readied by ReadyOldToken, whole or
// cut (the card pulled, which ends every log-in on it with its sessions), or
// noticed by its moved counters: a process that logged in and listed the
// token's objects before it and stayed loaded (`stayed`) tells what a fresh
// one tells: the token information, what a new session lists, which PINs
// log in (the old User PIN first, then the new one), and the handle it held
// of the public object answers only while the card still holds its token,
// the one of the private object not at all (its log-in ended); no VERIFY
// with the old User PIN reached the card (`sinceInit`: its commands since
// the initialisation began) once the card was cleared. Both views, and the
// line for the figures.
struct Told {
  other::View stayed;
  other::View fresh;
  std::string line;
};
inline Told ExpectStayedAlike(const Initialisation& init, other::Stayed& stayed, bool cleared,
                              const std::vector<std::string>& sinceInit) {
  other::View told = stayed.Look();
  if (cleared) {
    EXPECT_FALSE(VerifiesWith(sinceInit, kOldUserPin)) << "the old User PIN went to the card";
  }
  const std::vector<std::string> pins = {kOldUserPin, UserPinOf(init)};
  const other::View fresh = other::Look(0, SoPinOf(init), pins);
  stayed.Logins(SoPinOf(init), pins, &told);
  EXPECT_TRUE(told.failure.empty() && fresh.failure.empty()) << told << "; " << fresh;
  EXPECT_EQ(told.info, fresh.info);
  EXPECT_EQ(told.flags, fresh.flags);
  EXPECT_EQ(told.label, fresh.label);
  EXPECT_EQ(told.memory, fresh.memory);
  EXPECT_EQ(fresh.userPin == kOldUserPin, !cleared) << fresh;
  EXPECT_EQ(told.state, fresh.state);
  EXPECT_EQ(told.objects, fresh.objects) << told << "; " << fresh;
  EXPECT_EQ(told.held, cleared ? "0x82 0x82" : "0x0 0x82") << told;
  EXPECT_EQ(told.userPin, fresh.userPin);
  EXPECT_EQ(told.tries, fresh.tries);
  EXPECT_EQ(told.objectsUser, fresh.objectsUser);
  EXPECT_EQ(told.so, fresh.so);
  return {told, fresh, "stayed: " + ::testing::PrintToString(told) + "; another: " + ::testing::PrintToString(fresh)};
}

}  // namespace inittest
