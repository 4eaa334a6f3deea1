// Sessions end with their card: once the module has seen the card leave the
// slot (pulled, pulled and put back, or swapped for another card), every
// session of the slot answers CKR_SESSION_HANDLE_INVALID, C_CloseSession and
// C_CloseAllSessions free them and answer OK, and their connections are gone.
#include <PCSC/winscard.h>

#include <chrono>
#include <functional>
#include <thread>

#include "TokenRig.h"

namespace {

using module::Bytes;
using module::Len;
using module::P11;

enum class Change { Pulled, PutBack, Swapped };

// Calls that run on the host only (digests, random bytes, ciphers with a
// session key, the attributes of a session object, the session's
// information) take what pcscd told the module about the card within the
// last 100 ms; once that time has passed they, too, find the card gone.
constexpr std::chrono::milliseconds kHostCallCardCheck{100};

struct Row {
  const char* name;
  Change change;
  // The first call after the change: how the module comes to see it.
  std::function<CK_RV(CK_SESSION_HANDLE, CK_SLOT_ID)> notice;
};

// Whether another application gets the card to itself, which pcscd allows
// only while nobody else holds a connection to the reader.
bool ExclusiveConnect(int slot) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
  const std::string name = rig::ReaderName(slot);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  const bool alone = SCardConnect(context, name.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, &card,
                                  &protocol) == SCARD_S_SUCCESS;
  if (alone) SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  return alone;
}

class SessionsEndWithTheirCard : public module::TokenRig, public ::testing::WithParamInterface<Row> {};

