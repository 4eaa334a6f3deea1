// Sessions end with their card: once the module has seen the card leave the
// slot (pulled, pulled and put back, or swapped for another card), every
// session of the slot answers CKR_SESSION_HANDLE_INVALID, C_CloseSession and
// C_CloseAllSessions free them and answer OK, and their connections are gone.
#include <PCSC/winscard.h>

#include <functional>

#include "TokenRig.h"

namespace {

using module::Bytes;
using module::Len;
using module::P11;

enum class Change { Pulled, PutBack, Swapped };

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
                         ::testing::Values(Row{"PulledThenSessionInfo", Change::Pulled, SessionInfo},
                                           Row{"PulledThenCardCall", Change::Pulled, CardCall},
                                           Row{"PulledThenSlotInfo", Change::Pulled, SlotInfo},
                                           Row{"PutBackThenSessionInfo", Change::PutBack, SessionInfo},
                                           Row{"PutBackThenCardCall", Change::PutBack, CardCall},
                                           Row{"PutBackThenTokenInfo", Change::PutBack, TokenInfo},
                                           Row{"PutBackThenOpenSession", Change::PutBack, OpenAnother},
                                           Row{"SwappedThenSessionInfo", Change::Swapped, SessionInfo},
                                           Row{"SwappedThenCardCall", Change::Swapped, CardCall},
                                           Row{"SwappedThenSlotInfo", Change::Swapped, SlotInfo},
                                           Row{"SwappedThenTokenInfo", Change::Swapped, TokenInfo}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
