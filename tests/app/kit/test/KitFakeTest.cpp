// The fake modules' control: scripted answers, delays, slot lists, sessions,
// recorded templates and the proxy mode.
#include <chrono>

#include <gtest/gtest.h>

#include "FakeModules.h"
#include "Tavu5Cryptoki.h"
#include "TolmarPoll.h"

namespace {

// Both clients check their function tables against the fake modules. Each test starts and ends
// with both modules reset, so no script, delay or slot list carries over.
class KitFake : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_cryptoki.CheckFunctionList(), 0u);
    ASSERT_EQ(m_poll.CheckFunctionList(), 0u);
    m_world.TokenModule()->Reset();
    m_world.PollModule()->Reset();
  }
  // The modules stay loaded: later tests of the program find them as the
  // environment switches describe them.
  void TearDown() override {
    m_world.TokenModule()->Reset();
    m_world.PollModule()->Reset();
  }
  kit::FakeWorld m_world;
  // Refers to the same control that m_world.TokenModule() returns, held for the fixture's
  // lifetime.
  fakep11::Control& m_token = *m_world.TokenModule();
  Tavu5Cryptoki m_cryptoki{kit::FakeModule::Folder() + "/libtavu5pkcs11.so"};
  TolmarPoll m_poll{kit::FakeModule::Folder() + "/libtolmarpoll.so"};
};

// PKCS#12 text fields are blank-padded and not terminated, so exactly size bytes are taken,
// padding included.
std::string Text(const unsigned char* field, size_t size) { return std::string(reinterpret_cast<const char*>(field), size); }

TEST_F(KitFake, ScriptedAnswersOnePerCallThenTheDefault) {
  // The two scripted answers are used by the first two calls, and the third falls back to 0. The
  // PIN is recorded as hex of a 16-byte buffer: "1234" gives 31323334 followed by zeros. user=1 is
  // CKU_USER.
  m_token.Script("C_VEXA_Login", {{0xA0}, {3}});
  EXPECT_EQ(m_cryptoki.LogIn(CKU_USER, 77, "1234"), 0xA0u);
  EXPECT_EQ(m_cryptoki.LogIn(CKU_USER, 77, "1234"), 3u);
  EXPECT_EQ(m_cryptoki.LogIn(CKU_USER, 77, "1234"), 0u);
  const auto calls = m_token.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].entry, "C_VEXA_Login");
  EXPECT_EQ(calls[0].args, "session=77 user=1 pin=31323334000000000000000000000000 len=4");
  m_token.ClearCalls();
  EXPECT_TRUE(m_token.Calls().empty());
}

TEST_F(KitFake, ScriptedOutputValue) {
  // The second value of a scripted answer is the output value: session 4321 and status 0.
  m_token.Script("C_OpenSession", {{CKR_OK, 4321}});
  m_token.Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 0}});
  CK_SESSION_HANDLE session = 0;
  EXPECT_EQ(m_cryptoki.OpenSession(2, &session), 0u);
  EXPECT_EQ(session, 4321u);
  CK_BYTE status = 9;
  EXPECT_EQ(m_cryptoki.GetPinVerificationStatus(session, &status), 0u);
  EXPECT_EQ(status, 0);
}

