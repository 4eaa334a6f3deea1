// Log-in, log-out and PIN management of the loaded module on initialised
// virtual tokens, checked against the card's own command trace.
#include <PCSC/winscard.h>

#include <algorithm>
#include <cstring>

#include "TokenRig.h"

namespace {

using module::Bytes;
using module::kSoPin;
using module::kUserPin;
using module::Len;
using module::P11;

// VERIFY of the User PIN "29470381" as it reaches the card.
const std::string kVerifyUser = "00 20 00 81 08 32 39 34 37 30 33 38 31";
const std::string kVerifyWrong = "00 20 00 81 08 31 31 31 31 31 31 31 31";

bool IsVerify(const std::string& command) { return command.rfind("00 20 00 ", 0) == 0 && command.size() > 14; }

// Another application raises the PIN-change counter (byte 19 of flags record
// 1), as a process that changed the PIN does; the card's verified state lets
// it write the record.
bool BumpPinCounterElsewhere(int slot) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
  const std::string name = rig::ReaderName(slot);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  bool ok = SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &protocol) ==
            SCARD_S_SUCCESS;
  auto send = [&](std::vector<BYTE> apdu, std::vector<BYTE>* answer) {
    BYTE out[258];
    DWORD length = sizeof(out);
    if (SCardTransmit(card, SCARD_PCI_T0, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, out, &length) !=
            SCARD_S_SUCCESS ||
        length < 2)
      return false;
    if (answer) answer->assign(out, out + length - 2);
    return out[length - 2] == 0x90 || out[length - 2] == 0x61;
  };
  std::vector<BYTE> record;
  ok = ok && send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00}, nullptr) &&
       send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x29}, nullptr) && send({0x00, 0xB2, 0x01, 0x04, 0x14}, &record) &&
       record.size() == 20;
  if (ok) {
    record[19] = static_cast<BYTE>(record[19] + 1);
    std::vector<BYTE> update = {0x00, 0xDC, 0x01, 0x04, 0x14};
    update.insert(update.end(), record.begin(), record.end());
    ok = send(update, nullptr);
  }
  if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  return ok;
}

class Login : public module::TokenRig {
 protected:
  size_t VerifyCount(const rig::VirtualCard& card, size_t from) {
    const auto commands = Commands(card, from);
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), IsVerify));
  }
};

TEST_F(Login, CorrectAndWrongUserPinOnTheCard) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  size_t mark = card.Apdus().size();
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  // The facade's probes (card identity, DF 4100 with its name, the flags
  // records), the SO PIN file's life cycle (activated last by an
  // initialisation: the card holds a whole token) and DF 4100 again, then
  // the VERIFY and the select that leaves no file selected.
  const std::vector<std::string> facade = {"> 80 14 00 00 06", "> 00 A4 00 00 02 41 00", "> 00 C0 00 00 30",
                                           "> 00 A4 00 00 02 41 29", "> 00 B2 01 04 14", "> 00 B2 02 04 14",
                                           "> 00 A4 00 00 02 00 01", "> 00 C0 00 00 1E", "> 00 A4 00 00 02 41 00"};
  auto commandsOf = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
      if (line[0] == '>') out.push_back(line);
    return out;
  };
  std::vector<std::string> apdus = ApdusFrom(card, mark);
  std::vector<std::string> expected = facade;
  expected.push_back("> " + kVerifyUser);
  expected.push_back("> 00 A4 00 00 08 41 02 41 02 41 02 41 02");
  EXPECT_EQ(commandsOf(apdus), expected);
  ASSERT_GE(apdus.size(), 4u);
  EXPECT_EQ(apdus[apdus.size() - 3], "< 90 00");
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  // Twice in a row: refused once the card's flags show that the log-in
  // stands (card identity, DF 4100 without the name the session knows, the
  // flags records), and no PIN goes to the card.
  mark = card.Apdus().size();
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_USER_ALREADY_LOGGED_IN);
  expected = {"> 80 14 00 00 06", "> 00 A4 00 00 02 41 00", "> 00 A4 00 00 02 41 29", "> 00 B2 01 04 14",
              "> 00 B2 02 04 14"};
  EXPECT_EQ(commandsOf(ApdusFrom(card, mark)), expected);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);

  // The session keeps the card version its first log-in found: DF 4100 is
  // selected without its name.
  mark = card.Apdus().size();
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes("11111111"), 8), CKR_PIN_INCORRECT);
  apdus = ApdusFrom(card, mark);
  expected = facade;
  expected.erase(std::find(expected.begin(), expected.end(), "> 00 C0 00 00 30"));
  expected.push_back("> " + kVerifyWrong);
  EXPECT_EQ(commandsOf(apdus), expected);
  EXPECT_EQ(apdus.back(), "< 63 C7");
  EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
  const std::string log = module::ReadFile(module::Get().logPath);
  EXPECT_NE(log.find("C_Login() - ERROR: Pin Incorrect, Retries Left = "), std::string::npos);
}

