// C_VEXA_Login, C_VEXA_UnblockUserPIN, C_VEXA_PINVerificationStatus and
// C_VEXA_SetTokenLabel through the loaded module, on the card's trace.
#include <cstring>

#include "VendorRig.h"

namespace {

using module::Bytes;
using module::kSoPin;
using module::kUserPin;
using module::Len;
using module::P11;
using vendor::AsciiHex;
using vendor::Contains;
using vendor::CountPrefix;
using vendor::V;

class VendorPin : public vendor::VendorRig {
 protected:
  CK_RV Login(CK_SESSION_HANDLE h, const char* pin = kUserPin, CK_USER_TYPE type = CKU_USER) {
    return V().C_VEXA_Login(h, type, Bytes(pin), Len(pin));
  }
};

TEST_F(VendorPin, LoginReportsTriesLeftThenLocked) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  size_t logMark = Log().size();
  const size_t mark = CommandCount(card);
  EXPECT_EQ(Login(h, "11111111"), 7u);
  EXPECT_TRUE(Contains(Commands(card, mark), "00 20 00 81 08 31 31 31 31 31 31 31 31"));
  EXPECT_TRUE(Logged("C_VEXA_Login(): Pin Incorrect, Retries Left: ", logMark));
  EXPECT_TRUE(Logged("C_VEXA_Login() Exit - ERROR: CKR_DEVICE_ERROR 00000007", logMark));
  EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
  for (CK_RV left = 6; left >= 1; --left) EXPECT_EQ(Login(h, "11111111"), left);
  EXPECT_EQ(Login(h, "11111111"), CKR_PIN_LOCKED);
  EXPECT_EQ(Login(h), CKR_PIN_LOCKED);

  // The SO unblocks it with a new User PIN, which then logs in.
  logMark = Log().size();
  const size_t before = CommandCount(card);
  ASSERT_EQ(V().C_VEXA_UnblockUserPIN(h, Bytes(kSoPin), Len(kSoPin), Bytes("24681357"), 8), CKR_OK);
  const auto commands = Commands(card, before);
  EXPECT_TRUE(Contains(commands, "00 A4 00 00 02 41 01"));
  EXPECT_TRUE(Contains(commands, "00 20 00 01 08 38 37 36 35 34 33 32 31"));
  // 81, the User PIN's try limit in both nibbles, the length, the PIN and
  // the two closing bytes of the 64 KB card's PIN record.
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 0D 81 88 08 32 34 36 38 31 33 35 37 00 00"));
  EXPECT_TRUE(Logged("C_VEXA_UnblockUserPIN(): User PIN Retry Count = : 88", logMark));
  EXPECT_EQ(Login(h, "24681357"), CKR_OK);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
}

