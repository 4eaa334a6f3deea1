// The polling module beside the token module in one process: its table, its
// fixed answers, slot counting by probe, slot events, and its own log and
// globals.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <cstdio>
#include <set>

#include "LoadedModule.h"
#include "VirtualCard.h"

namespace {

CK_FUNCTION_LIST& Token() { return module::Get().table->standard; }

struct Poll {
  void* handle = nullptr;
  CK_FUNCTION_LIST* table = nullptr;
};

Poll& GetPoll() {
  static Poll poll = [] {
    module::Get();  // the environment and the log switch are set up there
    Poll p;
    p.handle = dlopen(TAVU5_POLL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!p.handle) throw std::runtime_error(dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(p.handle, "C_GetFunctionList"));
    if (!getList || getList(&p.table) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
    return p;
  }();
  return poll;
}

CK_FUNCTION_LIST& P() { return *GetPoll().table; }

std::string PollLogPath() { return module::Get().home + "/tmp/PKCS_X64_POLL.LOG"; }

class PollModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    GetPoll();
  }
  void TearDown() override {
    P().C_Finalize(nullptr);
    Token().C_Finalize(nullptr);
  }
  rig::TempDir dir;
};

TEST_F(PollModule, TableEndsAfterResetObjectFlags) {
  auto* pointers = reinterpret_cast<void* const*>(&P().C_Initialize);
  EXPECT_EQ(P().version.major, 1);
  EXPECT_EQ(P().version.minor, 0);
  EXPECT_EQ(pointers[0], dlsym(GetPoll().handle, "C_Initialize"));
  EXPECT_EQ(pointers[67], dlsym(GetPoll().handle, "C_WaitForSlotEvent"));
  EXPECT_EQ(pointers[68], dlsym(GetPoll().handle, "C_VEXA_SetTokenLabel"));
  EXPECT_EQ(pointers[77], dlsym(GetPoll().handle, "C_VEXA_IsTokenReady"));
  EXPECT_EQ(pointers[78], dlsym(GetPoll().handle, "C_VEXA_ResetObjectFlags"));
  EXPECT_EQ(pointers[79], nullptr);
  EXPECT_EQ(dlsym(GetPoll().handle, "C_VEXA_PINVerificationStatus"), nullptr);
  EXPECT_NE(dlsym(GetPoll().handle, "_Z15C_RX7_InitTokenmPhmS_"), nullptr);
  // Each module answers through its own entries.
  EXPECT_NE(pointers[0], reinterpret_cast<void*>(Token().C_Initialize));
}