TEST_F(Login, SecondLoginOfASessionRunsNoVersionTest) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  const size_t mark = card.Apdus().size();
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  // Card identity, DF 4100 without its name (no GET RESPONSE), the flags
  // records, the SO PIN file's life cycle and DF 4100 again, the VERIFY and
  // the select that leaves no file selected.
  const std::vector<std::string> apdus = ApdusFrom(card, mark);
  ASSERT_EQ(apdus.size(), 20u);
  EXPECT_EQ(apdus[0], "> 80 14 00 00 06");
  EXPECT_EQ(apdus[1], "< 01 02 03 04 05 40 90 00");
  EXPECT_EQ(apdus[2], "> 00 A4 00 00 02 41 00");
  EXPECT_EQ(apdus[3].substr(0, 5), "< 61 ");
  EXPECT_EQ(apdus[4], "> 00 A4 00 00 02 41 29");
  EXPECT_EQ(apdus[6], "> 00 B2 01 04 14");
  EXPECT_EQ(apdus[8], "> 00 B2 02 04 14");
  EXPECT_EQ(apdus[10], "> 00 A4 00 00 02 00 01");
  EXPECT_EQ(apdus[12], "> 00 C0 00 00 1E");
  EXPECT_EQ(apdus[14], "> 00 A4 00 00 02 41 00");
  EXPECT_EQ(apdus[16], "> " + kVerifyUser);
  EXPECT_EQ(apdus[17], "< 90 00");
  EXPECT_EQ(apdus[18], "> 00 A4 00 00 08 41 02 41 02 41 02 41 02");
  EXPECT_EQ(apdus[19], "< 67 00");
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
}

// The token flags of this process follow the User PIN's tries on the card,
// although no counter of the flags file moves: low after a wrong PIN, the
// final try, locked, and all tries back after a right PIN.
TEST_F(Login, WrongPinsUntilBlocked) {
  InsertToken(1, 0x9520);
  auto userFlags = [] {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(1, &info), CKR_OK);
    return info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
  };
  EXPECT_EQ(userFlags(), 0u);
  const CK_SESSION_HANDLE h = Open(1);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes("11111111"), 8), CKR_PIN_INCORRECT);
  EXPECT_EQ(userFlags(), CKF_USER_PIN_COUNT_LOW);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(userFlags(), 0u);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);

  CK_RV rv = CKR_OK;
  int tries = 0;
  while ((rv = P11().C_Login(h, CKU_USER, Bytes("11111111"), 8)) == CKR_PIN_INCORRECT && tries < 20) {
    ++tries;
    if (tries == 7) {
      EXPECT_EQ(userFlags(), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
    }
  }
  EXPECT_EQ(rv, CKR_PIN_LOCKED);
  EXPECT_EQ(tries, 7);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_PIN_LOCKED);
  EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(userFlags(), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED);
}

