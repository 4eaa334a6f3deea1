// The polling module in the process whose token module holds a session on
// a card: slot and token counts while cards come and go, and the answers of
// every entry that does not work in the polling module.
#include <dlfcn.h>

#include <functional>

#include "TokenRig.h"

namespace {

using module::Bytes;
using module::Len;
using module::P11;

// Loads the polling module on the first call only, and hands every later call, in every test, the
// same function table, because the lambda initialises a function-local static. If it throws, the
// static stays uninitialised and the next call tries the whole load again. RTLD_LOCAL keeps the
// module's symbols out of the lookup for libraries loaded later.
CK_FUNCTION_LIST& Poll() {
  static CK_FUNCTION_LIST* table = [] {
    module::Get();  // the environment and the log switch are set up there
    void* handle = dlopen(TAVU5_POLL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* list = nullptr;
    if (!getList || getList(&list) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
    return list;
  }();
  return *table;
}
// The same table seen through the vendor layout, which is how the C_VEXA_ entries are reached;
// this holds only if the table the polling module returns is laid out as CK_VEXA_FUNCTION_LIST.
CK_VEXA_FUNCTION_LIST& PollVendor() { return *reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(&Poll()); }
// The polling module keeps its own log, apart from the token module's log at
// module::Get().logPath; the tests take snapshots of both to see which module wrote what.
std::string PollLog() { return module::ReadFile(module::Get().home + "/tmp/PKCS_X64_POLL.LOG"); }

// Sets up the token module's rig first and initialises the polling module on top of it; TearDown
// finalises the polling module before the rig is torn down, in reverse order.
class PollBesideToken : public module::TokenRig {
 protected:
  void SetUp() override {
    TokenRig::SetUp();
    ASSERT_EQ(Poll().C_Initialize(nullptr), CKR_OK);
  }
  void TearDown() override {
    Poll().C_Finalize(nullptr);
    TokenRig::TearDown();
  }
  // Asks for the count with a null list, then fills a vector of that size. With no slot the second
  // call is skipped, because an empty vector's data() may be null and a null list would be a count
  // query again. The count written back by the second call trims the vector. Example: with four
  // readers and no card, Slots(CK_FALSE) gives {0, 1, 2, 3} and Slots(CK_TRUE) gives nothing.
  static std::vector<CK_SLOT_ID> Slots(CK_BBOOL tokenPresent) {
    CK_ULONG count = 0;
    EXPECT_EQ(Poll().C_GetSlotList(tokenPresent, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    if (count) {
      EXPECT_EQ(Poll().C_GetSlotList(tokenPresent, slots.data(), &count), CKR_OK);
    }
    slots.resize(count);
    return slots;
  }
};

TEST_F(PollBesideToken, CountsWhileTheTokenModuleHoldsASession) {
  using Slots_ = std::vector<CK_SLOT_ID>;
  // CK_FALSE lists every reader slot, card or not; CK_TRUE lists only the slots that hold one.
  EXPECT_EQ(Slots(CK_FALSE), (Slots_{0, 1, 2, 3}));
  EXPECT_EQ(Slots(CK_TRUE), Slots_{});

  // The session and its log-in come from the token module (P11), not the polling one. The card's
  // command count is taken once the log-in is done, so the probing that follows can be checked
  // against it.
  rig::VirtualCard& token = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(module::kUserPin), Len(module::kUserPin)), CKR_OK);
  const size_t quiet = CommandCount(token);
  EXPECT_EQ(Slots(CK_TRUE), Slots_{0});

  // A second card in slot 3 appears next to slot 0 and goes again on removal, while the full slot
  // list stays the same four.
  rig::VirtualCard& other = Insert(3, 0x9520, "0102030405F3");
  EXPECT_EQ(Slots(CK_TRUE), (Slots_{0, 3}));
  EXPECT_EQ(Slots(CK_FALSE), (Slots_{0, 1, 2, 3}));
  other.Remove();
  EXPECT_EQ(Slots(CK_TRUE), Slots_{0});
  // Probing sends nothing to the card and leaves the session's connection
  // and log-in as they were.
  EXPECT_EQ(CommandCount(token), quiet);
  // After the probing, the token module's vendor table still answers 1, and the session keeps its
  // read-write user state.
  CK_BYTE status = 0;
  ASSERT_EQ(module::Get().table->C_VEXA_PINVerificationStatus(h, &status), CKR_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);

  // With the card pulled, the polling module lists no present slot but still lists all four
  // readers.
  token.Remove();
  EXPECT_EQ(Slots(CK_TRUE), Slots_{});
  EXPECT_EQ(Slots(CK_FALSE), (Slots_{0, 1, 2, 3}));
  // The token module sees its card gone: the session went with it.
  EXPECT_EQ(module::Get().table->C_VEXA_PINVerificationStatus(h, &status), CKR_SESSION_HANDLE_INVALID);
  // Back in its reader, the card shows in slot 0 again; closing the old handle through the token
  // module is still expected to answer CKR_OK.
  token.Insert();
  EXPECT_EQ(Slots(CK_TRUE), Slots_{0});
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
}

// Entries that answer CKR_FUNCTION_NOT_SUPPORTED at once and write nothing.
using Call = std::function<CK_RV()>;
// Pairs each entry's name with a call to it through the polling module's table. The arguments are
// nulls, zeros and ones, because the test expects the same answer whatever they are. The lambdas
// capture p and v by reference; both refer to the table held by Poll's static, which lives as long
// as the process.
std::vector<std::pair<const char*, Call>> SilentEntries() {
  CK_FUNCTION_LIST& p = Poll();
  CK_VEXA_FUNCTION_LIST& v = PollVendor();
  return {
      {"C_GetTokenInfo", [&] { return p.C_GetTokenInfo(0, nullptr); }},
      {"C_WaitForSlotEvent", [&] { return p.C_WaitForSlotEvent(0, nullptr, nullptr); }},
      {"C_InitToken", [&] { return p.C_InitToken(0, nullptr, 0, nullptr); }},
      {"C_InitPIN", [&] { return p.C_InitPIN(1, nullptr, 0); }},
      {"C_SetPIN", [&] { return p.C_SetPIN(1, nullptr, 0, nullptr, 0); }},
      {"C_OpenSession", [&] { return p.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr); }},
      {"C_CloseSession", [&] { return p.C_CloseSession(1); }},
      {"C_CloseAllSessions", [&] { return p.C_CloseAllSessions(0); }},
      {"C_GetSessionInfo", [&] { return p.C_GetSessionInfo(1, nullptr); }},
      {"C_Login", [&] { return p.C_Login(1, CKU_USER, nullptr, 0); }},
      {"C_Logout", [&] { return p.C_Logout(1); }},
      {"C_CreateObject", [&] { return p.C_CreateObject(1, nullptr, 0, nullptr); }},
      {"C_DestroyObject", [&] { return p.C_DestroyObject(1, 1); }},
      {"C_GetObjectSize", [&] { return p.C_GetObjectSize(1, 1, nullptr); }},
      {"C_GetAttributeValue", [&] { return p.C_GetAttributeValue(1, 1, nullptr, 0); }},
      {"C_SetAttributeValue", [&] { return p.C_SetAttributeValue(1, 1, nullptr, 0); }},
      {"C_FindObjectsInit", [&] { return p.C_FindObjectsInit(1, nullptr, 0); }},
      {"C_FindObjects", [&] { return p.C_FindObjects(1, nullptr, 0, nullptr); }},
      {"C_FindObjectsFinal", [&] { return p.C_FindObjectsFinal(1); }},
      {"C_EncryptInit", [&] { return p.C_EncryptInit(1, nullptr, 1); }},
      {"C_Encrypt", [&] { return p.C_Encrypt(1, nullptr, 0, nullptr, nullptr); }},
      {"C_EncryptUpdate", [&] { return p.C_EncryptUpdate(1, nullptr, 0, nullptr, nullptr); }},
      {"C_EncryptFinal", [&] { return p.C_EncryptFinal(1, nullptr, nullptr); }},
      {"C_DecryptInit", [&] { return p.C_DecryptInit(1, nullptr, 1); }},
      {"C_Decrypt", [&] { return p.C_Decrypt(1, nullptr, 0, nullptr, nullptr); }},
      {"C_DecryptUpdate", [&] { return p.C_DecryptUpdate(1, nullptr, 0, nullptr, nullptr); }},
      {"C_DecryptFinal", [&] { return p.C_DecryptFinal(1, nullptr, nullptr); }},
      {"C_DigestInit", [&] { return p.C_DigestInit(1, nullptr); }},
      {"C_Digest", [&] { return p.C_Digest(1, nullptr, 0, nullptr, nullptr); }},
      {"C_DigestUpdate", [&] { return p.C_DigestUpdate(1, nullptr, 0); }},
      {"C_DigestFinal", [&] { return p.C_DigestFinal(1, nullptr, nullptr); }},
      {"C_SignInit", [&] { return p.C_SignInit(1, nullptr, 1); }},
      {"C_Sign", [&] { return p.C_Sign(1, nullptr, 0, nullptr, nullptr); }},
      {"C_SignUpdate", [&] { return p.C_SignUpdate(1, nullptr, 0); }},
      {"C_SignFinal", [&] { return p.C_SignFinal(1, nullptr, nullptr); }},
      {"C_SignRecoverInit", [&] { return p.C_SignRecoverInit(1, nullptr, 1); }},
      {"C_SignRecover", [&] { return p.C_SignRecover(1, nullptr, 0, nullptr, nullptr); }},
      {"C_VerifyInit", [&] { return p.C_VerifyInit(1, nullptr, 1); }},
      {"C_Verify", [&] { return p.C_Verify(1, nullptr, 0, nullptr, 0); }},
      {"C_VerifyRecoverInit", [&] { return p.C_VerifyRecoverInit(1, nullptr, 1); }},
      {"C_VerifyRecover", [&] { return p.C_VerifyRecover(1, nullptr, 0, nullptr, nullptr); }},
      {"C_GenerateKey", [&] { return p.C_GenerateKey(1, nullptr, nullptr, 0, nullptr); }},
      {"C_GenerateKeyPair",
       [&] { return p.C_GenerateKeyPair(1, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
      {"C_WrapKey", [&] { return p.C_WrapKey(1, nullptr, 1, 1, nullptr, nullptr); }},
      {"C_UnwrapKey", [&] { return p.C_UnwrapKey(1, nullptr, 1, nullptr, 0, nullptr, 0, nullptr); }},
      {"C_DeriveKey", [&] { return p.C_DeriveKey(1, nullptr, 1, nullptr, 0, nullptr); }},
      {"C_SeedRandom", [&] { return p.C_SeedRandom(1, nullptr, 0); }},
      {"C_GenerateRandom", [&] { return p.C_GenerateRandom(1, nullptr, 0); }},
      {"C_VEXA_SetTokenLabel", [&] { return v.C_VEXA_SetTokenLabel(1, nullptr, 0); }},
      {"C_VEXA_UnblockUserPIN", [&] { return v.C_VEXA_UnblockUserPIN(1, nullptr, 0, nullptr, 0); }},
      {"C_VEXA_InitToken", [&] { return v.C_VEXA_InitToken(0, 0, nullptr); }},
      {"C_VEXA_LoadCert", [&] { return v.C_VEXA_LoadCert(1, nullptr, nullptr, 0); }},
      {"C_VEXA_GetSerialNumber", [&] { return v.C_VEXA_GetSerialNumber(0, nullptr); }},
      {"C_VEXA_RefreshTokenFlag", [&] { return v.C_VEXA_RefreshTokenFlag(0); }},
      {"C_VEXA_Login", [&] { return v.C_VEXA_Login(1, CKU_USER, nullptr, 0); }},
      {"C_VEXA_GetPinMinMax", [&] { return v.C_VEXA_GetPinMinMax(0, 0, nullptr); }},
      {"C_VEXA_FindPriPubKey", [&] { return v.C_VEXA_FindPriPubKey(1, 0, 1, nullptr); }},
      {"C_VEXA_ResetObjectFlags", [&] { return v.C_VEXA_ResetObjectFlags(0); }},
  };
}

// Uses no token rig: it only requires that the process runs inside the rig's PC/SC world. It then
// loads the polling module, so that dlopen with RTLD_NOLOAD finds it already there. TearDown
// finalises whether or not the test initialised the module.
class PollEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    Poll();
  }
  void TearDown() override { Poll().C_Finalize(nullptr); }
};

// Runs every call twice, before and after C_Initialize, so the answers must not depend on the
// module's state.
TEST_F(PollEntries, OtherEntriesAreNotSupportedAndSilent) {
  const auto entries = SilentEntries();
  // 48 standard entries and every vendor entry of the table but
  // C_VEXA_IsTokenReady; C_RX7_InitToken, outside the table, comes below.
  ASSERT_EQ(entries.size(), 48u + 10u);
  // RTLD_NOLOAD gives the handle of the copy Poll() already loaded instead of loading another. The
  // entry is found by its exported mangled name and cast to the signature it is called with.
  auto rx7 = reinterpret_cast<CK_RV (*)(CK_SLOT_ID, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR)>(
      dlsym(dlopen(TAVU5_POLL_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), "_Z15C_RX7_InitTokenmPhmS_"));
  ASSERT_NE(rx7, nullptr);
  for (bool initialised : {false, true}) {
    SCOPED_TRACE(initialised ? "after C_Initialize" : "before C_Initialize");
    if (initialised) {
      ASSERT_EQ(Poll().C_Initialize(nullptr), CKR_OK);
    }
    // Snapshots of both logs are taken before the calls. If they are equal afterwards, no call
    // here, C_VEXA_IsTokenReady included, wrote a byte to either log, in either pass.
    const std::string pollBefore = PollLog();
    const std::string tokenBefore = module::ReadFile(module::Get().logPath);
    for (const auto& [name, call] : entries) EXPECT_EQ(call(), CKR_FUNCTION_NOT_SUPPORTED) << name;
    EXPECT_EQ(rx7(0, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    // This is the one vendor entry that answers CKR_OK here; it too must leave both logs
    // untouched.
    EXPECT_EQ(PollVendor().C_VEXA_IsTokenReady(0, nullptr), CKR_OK);
    EXPECT_EQ(PollLog(), pollBefore);
    EXPECT_EQ(module::ReadFile(module::Get().logPath), tokenBefore);
  }
}

// Entries with a fixed answer that write their frame to the polling log.
TEST_F(PollEntries, FixedAnswersAreLogged) {
  ASSERT_EQ(Poll().C_Initialize(nullptr), CKR_OK);
  CK_FUNCTION_LIST& p = Poll();
  const std::vector<std::tuple<const char*, Call, CK_RV>> fixed = {
      {"C_GetOperationState", [&] { return p.C_GetOperationState(1, nullptr, nullptr); }, CKR_FUNCTION_NOT_SUPPORTED},
      {"C_SetOperationState", [&] { return p.C_SetOperationState(1, nullptr, 0, 0, 0); }, CKR_FUNCTION_NOT_SUPPORTED},
      {"C_CopyObject", [&] { return p.C_CopyObject(1, 1, nullptr, 0, nullptr); }, CKR_FUNCTION_NOT_SUPPORTED},
      {"C_DigestKey", [&] { return p.C_DigestKey(1, 1); }, CKR_FUNCTION_NOT_SUPPORTED},
      {"C_VerifyUpdate", [&] { return p.C_VerifyUpdate(1, nullptr, 0); }, CKR_FUNCTION_NOT_SUPPORTED},
      {"C_VerifyFinal", [&] { return p.C_VerifyFinal(1, nullptr, 0); }, CKR_FUNCTION_NOT_SUPPORTED},
      {"C_DigestEncryptUpdate", [&] { return p.C_DigestEncryptUpdate(1, nullptr, 0, nullptr, nullptr); },
       CKR_FUNCTION_NOT_SUPPORTED},
      {"C_DecryptDigestUpdate", [&] { return p.C_DecryptDigestUpdate(1, nullptr, 0, nullptr, nullptr); },
       CKR_FUNCTION_NOT_SUPPORTED},
      {"C_SignEncryptUpdate", [&] { return p.C_SignEncryptUpdate(1, nullptr, 0, nullptr, nullptr); },
       CKR_FUNCTION_NOT_SUPPORTED},
      {"C_DecryptVerifyUpdate", [&] { return p.C_DecryptVerifyUpdate(1, nullptr, 0, nullptr, nullptr); },
       CKR_FUNCTION_NOT_SUPPORTED},
      {"C_GetFunctionStatus", [&] { return p.C_GetFunctionStatus(1); }, CKR_FUNCTION_NOT_PARALLEL},
      {"C_CancelFunction", [&] { return p.C_CancelFunction(1); }, CKR_FUNCTION_NOT_PARALLEL},
  };
  for (const auto& [name, call, expected] : fixed) {
    SCOPED_TRACE(name);
    // The log length before the call marks where this call's frame starts, so substr then holds
    // only what the call wrote.
    const size_t before = PollLog().size();
    EXPECT_EQ(call(), expected);
    const std::string added = PollLog().substr(before);
    char result[16];
    // Formats the expected result as eight upper-case, zero-padded hex digits:
    // CKR_FUNCTION_NOT_SUPPORTED, 0x54, gives 00000054.
    std::snprintf(result, sizeof(result), "%08lX", expected);
    // The frame needs a line starting with POLL:, an Enter line and an Exit line carrying the
    // entry's name, and the result code.
    EXPECT_NE(added.find(std::string("\nPOLL:")), std::string::npos);
    EXPECT_NE(added.find(std::string(": ") + name + "() Enter"), std::string::npos);
    EXPECT_NE(added.find(std::string(name) + "() Exit"), std::string::npos);
    EXPECT_NE(added.find(result), std::string::npos);
  }
}

}  // namespace
