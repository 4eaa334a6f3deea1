// The token module over the scripted PC/SC world: readers plugged in while
// the module runs, and cards whose answers are scripted.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CardState.h"
#include "LoadedModule.h"
#include "ScriptedPcsc.h"
#include "VendorPolicy.h"

namespace {

using scripted::World;

constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "29470381";  // the User PIN standard initialisation writes
// VERIFY of the User PIN above.
constexpr const char* kVerifyUser = "00 20 00 81 08 32 39 34 37 30 33 38 31";
constexpr const char* kVersionProbe = "80 14 05 00 00";

CK_FUNCTION_LIST& P11() { return module::Get().table->standard; }
CK_UTF8CHAR_PTR Bytes(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }

class ScriptedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    World& w = World::Get();
    w.Clear();
    w.Plug("Tavu5 Virtual Reader 00 00");
    // A new serial for every test: the module keeps what it learnt of a card
    // across C_Finalize, as long as the same card is seen again.
    static uint8_t next = 0xA0;
    serial = next++;
    w.Insert(0, vcard::blankCard(0x9540, vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x05, serial}));
    module::Get();
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
  }
  void TearDown() override {
    P11().C_Finalize(nullptr);
    World::Get().Clear();
  }

  uint8_t serial = 0;

  static CK_ULONG SlotCount() {
    CK_ULONG count = 0;
    EXPECT_EQ(P11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    return count;
  }
  static void InitToken() {
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "Scripted", 8);
    ASSERT_EQ(P11().C_InitToken(0, Bytes(kSoPin), std::strlen(kSoPin), label), CKR_OK);
  }
  // As applications do, the token information is read before the log-in
  // (until then the module knows no serial to recognise the card by).
  static CK_SESSION_HANDLE LoggedInSession() {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), std::strlen(kUserPin)), CKR_OK);
    return h;
  }
  static CK_STATE State(CK_SESSION_HANDLE h) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(P11().C_GetSessionInfo(h, &info), CKR_OK);
    return info.state;
  }
  static void CreatePrivateDataObject(CK_SESSION_HANDLE h) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "secret note";
    char value[] = "kept on the card";
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)},
                           {CKA_TOKEN, &yes, sizeof(yes)},
                           {CKA_PRIVATE, &yes, sizeof(yes)},
                           {CKA_LABEL, label, sizeof(label) - 1},
                           {CKA_VALUE, value, sizeof(value) - 1}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(P11().C_CreateObject(h, tmpl, 5, &object), CKR_OK);
  }
  static CK_ULONG PrivateDataObjects(CK_SESSION_HANDLE h) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_PRIVATE, &yes, sizeof(yes)}};
    EXPECT_EQ(P11().C_FindObjectsInit(h, tmpl, 2), CKR_OK);
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 0;
    EXPECT_EQ(P11().C_FindObjects(h, found, 4, &count), CKR_OK);
    EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
    return count;
  }
  // Another application resets the card while the module reads the token
  // information file; the reader layer repairs the card and resends. Answers
  // how often the cached User PIN went to the card meanwhile.
  static long CachedPinPresentedAfterReset() {
    World& w = World::Get();
    w.ResetByAnotherApplicationBefore(0, "00 B2 01 04 14");
    const size_t mark = w.commands.size();
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    const auto sent = w.CommandsFrom(mark, 0);
    return std::count(sent.begin(), sent.end(), std::string(kVerifyUser));
  }
};

class ReleasedConnections : public ScriptedModule, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ReleasedConnections, AfterEveryEntry) {
  World& w = World::Get();
  w.Insert(0, vcard::blankCard(GetParam(), vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x05, serial}));
  ASSERT_EQ(SlotCount(), 1u);
  CK_TOKEN_INFO info{};
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
  InitToken();
  EXPECT_EQ(w.OpenHandles(), 0u);
  // Initialising again (with the SO PIN) releases its connections as well.
  InitToken();
  EXPECT_EQ(w.OpenHandles(), 0u);
  // A session holds one connection while it is open.
  const CK_SESSION_HANDLE h = LoggedInSession();
  EXPECT_EQ(w.OpenHandles(), 1u);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
}