// The log-in ends with the application's last session: a new session is
// public and its log-in takes the PIN to the card again, as after C_Logout
// or after a PIN changed elsewhere.
TEST_F(Login, EveryLogInAfterTheLastSessionSendsThePin) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  h = Open(0, CKF_SERIAL_SESSION);
  EXPECT_EQ(State(h), CKS_RO_PUBLIC_SESSION);
  size_t mark = CommandCount(card);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(VerifyCount(card, mark), 1u);
  EXPECT_EQ(State(h), CKS_RO_USER_FUNCTIONS);

  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(State(h), CKS_RO_PUBLIC_SESSION);
  EXPECT_EQ(P11().C_Logout(h), CKR_USER_NOT_LOGGED_IN);
  mark = CommandCount(card);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  const auto sent = Commands(card, mark);
  EXPECT_NE(std::find(sent.begin(), sent.end(), kVerifyUser), sent.end());
  EXPECT_EQ(VerifyCount(card, mark), 1u);

  // A PIN changed elsewhere while the session is logged in (the card's
  // counter moved, no file of this process shows it): the log-in asks the
  // card, finds its log-in ended, and takes the PIN to the card again.
  ASSERT_TRUE(BumpPinCounterElsewhere(0));
  mark = CommandCount(card);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(VerifyCount(card, mark), 1u);
  EXPECT_EQ(State(h), CKS_RO_USER_FUNCTIONS);

  // Another PIN is verified on the card as well.
  ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  h = Open(0);
  mark = CommandCount(card);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes("11111111"), 8), CKR_PIN_INCORRECT);
  EXPECT_EQ(VerifyCount(card, mark), 1u);
}

TEST_F(Login, LogoutFollowedByAResetPresentsNoPin) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  ASSERT_TRUE(rig::ResetCard(0));
  const size_t mark = CommandCount(card);
  // The session's next card call repairs the reset card; the only PIN the
  // card then sees is the one typed now.
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes("11111111"), 8), CKR_PIN_INCORRECT);
  const auto commands = Commands(card, mark);
  ASSERT_EQ(VerifyCount(card, mark), 1u);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kVerifyUser), 0);
}

