// A client that never asks for the token information (C_GetTokenInfo): its
// log-in holds for its later calls, and a card swapped for another between
// two calls still ends it. Its own program: every slot here is one whose
// token information this process never cached.
#include <algorithm>

#include "TokenRig.h"

namespace {

using module::Bytes;
using module::kUserPin;
using module::Len;
using module::P11;

constexpr const char* kFirstPin = "55667788";
constexpr const char* kSecondPin = "11223344";

bool IsVerify(const std::string& command) { return command.rfind("00 20 00 81 08", 0) == 0; }
// VERIFY of the User PIN with these eight digits.
std::string VerifyOf(const char* pin) {
  std::string apdu = "00 20 00 81 08";
  char hex[4];
  for (const char* c = pin; *c; ++c) {
    std::snprintf(hex, sizeof(hex), " %02X", static_cast<unsigned char>(*c));
    apdu += hex;
  }
  return apdu;
}

class UncachedLogin : public module::TokenRig {
 protected:
  // An initialised 64 KB token with this serial, made in slot 3, its User
  // PIN changed to `pin` when given; its state file.
  std::string Token(const std::string& serial, const char* pin = nullptr) {
    rig::VirtualCard& card = Insert(3, 0x9540, serial);
    EXPECT_EQ(InitToken(3), CKR_OK);
    if (pin) {
      const CK_SESSION_HANDLE h = Open(3);
      EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
      EXPECT_EQ(P11().C_SetPIN(h, Bytes(kUserPin), Len(kUserPin), Bytes(pin), Len(pin)), CKR_OK);
      EXPECT_EQ(P11().C_CloseAllSessions(3), CKR_OK);
    }
    card.Remove();
    return card.StateFile();
  }
  rig::VirtualCard& Put(int slot, const std::string& state, const std::string& name) {
    cards.push_back(std::make_unique<rig::VirtualCard>(slot, state, dir.File(name + ".trace")));
    cards.back()->Insert();
    return *cards.back();
  }
  static size_t Verifies(const rig::VirtualCard& card, size_t from = 0) {
    const auto commands = Commands(card, from);
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), IsVerify));
  }
  static CK_RV CreatePrivateData(CK_SESSION_HANDLE h) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "private";
    unsigned char value[] = {1, 2, 3, 4};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &yes, 1},
                        {CKA_LABEL, label, sizeof(label) - 1},
                        {CKA_VALUE, value, sizeof(value)}};
    CK_OBJECT_HANDLE o = 0;
    return P11().C_CreateObject(h, t, 5, &o);
  }
  static size_t PrivateDataFound(CK_SESSION_HANDLE h) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_PRIVATE, &yes, 1}};
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    EXPECT_EQ(P11().C_FindObjectsInit(h, t, 2), CKR_OK);
    EXPECT_EQ(P11().C_FindObjects(h, found, 8, &count), CKR_OK);
    EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
    return count;
  }
};

TEST_F(UncachedLogin, HoldsForLaterCalls) {
  rig::VirtualCard& card = Put(0, Token("0A0B0C0D0E01"), "a");
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(Verifies(card), 1u);
  // A private object is made and found, and the log-in is still there.
  EXPECT_EQ(CreatePrivateData(h), CKR_OK);
  EXPECT_EQ(PrivateDataFound(h), 1u);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_USER_ALREADY_LOGGED_IN);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  // The card's version is asked at the first card call only: the later ones
  // know the card by its serial.
  const auto commands = Commands(card);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "80 14 05 00 00"), 1);
}

TEST_F(UncachedLogin, EndsWithACardSwappedBetweenTwoCalls) {
  // Two tokens whose PINs differ and whose PIN-change counters agree.
  const std::string first = Token("0A0B0C0D0E02", kFirstPin);
  const std::string second = Token("0A0B0C0D0E03", kSecondPin);
  rig::VirtualCard& a = Put(1, first, "b");
  CK_SESSION_HANDLE h = Open(1);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kFirstPin), Len(kFirstPin)), CKR_OK);
  EXPECT_EQ(Verifies(a), 1u);
  // The session closed (its log-in with it), the card is swapped for
  // another one.
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  a.Remove();
  rig::VirtualCard& b = Put(1, second, "c");
  h = Open(1);
  EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
  // The log-in ended with the first card: its PIN never reaches the second
  // one, whose own PIN is verified.
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kSecondPin), Len(kSecondPin)), CKR_OK);
  const auto commands = Commands(b);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), VerifyOf(kFirstPin)), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), VerifyOf(kSecondPin)), 1);
  EXPECT_EQ(Verifies(b), 1u);
  // The swap came before this log-in: sessions opened after it share it.
  const CK_SESSION_HANDLE readOnly = Open(1, CKF_SERIAL_SESSION);
  EXPECT_EQ(State(readOnly), CKS_RO_USER_FUNCTIONS);
  const CK_SESSION_HANDLE readWrite = Open(1);
  EXPECT_EQ(State(readWrite), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(CreatePrivateData(readWrite), CKR_OK);
  const auto later = Commands(b);
  EXPECT_EQ(std::count(later.begin(), later.end(), VerifyOf(kFirstPin)), 0);
  ASSERT_EQ(P11().C_CloseAllSessions(1), CKR_OK);
}

TEST_F(UncachedLogin, ANewSessionOnTheSameCardSharesIt) {
  rig::VirtualCard& card = Put(2, Token("0A0B0C0D0E04"), "d");
  const CK_SESSION_HANDLE h = Open(2);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  // A session opened beside it is the user's without a VERIFY, and keeps
  // the log-in once the first one is closed.
  const size_t mark = CommandCount(card);
  const CK_SESSION_HANDLE next = Open(2, CKF_SERIAL_SESSION);
  EXPECT_EQ(State(next), CKS_RO_USER_FUNCTIONS);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  EXPECT_EQ(State(next), CKS_RO_USER_FUNCTIONS);
  EXPECT_EQ(P11().C_Login(next, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_USER_ALREADY_LOGGED_IN);
  EXPECT_EQ(Verifies(card, mark), 0u);
  ASSERT_EQ(P11().C_CloseSession(next), CKR_OK);
}

}  // namespace
