// RSA key pair generation on both card sizes: the pair signs data that
// OpenSSL verifies with the public key read from the module, the objects are
// read back from the card's directory records, a second pair goes into the
// next key files, and the template checks answer as the token must.
#include <algorithm>
#include <chrono>
#include <functional>

#include "KeyRig.h"

namespace {

using keytest::Bytes;
using keytest::Tmpl;
using module::P11;

constexpr unsigned kCard64 = 0x9540;
constexpr unsigned kCard32 = 0x9520;

CK_MECHANISM PairGen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};

class KeyPair : public keytest::KeyRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  bool Card64() const { return GetParam() == kCard64; }

  static Tmpl PublicTemplate(CK_ULONG bits) {
    Tmpl t;
    t.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, bits);
    return t;
  }
  static Tmpl PrivateTemplate() {
    Tmpl t;
    t.Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true);
    return t;
  }

  CK_RV Generate(CK_SESSION_HANDLE h, Tmpl& pub, Tmpl& pri, CK_OBJECT_HANDLE* hPub, CK_OBJECT_HANDLE* hPri,
                 CK_MECHANISM* mechanism = &PairGen) {
    return P11().C_GenerateKeyPair(h, mechanism, pub.data(), pub.size(), pri.data(), pri.size(), hPub, hPri);
  }

  // Signs with the token's private key through the module and verifies the
  // signature with OpenSSL under the given public key.
  void ExpectSignatureVerifies(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hPri, const Bytes& modulus,
                               const Bytes& exponent) {
    const Bytes data = {'k', 'e', 'y', ' ', 'p', 'a', 'i', 'r', ' ', 't', 'e', 's', 't'};
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(P11().C_SignInit(h, &sha256, hPri), CKR_OK);
    Bytes signature(modulus.size());
    CK_ULONG length = signature.size();
    ASSERT_EQ(P11().C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), signature.data(), &length), CKR_OK);
    signature.resize(length);
    keytest::Pkey key = keytest::RsaPublicKey(modulus, exponent);
    ASSERT_TRUE(key);
    EXPECT_TRUE(keytest::VerifySha256(key.get(), data, signature));
  }

  CK_OBJECT_HANDLE FindOne(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, uint8_t keyId) {
    Tmpl t;
    t.Ulong(CKA_CLASS, cls).Raw(CKA_KEY_ID, {keyId});
    const auto found = Find(h, t);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }
};