TEST_F(Login, SecurityOfficerRules) {
  InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE rw = Open(0);
  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  EXPECT_EQ(P11().C_Login(rw, CKU_SO, Bytes(kSoPin), Len(kSoPin)), CKR_SESSION_READ_ONLY_EXISTS);
  EXPECT_EQ(P11().C_Login(rw, 7, Bytes(kSoPin), Len(kSoPin)), CKR_USER_TYPE_INVALID);
  EXPECT_EQ(P11().C_Login(rw, CKU_USER, nullptr, 8), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(P11().C_Login(rw, CKU_USER, Bytes(kUserPin), 33), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(P11().C_Login(99999, CKU_USER, Bytes(kUserPin), 8), CKR_SESSION_HANDLE_INVALID);

  // A user log-in in the RW session puts the read-only sibling into the
  // read-only user state.
  ASSERT_EQ(P11().C_Login(rw, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
  // The read-only sibling is met first in the list.
  EXPECT_EQ(P11().C_Login(rw, CKU_SO, Bytes(kSoPin), Len(kSoPin)), CKR_SESSION_READ_ONLY_EXISTS);
  ASSERT_EQ(P11().C_CloseSession(ro), CKR_OK);
  EXPECT_EQ(P11().C_Login(rw, CKU_SO, Bytes(kSoPin), Len(kSoPin)), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  ASSERT_EQ(P11().C_Logout(rw), CKR_OK);

  ASSERT_EQ(P11().C_Login(rw, CKU_SO, Bytes(kSoPin), Len(kSoPin)), CKR_OK);
  EXPECT_EQ(State(rw), CKS_RW_SO_FUNCTIONS);
  EXPECT_EQ(P11().C_Login(rw, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  EXPECT_EQ(P11().C_Login(rw, CKU_SO, Bytes(kSoPin), Len(kSoPin)), CKR_USER_ALREADY_LOGGED_IN);
}

TEST_F(Login, SecurityOfficerSetsAndUserChangesThePin) {
  InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  EXPECT_EQ(P11().C_InitPIN(h, Bytes("13572468"), 8), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(P11().C_InitPIN(h, Bytes("13572468"), 8), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);

  ASSERT_EQ(P11().C_Login(h, CKU_SO, Bytes(kSoPin), Len(kSoPin)), CKR_OK);
  EXPECT_EQ(P11().C_InitPIN(h, Bytes("135"), 3), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(P11().C_InitPIN(h, Bytes("135724681"), 9), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(P11().C_InitPIN(h, nullptr, 0), CKR_PIN_INVALID);
  ASSERT_EQ(P11().C_InitPIN(h, Bytes("13572468"), 8), CKR_OK);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);

  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_PIN_INCORRECT);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes("13572468"), 8), CKR_OK);
  EXPECT_EQ(P11().C_SetPIN(h, Bytes("13572468"), 3, Bytes("24681357"), 8), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(P11().C_SetPIN(h, Bytes("11111111"), 8, Bytes("24681357"), 8), CKR_PIN_INCORRECT);
  ASSERT_EQ(P11().C_SetPIN(h, Bytes("13572468"), 8, Bytes("24681357"), 8), CKR_OK);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes("13572468"), 8), CKR_PIN_INCORRECT);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes("24681357"), 8), CKR_OK);

  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  EXPECT_EQ(P11().C_SetPIN(ro, Bytes("24681357"), 8, Bytes("13572468"), 8), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(P11().C_SetPIN(h, nullptr, 8, Bytes("13572468"), 8), CKR_ARGUMENTS_BAD);
}

// A User who changes the PIN from its initial value clears the PIN's
// to-be-changed mark in the AODF on both card sizes, and the token
// information of the same process shows it at once.
class DefaultPinChange : public Login, public ::testing::WithParamInterface<unsigned> {};

TEST_P(DefaultPinChange, ClearsTheUserPinToBeChangedFlag) {
  rig::VirtualCard& card = InsertToken(0, GetParam());
  CK_TOKEN_INFO info{};
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  ASSERT_TRUE(info.flags & CKF_USER_PIN_TO_BE_CHANGED);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  const size_t mark = card.Apdus().size();
  ASSERT_EQ(P11().C_SetPIN(h, Bytes(kUserPin), Len(kUserPin), Bytes("13572468"), 8), CKR_OK);
  // The User PIN's AODF record (record 2 of 5155) goes back to the card,
  // which accepts it.
  const std::vector<std::string> apdus = ApdusFrom(card, mark);
  const auto update = std::find_if(apdus.begin(), apdus.end(),
                                   [](const std::string& line) { return line.rfind("> 00 DC 02 04 ", 0) == 0; });
  ASSERT_NE(update, apdus.end());
  ASSERT_NE(update + 1, apdus.end());
  EXPECT_EQ(*(update + 1), "< 90 00");
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_FALSE(info.flags & CKF_USER_PIN_TO_BE_CHANGED);
  EXPECT_TRUE(info.flags & CKF_SO_PIN_TO_BE_CHANGED);
  // The new PIN is the User's from now on.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes("13572468"), 8), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Cards, DefaultPinChange, ::testing::Values(0x9540u, 0x9520u),
                         [](const auto& info) { return info.param == 0x9540u ? "k64" : "k32"; });

TEST_F(Login, InitTokenRules) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  EXPECT_EQ(InitToken(0), CKR_SESSION_EXISTS);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  EXPECT_EQ(InitToken(0, "123456789"), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(InitToken(7), CKR_SLOT_ID_INVALID);

  // A wrong SO PIN wipes nothing: the VERIFY is the last command.
  const size_t mark = CommandCount(card);
  EXPECT_EQ(InitToken(0, "11112222"), CKR_PIN_INCORRECT);
  const auto commands = Commands(card, mark);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "00 20 00 01 08 31 31 31 31 32 32 32 32");
  ASSERT_EQ(P11().C_Login(Open(0), CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
}

// The slot shares who is logged in; each session tells it in the state of
// its own kind, whichever session logged in or out: a read/write session of
// a logged-in user writes, a read-only one does not.
struct KindCase {
  const char* name;
  bool loginThroughReadOnly;
  bool logoutThroughReadOnly;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SessionKinds : public Login, public ::testing::WithParamInterface<KindCase> {
 protected:
  // A public token data object; CKR_OK when the session wrote it.
  static CK_RV CreateData(CK_SESSION_HANDLE h, bool isPrivate) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, privacy = isPrivate ? CK_TRUE : CK_FALSE;
    char label[] = "kind", value[] = "value";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)}, {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &privacy, 1},                   {CKA_LABEL, label, 4},
                        {CKA_VALUE, value, 5}};
    CK_OBJECT_HANDLE made = 0;
    return P11().C_CreateObject(h, t, 5, &made);
  }
};

TEST_P(SessionKinds, EachSessionTellsTheLogInInItsOwnKind) {
  const KindCase& c = GetParam();
  InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE w = Open(0);
  const CK_SESSION_HANDLE r = Open(0, CKF_SERIAL_SESSION);
  ASSERT_EQ(P11().C_Login(c.loginThroughReadOnly ? r : w, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(State(w), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(State(r), CKS_RO_USER_FUNCTIONS);
  EXPECT_EQ(State(Open(0)), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(State(Open(0, CKF_SERIAL_SESSION)), CKS_RO_USER_FUNCTIONS);
  // The read/write session writes public and private objects; the
  // read-only one writes none.
  EXPECT_EQ(CreateData(w, false), CKR_OK);
  EXPECT_EQ(CreateData(w, true), CKR_OK);
  EXPECT_EQ(CreateData(r, false), CKR_SESSION_READ_ONLY);

  ASSERT_EQ(P11().C_Logout(c.logoutThroughReadOnly ? r : w), CKR_OK);
  EXPECT_EQ(State(w), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(State(r), CKS_RO_PUBLIC_SESSION);
  EXPECT_EQ(P11().C_Logout(c.logoutThroughReadOnly ? w : r), CKR_USER_NOT_LOGGED_IN);
}

INSTANTIATE_TEST_SUITE_P(Ways, SessionKinds,
                         ::testing::Values(KindCase{"InAndOutThroughReadOnly", true, true},
                                           KindCase{"InThroughReadOnlyOutThroughReadWrite", true, false},
                                           KindCase{"InThroughReadWriteOutThroughReadOnly", false, true},
                                           KindCase{"InAndOutThroughReadWrite", false, false}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The security officer's log-in: only read/write sessions exist beside it,
// each in the officer's state, and the log-out returns them all.
TEST_F(Login, EveryReadWriteSessionTellsTheOfficersLogIn) {
  InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE w = Open(0);
  const CK_SESSION_HANDLE other = Open(0);
  ASSERT_EQ(P11().C_Login(other, CKU_SO, Bytes(kSoPin), Len(kSoPin)), CKR_OK);
  EXPECT_EQ(State(w), CKS_RW_SO_FUNCTIONS);
  EXPECT_EQ(State(other), CKS_RW_SO_FUNCTIONS);
  EXPECT_EQ(State(Open(0)), CKS_RW_SO_FUNCTIONS);
  CK_SESSION_HANDLE readOnly = 0;
  EXPECT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &readOnly),
            CKR_SESSION_READ_WRITE_SO_EXISTS);
  ASSERT_EQ(P11().C_Logout(w), CKR_OK);
  EXPECT_EQ(State(w), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(State(other), CKS_RW_PUBLIC_SESSION);
}

}  // namespace