TEST_F(KitFake, SlotListWithSlotAndTokenInformation) {
  // Slot 3 holds a token and slot 5 is empty, so only slot 3 reports CKF_TOKEN_PRESENT and a
  // token. Slot 4 was never set.
  m_world.Set({kit::FakeSlotOf(3, "Reader A", kit::FakeToken("Token A", "TAVU5-64", "0000000000A1")),
               kit::FakeSlotOf(5, "Reader B")});
  CK_ULONG count = 0;
  EXPECT_EQ(m_cryptoki.GetSlotList(CK_FALSE, nullptr, &count), 0u);
  EXPECT_EQ(count, 2u);
  CK_SLOT_ID ids[2] = {};
  // A count of 1 for two slots gives CKR_BUFFER_TOO_SMALL. The call succeeds once count is 2.
  count = 1;
  EXPECT_EQ(m_cryptoki.GetSlotList(CK_FALSE, ids, &count), CKR_BUFFER_TOO_SMALL);
  count = 2;
  EXPECT_EQ(m_cryptoki.GetSlotList(CK_FALSE, ids, &count), 0u);
  EXPECT_EQ(ids[0], 3u);
  EXPECT_EQ(ids[1], 5u);
  CK_SLOT_INFO slot{};
  EXPECT_EQ(m_cryptoki.GetSlotInfo(3, &slot), 0u);
  EXPECT_EQ(Text(slot.slotDescription, 10), "Reader A  ");
  EXPECT_EQ(slot.flags, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
  EXPECT_EQ(m_cryptoki.GetSlotInfo(5, &slot), 0u);
  EXPECT_EQ(slot.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
  EXPECT_EQ(m_cryptoki.GetSlotInfo(4, &slot), CKR_SLOT_ID_INVALID);
  CK_TOKEN_INFO token{};
  EXPECT_EQ(m_cryptoki.GetTokenInfo(3, &token), 0u);
  EXPECT_EQ(Text(token.model, 16), "TAVU5-64        ");
  EXPECT_EQ(Text(token.serialNumber, 16), "0000000000A1    ");
  EXPECT_EQ(m_cryptoki.GetTokenInfo(5, &token), CKR_TOKEN_NOT_PRESENT);
  // The polling module counts the same slots.
  EXPECT_EQ(m_poll.GetSlotList(CK_FALSE, nullptr, &count), 0u);
  EXPECT_EQ(count, 2u);
  // With CK_TRUE only slots holding a token count: 1 of 2.
  EXPECT_EQ(m_poll.GetSlotList(CK_TRUE, nullptr, &count), 0u);
  EXPECT_EQ(count, 1u);
}

TEST_F(KitFake, SessionsOfConfiguredSlotsKeepTheirLogIn) {
  m_world.Set({kit::FakeSlotOf(0, "Reader", kit::FakeToken("T", "TAVU5-64", "1"))});
  CK_SESSION_HANDLE first = 0;
  CK_SESSION_HANDLE second = 0;
  ASSERT_EQ(m_cryptoki.OpenSession(0, &first), 0u);
  ASSERT_EQ(m_cryptoki.OpenSession(0, &second), 0u);
  // Two sessions on one slot get distinct handles. The verification status then follows log-in and
  // log-out: 0, 1, 0.
  EXPECT_NE(first, second);
  CK_BYTE status = 9;
  EXPECT_EQ(m_cryptoki.GetPinVerificationStatus(first, &status), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(m_cryptoki.LogIn(CKU_USER, first, "1234"), 0u);
  EXPECT_EQ(m_cryptoki.GetPinVerificationStatus(first, &status), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(m_cryptoki.LogOut(first), 0u);
  EXPECT_EQ(m_cryptoki.GetPinVerificationStatus(first, &status), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(m_cryptoki.CloseSession(first), 0u);
  // Once closed, a handle is invalid for every call. Slot 9 is not configured, so no session opens
  // on it.
  EXPECT_EQ(m_cryptoki.CloseSession(first), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(m_cryptoki.GetPinVerificationStatus(first, &status), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(m_cryptoki.OpenSession(9, &first), CKR_SLOT_ID_INVALID);
}

TEST_F(KitFake, DelayBeforeTheAnswer) {
  m_token.SetDelay("C_GetSlotInfo", 200);
  CK_SLOT_INFO slot{};
  const auto start = std::chrono::steady_clock::now();
  m_cryptoki.GetSlotInfo(0, &slot);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // The delay goes back to 0 so later calls answer at once.
  m_token.SetDelay("C_GetSlotInfo", 0);
}

TEST_F(KitFake, TemplatesAreRecorded) {
  CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
  CK_BBOOL onToken = CK_TRUE;
  // The recorded form is "type=hex value". The class is 8 little-endian bytes, and a null value
  // pointer appears as null/length.
  CK_ATTRIBUTE templ[] = {{CKA_CLASS, &certificate, sizeof certificate},
                          {CKA_TOKEN, &onToken, sizeof onToken},
                          {CKA_LABEL, nullptr, 12}};
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 0;
  EXPECT_EQ(m_cryptoki.FindObjects(77, templ, 3, found, 4, &count), 0u);
  const auto init = kit::CallsOf(m_token.Calls(), "C_FindObjectsInit");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].attributes,
            (std::vector<std::string>{"0x00000000=0100000000000000", "0x00000001=01", "0x00000003=null/12"}));
  // One FindObjects call drives the full Init, FindObjects and Final sequence.
  EXPECT_EQ(kit::Entries(m_token.Calls()),
            (std::vector<std::string>{"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"}));
}

// The proxy forwards to another module what it was not told to answer.
TEST_F(KitFake, ProxyOverridesOnlyScriptedEntries) {
  m_world.Set({kit::FakeSlotOf(0, "Reader", kit::FakeToken("Behind", "TAVU5-32", "00000000B1"))});
  // The proxy module, loaded from its own folder, forwards to the fake in Folder(), which holds
  // the slot set above.
  kit::FakeModule proxy(kit::FakeModule::ProxyFolder() + "/libtavu5pkcs11.so");
  proxy->Reset();
  ASSERT_TRUE(proxy->SetProxy(kit::FakeModule::Folder() + "/libtavu5pkcs11.so"));
  Tavu5Cryptoki throughProxy(proxy.File());
  ASSERT_EQ(throughProxy.CheckFunctionList(), 0u);
  m_token.ClearCalls();
  proxy->Script("C_GetTokenInfo", {{0xE1}});
  CK_TOKEN_INFO token{};
  // The scripted entry answers 0xE1 once. After that the call is forwarded, and the label comes
  // from the world's token.
  EXPECT_EQ(throughProxy.GetTokenInfo(0, &token), 0xE1u);
  EXPECT_EQ(throughProxy.GetTokenInfo(0, &token), 0u);
  EXPECT_EQ(Text(token.label, 6), "Behind");
  // The proxy also saw the client's C_GetFunctionList. The module behind it saw only the one
  // forwarded call, since its calls were cleared before.
  EXPECT_EQ(kit::Entries(proxy->Calls()), (std::vector<std::string>{"C_GetFunctionList", "C_GetTokenInfo", "C_GetTokenInfo"}));
  EXPECT_EQ(kit::Entries(m_token.Calls()), (std::vector<std::string>{"C_GetTokenInfo"}));
  EXPECT_TRUE(proxy->SetProxy(""));
  // An empty path turns forwarding off and succeeds, while a path that cannot be loaded gives
  // false.
  EXPECT_FALSE(proxy->SetProxy("/nonexistent/libtavu5pkcs11.so"));
  proxy->Reset();
}

}  // namespace
