// The host session cipher against OpenSSL run here on its own (single DES
// from a legacy provider of the test's own) and against published vectors.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cipher.h"
#include "FakePcsc.h"
#include "LogCapture.h"

namespace {

using ByteVec = std::vector<unsigned char>;

// Tests compare hex strings so that a mismatch prints both values readably. The literals below
// show the form Hex gives: upper-case bytes separated by spaces.
std::string H(const ByteVec& v) { return Hex(v.data(), v.size()); }

// Deterministic filler: byte i is seed*31 + i*7 + 3 taken mod 256, so seed 1 starts 22 29 30 in
// hex. Different seeds keep the key, chain value and data apart.
ByteVec Pattern(size_t length, unsigned seed) {
  ByteVec v(length);
  for (size_t i = 0; i < length; ++i) v[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 3);
  return v;
}

// The test's own legacy provider, for the single DES reference.
class TestLegacy {
 public:
  // One instance per process, built on first use and destroyed at exit, so the legacy provider is
  // loaded once for all cases.
  static TestLegacy& Get() {
    static TestLegacy instance;
    return instance;
  }
  // Each call fetches anew and adds the result to fetched_, which owns it until the destructor
  // runs. The pointer is null when the provider or the name is not available, and Reference then
  // reports it.
  const EVP_CIPHER* Fetch(const char* name) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(ctx_.get(), name, nullptr);
    fetched_.emplace_back(c, EVP_CIPHER_free);
    return c;
  }

 private:
  // A separate library context keeps the legacy provider out of the default context that the AES
  // and triple DES references use.
  TestLegacy() : ctx_(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free), provider_(OSSL_PROVIDER_load(ctx_.get(), "legacy")) {}
  ~TestLegacy() {
    // The fetched ciphers are freed before the provider is unloaded. ctx_ is declared first, so it
    // is destroyed last, after the destructor body.
    fetched_.clear();
    if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
  }
  std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> ctx_;
  OSSL_PROVIDER* provider_;
  std::vector<std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>> fetched_;
};