TEST_F(PollModule, OtherEntriesAreNotSupportedAndSilent) {
  const std::string before = module::ReadFile(PollLogPath());
  CK_TOKEN_INFO info;
  CK_SESSION_HANDLE session = 0;
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(P().C_GetTokenInfo(0, &info), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(P().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(P().C_WaitForSlotEvent(0, &slot, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(P().C_GenerateRandom(1, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
  ASSERT_EQ(P().C_Initialize(nullptr), CKR_OK);
  const std::string afterInit = module::ReadFile(PollLogPath());
  EXPECT_EQ(P().C_GetTokenInfo(0, &info), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(P().C_Login(1, CKU_USER, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(module::ReadFile(PollLogPath()), afterInit);
  EXPECT_EQ(afterInit.find("C_GetTokenInfo"), std::string::npos);
  EXPECT_EQ(P().C_GetFunctionStatus(1), CKR_FUNCTION_NOT_PARALLEL);
  EXPECT_EQ(P().C_DigestKey(1, 1), CKR_FUNCTION_NOT_SUPPORTED);
  (void)before;
}

TEST_F(PollModule, LogsWithItsPrefixIntoItsOwnFile) {
  const std::string tokenBefore = module::ReadFile(module::Get().logPath);
  const std::string pollBefore = module::ReadFile(PollLogPath());
  ASSERT_EQ(P().C_Initialize(nullptr), CKR_OK);
  CK_INFO info;
  ASSERT_EQ(P().C_GetInfo(&info), CKR_OK);
  const std::string added = module::ReadFile(PollLogPath()).substr(pollBefore.size());
  EXPECT_NE(added.find("\nPOLL:"), std::string::npos);
  EXPECT_NE(added.find(": C_GetInfo() Exit: OK - 00000000: 2\n"), std::string::npos);
  EXPECT_EQ(added.find("pSessionList->head = NULL;"), std::string::npos);
  // Nothing of the polling module reaches the token module's log.
  EXPECT_EQ(module::ReadFile(module::Get().logPath), tokenBefore);
}

TEST_F(PollModule, GlobalsAreItsOwn) {
  ASSERT_EQ(Token().C_Initialize(nullptr), CKR_OK);
  CK_INFO info;
  EXPECT_EQ(P().C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(P().C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(Token().C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(P().C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(Token().C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

CK_ULONG Count(CK_BBOOL tokenPresent) {
  CK_ULONG count = 0;
  EXPECT_EQ(P().C_GetSlotList(tokenPresent, nullptr, &count), CKR_OK);
  return count;
}

TEST_F(PollModule, CountsSlotsAndTokensByProbeWhileAnotherClientHoldsTheCard) {
  ASSERT_EQ(P().C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(Count(CK_FALSE), 4u);
  EXPECT_EQ(Count(CK_TRUE), 0u);

  rig::CreateBlankCard(dir.File("a.state"), 0x9540, "0102030405A6");
  rig::CreateBlankCard(dir.File("b.state"), 0x9520, "0102030405A7");
  rig::VirtualCard a(1, dir.File("a.state"), dir.File("a.trace"));
  rig::VirtualCard b(2, dir.File("b.state"), dir.File("b.trace"));
  a.Insert();

  // Another client keeps a shared connection to card a, as the token module's
  // session does; the probe still counts it and leaves it connected.
  SCARDCONTEXT context = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
  SCARDHANDLE held = 0;
  DWORD protocol = 0;
  const std::string name = rig::ReaderName(1);
  ASSERT_EQ(SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &held, &protocol),
            SCARD_S_SUCCESS);

  EXPECT_EQ(Count(CK_TRUE), 1u);
  b.Insert();
  CK_SLOT_ID slots[4];
  CK_ULONG count = 4;
  ASSERT_EQ(P().C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(slots[0], 1u);
  EXPECT_EQ(slots[1], 2u);
  count = 1;
  EXPECT_EQ(P().C_GetSlotList(CK_TRUE, slots, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);

  // The held connection still works: the probes released theirs.
  BYTE response[16];
  DWORD length = sizeof(response);
  const BYTE getCardInfo[] = {0x80, 0x14, 0x00, 0x00, 0x06};
  EXPECT_EQ(SCardTransmit(held, SCARD_PCI_T0, getCardInfo, sizeof(getCardInfo), nullptr, response, &length),
            SCARD_S_SUCCESS);
  EXPECT_EQ(length, 8u);
  SCardDisconnect(held, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  // Probing sends nothing to the cards.
  EXPECT_TRUE(b.Apdus().empty());

  b.Remove();
  EXPECT_EQ(Count(CK_TRUE), 1u);
}

// A card taken out and another put in between two looks leaves both counts
// as they were; the slot event tells it, asked of PC/SC alone: no command
// reaches a card. Events count from the first look after C_Initialize,
// one slot a call, and only in the form that does not block.
TEST_F(PollModule, SlotEventsTellACardSwapTheCountsCannotShow) {
  CK_SLOT_ID slot = 99;
  const auto next = [&slot] {
    slot = 99;
    return P().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
  };
  EXPECT_EQ(next(), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(P().C_Initialize(nullptr), CKR_OK);
  rig::CreateBlankCard(dir.File("a.state"), 0x9540, "0102030405A6");
  rig::CreateBlankCard(dir.File("b.state"), 0x9540, "0102030405A7");
  rig::CreateBlankCard(dir.File("c.state"), 0x9520, "0102030405A8");
  rig::VirtualCard a(1, dir.File("a.state"), dir.File("a.trace"));
  rig::VirtualCard b(1, dir.File("b.state"), dir.File("b.trace"));
  rig::VirtualCard c(3, dir.File("c.state"), dir.File("c.trace"));
  a.Insert();
  EXPECT_EQ(Count(CK_FALSE), 4u);
  EXPECT_EQ(Count(CK_TRUE), 1u);
  // The first look sets where each reader's count starts.
  EXPECT_EQ(next(), CKR_NO_EVENT);
  EXPECT_EQ(slot, 99u);
  EXPECT_EQ(next(), CKR_NO_EVENT);

  const size_t log = module::ReadFile(PollLogPath()).size();
  a.Remove();
  b.Insert();
  EXPECT_EQ(Count(CK_FALSE), 4u);
  EXPECT_EQ(Count(CK_TRUE), 1u);
  EXPECT_EQ(next(), CKR_OK);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(next(), CKR_NO_EVENT);
  const std::string added = module::ReadFile(PollLogPath()).substr(log);
  EXPECT_NE(added.find(": C_WaitForSlotEvent() Enter"), std::string::npos);
  EXPECT_NE(added.find(": Slot: 1"), std::string::npos) << added;
  EXPECT_NE(added.find(": C_WaitForSlotEvent() Exit: OK - 00000000"), std::string::npos);
  EXPECT_NE(added.find(": C_WaitForSlotEvent() Exit: OK - No Event 00000008"), std::string::npos);

  // The same card out and back in, and a card in another reader: one event
  // for each, in reader order, then none.
  b.Remove();
  b.Insert();
  c.Insert();
  Count(CK_TRUE);
  EXPECT_EQ(next(), CKR_OK);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(next(), CKR_OK);
  EXPECT_EQ(slot, 3u);
  EXPECT_EQ(next(), CKR_NO_EVENT);
  for (const rig::VirtualCard* card : {&a, &b, &c}) EXPECT_TRUE(card->Apdus().empty());

  // A new C_Initialize starts again: a change before the first look after
  // it is no event.
  ASSERT_EQ(P().C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(P().C_Initialize(nullptr), CKR_OK);
  c.Remove();
  Count(CK_TRUE);
  EXPECT_EQ(next(), CKR_NO_EVENT);

  EXPECT_EQ(P().C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  int reserved = 0;
  EXPECT_EQ(P().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &reserved), CKR_ARGUMENTS_BAD);
  // Waiting is not offered, and says nothing.
  const std::string before = module::ReadFile(PollLogPath());
  EXPECT_EQ(P().C_WaitForSlotEvent(0, &slot, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(module::ReadFile(PollLogPath()), before);
  b.Remove();
}

TEST_F(PollModule, SlotAndMechanismCallsWork) {
  CK_SLOT_INFO info;
  EXPECT_EQ(P().C_GetSlotInfo(0, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(P().C_Initialize(nullptr), CKR_OK);
  Count(CK_FALSE);
  ASSERT_EQ(P().C_GetSlotInfo(2, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.slotDescription), 22), "Kelvane Virtual Reader");
  EXPECT_EQ(info.flags, 6u);
  CK_ULONG count = 0;
  EXPECT_EQ(P().C_GetMechanismList(0, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 28u);
  CK_MECHANISM_INFO mech;
  EXPECT_EQ(P().C_GetMechanismInfo(0, CKM_SHA1_RSA_PKCS, &mech), CKR_OK);
  EXPECT_EQ(mech.flags, CKF_HW | CKF_SIGN | CKF_VERIFY);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
