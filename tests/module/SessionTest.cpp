// Sessions of the loaded module on virtual cards: handles, states, the
// session list per slot and the card connection each session holds.
#include <cstring>

#include "TokenRig.h"

namespace {

using module::Bytes;
using module::Len;
using module::P11;

class Sessions : public module::TokenRig {};

// Handles come from one counter that keeps running: closing handle h and opening again yields h +
// 1, and h stays invalid afterwards.
TEST_F(Sessions, HandlesCountUpAndAreNeverReused) {
  Insert(0, 0x9540, "0102030405B1");
  const CK_SESSION_HANDLE first = Open(0);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(P11().C_CloseSession(first), CKR_OK);
  const CK_SESSION_HANDLE second = Open(0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(P11().C_CloseSession(first), CKR_SESSION_HANDLE_INVALID);

  // Not even a new initialisation starts the count again.
  ASSERT_EQ(P11().C_Finalize(nullptr), CKR_OK);
  // Finalize drops every session, so the handle opened before it is invalid after re-initialising,
  // yet the next open still continues the count at second + 1.
  ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(P11().C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
  CK_ULONG count = 0;
  // The slot count is fetched the way clients do after initialising; neither the result nor the
  // count is checked.
  P11().C_GetSlotList(CK_FALSE, nullptr, &count);
  EXPECT_EQ(Open(0), second + 1);
}

TEST_F(Sessions, InfoReportsSlotStateAndTheLowFlags) {
  Insert(1, 0x9520, "0102030405B2");
  // 0x106 is CKF_SERIAL_SESSION (4) | CKF_RW_SESSION (2) plus bit 0x100; the info below reports
  // flags 6, so only the low two session flags are kept.
  const CK_SESSION_HANDLE rw = Open(1, 0x106);
  const CK_SESSION_HANDLE ro = Open(1, CKF_SERIAL_SESSION);
  CK_SESSION_INFO info;
  ASSERT_EQ(P11().C_GetSessionInfo(rw, &info), CKR_OK);
  EXPECT_EQ(info.slotID, 1u);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(info.flags, 6u);
  EXPECT_EQ(info.ulDeviceError, 0u);
  ASSERT_EQ(P11().C_GetSessionInfo(ro, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
  EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_SERIAL_SESSION));
  // A null info pointer and handle 0 are both refused.
  EXPECT_EQ(P11().C_GetSessionInfo(rw, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(P11().C_GetSessionInfo(0, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Sessions, RefusedOpensLeaveNoSession) {
  Insert(0, 0x9540, "0102030405B3");
  CK_SESSION_HANDLE h = 0;
  // Per PKCS#11, a session without CKF_SERIAL_SESSION is refused; none of these failed opens
  // creates a session, so close-all on slot 0 finds none.
  EXPECT_EQ(P11().C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &h), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  EXPECT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  // Slot 20 lies beyond the rig's readers, while slot 2 is a real reader without a card, which
  // fails as a device error.
  EXPECT_EQ(P11().C_OpenSession(20, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID);
  // Slot 2 has no card.
  EXPECT_EQ(P11().C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_DEVICE_ERROR);
  // Close-all answers CKR_SLOT_ID_INVALID for a slot with no open session, whether or not its
  // reader has a card.
  EXPECT_EQ(P11().C_CloseAllSessions(0), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(P11().C_CloseAllSessions(2), CKR_SLOT_ID_INVALID);
}

TEST_F(Sessions, CloseAllClosesOnlyThatSlot) {
  Insert(0, 0x9540, "0102030405B4");
  Insert(1, 0x9520, "0102030405B5");
  // Two sessions on slot 0 and one on slot 1; closing all on slot 0 must leave c usable and slot 0
  // empty, so a second close-all there fails like one on an unused slot.
  const CK_SESSION_HANDLE a = Open(0), b = Open(0, CKF_SERIAL_SESSION), c = Open(1);
  EXPECT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(P11().C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_GetSessionInfo(b, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_GetSessionInfo(c, &info), CKR_OK);
  EXPECT_EQ(P11().C_CloseAllSessions(0), CKR_SLOT_ID_INVALID);

  // Every session close writes its own complete frame.
  const std::string log = module::ReadFile(module::Get().logPath);
  // The module's log file must hold the success frame of the close-all call.
  EXPECT_NE(log.find("HEC_CloseAllSessions(): OK.."), std::string::npos);
}

TEST_F(Sessions, EveryCardConnectionIsReleased) {
  // pcsc-lite refuses a reader's 17th open connection.
  InsertToken(0, 0x9540);
  // Forty open and close cycles on one reader: if a close leaked its card connection, an open past
  // the sixteenth would fail, and the loop index in the message shows which one.
  for (int i = 0; i < 40; ++i) {
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK) << i;
    ASSERT_EQ(P11().C_CloseSession(h), CKR_OK) << i;
  }
  // Twenty token information reads, more than the sixteen-connection limit, must likewise not
  // accumulate connections.
  for (int i = 0; i < 20; ++i) {
    CK_TOKEN_INFO info;
    ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK) << i;
  }
}

TEST_F(Sessions, FinalizeReleasesOpenSessions) {
  Insert(0, 0x9540, "0102030405B7");
  // Eight rounds leave five sessions open each, forty in all, so Finalize must release their card
  // connections or the reader's limit would be reached; the final open shows it was not.
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 5; ++i) Open(0);
    ASSERT_EQ(P11().C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    P11().C_GetSlotList(CK_FALSE, nullptr, &count);
  }
  EXPECT_NE(Open(0), 0u);
}

TEST_F(Sessions, RandomEntriesWorkOnAnOpenSession) {
  Insert(0, 0x9540, "0102030405B8");
  const CK_SESSION_HANDLE h = Open(0);
  CK_BYTE seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Seeding and generating both work on a live session; after the close the same handle is
  // refused.
  EXPECT_EQ(P11().C_SeedRandom(h, seed, sizeof(seed)), CKR_OK);
  CK_BYTE first[32] = {}, second[32] = {};
  ASSERT_EQ(P11().C_GenerateRandom(h, first, sizeof(first)), CKR_OK);
  ASSERT_EQ(P11().C_GenerateRandom(h, second, sizeof(second)), CKR_OK);
  // Two calls within the same second differ.
  EXPECT_NE(std::memcmp(first, second, sizeof(first)), 0);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  EXPECT_EQ(P11().C_GenerateRandom(h, first, sizeof(first)), CKR_SESSION_HANDLE_INVALID);
}

// A log-in belongs to the slot: sessions opened later start in the slot's logged-in state,
// read-write or read-only by their own flags.
TEST_F(Sessions, NewSessionsTakeTheSlotsLogInState) {
  InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE so = Open(0);
  ASSERT_EQ(P11().C_Login(so, CKU_SO, Bytes(module::kSoPin), Len(module::kSoPin)), CKR_OK);
  EXPECT_EQ(State(so), CKS_RW_SO_FUNCTIONS);
  CK_SESSION_HANDLE h = 0;
  // While the SO is logged in, a read-only open is refused with CKR_SESSION_READ_WRITE_SO_EXISTS,
  // but a default open, read-write as its state shows, joins the SO state.
  EXPECT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SESSION_READ_WRITE_SO_EXISTS);
  EXPECT_EQ(State(Open(0)), CKS_RW_SO_FUNCTIONS);
  ASSERT_EQ(P11().C_Logout(so), CKR_OK);
  // Logging out returns so to the public read-write state, so the user log-in on the same session
  // can follow.
  EXPECT_EQ(State(so), CKS_RW_PUBLIC_SESSION);

  ASSERT_EQ(P11().C_Login(so, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  // After the user log-in, a read-only open gets the read-only user state and a default open the
  // read-write user state.
  EXPECT_EQ(State(Open(0, CKF_SERIAL_SESSION)), CKS_RO_USER_FUNCTIONS);
  EXPECT_EQ(State(Open(0)), CKS_RW_USER_FUNCTIONS);
}

}  // namespace