TEST_P(ReleasedConnections, AfterEveryVendorSlotEntry) {
  World& w = World::Get();
  w.Insert(0, vcard::blankCard(GetParam(), vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x05, serial}));
  ASSERT_EQ(SlotCount(), 1u);
  CK_VEXA_FUNCTION_LIST& v = *module::Get().table;
  vendor::Policy policy;
  // The 32 KB card on a 64 KB chip is cleared and reopened on the way.
  EXPECT_EQ(v.C_VEXA_InitToken(0, 0, policy.Bind()), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
  char serialText[16] = {};
  EXPECT_EQ(v.C_VEXA_GetSerialNumber(0, serialText), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
  CK_TOKEN_INFO info{};
  EXPECT_EQ(v.C_VEXA_GetPinMinMax(0, 0, &info), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
  EXPECT_EQ(v.C_VEXA_ResetObjectFlags(0), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
  // Done on the 64 KB card, refused on the 32 KB one: released either way.
  const auto rx7Init = reinterpret_cast<CK_RV (*)(CK_SLOT_ID, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR)>(
      module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  ASSERT_NE(rx7Init, nullptr);
  // A token label: 32 blank-padded bytes.
  CK_BYTE rx7Label[32];
  std::memset(rx7Label, ' ', sizeof(rx7Label));
  EXPECT_EQ(rx7Init(0, reinterpret_cast<CK_BYTE_PTR>(policy.soPin.data()), policy.soPin.size(), rx7Label),
            GetParam() == 0x9520 ? CKR_TOKEN_NOT_RECOGNIZED : CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
  // A session that is open keeps its connection through the vendor entries.
  CK_SESSION_HANDLE h = 0;
  ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
  EXPECT_EQ(v.C_VEXA_GetSerialNumber(0, serialText), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 1u);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  EXPECT_EQ(w.OpenHandles(), 0u);
}

// The 32 KB card, and the 32 KB card on a 64 KB chip (cleared and set up as a
// 64 KB card by the initialisation).
INSTANTIATE_TEST_SUITE_P(CardClasses, ReleasedConnections, ::testing::Values(0x9520, 0x9560));

TEST_F(ScriptedModule, ReaderPluggedInWhileLoggedInKeepsTheLogIn) {
  ASSERT_EQ(SlotCount(), 1u);
  InitToken();
  const CK_SESSION_HANDLE h = LoggedInSession();

  CreatePrivateDataObject(h);
  ASSERT_EQ(PrivateDataObjects(h), 1u);

  World::Get().Plug("Tavu5 Virtual Reader 00 01");
  ASSERT_EQ(SlotCount(), 2u);
  CK_TOKEN_INFO info{};
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  // The new reader is empty.
  EXPECT_EQ(P11().C_GetTokenInfo(1, &info), CKR_DEVICE_ERROR);

  // The new reader made the module look at the card again; the user stays
  // logged in: the session says so, private objects stay visible, the
  // vendor status reports it, and the card gets the user's PIN back after
  // another application reset it.
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(PrivateDataObjects(h), 1u);
  CK_BYTE status = 0;
  ASSERT_EQ(module::Get().table->C_VEXA_PINVerificationStatus(h, &status), CKR_OK);
  EXPECT_EQ(status, 1);
  // (The repair presents it with each step that needs it.)
  EXPECT_GE(CachedPinPresentedAfterReset(), 1);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), std::strlen(kUserPin)), CKR_USER_ALREADY_LOGGED_IN);

  // Logging out ends it: no PIN after the next reset.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(CachedPinPresentedAfterReset(), 0);
  EXPECT_EQ(PrivateDataObjects(h), 0u);
}

// A card answering the version probe with a status the module does not know.
class UnknownCard : public ScriptedModule, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnknownCard, TokenNotRecognisedUntilAKnownCardAnswers) {
  World::Get().intercept = [](const std::string& command) -> std::optional<std::string> {
    if (command == kVersionProbe) return std::string(GetParam());
    return std::nullopt;
  };
  ASSERT_EQ(SlotCount(), 1u);
  CK_TOKEN_INFO info{};
  EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_RECOGNIZED);

  // The same card answering as a 64 KB card is then taken as a new token.
  World::Get().intercept = nullptr;
  EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  char expected[13];
  std::snprintf(expected, sizeof(expected), "0102030405%02X", serial);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 12), expected);
}

