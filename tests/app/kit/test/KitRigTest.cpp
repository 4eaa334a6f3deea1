// The kit in the rig: the prepared cards as the real token module sees
// them, the application's start on the real modules, and the proxy in
// front of the real token module.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "FakeModules.h"
#include "GuiApp.h"
#include "RigWorld.h"
#include "Tavu5Cryptoki.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"

namespace {

class KitRig : public kit::RigWorld {
 protected:
  // Reads a slot's token info through the running application's own Cryptoki wrapper. The struct
  // starts zeroed, so a failed call returns empty fields, and the return code reaches the caller
  // only when rv is given.
  CK_TOKEN_INFO TokenInfo(CK_SLOT_ID slot, CK_RV* rv = nullptr) {
    CK_TOKEN_INFO info{};
    const CK_RV result = kit::App().GetCryptoki()->GetTokenInfo(slot, &info);
    if (rv) *rv = result;
    return info;
  }
};

// Turns a fixed-width byte field of the token info, such as the 32-byte label, into a std::string
// through the application's own conversion, so the checks see the text the application would show.
std::string Field(const unsigned char* bytes, size_t size) {
  return TolmarFunction::StringifiedUTF8Char(bytes, size).ToStdString();
}

TEST_F(KitRig, PreparedCardsAsTheTokenModuleSeesThem) {
  // The index into states is the slot number: slot 0 gets the changed-PIN token and slot 3 the
  // token holding a P12.
  const kit::CardState states[] = {kit::CardState::Token64ChangedPin, kit::CardState::Token64DefaultPin,
                                   kit::CardState::Token32, kit::CardState::Token64WithP12};
  for (int slot = 0; slot < 4; ++slot) Insert(slot, states[slot]);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  Tavu5Cryptoki& cryptoki = *kit::App().GetCryptoki();
  CK_ULONG count = 0;
  // With CK_TRUE and no buffer, only the count of slots that hold a token comes back, and all four
  // slots were filled above.
  ASSERT_EQ(cryptoki.GetSlotList(CK_TRUE, nullptr, &count), 0u);
  EXPECT_EQ(count, 4u);
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    const kit::PreparedCard& card = kit::Card(states[slot]);
    // Starts non-zero so that a call which never writes it fails the check.
    CK_RV rv = 1;
    const CK_TOKEN_INFO info = TokenInfo(slot, &rv);
    ASSERT_EQ(rv, 0u);
    EXPECT_EQ(Field(info.label, 32), card.label);
    // Readers whose name holds "Kelvane" report the Kvt model names.
    EXPECT_EQ(Field(info.model, 16), slot < 2 ? std::string(card.model) : std::string(card.model).replace(0, 6, "KVT"));
    // Only the first 12 characters of the 16-byte serial field are compared; the whole field is
    // printed when the check fails.
    EXPECT_EQ(Field(info.serialNumber, 16).substr(0, 12), card.serial) << Field(info.serialNumber, 16);
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    // Only the token still on its default User PIN asks for a change.
    EXPECT_EQ((info.flags & CKF_USER_PIN_TO_BE_CHANGED) != 0, states[slot] == kit::CardState::Token64DefaultPin);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(cryptoki.OpenSession(slot, &session), 0u);
    EXPECT_EQ(cryptoki.LogIn(CKU_USER, session, card.userPin), 0u);
    // The P12 card must hold exactly one certificate and one private key; the room for four lets
    // any extra objects show in found.
    if (states[slot] == kit::CardState::Token64WithP12) {
      CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
      CK_ATTRIBUTE templ[] = {{CKA_CLASS, &certificate, sizeof certificate}};
      CK_OBJECT_HANDLE objects[4];
      CK_ULONG found = 0;
      EXPECT_EQ(cryptoki.FindObjects(session, templ, 1, objects, 4, &found), 0u);
      EXPECT_EQ(found, 1u);
      CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
      templ[0] = {CKA_CLASS, &privateKey, sizeof privateKey};
      EXPECT_EQ(cryptoki.FindObjects(session, templ, 1, objects, 4, &found), 0u);
      EXPECT_EQ(found, 1u);
    }
    EXPECT_EQ(cryptoki.LogOut(session), 0u);
    EXPECT_EQ(cryptoki.CloseSession(session), 0u);
  }
}

TEST_F(KitRig, BlankCardAndTheModuleLogs) {
  Insert(1, kit::CardState::Blank32);
  const size_t pollMark = PollLogMark();
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  CK_RV rv = 0;
  const CK_TOKEN_INFO info = TokenInfo(1, &rv);
  // A blank card passes either through a failed read or through a read without
  // CKF_TOKEN_INITIALIZED.
  EXPECT_TRUE(rv != 0 || (info.flags & CKF_TOKEN_INITIALIZED) == 0) << rv;
  EXPECT_GE(PollSlotListCalls(pollMark), 2u);
  EXPECT_NE(TokenLog().find("C_Initialize"), std::string::npos);
  // A card pulled and put back: pcscd sees both.
  Remove(1);
  Reinsert(1);
  EXPECT_FALSE(CardIn(1).Trace().empty());
}

TEST_F(KitRig, ProxyInFrontOfTheRealTokenModule) {
  Insert(0, kit::CardState::Token32);
  kit::FakeModule proxy = kit::FakeModule::Proxy();
  proxy->Reset();
  // The proxy is pointed at the real module and its call log emptied before the application
  // starts, so the log holds only the application's calls.
  ASSERT_TRUE(proxy->SetProxy(kit::FakeModule::RealTokenModule()));
  proxy->ClearCalls();
  StartApp(kit::FakeModule::ProxyFolder());
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  CK_ULONG count = 0;
  ASSERT_EQ(kit::App().GetCryptoki()->GetSlotList(CK_FALSE, nullptr, &count), 0u);
  // CK_FALSE counts empty slots too, so four come back although only one card is in.
  EXPECT_EQ(count, 4u);
  // Only the next C_GetTokenInfo answers 0xE1; the second read below goes through to the real
  // module.
  proxy->Script("C_GetTokenInfo", {{0xE1}});
  CK_RV rv = 0;
  TokenInfo(0, &rv);
  EXPECT_EQ(rv, 0xE1u);
  const CK_TOKEN_INFO info = TokenInfo(0, &rv);
  EXPECT_EQ(rv, 0u);
  EXPECT_EQ(Field(info.label, 32), kit::Card(kit::CardState::Token32).label);
  const auto calls = kit::CallsOf(proxy->Calls(), "C_GetTokenInfo");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().args, "slot=0");
  StopApp();
  // Unhooking the proxy happens only after the application has stopped, so no call is left running
  // through it.
  proxy->SetProxy("");
}

}  // namespace
