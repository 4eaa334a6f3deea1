// Calls that run on the host only (digests, random bytes, ciphers with a
// session key, the attributes of a session object, the session's
// information) take what PC/SC told the module about the session's card
// within the last 100 ms instead of asking again at every call (each ask is
// a round trip to pcscd), and still see a card pulled once that time has
// passed. Calls that reach the card, or read a token object, ask at every
// call as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "CardState.h"
#include "LoadedModule.h"
#include "ScriptedPcsc.h"

namespace {

using scripted::World;
using Clock = std::chrono::steady_clock;

// How long what PC/SC said about a card holds for a host-only call.
constexpr std::chrono::milliseconds kHostCallCardCheck{100};

constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "29470381";  // the User PIN standard initialisation writes

CK_FUNCTION_LIST& P11() { return module::Get().table->standard; }
CK_UTF8CHAR_PTR Utf8(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }

class HostCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    World& w = World::Get();
    w.Clear();
    w.Plug("Tavu5 Virtual Reader 00 00");
    static uint8_t next = 0x40;
    w.Insert(0, vcard::blankCard(0x9540, vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x06, next++}));
    module::Get();
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(P11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    // A session key is private: the session logs in on a token.
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    ASSERT_EQ(P11().C_InitToken(0, Utf8(kSoPin), std::strlen(kSoPin), label), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(P11().C_Login(session, CKU_USER, Utf8(kUserPin), std::strlen(kUserPin)), CKR_OK);
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    unsigned char value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &secret, sizeof(secret)}, {CKA_KEY_TYPE, &aes, sizeof(aes)},
                          {CKA_TOKEN, &no, sizeof(no)},         {CKA_ENCRYPT, &yes, sizeof(yes)},
                          {CKA_DECRYPT, &yes, sizeof(yes)},     {CKA_VALUE, value, sizeof(value)}};
    ASSERT_EQ(P11().C_CreateObject(session, key, 6, &aesKey), CKR_OK);
  }
  void TearDown() override {
    P11().C_Finalize(nullptr);
    World::Get().Clear();
  }

  CK_RV Digest() {
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    if (CK_RV rv = P11().C_DigestInit(session, &sha); rv != CKR_OK) return rv;
    unsigned char data[64] = {}, out[32];
    CK_ULONG length = sizeof(out);
    return P11().C_Digest(session, data, sizeof(data), out, &length);
  }
  CK_RV Random() {
    unsigned char out[32];
    return P11().C_GenerateRandom(session, out, sizeof(out));
  }
  CK_RV EncryptAndDecrypt() {
    unsigned char iv[16] = {}, data[32] = {}, sealed[32], opened[32];
    CK_MECHANISM cbc{CKM_AES_CBC, iv, sizeof(iv)};
    CK_ULONG length = sizeof(sealed);
    if (CK_RV rv = P11().C_EncryptInit(session, &cbc, aesKey); rv != CKR_OK) return rv;
    if (CK_RV rv = P11().C_Encrypt(session, data, sizeof(data), sealed, &length); rv != CKR_OK) return rv;
    if (CK_RV rv = P11().C_DecryptInit(session, &cbc, aesKey); rv != CKR_OK) return rv;
    length = sizeof(opened);
    return P11().C_Decrypt(session, sealed, sizeof(sealed), opened, &length);
  }
  CK_RV SessionInfo() {
    CK_SESSION_INFO info{};
    return P11().C_GetSessionInfo(session, &info);
  }
  // An attribute of a session object.
  CK_RV SessionKeyType() {
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE read{CKA_KEY_TYPE, &type, sizeof(type)};
    return P11().C_GetAttributeValue(session, aesKey, &read, 1);
  }

  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE aesKey = 0;
};

TEST_F(HostCalls, AskPcscAtMostOnceInTheirTime) {
  World& w = World::Get();
  const size_t before = w.statusQueries;
  const Clock::time_point start = Clock::now();
  constexpr int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(Digest(), CKR_OK);
    ASSERT_EQ(Random(), CKR_OK);
    ASSERT_EQ(EncryptAndDecrypt(), CKR_OK);
    ASSERT_EQ(SessionInfo(), CKR_OK);
    ASSERT_EQ(SessionKeyType(), CKR_OK);
  }
  const auto elapsed = Clock::now() - start;
  // One ask when the rounds begin, and one more each time the last answer
  // has grown too old.
  const size_t allowed = 2 + static_cast<size_t>(elapsed / kHostCallCardCheck);
  EXPECT_LE(w.statusQueries - before, allowed) << kRounds * 9 << " host-only calls in "
                                               << std::chrono::duration<double>(elapsed).count() << " s";
}

TEST_F(HostCalls, CallsThatReachTheCardOrReadATokenObjectAskEveryTime) {
  World& w = World::Get();
  CK_OBJECT_CLASS data = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  char label[] = "on the card", value[] = "data";
  CK_ATTRIBUTE object[] = {{CKA_CLASS, &data, sizeof(data)},
                           {CKA_TOKEN, &yes, sizeof(yes)},
                           {CKA_LABEL, label, sizeof(label) - 1},
                           {CKA_VALUE, value, sizeof(value) - 1}};
  CK_OBJECT_HANDLE tokenObject = 0;
  ASSERT_EQ(P11().C_CreateObject(session, object, 4, &tokenObject), CKR_OK);
  size_t before = w.statusQueries;
  CK_OBJECT_CLASS read = 0;
  CK_ATTRIBUTE readClass{CKA_CLASS, &read, sizeof(read)};
  for (int i = 0; i < 10; ++i) ASSERT_EQ(P11().C_GetAttributeValue(session, tokenObject, &readClass, 1), CKR_OK);
  EXPECT_GE(w.statusQueries - before, 10u);

  before = w.statusQueries;
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_ATTRIBUTE find{CKA_CLASS, &cls, sizeof(cls)};
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(P11().C_FindObjectsInit(session, &find, 1), CKR_OK);
    ASSERT_EQ(P11().C_FindObjectsFinal(session), CKR_OK);
  }
  EXPECT_GE(w.statusQueries - before, 20u);
}

TEST_F(HostCalls, SeeAPulledCardOnceTheirTimeHasPassed) {
  ASSERT_EQ(Digest(), CKR_OK);
  World::Get().Pull(0);
  std::this_thread::sleep_for(kHostCallCardCheck + std::chrono::milliseconds(20));
  EXPECT_EQ(Digest(), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(Random(), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(EncryptAndDecrypt(), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(SessionInfo(), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_CloseSession(session), CKR_OK);
}

}  // namespace