INSTANTIATE_TEST_SUITE_P(ProbeAnswers, UnknownCard, ::testing::Values("95 80", "6D 00", "90 00"));

// Another application resets the card between two uses of a token AES key
// this process holds, and again right after the module's next serial check.
// pcscd answers the next call of the module's handle, the begin of its
// transaction, with the reset: the handle is reconnected and the transaction
// begun, so every command of the use (the serial check, the key's security
// environment, the operation) goes while the transaction holds the card, and
// no other process's write can come between the key's check and its use. The
// card's PIN goes again where the card asks for it.
class ResetBetweenUses : public ScriptedModule {};

TEST_F(ResetBetweenUses, TheNextUseHoldsTheCardThroughout) {
  InitToken();
  const CK_SESSION_HANDLE h = LoggedInSession();
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL yes = CK_TRUE;
  unsigned char value[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  char label[] = "held key";
  char id[] = "held";
  // The key type of a token secret key goes in the vendor attribute.
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_TOKEN, &yes, sizeof(yes)},
                         {CKA_LABEL, label, sizeof(label) - 1},      {CKA_ID, id, sizeof(id) - 1},
                         {CKA_ENCRYPT, &yes, sizeof(yes)},           {0xFFFFFFFFul, &aes, sizeof(aes)},
                         {CKA_VALUE, value, sizeof(value)}};
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(P11().C_CreateObject(h, tmpl, 7, &key), CKR_OK);
  // Held as another program holds it: found by its label.
  CK_ATTRIBUTE byLabel = {CKA_LABEL, label, sizeof(label) - 1};
  CK_ULONG found = 0;
  ASSERT_EQ(P11().C_FindObjectsInit(h, &byLabel, 1), CKR_OK);
  ASSERT_EQ(P11().C_FindObjects(h, &key, 1, &found), CKR_OK);
  ASSERT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
  ASSERT_EQ(found, 1u);
  unsigned char plain[16] = "a block of text";
  auto encipher = [&](unsigned char* out) {
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    if (CK_RV rv = P11().C_EncryptInit(h, &ecb, key); rv != CKR_OK) return rv;
    CK_ULONG length = 16;
    return P11().C_Encrypt(h, plain, sizeof(plain), out, &length);
  };
  unsigned char expected[16] = {};
  int produced = 0;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, value, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), expected, &produced, plain, sizeof(plain)), 1);
  unsigned char first[16] = {};
  ASSERT_EQ(encipher(first), CKR_OK);
  EXPECT_EQ(std::memcmp(first, expected, sizeof(first)), 0);

  World& w = World::Get();
  // A reset, and another one right after the module's next serial check,
  // once no transaction holds the card.
  w.ResetByAnotherApplication(0);
  w.ResetByAnotherApplicationAfter(0, "80 14 00 00 06");
  const size_t mark = w.commands.size();
  unsigned char second[16] = {};
  ASSERT_EQ(encipher(second), CKR_OK);
  EXPECT_EQ(std::memcmp(second, expected, sizeof(second)), 0);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  ASSERT_LT(mark, w.commands.size());
  for (size_t i = mark; i < w.commands.size(); ++i)
    EXPECT_TRUE(w.heldAt[i]) << w.commands[i].second << " went outside the module's transaction";
}

}  // namespace
