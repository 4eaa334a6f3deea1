// The vendor entries on a slot through the loaded module: the card serial,
// the refresh probe, the PIN limits, the reset of the object flags, and
// every connection they open released again.
#include <cstring>
#include <functional>

#include "VendorRig.h"

namespace {

using module::P11;
using vendor::Contains;
using vendor::V;

// Adds nothing to VendorRig; every test calls the token module's vendor table through V() and
// reads the token module's log.
class VendorSlot : public vendor::VendorRig {};

TEST_F(VendorSlot, SerialNumberAsTwelveHexDigits) {
  rig::VirtualCard& card = Insert(1, 0x9540, "0A1B2C3D4E5F");
  char serial[16];
  // The buffer is filled with 'z' first, so the check sees exactly how far the entry writes:
  // twelve hex digits and a terminator fill 13 of the 16 bytes, and the last three stay untouched.
  std::memset(serial, 'z', sizeof(serial));
  const size_t mark = CommandCount(card);
  ASSERT_EQ(V().C_VEXA_GetSerialNumber(1, serial), CKR_OK);
  EXPECT_EQ(std::string(serial, 13), std::string("0A1B2C3D4E5F") + '\0');
  EXPECT_EQ(std::string(serial + 13, 3), "zzz");
  // The serial must come from the card itself, through this command sent after the mark.
  EXPECT_TRUE(Contains(Commands(card, mark), "80 14 00 00 06"));
  EXPECT_EQ(V().C_VEXA_GetSerialNumber(1, nullptr), CKR_ARGUMENTS_BAD);
  // An empty reader and a slot past the readers (40) both give CKR_DEVICE_ERROR here. The refresh
  // and reset entries instead answer CKR_SLOT_ID_INVALID for an out-of-range slot.
  EXPECT_EQ(V().C_VEXA_GetSerialNumber(3, serial), CKR_DEVICE_ERROR);  // empty reader
  EXPECT_EQ(V().C_VEXA_GetSerialNumber(40, serial), CKR_DEVICE_ERROR);
}

TEST_F(VendorSlot, RefreshProbesTheCardOnly) {
  rig::VirtualCard& card = Insert(0, 0x9520, "0102030405E1");
  const size_t mark = CommandCount(card);
  const size_t logMark = Log().size();
  EXPECT_EQ(V().C_VEXA_RefreshTokenFlag(0), CKR_OK);
  EXPECT_TRUE(Logged("C_VEXA_RefreshTokenFlag() Exit - OK: 00000000", logMark));
  // The refresh must send the card nothing.
  EXPECT_TRUE(Commands(card, mark).empty());
  EXPECT_EQ(V().C_VEXA_RefreshTokenFlag(1), CKR_DEVICE_ERROR);
  EXPECT_EQ(V().C_VEXA_RefreshTokenFlag(25), CKR_SLOT_ID_INVALID);
  EXPECT_TRUE(Logged("C_VEXA_RefreshTokenFlag() Exit: ERROR - Slot ID invalid 00000003", logMark));
}

TEST_F(VendorSlot, PinLimitsOfAStandardToken) {
  InsertToken(0, 0x9520);
  CK_TOKEN_INFO info;
  // Every byte is set to 0x5A first. Comparing with an all-zero struct that carries only the two
  // limits then shows the entry cleared every other field instead of leaving it.
  std::memset(&info, 0x5A, sizeof(info));
  ASSERT_EQ(V().C_VEXA_GetPinMinMax(0, 0, &info), CKR_OK);
  // Everything but the two limits is zero.
  CK_TOKEN_INFO expected;
  std::memset(&expected, 0, sizeof(expected));
  expected.ulMaxPinLen = info.ulMaxPinLen;
  expected.ulMinPinLen = info.ulMinPinLen;
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof(info)), 0);
  EXPECT_GE(info.ulMaxPinLen, info.ulMinPinLen);
  EXPECT_GT(info.ulMinPinLen, 0u);

  // The second argument picks the slot: 20 lies past the readers, and 1 holds no card.
  EXPECT_EQ(V().C_VEXA_GetPinMinMax(0, 0, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(V().C_VEXA_GetPinMinMax(0, 20, &info), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(V().C_VEXA_GetPinMinMax(0, 1, &info), CKR_DEVICE_ERROR);  // empty reader
}

TEST_F(VendorSlot, BlankCardIsNotInitialised) {
  // Insert, unlike InsertToken, leaves the card blank, and the entry refuses it.
  Insert(2, 0x9540, "0102030405E2");
  CK_TOKEN_INFO info;
  const size_t logMark = Log().size();
  EXPECT_EQ(V().C_VEXA_GetPinMinMax(1, 2, &info), CKR_DEVICE_ERROR);
  EXPECT_TRUE(Logged("C_VEXA_GetPinMinMax() Exit - ERROR: Token not initialized 00000030", logMark));
}

// Record 2 of the flags file and the slot cache's second half get all object
// bits set, so the next object load reads every directory record again.
TEST_F(VendorSlot, ResetObjectFlagsWritesRecordTwoAndTheCache) {
  rig::VirtualCard& card = InsertToken(1, 0x9540);
  const size_t mark = CommandCount(card);
  ASSERT_EQ(V().C_VEXA_ResetObjectFlags(1), CKR_OK);
  const std::string record = "FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00";
  // The record is twenty bytes, twelve of 0xFF and then eight zeros; the 40-byte cache file must
  // hold the same twenty from offset 20.
  EXPECT_TRUE(Contains(Commands(card, mark), "00 DC 02 04 14 " + record));
  const std::string cache = module::ReadFile(module::Get().home + "/cache/tavu5.cache/010203040540.cache");
  ASSERT_EQ(cache.size(), 40u);
  EXPECT_EQ(cache.substr(20), std::string(12, '\xFF') + std::string(8, '\0'));

  EXPECT_EQ(V().C_VEXA_ResetObjectFlags(3), CKR_DEVICE_ERROR);
  EXPECT_EQ(V().C_VEXA_ResetObjectFlags(30), CKR_SLOT_ID_INVALID);
}

TEST_F(VendorSlot, BlankCardHasNoFlagsFile) {
  Insert(0, 0x9540, "0102030405E3");
  const size_t logMark = Log().size();
  EXPECT_EQ(V().C_VEXA_ResetObjectFlags(0), CKR_DEVICE_ERROR);
  EXPECT_TRUE(Logged("C_VEXA_ResetObjectFlags() Exit: ERROR - Speed Optimization File not Found 00000030", logMark));
}

// pcsc-lite gives a context 16 handles: entries that kept theirs would fail
// before the loop ends.
TEST_F(VendorSlot, EveryConnectionIsReleased) {
  // Runs twenty rounds of seven calls, 140 in all, with the failing paths among them, so an early
  // return that kept its connection would run out of handles. Slot 2 holds the card that
  // C_RX7_InitToken refuses.
  InsertToken(0, 0x9540);
  InsertToken(2, 0x9520);
  vendor::Policy refused;
  refused.userPin = "123456789";  // too long for the 64 KB card
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    char serial[16];
    CK_TOKEN_INFO info;
    ASSERT_EQ(V().C_VEXA_GetSerialNumber(0, serial), CKR_OK);
    ASSERT_EQ(V().C_VEXA_RefreshTokenFlag(0), CKR_OK);
    ASSERT_EQ(V().C_VEXA_GetPinMinMax(0, 0, &info), CKR_OK);
    ASSERT_EQ(V().C_VEXA_GetPinMinMax(0, 3, &info), CKR_DEVICE_ERROR);  // empty reader
    ASSERT_EQ(V().C_VEXA_ResetObjectFlags(0), CKR_OK);
    // The policy is refused for its PIN length, so this refusal path also has to release its
    // connection.
    ASSERT_EQ(V().C_VEXA_InitToken(0, 0, refused.Bind()), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(rx7(2, module::Bytes("12345678"), 8, nullptr), CKR_TOKEN_NOT_RECOGNIZED);
  }
  // The module still reaches the card through a session of its own.
  const CK_SESSION_HANDLE h = Open(0);
  EXPECT_EQ(V().C_VEXA_Login(h, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)), CKR_OK);
}

// The exit line each refusal writes: the entry's name, the frame style of
// its exit, the reason and the result as eight hex digits.
TEST_F(VendorSlot, RefusalsWriteTheirExitLines) {
  InsertToken(0, 0x9520);
  // The session on slot 0 is open but not logged in, so the label and key entries refuse for want
  // of a log-in, and h + 99 names no session. Both exit styles, "Exit - ERROR:" and "Exit: ERROR
  // -", occur, so each line must match its own entry's style.
  const CK_SESSION_HANDLE h = Open(0);
  vendor::Policy policy;
  CK_TOKEN_INFO info;
  char serial[16];
  CK_BYTE out = 0;
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  const struct {
    std::function<CK_RV()> call;
    CK_RV expected;
    const char* line;
  } cases[] = {
      {[&] { return V().C_VEXA_InitToken(0, 0, nullptr); }, CKR_ARGUMENTS_BAD,
       "C_VEXA_InitToken() Exit - ERROR: Arguments Bad 00000007"},
      {[&] { return V().C_VEXA_InitToken(0, 0, policy.Bind()); }, CKR_SESSION_EXISTS,
       "C_VEXA_InitToken() Exit - ERROR: Session Exists 000000B6"},
      {[&] { return rx7(0, module::Bytes("12345678"), 8, nullptr); }, CKR_TOKEN_NOT_RECOGNIZED,
       "C_RX7_InitToken() Exit - ERROR: TOKEN only accepts TAVU5-64K type 000000E1"},
      {[&] { return rx7(3, module::Bytes("12345678"), 8, nullptr); }, CKR_DEVICE_ERROR,
       "C_RX7_InitToken() Exit: ERROR - Token not present 00000030"},
      {[&] { return V().C_VEXA_GetSerialNumber(3, serial); }, CKR_DEVICE_ERROR,
       "C_VEXA_GetSerialNumber() Exit: ERROR - Token not Ready 00000030"},
      {[&] { return V().C_VEXA_GetPinMinMax(0, 3, &info); }, CKR_DEVICE_ERROR,
       "C_VEXA_GetPinMinMax() Exit: ERROR - Token not present 00000030"},
      {[&] { return V().C_VEXA_GetPinMinMax(0, 0, nullptr); }, CKR_ARGUMENTS_BAD,
       "C_VEXA_GetPinMinMax() Exit - ERROR: Arguments Bad 00000007"},
      {[&] { return V().C_VEXA_ResetObjectFlags(30); }, CKR_SLOT_ID_INVALID,
       "C_VEXA_ResetObjectFlags() Exit: ERROR - Slot ID invalid 00000003"},
      {[&] { return V().C_VEXA_RefreshTokenFlag(3); }, CKR_DEVICE_ERROR,
       "C_VEXA_RefreshTokenFlag() Exit: ERROR - Token not present 00000030"},
      {[&] { return V().C_VEXA_SetTokenLabel(h, module::Bytes("L"), 1); }, CKR_USER_NOT_LOGGED_IN,
       "C_VEXA_SetTokenLabel() Exit - ERROR: CKR_USER_NOT_LOGGED_IN 00000101"},
      {[&] { return V().C_VEXA_FindPriPubKey(h, 0, 1, &out); }, CKR_USER_NOT_LOGGED_IN,
       "C_VEXA_FindPriPubKey() Exit - ERROR: CKR_USER_NOT_LOGGED_IN 00000101"},
      {[&] { return V().C_VEXA_PINVerificationStatus(h + 99, &out); }, CKR_SESSION_HANDLE_INVALID,
       "C_VEXA_PINVerificationStatus() Exit - ERROR: Session Handle Invalid 000000B3"},
      {[&] { return V().C_VEXA_Login(h + 99, CKU_USER, module::Bytes("1234"), 4); }, CKR_SESSION_HANDLE_INVALID,
       "C_VEXA_Login() Exit - ERROR: Session Handle Invalid 000000B3"},
      {[&] { return V().C_VEXA_Login(h, 5, module::Bytes("1234"), 4); }, CKR_USER_TYPE_INVALID,
       "C_VEXA_Login() Exit - ERROR: Invalid User Type 00000103"},
      {[&] { return V().C_VEXA_UnblockUserPIN(h, module::Bytes("1234"), 4, module::Bytes("12"), 2); },
       CKR_PIN_LEN_RANGE, "C_VEXA_UnblockUserPIN() Exit - ERROR: TAVU5_32K Pin Len Range Error 000000A2"},
  };
  // Each case marks the log length before its call, so Logged finds the line only if that call
  // wrote it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t mark = Log().size();
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_TRUE(Logged(c.line, mark));
  }
}

}  // namespace