TEST_P(KeyPair, TokenPairSignsSurvivesReloadAndNextPairTakesNextKeyFiles) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  Tmpl pub = PublicTemplate(2048);
  pub.Raw(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}).Text(CKA_LABEL, "Gen").Raw(CKA_ID, {0x01});
  Tmpl pri = PrivateTemplate();
  pri.Bool(CKA_PRIVATE, true).Bool(CKA_DECRYPT, true).Text(CKA_LABEL, "Gen").Raw(CKA_ID, {0x01});
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  const size_t mark = Mark();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Generate(h, pub, pri, &hPub, &hPri), CKR_OK);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto commands = Since(mark);
  std::printf("[ figures  ] card %04X: 2048-bit key pair generation %.0f ms, %zu APDUs\n", GetParam(), ms,
              commands.size());

  // Key files 4131 and 41F1 of the first free records; exponent 65537.
  EXPECT_TRUE(Has(commands, "00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80"));
  EXPECT_TRUE(Has(commands, "00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 40"));
  EXPECT_TRUE(Has(commands, Card64() ? "00 46 00 00 12 10 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01"
                                     : "00 46 80 00 09 10 01 00 01 00 00 00 00 00"));
  // The directory records: label, flags (public: modifiable; private:
  // private and modifiable), ID, usage, key file, modulus bits.
  EXPECT_TRUE(Has(commands,
                  "00 DC 01 04 24 30 22 30 09 0C 03 47 65 6E 03 02 06 40 30 07 04 01 01 03 02 00 8A "
                  "A1 0C 30 0A 30 04 04 02 41 31 02 02 08 00"));
  EXPECT_TRUE(Has(commands,
                  "00 DC 01 04 24 30 22 30 09 0C 03 47 65 6E 03 02 06 C0 30 07 04 01 01 03 02 02 60 "
                  "A1 0C 30 0A 30 04 04 02 41 F1 02 02 08 00"));

  const Bytes modulus = Attr(h, hPub, CKA_MODULUS);
  ASSERT_EQ(modulus.size(), 256u);
  EXPECT_TRUE(modulus[0] & 0x80);
  EXPECT_EQ(Attr(h, hPub, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(Attr(h, hPri, CKA_MODULUS), modulus);
  EXPECT_EQ(Attr(h, hPub, CKA_KEY_ID), Bytes{1});
  EXPECT_EQ(Attr(h, hPri, CKA_KEY_ID), Bytes{1});

  // The next search reads the objects from the card: the handles the
  // generation gave, with the attributes the directory records and key files
  // give.
  const CK_OBJECT_HANDLE loadedPub = FindOne(h, CKO_PUBLIC_KEY, 1);
  const CK_OBJECT_HANDLE loadedPri = FindOne(h, CKO_PRIVATE_KEY, 1);
  EXPECT_EQ(loadedPub, hPub);
  EXPECT_EQ(loadedPri, hPri);
  EXPECT_EQ(Attr(h, loadedPub, CKA_MODULUS), modulus);
  EXPECT_EQ(Attr(h, loadedPub, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(UlongAttr(h, loadedPub, CKA_MODULUS_BITS), 2048u);
  EXPECT_EQ(Attr(h, loadedPub, CKA_LABEL), (Bytes{'G', 'e', 'n'}));
  EXPECT_EQ(Attr(h, loadedPub, CKA_ID), Bytes{1});
  EXPECT_EQ(Attr(h, loadedPub, CKA_WRAP), Bytes{1});
  EXPECT_EQ(Attr(h, loadedPub, CKA_PRIVATE), Bytes{0});
  EXPECT_EQ(Attr(h, loadedPri, CKA_MODULUS), modulus);
  EXPECT_EQ(Attr(h, loadedPri, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(Attr(h, loadedPri, CKA_DECRYPT), Bytes{1});
  EXPECT_EQ(Attr(h, loadedPri, CKA_PRIVATE), Bytes{1});
  EXPECT_EQ(UlongAttr(h, loadedPri, CKA_KEY_TYPE), CKK_RSA);
  ExpectSignatureVerifies(h, loadedPri, modulus, {0x01, 0x00, 0x01});

  // Second pair, default exponent 3: the next key files.
  Tmpl pub2 = PublicTemplate(1024);
  Tmpl pri2 = PrivateTemplate();
  CK_OBJECT_HANDLE hPub2 = 0, hPri2 = 0;
  const size_t mark2 = Mark();
  ASSERT_EQ(Generate(h, pub2, pri2, &hPub2, &hPri2), CKR_OK);
  const auto second = Since(mark2);
  EXPECT_TRUE(Has(second, "00 22 01 B6 0A 80 01 10 81 02 41 32 95 01 80"));
  EXPECT_TRUE(Has(second, "00 22 01 B6 0A 80 01 10 81 02 41 F2 95 01 40"));
  EXPECT_TRUE(Has(second, Card64() ? "00 46 00 00 12 08 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"
                                   : "00 46 80 00 09 08 03 00 00 00 00 00 00 00"));
  EXPECT_EQ(Attr(h, hPub2, CKA_KEY_ID), Bytes{2});
  EXPECT_EQ(Attr(h, hPri2, CKA_KEY_ID), Bytes{2});
  const Bytes modulus2 = Attr(h, hPub2, CKA_MODULUS);
  ASSERT_EQ(modulus2.size(), 128u);
  EXPECT_EQ(Attr(h, hPub2, CKA_PUBLIC_EXPONENT), (Bytes{0x00, 0x00, 0x03}));
  ExpectSignatureVerifies(h, FindOne(h, CKO_PRIVATE_KEY, 2), modulus2, {0x03});
  // The first pair is still there after the reload.
  EXPECT_EQ(Attr(h, FindOne(h, CKO_PUBLIC_KEY, 1), CKA_MODULUS), modulus);
}

TEST_P(KeyPair, ByteReversedBitCountExponentOrderAndPrivatePublicKey) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  // 1024 stored most significant byte first, read as a native value.
  CK_ULONG reversed = 0;
  const unsigned char bigEndian[8] = {0, 0, 0, 0, 0, 0, 0x04, 0x00};
  std::memcpy(&reversed, bigEndian, sizeof(reversed));
  Tmpl pub = PublicTemplate(reversed);
  // An exponent that reads differently in the two byte orders: 65539.
  pub.Bool(CKA_PRIVATE, true).Raw(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x03});
  Tmpl pri = PrivateTemplate();
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  const size_t mark = Mark();
  ASSERT_EQ(Generate(h, pub, pri, &hPub, &hPri), CKR_OK);
  const auto commands = Since(mark);
  EXPECT_TRUE(Has(commands, Card64() ? "00 46 00 00 12 08 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 03"
                                     : "00 46 80 00 09 08 03 00 01 00 00 00 00 00"));
  EXPECT_EQ(Attr(h, hPub, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x03}));
  EXPECT_EQ(UlongAttr(h, hPub, CKA_MODULUS_BITS), 1024u);
  EXPECT_EQ(Attr(h, hPub, CKA_MODULUS).size(), 128u);
  // The public record is marked private and modifiable; no label, no ID.
  EXPECT_TRUE(Has(commands,
                  "00 DC 01 04 20 30 1E 30 06 0C 00 03 02 06 C0 30 06 04 00 03 02 00 8A A1 0C 30 0A 30 "
                  "04 04 02 41 31 02 02 04 00"));
}

// PKCS#1 v1.5 type 1 verification of raw data (a DigestInfo), and the
// data a PKCS#1 signature recovers, with OpenSSL.
bool VerifyRaw(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_verify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}
Bytes Recover(EVP_PKEY* key, const Bytes& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(signature.size());
  size_t length = out.size();
  const bool ok = ctx && EVP_PKEY_verify_recover_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_verify_recover(ctx, out.data(), &length, signature.data(), signature.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? length : 0);
  return out;
}

// One single-part operation with a buffer of the modulus length; the output,
// empty when the module refused.
using SinglePart = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
Bytes RunOnce(SinglePart call, CK_SESSION_HANDLE h, const Bytes& in, size_t capacity, CK_RV* rv) {
  Bytes input = in;
  Bytes out(capacity);
  CK_ULONG length = out.size();
  *rv = call(h, input.data(), input.size(), out.data(), &length);
  out.resize(*rv == CKR_OK ? length : 0);
  return out;
}

TEST_P(KeyPair, LargestModulusOnlyOnTheBigCard) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  Tmpl pub = PublicTemplate(4096);
  Tmpl pri = PrivateTemplate();
  pri.Bool(CKA_DECRYPT, true).Bool(CKA_SIGN_RECOVER, true);
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  if (!Card64()) {
    const size_t mark = Mark();
    EXPECT_EQ(Generate(h, pub, pri, &hPub, &hPri), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_FALSE(Has(Since(mark), "00 46"));
    return;
  }
  ASSERT_EQ(Generate(h, pub, pri, &hPub, &hPri), CKR_OK);
  // The public key as read back from the key file after the generation.
  const Bytes modulus = Attr(h, hPub, CKA_MODULUS);
  ASSERT_EQ(modulus.size(), 512u);
  EXPECT_EQ(Attr(h, hPri, CKA_MODULUS), modulus);
  keytest::Pkey key = keytest::RsaPublicKey(modulus, Attr(h, hPub, CKA_PUBLIC_EXPONENT));
  ASSERT_TRUE(key);
  const size_t L = modulus.size();
  CK_RV rv = CKR_GENERAL_ERROR;

  // SHA256_RSA_PKCS: the 512-byte result comes as 256 bytes, 61 00 and 256
  // bytes more; the module fetches both pieces. Timed: one signature.
  const Bytes message = {'f', 'o', 'u', 'r', ' ', 'k', 'i', 'l', 'o', 'b', 'i', 't'};
  CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignInit(h, &sha256, hPri), CKR_OK);
  const size_t apdus = Card().Apdus().size();
  const auto start = std::chrono::steady_clock::now();
  const Bytes signature = RunOnce(P11().C_Sign, h, message, L, &rv);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figures  ] card 9540: 4096-bit C_Sign (SHA256_RSA_PKCS) %.1f ms\n", ms);
  ASSERT_EQ(rv, CKR_OK);
  ASSERT_EQ(signature.size(), L);
  EXPECT_TRUE(keytest::VerifySha256(key.get(), message, signature));
  std::vector<std::string> exchange = ApdusFrom(Card(), apdus);
  const auto last = std::find_if(exchange.begin(), exchange.end(),
                                 [](const std::string& line) { return line.rfind("> 00 2A 80 84 80", 0) == 0; });
  ASSERT_NE(last, exchange.end());
  const std::vector<std::string> tail(last + 1, exchange.end());
  ASSERT_EQ(tail.size(), 5u);
  EXPECT_EQ(tail[0], "< 61 00");
  EXPECT_EQ(tail[1], "> 00 C0 00 00 00");
  EXPECT_EQ(tail[2], "< " + keytest::Hex(Bytes(signature.begin(), signature.begin() + 256)) + " 61 00");
  EXPECT_EQ(tail[3], "> 00 C0 00 00 00");
  EXPECT_EQ(tail[4], "< " + keytest::Hex(Bytes(signature.begin() + 256, signature.end())) + " 90 00");

  // RSA_PKCS over a DigestInfo the caller made.
  const Bytes digestInfo = keytest::FromHex(
      "30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20 "
      "E3 B0 C4 42 98 FC 1C 14 9A FB F4 C8 99 6F B9 24 27 AE 41 E4 64 9B 93 4C A4 95 99 1B 78 52 B8 55");
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignInit(h, &rsa, hPri), CKR_OK);
  const Bytes raw = RunOnce(P11().C_Sign, h, digestInfo, L, &rv);
  ASSERT_EQ(rv, CKR_OK);
  ASSERT_EQ(raw.size(), L);
  EXPECT_TRUE(VerifyRaw(key.get(), digestInfo, raw));

  // Sign-recover: the card signs the 20 bytes itself.
  const Bytes twenty(20, 0x5C);
  ASSERT_EQ(P11().C_SignRecoverInit(h, &rsa, hPri), CKR_OK);
  const Bytes recoverable = RunOnce(P11().C_SignRecover, h, twenty, L, &rv);
  ASSERT_EQ(rv, CKR_OK);
  ASSERT_EQ(recoverable.size(), L);
  EXPECT_EQ(Recover(key.get(), recoverable), twenty);

  // Decryption of what OpenSSL encrypted to the public key.
  const Bytes secret = {'a', ' ', 's', 'e', 'c', 'r', 'e', 't'};
  ASSERT_EQ(P11().C_DecryptInit(h, &rsa, hPri), CKR_OK);
  EXPECT_EQ(RunOnce(P11().C_Decrypt, h, keytest::RsaEncrypt(key.get(), secret, false), L, &rv), secret);
  EXPECT_EQ(rv, CKR_OK);

  // Encryption with the public key on the card: the bare operation matches
  // OpenSSL's; a padded one decrypts on the card again.
  Bytes block(L, 0x3C);
  block[0] = 0x00;
  CK_MECHANISM x509{CKM_RSA_X_509, nullptr, 0};
  ASSERT_EQ(P11().C_EncryptInit(h, &x509, hPub), CKR_OK);
  EXPECT_EQ(RunOnce(P11().C_Encrypt, h, block, L, &rv), keytest::RsaEncrypt(key.get(), block, true));
  EXPECT_EQ(rv, CKR_OK);
  ASSERT_EQ(P11().C_EncryptInit(h, &rsa, hPub), CKR_OK);
  const Bytes padded = RunOnce(P11().C_Encrypt, h, secret, L, &rv);
  ASSERT_EQ(rv, CKR_OK);
  ASSERT_EQ(padded.size(), L);
  ASSERT_EQ(P11().C_DecryptInit(h, &rsa, hPri), CKR_OK);
  EXPECT_EQ(RunOnce(P11().C_Decrypt, h, padded, L, &rv), secret);
  EXPECT_EQ(rv, CKR_OK);
}