TEST_P(SessionsEndWithTheirCard, AndAreFreedByTheirClose) {
  const Row& row = GetParam();
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE rw = Open(0);
  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  ASSERT_EQ(P11().C_Login(rw, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  ASSERT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);

  card.Remove();
  if (row.change == Change::PutBack) card.Insert();
  if (row.change == Change::Swapped) InsertToken(0, 0x9520);
  const bool present = row.change != Change::Pulled;

  row.notice(rw, 0);
  CK_SESSION_INFO info{};
  for (CK_SESSION_HANDLE h : {rw, ro}) {
    EXPECT_EQ(P11().C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID) << h;
    EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(P11().C_Logout(h), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(P11().C_FindObjectsInit(h, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
    CK_BYTE random[8];
    EXPECT_EQ(P11().C_GenerateRandom(h, random, sizeof(random)), CKR_SESSION_HANDLE_INVALID);
  }
  // The module holds no connection to the reader any more.
  if (present) {
    EXPECT_TRUE(ExclusiveConnect(0));
  }

  EXPECT_EQ(P11().C_CloseSession(rw), CKR_OK);
  EXPECT_EQ(P11().C_CloseSession(rw), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  EXPECT_EQ(P11().C_CloseSession(ro), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_CloseAllSessions(0), CKR_SLOT_ID_INVALID);
  if (!present) return;

  // A new session starts afresh on the card now in the slot.
  const CK_SESSION_HANDLE fresh = Open(0);
  EXPECT_EQ(State(fresh), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(P11().C_Login(fresh, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  EXPECT_EQ(State(fresh), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(P11().C_CloseSession(fresh), CKR_OK);
  EXPECT_TRUE(ExclusiveConnect(0));
}

CK_RV SessionInfo(CK_SESSION_HANDLE h, CK_SLOT_ID) {
  CK_SESSION_INFO info{};
  return P11().C_GetSessionInfo(h, &info);
}
// C_GetSessionInfo as the first call once the module's last word from pcscd
// has grown old (pcscd takes longer than that to report a card gone, but
// the row does not count on it).
CK_RV LaterSessionInfo(CK_SESSION_HANDLE h, CK_SLOT_ID slot) {
  std::this_thread::sleep_for(kHostCallCardCheck + std::chrono::milliseconds(20));
  return SessionInfo(h, slot);
}
CK_RV CardCall(CK_SESSION_HANDLE h, CK_SLOT_ID) {
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_ATTRIBUTE find{CKA_CLASS, &cls, sizeof(cls)};
  return P11().C_FindObjectsInit(h, &find, 1);
}
CK_RV SlotInfo(CK_SESSION_HANDLE, CK_SLOT_ID slot) {
  CK_SLOT_INFO info{};
  return P11().C_GetSlotInfo(slot, &info);
}
CK_RV TokenInfo(CK_SESSION_HANDLE, CK_SLOT_ID slot) {
  CK_TOKEN_INFO info{};
  return P11().C_GetTokenInfo(slot, &info);
}
CK_RV OpenAnother(CK_SESSION_HANDLE, CK_SLOT_ID slot) {
  CK_SESSION_HANDLE h = 0;
  const CK_RV rv = P11().C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
  if (rv == CKR_OK) P11().C_CloseSession(h);
  return rv;
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionsEndWithTheirCard,
                         ::testing::Values(Row{"PulledThenSessionInfo", Change::Pulled, LaterSessionInfo},
                                           Row{"PulledThenCardCall", Change::Pulled, CardCall},
                                           Row{"PulledThenSlotInfo", Change::Pulled, SlotInfo},
                                           Row{"PutBackThenSessionInfo", Change::PutBack, LaterSessionInfo},
                                           Row{"PutBackThenCardCall", Change::PutBack, CardCall},
                                           Row{"PutBackThenTokenInfo", Change::PutBack, TokenInfo},
                                           Row{"PutBackThenOpenSession", Change::PutBack, OpenAnother},
                                           Row{"SwappedThenSessionInfo", Change::Swapped, LaterSessionInfo},
                                           Row{"SwappedThenCardCall", Change::Swapped, CardCall},
                                           Row{"SwappedThenSlotInfo", Change::Swapped, SlotInfo},
                                           Row{"SwappedThenTokenInfo", Change::Swapped, TokenInfo}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

struct HostRow {
  const char* name;
  // Starts what the call goes on with (nothing, or an operation).
  std::function<void(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)> start;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)> call;
};

class HostCallsAfterRemoval : public module::TokenRig, public ::testing::WithParamInterface<HostRow> {};

TEST_P(HostCallsAfterRemoval, FindTheSessionsClosedOnceTheirTimeHasPassed) {
  const HostRow& row = GetParam();
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE rw = Open(0);
  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  ASSERT_EQ(P11().C_Login(rw, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  unsigned char value[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                             0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  CK_ATTRIBUTE key[] = {{CKA_CLASS, &secret, sizeof(secret)}, {CKA_KEY_TYPE, &aes, sizeof(aes)},
                        {CKA_TOKEN, &no, sizeof(no)},         {CKA_ENCRYPT, &yes, sizeof(yes)},
                        {CKA_DECRYPT, &yes, sizeof(yes)},     {CKA_VALUE, value, sizeof(value)}};
  CK_OBJECT_HANDLE aesKey = 0;
  ASSERT_EQ(P11().C_CreateObject(rw, key, 6, &aesKey), CKR_OK);
  row.start(rw, aesKey);
  ASSERT_EQ(row.call(rw, aesKey), CKR_OK);
  row.start(rw, aesKey);

  card.Remove();
  std::this_thread::sleep_for(kHostCallCardCheck + std::chrono::milliseconds(20));
  EXPECT_EQ(row.call(rw, aesKey), CKR_SESSION_HANDLE_INVALID);
  for (CK_SESSION_HANDLE h : {rw, ro}) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(P11().C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID) << h;
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK) << h;
  }
}

unsigned char gIv[16];
CK_MECHANISM gCbc{CKM_AES_CBC, gIv, sizeof(gIv)};
CK_MECHANISM gSha{CKM_SHA256, nullptr, 0};
unsigned char gData[32];

void Nothing(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {}
void StartDigest(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) { ASSERT_EQ(P11().C_DigestInit(h, &gSha), CKR_OK); }
void StartEncryption(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
  ASSERT_EQ(P11().C_EncryptInit(h, &gCbc, key), CKR_OK);
}
void StartDecryption(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
  ASSERT_EQ(P11().C_DecryptInit(h, &gCbc, key), CKR_OK);
}

CK_RV DigestInit(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) { return P11().C_DigestInit(h, &gSha); }
CK_RV DigestUpdate(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) { return P11().C_DigestUpdate(h, gData, sizeof(gData)); }
CK_RV Random(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
  unsigned char out[32];
  return P11().C_GenerateRandom(h, out, sizeof(out));
}
CK_RV EncryptInit(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) { return P11().C_EncryptInit(h, &gCbc, key); }
CK_RV EncryptUpdate(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
  unsigned char out[sizeof(gData)];
  CK_ULONG length = sizeof(out);
  return P11().C_EncryptUpdate(h, gData, sizeof(gData), out, &length);
}
CK_RV DecryptUpdate(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
  unsigned char out[sizeof(gData)];
  CK_ULONG length = sizeof(out);
  return P11().C_DecryptUpdate(h, gData, sizeof(gData), out, &length);
}
CK_RV SessionInfoOf(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) { return SessionInfo(h, 0); }
CK_RV KeyType(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
  CK_KEY_TYPE type = 0;
  CK_ATTRIBUTE read{CKA_KEY_TYPE, &type, sizeof(type)};
  return P11().C_GetAttributeValue(h, key, &read, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostCallsAfterRemoval,
                         ::testing::Values(HostRow{"DigestInit", Nothing, DigestInit},
                                           HostRow{"DigestUpdate", StartDigest, DigestUpdate},
                                           HostRow{"GenerateRandom", Nothing, Random},
                                           HostRow{"EncryptInitWithSessionKey", Nothing, EncryptInit},
                                           HostRow{"EncryptUpdateWithSessionKey", StartEncryption, EncryptUpdate},
                                           HostRow{"DecryptUpdateWithSessionKey", StartDecryption, DecryptUpdate},
                                           HostRow{"GetSessionInfo", Nothing, SessionInfoOf},
                                           HostRow{"GetAttributeValueOfSessionObject", Nothing, KeyType}),
                         [](const ::testing::TestParamInfo<HostRow>& info) { return std::string(info.param.name); });

}  // namespace
