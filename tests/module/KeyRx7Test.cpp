// Key generation on a 64 KB card in the RX7 profile, whose private key files
// and symmetric key file take writes under secure messaging only: the card
// generates into the dummy file 41F0 and the key moves to its file with
// secure messaging; a token secret key goes to its record the same way.
#include <chrono>

#include "KeyRig.h"

namespace {

using keytest::Bytes;
using keytest::Tmpl;
using module::P11;

class Rx7Keys : public keytest::KeyRig {
 protected:
  // A blank 64 KB card initialised in the RX7 profile, and a logged-in
  // session on it.
  CK_SESSION_HANDLE Rx7Token() {
    card_ = &Insert(0, 0x9540, "0102030405E7");
    auto rx7 = reinterpret_cast<CK_RV (*)(CK_SLOT_ID, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR)>(
        module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
    EXPECT_NE(rx7, nullptr);
    if (!rx7) return 0;
    CK_BYTE label[32];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "RX7 Keys", 8);
    EXPECT_EQ(rx7(0, module::Bytes(module::kSoPin), module::Len(module::kSoPin), label), CKR_OK);
    CK_TOKEN_INFO info;
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    const CK_SESSION_HANDLE h = Open(0);
    EXPECT_EQ(P11().C_Login(h, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)), CKR_OK);
    return h;
  }
  size_t RxMark() { return CommandCount(*card_); }
  std::vector<std::string> RxSince(size_t mark) { return Commands(*card_, mark); }

  rig::VirtualCard* card_ = nullptr;
};

TEST_F(Rx7Keys, PairIsGeneratedThroughTheDummyFileAndSigns) {
  const CK_SESSION_HANDLE h = Rx7Token();
  Tmpl pub, pri;
  pub.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, 2048);
  pri.Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true);
  CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  const size_t mark = RxMark();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(P11().C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), pri.data(), pri.size(), &hPub, &hPri), CKR_OK);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto commands = RxSince(mark);
  std::printf("[ figures  ] card 9540 RX7: 2048-bit key pair generation %.0f ms, %zu APDUs\n", ms, commands.size());
  // The private key is generated into 41F0 and moved with secure messaging.
  EXPECT_TRUE(Has(commands, "00 22 01 B6 0A 80 01 10 81 02 41 F0 95 01 40"));
  EXPECT_TRUE(Has(commands, "00 A4 00 00 02 41 F0"));
  EXPECT_TRUE(Has(commands, "8C DA"));

  const Bytes modulus = Attr(h, hPub, CKA_MODULUS);
  ASSERT_EQ(modulus.size(), 256u);
  Tmpl find;
  find.Ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  const auto found = Find(h, find);
  ASSERT_EQ(found.size(), 1u);
  const Bytes data = {'r', 'x', '7'};
  CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignInit(h, &sha256, found[0]), CKR_OK);
  Bytes signature(256);
  CK_ULONG length = signature.size();
  ASSERT_EQ(P11().C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), signature.data(), &length), CKR_OK);
  signature.resize(length);
  keytest::Pkey key = keytest::RsaPublicKey(modulus, {0x03});
  ASSERT_TRUE(key);
  EXPECT_TRUE(keytest::VerifySha256(key.get(), data, signature));
}

TEST_F(Rx7Keys, TokenSecretKeyRecordIsWrittenWithSecureMessaging) {
  const CK_SESSION_HANDLE h = Rx7Token();
  Tmpl t;
  t.Ulong(CKA_KEY_TYPE, CKK_DES2)
      .Bool(CKA_TOKEN, true)
      .Bool(CKA_EXTRACTABLE, false)
      .Text(CKA_LABEL, "rx7")
      .Raw(CKA_ID, {1});
  CK_MECHANISM gen{CKM_DES2_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  const size_t mark = RxMark();
  ASSERT_EQ(P11().C_GenerateKey(h, &gen, t.data(), t.size(), &key), CKR_OK);
  const auto commands = RxSince(mark);
  EXPECT_TRUE(Has(commands, "0C DC 01"));
  // The key record never crosses in clear.
  for (const std::string& c : commands) EXPECT_NE(c.rfind("00 DC 01 04 16 81 03", 0), 0u) << c;
  EXPECT_EQ(Attr(h, key, CKA_KEY_ID), Bytes{1});
}

}  // namespace