TEST_P(KeyPair, FullDirectoryAnswersDeviceMemoryBeforeGenerating) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  Tmpl pub = PublicTemplate(512);
  Tmpl pri = PrivateTemplate();
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  int made = 0;
  CK_RV rv = CKR_OK;
  size_t mark = 0;
  for (; made < 20; ++made) {
    mark = Mark();
    rv = Generate(h, pub, pri, &hPub, &hPri);
    if (rv != CKR_OK) break;
  }
  EXPECT_GE(made, 1);
  EXPECT_EQ(rv, CKR_DEVICE_MEMORY);
  EXPECT_FALSE(Has(Since(mark), "00 46"));
  // Every pair took its own key files.
  EXPECT_EQ(Attr(h, hPub, CKA_KEY_ID), Bytes{static_cast<unsigned char>(made)});
}

// One refused request: what to change in the smallest accepted request.
struct Refusal {
  const char* name;
  std::function<void(Tmpl& pub, Tmpl& pri)> change;
  CK_RV expected;
  bool cardUntouched;
};

TEST_P(KeyPair, RefusedTemplatesAnswerTheirCodesWithoutGenerating) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  const Bytes nineBytes(9, 0x01);
  const std::vector<Refusal> refusals = {
      {"exponent longer than 8 bytes", [&](Tmpl& p, Tmpl&) { p.Raw(CKA_PUBLIC_EXPONENT, nineBytes); },
       CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"bit lengths differ", [](Tmpl&, Tmpl& s) { s.Ulong(CKA_MODULUS_BITS, 2048); }, CKR_ATTRIBUTE_VALUE_INVALID,
       true},
      {"key type not RSA", [](Tmpl& p, Tmpl&) { p.Ulong(CKA_KEY_TYPE, CKK_DES); }, CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"derive", [](Tmpl&, Tmpl& s) { s.Bool(CKA_DERIVE, true); }, CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"public cannot verify", [](Tmpl& p, Tmpl&) { p.Bool(CKA_VERIFY, false); }, CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"not local", [](Tmpl& p, Tmpl&) { p.Bool(CKA_LOCAL, false); }, CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"other generation mechanism", [](Tmpl&, Tmpl& s) { s.Ulong(CKA_KEY_GEN_MECHANISM, CKM_DES_KEY_GEN); },
       CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"token on one key only", [](Tmpl&, Tmpl& s) { s.Bool(CKA_TOKEN, false); }, CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"session pair of 1024 bits",
       [](Tmpl& p, Tmpl& s) {
         p.Bool(CKA_TOKEN, false);
         s.Bool(CKA_TOKEN, false);
       },
       CKR_FUNCTION_NOT_SUPPORTED, true},
      {"private key not private", [](Tmpl&, Tmpl& s) { s.Bool(CKA_PRIVATE, false); }, CKR_ATTRIBUTE_VALUE_INVALID,
       true},
      {"private key cannot sign", [](Tmpl&, Tmpl& s) { s.Bool(CKA_SIGN, false); }, CKR_ATTRIBUTE_VALUE_INVALID, true},
      {"modulus size the card lacks", [](Tmpl&, Tmpl& s) { s.Ulong(CKA_MODULUS_BITS, 768); },
       CKR_ATTRIBUTE_VALUE_INVALID, false},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Templates use the first usable entry of a type: the change goes first.
    Tmpl pub, pri;
    r.change(pub, pri);
    pub.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true);
    pri.Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true);
    if (std::string(r.name) != "modulus size the card lacks") pub.Ulong(CKA_MODULUS_BITS, 1024);
    CK_OBJECT_HANDLE hPub = 0, hPri = 0;
    const size_t mark = Mark();
    EXPECT_EQ(Generate(h, pub, pri, &hPub, &hPri), r.expected);
    const auto commands = Since(mark);
    EXPECT_FALSE(Has(commands, "00 46"));
    if (r.cardUntouched) {
      EXPECT_TRUE(commands.empty());
    }
  }

  // No modulus length at all, and a session pair of another size.
  Tmpl pub, pri = PrivateTemplate();
  pub.Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true);
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  EXPECT_EQ(Generate(h, pub, pri, &hPub, &hPri), CKR_ATTRIBUTE_VALUE_INVALID);
  Tmpl sessionPub, sessionPri;
  sessionPub.Bool(CKA_TOKEN, false).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, 2048);
  sessionPri.Bool(CKA_TOKEN, false).Bool(CKA_SIGN, true);
  EXPECT_EQ(Generate(h, sessionPub, sessionPri, &hPub, &hPri), CKR_DATA_INVALID);

  // Mechanisms: one without key pair generation, one unknown.
  Tmpl okPub = PublicTemplate(1024), okPri = PrivateTemplate();
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(Generate(h, okPub, okPri, &hPub, &hPri, &rsa), CKR_MECHANISM_INVALID);
  CK_MECHANISM unknown{0x12345, nullptr, 0};
  EXPECT_EQ(Generate(h, okPub, okPri, &hPub, &hPri, &unknown), CKR_MECHANISM_INVALID);

  // Without a logged-in user.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(Generate(h, okPub, okPri, &hPub, &hPri), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(
      P11().C_GenerateKeyPair(h + 1000, &PairGen, okPub.data(), okPub.size(), okPri.data(), okPri.size(), &hPub, &hPri),
      CKR_SESSION_HANDLE_INVALID);
}

INSTANTIATE_TEST_SUITE_P(BothCards, KeyPair, ::testing::Values(kCard64, kCard32),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param == kCard64 ? std::string("Card64K") : std::string("Card32K");
                         });

}  // namespace
