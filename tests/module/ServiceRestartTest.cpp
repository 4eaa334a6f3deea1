// pcscd stopped and started again under a module that holds a logged-in
// session: while the service is gone every call answers at once with an
// error that says so, and once it is back (the card in its reader again) the
// module serves the token without a new C_Initialize.
#include <chrono>
#include <functional>

#include "TokenRig.h"

namespace {

using module::Bytes;
using module::Len;
using module::P11;

CK_OBJECT_CLASS kData = CKO_DATA;
CK_BBOOL kTrue = CK_TRUE;

CK_RV CreateData(CK_SESSION_HANDLE h, const char* label, CK_OBJECT_HANDLE* o) {
  char value[] = "kept through a service restart";
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &kData, sizeof(kData)},
                      {CKA_TOKEN, &kTrue, sizeof(kTrue)},
                      {CKA_LABEL, const_cast<char*>(label), Len(label)},
                      {CKA_VALUE, value, sizeof(value) - 1}};
  return P11().C_CreateObject(h, t, 4, o);
}

// Token data objects under the label, as a new search finds them.
CK_ULONG CountData(CK_SESSION_HANDLE h, const char* label) {
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &kData, sizeof(kData)}, {CKA_LABEL, const_cast<char*>(label), Len(label)}};
  if (P11().C_FindObjectsInit(h, t, 2) != CKR_OK) return ~CK_ULONG{0};
  CK_OBJECT_HANDLE found[8];
  CK_ULONG count = 0;
  EXPECT_EQ(P11().C_FindObjects(h, found, 8, &count), CKR_OK);
  EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
  return count;
}

class ServiceRestart : public module::TokenRig {
 protected:
  void TearDown() override {
    // A failed test must not leave the rest of the program without pcscd.
    rig::StartPcscd();
    module::TokenRig::TearDown();
  }

  // The call's answer; it must come at once, not after a wait on the gone
  // service (a hang ends the program at its time limit instead).
  static CK_RV Quick(const char* what, const std::function<CK_RV()>& call) {
    const auto start = std::chrono::steady_clock::now();
    const CK_RV rv = call();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << what << " waited";
    return rv;
  }
};

TEST_F(ServiceRestart, ClearErrorsWhileGoneAndTheModuleWorksOnceItIsBack) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  CK_OBJECT_HANDLE before = CK_INVALID_HANDLE;
  ASSERT_EQ(CreateData(h, "Before", &before), CKR_OK);

  ASSERT_TRUE(rig::StopPcscd());
  ASSERT_TRUE(card.EndedWithReader());

  // While the service is gone: the session ended with its card, and the
  // reader is not listed.
  CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
  EXPECT_EQ(Quick("C_CreateObject", [&] { return CreateData(h, "While gone", &o); }), CKR_SESSION_HANDLE_INVALID);
  CK_SESSION_INFO sessionInfo{};
  EXPECT_EQ(Quick("C_GetSessionInfo", [&] { return P11().C_GetSessionInfo(h, &sessionInfo); }),
            CKR_SESSION_HANDLE_INVALID);
  CK_ULONG slots = 0;
  EXPECT_EQ(Quick("C_GetSlotList", [&] { return P11().C_GetSlotList(CK_FALSE, nullptr, &slots); }), CKR_OK);
  EXPECT_EQ(slots, 0u);
  CK_SLOT_INFO slotInfo{};
  EXPECT_EQ(Quick("C_GetSlotInfo", [&] { return P11().C_GetSlotInfo(0, &slotInfo); }), CKR_SLOT_ID_INVALID);
  CK_TOKEN_INFO tokenInfo{};
  EXPECT_EQ(Quick("C_GetTokenInfo", [&] { return P11().C_GetTokenInfo(0, &tokenInfo); }), CKR_SLOT_ID_INVALID);
  CK_SESSION_HANDLE other = CK_INVALID_HANDLE;
  EXPECT_EQ(Quick("C_OpenSession",
                  [&] { return P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &other); }),
            CKR_DEVICE_ERROR);
  EXPECT_EQ(Quick("C_CloseSession", [&] { return P11().C_CloseSession(h); }), CKR_OK);

  // Back, with the card in its reader: the same initialisation serves it.
  ASSERT_TRUE(rig::StartPcscd());
  card.Insert();
  EXPECT_EQ(Quick("C_GetSlotList", [&] { return P11().C_GetSlotList(CK_TRUE, nullptr, &slots); }), CKR_OK);
  EXPECT_EQ(slots, 1u);
  ASSERT_EQ(P11().C_GetTokenInfo(0, &tokenInfo), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tokenInfo.label), Len(module::kLabel)), module::kLabel);
  const CK_SESSION_HANDLE again = Open(0);
  ASSERT_EQ(P11().C_Login(again, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  EXPECT_EQ(CountData(again, "Before"), 1u);
  ASSERT_EQ(CreateData(again, "After", &o), CKR_OK);
  EXPECT_EQ(CountData(again, "After"), 1u);
  CK_BYTE random[16];
  EXPECT_EQ(P11().C_GenerateRandom(again, random, sizeof(random)), CKR_OK);
  EXPECT_EQ(P11().C_CloseSession(again), CKR_OK);
}

// A restart between two calls: the first call after it finds the session
// ended, and a new session opens on the same slot without a new slot list.
TEST_F(ServiceRestart, BetweenTwoCallsTheSessionEndsAndTheSlotServesAgain) {
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
  ASSERT_EQ(CreateData(h, "Before", &o), CKR_OK);

  ASSERT_TRUE(rig::StopPcscd());
  ASSERT_TRUE(card.EndedWithReader());
  ASSERT_TRUE(rig::StartPcscd());
  card.Insert();

  EXPECT_EQ(Quick("C_CreateObject", [&] { return CreateData(h, "After", &o); }), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  CK_SESSION_HANDLE again = CK_INVALID_HANDLE;
  ASSERT_EQ(Quick("C_OpenSession",
                  [&] { return P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &again); }),
            CKR_OK);
  ASSERT_EQ(P11().C_Login(again, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  EXPECT_EQ(CountData(again, "Before"), 1u);
  ASSERT_EQ(CreateData(again, "After", &o), CKR_OK);
  EXPECT_EQ(CountData(again, "After"), 1u);
  EXPECT_EQ(P11().C_CloseSession(again), CKR_OK);
}

}  // namespace
