// Object tests over the scripted PC/SC world: the card runs inside the test
// program, so long runs are quick and single card answers can be replaced.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CardState.h"
#include "LoadedModule.h"
#include "ObjectsKeys.h"
#include "ScriptedPcsc.h"

namespace objscripted {

using objtest::Octets;
using scripted::World;

constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "29470381";

inline CK_FUNCTION_LIST& P11() { return module::Get().table->standard; }
inline CK_UTF8CHAR_PTR Bytes(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }

inline Octets Transmit(const Octets& apdu) {
  vcard::Bytes in(apdu.begin(), apdu.end());
  const vcard::Bytes out = World::Get().readers[0].card->transmit(in);
  return Octets(out.begin(), out.end());
}

// Another application raises the object change counter of the card.
// With `flipBit`, it also sets or clears one bit of the directory bitmaps
// (byte flipBit / 8, bit flipBit % 8), as an application that deletes or
// restores that object does.
inline void BumpObjectCounter(int flipBit = -1) {
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00});
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x29});
  Octets record = Transmit({0x00, 0xB2, 0x02, 0x04, 0x14});
  ASSERT_EQ(record.size(), 22u);
  record.resize(20);
  if (flipBit >= 0) record[static_cast<size_t>(flipBit / 8)] ^= static_cast<unsigned char>(1u << (flipBit % 8));
  record[11] = static_cast<unsigned char>(record[11] >= 0xFE ? 1 : record[11] + 1);
  Octets update = {0x00, 0xDC, 0x02, 0x04, 0x14};
  update.insert(update.end(), record.begin(), record.end());
  const Octets answer = Transmit(update);
  ASSERT_EQ(answer, (Octets{0x90, 0x00}));
}

class ScriptedToken : public ::testing::Test {
 protected:
  void SetUp() override {
    World& w = World::Get();
    w.Clear();
    w.Plug("Tavu5 Virtual Reader 00 00");
    // A new serial for every test: the module keeps what it learnt of a card.
    static uint8_t serial = 0x70;
    w.Insert(0, vcard::blankCard(CardClass(), vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x05, serial++}));
    module::Get();
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(P11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    ASSERT_EQ(P11().C_InitToken(0, Bytes(kSoPin), std::strlen(kSoPin), label), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), std::strlen(kUserPin)), CKR_OK);
  }
  void TearDown() override {
    P11().C_Finalize(nullptr);
    World::Get().Clear();
  }
  // The class of the blank card the token is made on.
  virtual uint16_t CardClass() const { return 0x9540; }

  CK_RV Create(CK_OBJECT_CLASS objectClass, bool token, const std::string& label, const Octets& value,
               CK_OBJECT_HANDLE* out) {
    CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
    CK_KEY_TYPE keyType = CKK_AES;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                   {CKA_TOKEN, &onToken, 1},
                                   {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                                   {CKA_ID, const_cast<char*>(label.data()), label.size()},
                                   {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()}};
    if (objectClass == CKO_SECRET_KEY) t.push_back({0xFFFFFFFFUL, &keyType, sizeof(keyType)});
    return P11().C_CreateObject(h, t.data(), t.size(), out);
  }

  // Creates objects of the class until the token has no room; their count.
  int Fill(CK_OBJECT_CLASS objectClass, size_t valueLength) {
    int made = 0;
    for (int i = 0; i < 40; ++i) {
      CK_OBJECT_HANDLE o = 0;
      const Octets value(valueLength, static_cast<unsigned char>(i + 1));
      if (Create(objectClass, true, "obj " + std::to_string(i), value, &o) != CKR_OK) break;
      ++made;
    }
    return made;
  }

  // Creates RSA key pairs (public key, then its private key) until the token
  // has no room; their count.
  int FillKeyPairs() {
    int made = 0;
    for (int i = 0; i < 40; ++i) {
      const objtest::RsaKey key = objtest::MakeRsaKey(1024);
      const std::string label = "pair " + std::to_string(i);
      CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, privateClass = CKO_PRIVATE_KEY;
      CK_BBOOL yes = CK_TRUE;
      auto a = [](CK_ATTRIBUTE_TYPE type, const void* p, size_t n) {
        return CK_ATTRIBUTE{type, const_cast<void*>(p), static_cast<CK_ULONG>(n)};
      };
      std::vector<CK_ATTRIBUTE> pub = {a(CKA_CLASS, &publicClass, sizeof(publicClass)), a(CKA_TOKEN, &yes, 1),
                                       a(CKA_LABEL, label.data(), label.size()), a(CKA_ID, label.data(), label.size()),
                                       a(CKA_MODULUS, key.n.data(), key.n.size()),
                                       a(CKA_PUBLIC_EXPONENT, key.e.data(), key.e.size())};
      std::vector<CK_ATTRIBUTE> priv = pub;
      priv[0] = a(CKA_CLASS, &privateClass, sizeof(privateClass));
      for (auto [type, part] : {std::pair<CK_ATTRIBUTE_TYPE, const Octets*>{CKA_PRIME_1, &key.p},
                                {CKA_PRIME_2, &key.q}, {CKA_EXPONENT_1, &key.dp}, {CKA_EXPONENT_2, &key.dq},
                                {CKA_COEFFICIENT, &key.qinv}})
        priv.push_back(a(type, part->data(), part->size()));
      CK_OBJECT_HANDLE o = 0;
      if (P11().C_CreateObject(h, pub.data(), pub.size(), &o) != CKR_OK) break;
      if (P11().C_CreateObject(h, priv.data(), priv.size(), &o) != CKR_OK) break;
      ++made;
    }
    return made;
  }

  std::vector<CK_OBJECT_HANDLE> FindAll() {
    std::vector<CK_OBJECT_HANDLE> found(400);
    CK_ULONG count = 0;
    EXPECT_EQ(P11().C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    EXPECT_EQ(P11().C_FindObjects(h, found.data(), found.size(), &count), CKR_OK);
    EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
    found.resize(count);
    return found;
  }

  CK_SESSION_HANDLE h = 0;
};

}  // namespace objscripted