// One-shot reference run with padding switched off, so the input must be whole blocks and the
// output has the input's length. out keeps 32 spare bytes as room for the final call.
ByteVec Reference(const EVP_CIPHER* cipher, const ByteVec& key, const ByteVec& iv, const ByteVec& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // EXPECT is used rather than ASSERT because this helper returns a value. On failure the test
  // continues, and the later comparisons fail.
  EXPECT_NE(cipher, nullptr);
  // An empty iv stands for ECB and is passed as null.
  EXPECT_EQ(
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  ByteVec out(in.size() + 32);
  int n = 0;
  int tail = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// block is the cipher's block size in bytes: 8 for DES and triple DES, 16 for AES. cbc selects the
// chained reference mode for both the CBC and the CBC_PAD mechanisms.
struct CipherCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  size_t keyLength;
  bool cbc;
  size_t block;
};

// The reference cipher and the key bytes it takes for a case.
const EVP_CIPHER* ReferenceCipher(const CipherCase& c, const ByteVec& key, ByteVec* refKey) {
  // The choice goes by block size first, then by key length. refKey receives the key bytes in the
  // form the chosen OpenSSL cipher takes.
  if (c.block == 16) {
    *refKey = key;
    if (c.keyLength == 16) return c.cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    if (c.keyLength == 24) return c.cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    return c.cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  }
  if (c.keyLength == 8) {
    *refKey = key;
    // Single DES comes from the test's own legacy context, not from the default providers.
    return TestLegacy::Get().Fetch(c.cbc ? "DES-CBC" : "DES-ECB");
  }
  *refKey = key;
  // EVP's triple DES takes 24 key bytes, so a 16-byte key gets its own first 8 bytes appended. Key
  // bytes k0..k15 become k0..k15 k0..k7.
  if (c.keyLength == 16) refKey->insert(refKey->end(), key.begin(), key.begin() + 8);  // K1 K2 K1
  return c.cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
}

class SessionCipher : public ::testing::TestWithParam<CipherCase> {
 protected:
  void SetUp() override {
    const auto& c = GetParam();
    // The key uses seed 1, the chain value uses seed 2 and one block's length, and the data uses
    // seed 3 and six blocks, so every case works on whole blocks.
    key = Pattern(c.keyLength, 1);
    iv = Pattern(c.block, 2);
    plain = Pattern(6 * c.block, 3);
    refCipher = ReferenceCipher(c, key, &refKey);
  }
  void Prepare(CipherClass& cipher) const {
    cipher.Key.Assign(static_cast<uint32_t>(key.size()), key.data());
    // One block is copied into ChainValue even for ECB; the ECB check after encryption expects it
    // to be unchanged.
    std::memcpy(cipher.ChainValue, iv.data(), iv.size());
  }
  ByteVec Expected(const ByteVec& in, bool encrypt) const {
    // The reference gets the iv only for CBC cases. The CBC_PAD cases are compared with unpadded
    // CBC over whole blocks.
    return Reference(refCipher, refKey, GetParam().cbc ? iv : ByteVec(), in, encrypt);
  }

  ByteVec key, iv, plain, refKey;
  const EVP_CIPHER* refCipher = nullptr;
};

TEST_P(SessionCipher, MatchesOpenSslBothWays) {
  const auto& c = GetParam();
  const ByteVec expected = Expected(plain, true);
  CipherClass cipher;
  Prepare(cipher);
  // The buffer has five spare bytes of 0xEE, yet the call must report exactly the input length, so
  // the CBC_PAD mechanisms add no padding block here.
  ByteVec out(plain.size() + 5, 0xEE);
  CK_ULONG outLen = out.size();
  ASSERT_EQ(cipher.SessionEncipher(c.mechanism, plain.data(), plain.size(), out.data(), &outLen, 1), CKR_OK);
  ASSERT_EQ(outLen, plain.size());
  out.resize(outLen);
  EXPECT_EQ(H(out), H(expected));
  // CBC chains on the last ciphertext block; ECB leaves the value alone.
  const ByteVec chain(cipher.ChainValue, cipher.ChainValue + c.block);
  EXPECT_EQ(H(chain), c.cbc ? H(ByteVec(expected.end() - c.block, expected.end())) : H(iv));

  // A fresh object with the same key and chain value must turn the reference ciphertext back into
  // the data.
  CipherClass decipher;
  Prepare(decipher);
  ByteVec back(expected.size());
  outLen = back.size();
  ASSERT_EQ(decipher.SessionEncipher(c.mechanism, expected.data(), expected.size(), back.data(), &outLen, 0), CKR_OK);
  EXPECT_EQ(H(back), H(plain));
  // After decryption the chain value matches the one encryption left behind. For CBC that is the
  // last ciphertext block, which was the last input here; for ECB it is the original value.
  EXPECT_EQ(H(ByteVec(decipher.ChainValue, decipher.ChainValue + c.block)), H(chain));
}

TEST_P(SessionCipher, PartsInPlaceEqualOneCall) {
  const auto& c = GetParam();
  const ByteVec expected = Expected(plain, true);
  // The data is split after two blocks, so the second call, over four blocks, must continue from
  // the chain value the first call left.
  const size_t first = 2 * c.block;
  for (const bool encrypt : {true, false}) {
    CipherClass cipher;
    Prepare(cipher);
    ByteVec data = encrypt ? plain : expected;
    CK_ULONG len = first;
    // Input and output point to the same bytes. len serves both as the input length and, through
    // the pointer, as the output room.
    ASSERT_EQ(cipher.SessionEncipher(c.mechanism, data.data(), first, data.data(), &len, encrypt), CKR_OK);
    len = data.size() - first;
    ASSERT_EQ(cipher.SessionEncipher(c.mechanism, data.data() + first, len, data.data() + first, &len, encrypt),
              CKR_OK);
    EXPECT_EQ(H(data), H(encrypt ? expected : plain)) << (encrypt ? "encrypt" : "decrypt");
    // A call over nothing changes nothing.
    const ByteVec before(cipher.ChainValue, cipher.ChainValue + sizeof cipher.ChainValue);
    len = 0;
    // A one-byte array gives a non-null pointer for the empty call, because a null input answers
    // CKR_ARGUMENTS_BAD in LengthGateAnswersTheInputLength.
    unsigned char none[1] = {0};
    EXPECT_EQ(cipher.SessionEncipher(c.mechanism, none, 0, none, &len, encrypt), CKR_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(H(ByteVec(cipher.ChainValue, cipher.ChainValue + sizeof cipher.ChainValue)), H(before));
  }
}

// Covers DES, two- and three-key triple DES and the three AES key sizes in ECB and CBC, plus
// CBC_PAD for DES, both triple DES key sizes and AES-256.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SessionCipher,
    ::testing::Values(
        CipherCase{"DesEcb", CKM_DES_ECB, 8, false, 8}, CipherCase{"DesCbc", CKM_DES_CBC, 8, true, 8},
        CipherCase{"DesCbcPad", CKM_DES_CBC_PAD, 8, true, 8}, CipherCase{"Des3Ecb2Key", CKM_DES3_ECB, 16, false, 8},
        CipherCase{"Des3Ecb3Key", CKM_DES3_ECB, 24, false, 8}, CipherCase{"Des3Cbc2Key", CKM_DES3_CBC, 16, true, 8},
        CipherCase{"Des3Cbc3Key", CKM_DES3_CBC, 24, true, 8},
        CipherCase{"Des3CbcPad2Key", CKM_DES3_CBC_PAD, 16, true, 8},
        CipherCase{"Des3CbcPad3Key", CKM_DES3_CBC_PAD, 24, true, 8},
        CipherCase{"Aes128Ecb", CKM_AES_ECB, 16, false, 16}, CipherCase{"Aes192Ecb", CKM_AES_ECB, 24, false, 16},
        CipherCase{"Aes256Ecb", CKM_AES_ECB, 32, false, 16}, CipherCase{"Aes128Cbc", CKM_AES_CBC, 16, true, 16},
        CipherCase{"Aes192Cbc", CKM_AES_CBC, 24, true, 16}, CipherCase{"Aes256Cbc", CKM_AES_CBC, 32, true, 16},
        CipherCase{"Aes256CbcPad", CKM_AES_CBC_PAD, 32, true, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// Published vectors: the classic DES example and FIPS-197 appendix C.1.
struct KnownAnswer {
  // key, plain and cipher are hex strings. cipher is compared directly with H's output, so it must
  // use the same spelling.
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const char* key;
  const char* plain;
  const char* cipher;
};

class KnownAnswers : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(KnownAnswers, Encrypt) {
  const auto& k = GetParam();
  const ByteVec key = Bytes(k.key);
  const ByteVec plain = Bytes(k.plain);
  CipherClass cipher;
  // No chain value is set; every vector here is ECB, which does not use one.
  cipher.Key.Assign(static_cast<uint32_t>(key.size()), key.data());
  ByteVec out(plain.size());
  CK_ULONG len = out.size();
  ASSERT_EQ(cipher.SessionEncipher(k.mechanism, plain.data(), plain.size(), out.data(), &len, 1), CKR_OK);
  EXPECT_EQ(H(out), k.cipher);
}

// Three 8-byte blocks of plaintext and the matching DES ciphertext, shared by the single and
// triple DES vectors.
const char* const kNowIsTheTime = "4E 6F 77 20 69 73 20 74 68 65 20 74 69 6D 65 20 66 6F 72 20 61 6C 6C 20";
const char* const kNowIsTheTimeDes = "3F A4 0E 8A 98 4D 48 15 6A 27 17 87 AB 88 83 F9 89 3D 51 EC 4B 56 3B 53";

INSTANTIATE_TEST_SUITE_P(
    Vectors, KnownAnswers,
    ::testing::Values(
        KnownAnswer{"DesEcb", CKM_DES_ECB, "01 23 45 67 89 AB CD EF", kNowIsTheTime, kNowIsTheTimeDes},
        // K1 = K2 makes two-key triple DES collapse to single DES with K1.
        KnownAnswer{"Des3EcbWithEqualHalves", CKM_DES3_ECB, "01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF",
                    kNowIsTheTime, kNowIsTheTimeDes},
        KnownAnswer{"Des3Ecb3KeyWithEqualThirds", CKM_DES3_ECB,
                    "01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF", kNowIsTheTime,
                    kNowIsTheTimeDes},
        KnownAnswer{"Aes128", CKM_AES_ECB, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
                    "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
                    "69 C4 E0 D8 6A 7B 04 30 D8 CD B7 80 70 B4 C5 5A"},
        KnownAnswer{"Aes256", CKM_AES_ECB,
                    "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F",
                    "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
                    "8E A2 B7 CA 51 67 45 BF EA FC 49 90 4B 49 60 89"}),
    [](const auto& info) { return std::string(info.param.name); });

class SessionCipherErrors : public ::testing::Test {
 protected:
  // The 16-byte key is valid for AES-128, and the chain value is filled with 0x42 so that any
  // write to it shows.
  void SetUp() override {
    const ByteVec key = Pattern(16, 9);
    cipher.Key.Assign(16, key.data());
    std::memset(cipher.ChainValue, 0x42, sizeof cipher.ChainValue);
  }
  // True only while every byte of ChainValue still holds 0x42.
  bool ChainUnchanged() const {
    for (unsigned char b : cipher.ChainValue) {
      if (b != 0x42) return false;
    }
    return true;
  }
  CipherClass cipher;
  // 32 bytes of input, which is two AES blocks. out is filled with 0xEE so an untouched output can
  // be recognised.
  ByteVec in = Pattern(32, 4);
  ByteVec out = ByteVec(64, 0xEE);
};

TEST_F(SessionCipherErrors, LengthGateAnswersTheInputLength) {
  CK_ULONG len = 0;
  // A null output asks for the size. The answer is the input length, 32, with CKR_OK.
  EXPECT_EQ(cipher.SessionEncipher(CKM_AES_CBC, in.data(), 32, nullptr, &len, 1), CKR_OK);
  EXPECT_EQ(len, 32u);
  len = 31;
  // One byte short answers CKR_BUFFER_TOO_SMALL and writes the needed 32 back, touching neither
  // the output nor the chain.
  EXPECT_EQ(cipher.SessionEncipher(CKM_AES_CBC, in.data(), 32, out.data(), &len, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_TRUE(ChainUnchanged());
  // A null length pointer and a null input are both refused with CKR_ARGUMENTS_BAD.
  EXPECT_EQ(cipher.SessionEncipher(CKM_AES_CBC, in.data(), 32, out.data(), nullptr, 1), CKR_ARGUMENTS_BAD);
  len = 64;
  EXPECT_EQ(cipher.SessionEncipher(CKM_AES_CBC, nullptr, 32, out.data(), &len, 1), CKR_ARGUMENTS_BAD);
}

// Each case gives a mechanism, the key length to assign, the input length and the expected result.
// After any refusal, len must hold the input length.
struct ErrorCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  size_t keyLength;  // 0: no key value
  CK_ULONG inLen;
  CK_RV result;
};

// in and out come from SessionCipherErrors, but the test builds its own CipherClass, so the
// fixture's key does not apply.
class SessionCipherRefusals : public SessionCipherErrors, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SessionCipherRefusals, LeaveOutputAndChainAlone) {
  const auto& e = GetParam();
  CipherClass c;
  const ByteVec key = Pattern(e.keyLength, 5);
  // With keyLength 0 the Key is never assigned, and the NoKey case expects CKR_KEY_SIZE_RANGE.
  if (e.keyLength != 0) c.Key.Assign(static_cast<uint32_t>(key.size()), key.data());
  std::memset(c.ChainValue, 0x42, sizeof c.ChainValue);
  CK_ULONG len = out.size();
  EXPECT_EQ(c.SessionEncipher(e.mechanism, in.data(), e.inLen, out.data(), &len, 1), e.result);
  // Even a refused call leaves the input length in len, and changes neither the first output byte
  // nor any chain byte.
  EXPECT_EQ(len, e.inLen);
  EXPECT_EQ(out[0], 0xEE);
  for (unsigned char b : c.ChainValue) ASSERT_EQ(b, 0x42);
}

// Partial blocks: 20 and 24 are not multiples of 16, and 12 is not a multiple of 8. Refused key
// sizes: 7 for DES, 20 and 8 for triple DES, 20 for AES, and no key at all. RSA_PKCS and DES_MAC
// answer CKR_MECHANISM_INVALID.
INSTANTIATE_TEST_SUITE_P(Cases, SessionCipherRefusals,
                         ::testing::Values(ErrorCase{"AesEcbPartialBlock", CKM_AES_ECB, 16, 20, CKR_DATA_LEN_RANGE},
                                           ErrorCase{"AesCbcPartialBlock", CKM_AES_CBC, 16, 24, CKR_DATA_LEN_RANGE},
                                           ErrorCase{"DesCbcPartialBlock", CKM_DES_CBC, 8, 12, CKR_DATA_LEN_RANGE},
                                           ErrorCase{"OtherMechanism", CKM_RSA_PKCS, 16, 16, CKR_MECHANISM_INVALID},
                                           ErrorCase{"DesMac", CKM_DES_MAC, 8, 16, CKR_MECHANISM_INVALID},
                                           ErrorCase{"ShortDesKey", CKM_DES_ECB, 7, 16, CKR_KEY_SIZE_RANGE},
                                           ErrorCase{"TripleDesKeyOf20", CKM_DES3_CBC, 20, 16, CKR_KEY_SIZE_RANGE},
                                           ErrorCase{"TripleDesKeyOf8", CKM_DES3_ECB, 8, 16, CKR_KEY_SIZE_RANGE},
                                           ErrorCase{"AesKeyOf20", CKM_AES_CBC, 20, 16, CKR_KEY_SIZE_RANGE},
                                           ErrorCase{"NoKey", CKM_AES_ECB, 0, 16, CKR_KEY_SIZE_RANGE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionCipherLog, TripleDesCbcDumpsDataAndResultWithoutPlaintext) {
  LogCapture capture;
  const ByteVec key = Pattern(24, 6);
  const ByteVec plain = Bytes("50 4C 41 49 4E 54 45 58 54 2D 42 59 54 45 53 21");  // "PLAINTEXT-BYTES!"
  CipherClass cipher;
  cipher.Log = &capture.Log();
  cipher.Key.Assign(24, key.data());
  ByteVec ct(16);
  CK_ULONG len = 16;
  ASSERT_EQ(cipher.SessionEncipher(CKM_DES3_CBC, plain.data(), 16, ct.data(), &len, 1), CKR_OK);
  // Encryption moved the chain value on. Clearing it lets the decryption start from the value the
  // fresh object began with, which the round trip below requires.
  cipher.ClearChainValue();
  ByteVec back(16);
  ASSERT_EQ(cipher.SessionEncipher(CKM_DES3_CBC, ct.data(), 16, back.data(), &len, 0), CKR_OK);
  ASSERT_EQ(back, plain);

  const std::string text = capture.Text();
  // Neither the text nor its hex form may appear anywhere in the log.
  EXPECT_EQ(text.find("PLAINTEXT"), std::string::npos) << text;
  EXPECT_EQ(text.find("50 4C 41 49"), std::string::npos) << text;
  // Only the first 8 ciphertext bytes are matched, because they directly follow the title line in
  // the dump.
  const std::string ctHex = Hex(ct.data(), 8);
  // Encryption: DATA masked, RESULT the ciphertext; decryption the reverse.
  const size_t data1 = text.find("\nDATA: masked, 16 bytes");
  const size_t result1 = text.find("\nRESULT\t\t\n\t" + ctHex);
  const size_t data2 = text.find("\nDATA\t\t\n\t" + ctHex);
  const size_t result2 = text.find("\nRESULT: masked, 16 bytes");
  ASSERT_NE(data1, std::string::npos) << text;
  ASSERT_NE(result1, std::string::npos) << text;
  ASSERT_NE(data2, std::string::npos) << text;
  ASSERT_NE(result2, std::string::npos) << text;
  // The three order checks tie each entry to its call: encryption's masked DATA and its RESULT,
  // then decryption's DATA and its masked RESULT.
  EXPECT_LT(data1, result1);
  EXPECT_LT(result1, data2);
  EXPECT_LT(data2, result2);

  // Other mechanisms write nothing.
  LogCapture quiet;
  cipher.Log = &quiet.Log();
  len = 16;
  ASSERT_EQ(cipher.SessionEncipher(CKM_DES3_ECB, plain.data(), 16, ct.data(), &len, 1), CKR_OK);
  EXPECT_EQ(quiet.Text(), "");
}

TEST(CipherDigests, EachSessionHasItsOwnContexts) {
  CipherClass a;
  CipherClass b;
  // Each CipherClass creates its own digest contexts, so the two objects do not share one.
  ASSERT_NE(a.Sha256Context, nullptr);
  EXPECT_NE(a.Sha256Context.get(), b.Sha256Context.get());
  const CK_MECHANISM_TYPE mechanisms[] = {CKM_SHA_1, CKM_MD5, CKM_SHA256, CKM_SHA512, 0};
  const uint32_t lengths[] = {20, 16, 32, 64, 0};
  const EVP_MD_CTX* contexts[] = {a.Sha1Context.get(), a.Md5Context.get(), a.Sha256Context.get(), a.Sha512Context.get(),
                                  nullptr};
  // The expected arrays have five rows. The last row, with mechanism 0, length 0 and no context or
  // algorithm, ends the table.
  for (size_t i = 0; i < CipherClass::kDigestCount; ++i) {
    EXPECT_EQ(a.DigestEntries[i].Mechanism, mechanisms[i]);
    EXPECT_EQ(a.DigestEntries[i].Length, lengths[i]);
    EXPECT_EQ(a.DigestEntries[i].Context, contexts[i]);
    // Algorithm is called as a function returning an OpenSSL digest, and its size must equal
    // Length: 20, 16, 32 and 64 bytes.
    if (a.DigestEntries[i].Algorithm != nullptr) {
      EXPECT_EQ(static_cast<uint32_t>(EVP_MD_get_size(a.DigestEntries[i].Algorithm())), lengths[i]);
    }
  }
  EXPECT_EQ(a.DigestEntries[4].Algorithm, nullptr);
  EXPECT_EQ(a.DigestTable, nullptr);

  // Interleaved digests in two sessions each see only their own data.
  const std::string abc = "abc";
  const std::string other = "something else";
  ASSERT_EQ(EVP_DigestInit_ex(a.Sha256Context.get(), EVP_sha256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestInit_ex(b.Sha256Context.get(), EVP_sha256(), nullptr), 1);
  // a receives "ab" and then "c", with b's update in between. a's result must still be the
  // standard SHA-256 digest of "abc".
  ASSERT_EQ(EVP_DigestUpdate(a.Sha256Context.get(), abc.data(), 2), 1);
  ASSERT_EQ(EVP_DigestUpdate(b.Sha256Context.get(), other.data(), other.size()), 1);
  ASSERT_EQ(EVP_DigestUpdate(a.Sha256Context.get(), abc.data() + 2, 1), 1);
  ByteVec digest(32);
  unsigned int n = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(a.Sha256Context.get(), digest.data(), &n), 1);
  EXPECT_EQ(H(digest),
            "BA 78 16 BF 8F 01 CF EA 41 41 40 DE 5D AE 22 23 B0 03 61 A3 96 17 7A 9C B4 10 FF 61 F2 00 15 AD");
}

}  // namespace