TEST_F(VendorPin, LoginRefusals) {
  InsertToken(1, 0x9520);
  const CK_SESSION_HANDLE ro = Open(1, CKF_SERIAL_SESSION);
  EXPECT_EQ(Login(ro, kSoPin, CKU_SO), CKR_SESSION_READ_ONLY_EXISTS);
  EXPECT_EQ(Login(ro, kUserPin, 7), CKR_USER_TYPE_INVALID);
  EXPECT_EQ(Login(ro + 1000), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(V().C_VEXA_Login(ro, CKU_USER, nullptr, 8), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(Login(ro), CKR_OK);
  EXPECT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
  EXPECT_EQ(Login(ro), CKR_USER_ALREADY_LOGGED_IN);
}

TEST_F(VendorPin, UnblockWithWrongSoPinLeavesTheUserPin) {
  rig::VirtualCard& card = InsertToken(0, 0x9520);
  const CK_SESSION_HANDLE h = Open(0);
  const size_t mark = CommandCount(card);
  const CK_RV rv = V().C_VEXA_UnblockUserPIN(h, Bytes("00000000"), 8, Bytes("1234"), 4);
  EXPECT_GE(rv, 1u);
  EXPECT_LE(rv, 14u);
  EXPECT_EQ(CountPrefix(Commands(card, mark), "00 DC"), 0u);
  // One try fewer at the next attempt.
  EXPECT_EQ(V().C_VEXA_UnblockUserPIN(h, Bytes("00000000"), 8, Bytes("1234"), 4), rv - 1);
  EXPECT_EQ(Login(h), CKR_OK);
}

TEST_F(VendorPin, UnblockArguments) {
  InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  struct Case {
    CK_BYTE_PTR so;
    CK_ULONG soLength;
    CK_BYTE_PTR pin;
    CK_ULONG pinLength;
    const char* line;
  } cases[] = {
      {nullptr, 8, Bytes("1234"), 4, "C_VEXA_UnblockUserPIN: SO PIN argument should not be NULL"},
      {Bytes(kSoPin), 0, Bytes("1234"), 4, "C_VEXA_UnblockUserPIN: SO PIN Length argument should not be 0"},
      {Bytes(kSoPin), 8, nullptr, 4, "C_VEXA_UnblockUserPIN: New User PIN argument should not be NULL"},
      {Bytes(kSoPin), 8, Bytes("1234"), 0, "C_VEXA_UnblockUserPIN: New User PIN Length argument should not be 0"},
  };
  for (const Case& c : cases) {
    const size_t logMark = Log().size();
    EXPECT_EQ(V().C_VEXA_UnblockUserPIN(h, c.so, c.soLength, c.pin, c.pinLength), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(Logged(c.line, logMark)) << c.line;
  }
  // 4 to 8 characters on the 64 KB card.
  EXPECT_EQ(V().C_VEXA_UnblockUserPIN(h, Bytes(kSoPin), 8, Bytes("123456789"), 9), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(V().C_VEXA_UnblockUserPIN(h, Bytes(kSoPin), 8, Bytes("123"), 3), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(V().C_VEXA_UnblockUserPIN(h + 1000, Bytes(kSoPin), 8, Bytes("1234"), 4), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(VendorPin, VerificationStatusFollowsTheLogIn) {
  rig::VirtualCard& card = InsertToken(2, 0x9540);
  const CK_SESSION_HANDLE h = Open(2);
  CK_BYTE status = 0xEE;
  ASSERT_EQ(V().C_VEXA_PINVerificationStatus(h, &status), CKR_OK);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(Login(h), CKR_OK);
  ASSERT_EQ(V().C_VEXA_PINVerificationStatus(h, &status), CKR_OK);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  ASSERT_EQ(V().C_VEXA_PINVerificationStatus(h, &status), CKR_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(V().C_VEXA_PINVerificationStatus(h, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(V().C_VEXA_PINVerificationStatus(h + 1000, &status), CKR_SESSION_HANDLE_INVALID);

  // Pulled: the session ends with its card, and the log-in with it.
  ASSERT_EQ(Login(h), CKR_OK);
  card.Remove();
  EXPECT_EQ(V().C_VEXA_PINVerificationStatus(h, &status), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  card.Insert();
  const CK_SESSION_HANDLE again = Open(2);
  status = 0xEE;
  ASSERT_EQ(V().C_VEXA_PINVerificationStatus(again, &status), CKR_OK);
  EXPECT_EQ(status, 0);
  // Pulled and put back: the card forgot its PIN on the way, so a new
  // session starts without the log-in as well.
  ASSERT_EQ(Login(again), CKR_OK);
  ASSERT_EQ(V().C_VEXA_PINVerificationStatus(again, &status), CKR_OK);
  ASSERT_EQ(status, 1);
  card.Remove();
  card.Insert();
  EXPECT_EQ(V().C_VEXA_PINVerificationStatus(again, &status), CKR_SESSION_HANDLE_INVALID);
  const CK_SESSION_HANDLE third = Open(2);
  status = 0xEE;
  ASSERT_EQ(V().C_VEXA_PINVerificationStatus(third, &status), CKR_OK);
  EXPECT_EQ(status, 0);
}

TEST_F(VendorPin, TokenLabel) {
  rig::VirtualCard& card = InsertToken(0, 0x9520);
  const CK_SESSION_HANDLE h = Open(0);
  const std::string label = "Label of exactly thirty-two ch.!";
  ASSERT_EQ(label.size(), 32u);
  const size_t logMark = Log().size();
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(h, Bytes(label.c_str()), 32), CKR_USER_NOT_LOGGED_IN);
  // The modify check with no object passes, with its lines, before the log-in rule refuses.
  EXPECT_TRUE(Logged("CheckObjectAccess(): CKS_RW_PUBLIC_SESSION", logMark));
  EXPECT_TRUE(Logged("Checking Object Access OK", logMark));
  EXPECT_TRUE(Logged("C_VEXA_SetTokenLabel() Exit - ERROR: CKR_USER_NOT_LOGGED_IN 00000101", logMark));
  ASSERT_EQ(Login(h), CKR_OK);
  const size_t mark = CommandCount(card);
  const size_t shownMark = Log().size();
  ASSERT_EQ(V().C_VEXA_SetTokenLabel(h, Bytes(label.c_str()), 32), CKR_OK);
  EXPECT_TRUE(Logged("Parameter: pLabel = ", shownMark));
  const auto commands = Commands(card, mark);
  // The TokenInfo file carries the bytes as given, and flags record 1 changes.
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
    return c.rfind("00 D6", 0) == 0 && c.find(AsciiHex(label)) != std::string::npos;
  }));
  EXPECT_EQ(CountPrefix(commands, "00 DC 01 04 14"), 1u);
  CK_TOKEN_INFO info;
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), label);

  // A length the token cannot take is refused before the bytes are read,
  // even for the log.
  const std::string tooLong(33, 'L');
  const size_t refusedMark = Log().size();
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(h, Bytes(tooLong.c_str()), 33), CKR_ARGUMENTS_BAD);
  std::vector<unsigned char> four = {'F', 'o', 'u', 'r'};
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(h, four.data(), ~CK_ULONG{0} >> 1), CKR_ARGUMENTS_BAD);
  EXPECT_FALSE(Logged("Parameter: pLabel", refusedMark));
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(h, nullptr, 4), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(h + 1000, Bytes("L"), 1), CKR_SESSION_HANDLE_INVALID);
  // A read-only session with a verified PIN may not rename.
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  ASSERT_EQ(Login(ro), CKR_OK);
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(ro, Bytes("Short"), 5), CKR_USER_NOT_LOGGED_IN);
  // After the log-out nothing is renamed either.
  ASSERT_EQ(P11().C_Logout(ro), CKR_OK);
  const CK_SESSION_HANDLE rw = Open(0);
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(rw, Bytes("Short"), 5), CKR_USER_NOT_LOGGED_IN);
}

}  // namespace
