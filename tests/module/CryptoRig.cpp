/*
 * Builds crypto test tokens: an OpenSSL-generated RSA key pair is written through the card layer
 * to a virtual card, and the card state is saved once per card class and key size. Each test then
 * gets its own copy of that state, with a logged-in session. KeyToken sets activeBits, and TestKey
 * and every OpenSSL reference read it. The references therefore use the key of the last token
 * prepared, so KeyToken must come first. TwoStep runs the PKCS#11 length query followed by the
 * real call for Encrypt, Decrypt and Sign. The other helpers wrap OpenSSL digests, RSA operations
 * and symmetric ciphers.
 */
#include "CryptoRig.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <utility>

#include "Debug.h"
#include "Reader.h"
#include "Tavu5.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"
#include "Token.h"
#include "TokenState.h"

namespace module {

namespace {

struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Reads a big-number parameter left-padded to exactly `size` bytes. If the value does not fit,
// BN_bn2binpad returns -1 and the expectation fails. An exponent of 65537 into 8 bytes gives 00 00
// 00 00 00 01 00 01.
Octets Param(EVP_PKEY* key, const char* name, size_t size) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
  Octets out(size);
  EXPECT_EQ(BN_bn2binpad(bn, out.data(), static_cast<int>(size)), static_cast<int>(size));
  BN_free(bn);
  return out;
}

// Wraps bytes in a DataObjectType through Assign, with the count narrowed to uint32_t.
DataObjectType Dot(const Octets& b) {
  DataObjectType d;
  d.Assign(static_cast<uint32_t>(b.size()), b.data());
  return d;
}

// Writes TestKey() to key files 4131/41F1 and its directory records through
// the card layer on a connection of the test's own.
void WriteKeyPair(int slot, unsigned cardClass) {
  // A separate reader connection of its own, disconnected at the end with SCARD_LEAVE_CARD.
  ReaderClass reader(&dc);
  reader.ListReaders();
  ASSERT_TRUE(reader.Connect(static_cast<unsigned long>(slot), false, false));
  CPinCache cache;
  CTokenInfo token;
  token.PinCache = &cache;
  token.SlotIndex = static_cast<uint32_t>(slot);
  Tavu5_64_Class card64;
  Tavu5_32_Class card32;
  // Both card objects exist, but only the one matching cardClass is bound and used through `card`.
  Tavu5Class* card = cardClass == TavuBaseClass::kVersion64K ? static_cast<Tavu5Class*>(&card64) : &card32;
  if (cardClass == TavuBaseClass::kVersion64K) {
    card64.Bind(&reader, reader.SlotHandle(slot), &dc, &token, static_cast<uint16_t>(cardClass));
  } else {
    card32.Bind(&reader, reader.SlotHandle(slot), &dc, &token, static_cast<uint16_t>(cardClass));
  }
  // The key files and records below are written after selecting DF 4100 and verifying the user PIN
  // under reference 0x81.
  const unsigned char df[2] = {0x41, 0x00};
  ASSERT_EQ(card->SelectFile(df), 1);
  ASSERT_EQ(card->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>(kUserPin), 8), 1);

  EVP_PKEY* key = TestKey();
  const unsigned char publicFid[2] = {0x41, 0x31};
  const unsigned char privateFid[2] = {0x41, 0xF1};
  Tavu5Class::KeyDataType pub;
  pub.KeyType = 0;
  const size_t L = static_cast<size_t>(EVP_PKEY_get_size(key));
  // SizeUnit counts 16-byte units of the modulus: 256 / 16 = 16 for 2048 bits, 128 / 16 = 8 for
  // 1024.
  pub.SizeUnit = static_cast<uint8_t>(L / 16);
  // The two key files name each other: the public 4131 links to 41F1, and the private 41F1 links
  // back to 4131.
  pub.LinkedFID[0] = 0x41;
  pub.LinkedFID[1] = 0xF1;
  const Octets e = Param(key, OSSL_PKEY_PARAM_RSA_E, 8);
  std::copy(e.begin(), e.end(), pub.Public.E);
  pub.Public.N = Dot(Param(key, OSSL_PKEY_PARAM_RSA_N, L));
  ASSERT_EQ(card->WritePukRecord(publicFid, &pub, 0, false), 1);

  Tavu5Class::KeyDataType priv;
  priv.KeyType = 3;
  priv.SizeUnit = static_cast<uint8_t>(L / 16);
  priv.LinkedFID[0] = 0x41;
  priv.LinkedFID[1] = 0x31;
  Octets crt;
  // The five CRT parts (p, q, dP, dQ, qInv) are each padded to L/2 bytes and concatenated: 5 × 128
  // = 640 bytes for a 2048-bit key. SetCRTPointers runs after CRT is assigned.
  for (const char* name : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
    crt = Cat(crt, Param(key, name, L / 2));
  priv.PrivateCRT.CRT = Dot(crt);
  priv.SetCRTPointers();
  ASSERT_EQ(card->WritePukRecord(privateFid, &priv, 0, false), 1);
  // The card gives the public key back as written.
  Tavu5Class::KeyDataType back;
  ASSERT_EQ(card->ReadPukRecord(publicFid, &back, false), 1);
  ASSERT_EQ(Octets(back.Public.N.Value, back.Public.N.Value + back.Public.N.Length),
            Param(key, OSSL_PKEY_PARAM_RSA_N, L));

  // Fills a free record in the given directory. Both records carry ID 4B01 and point at their key
  // file. ModulusLength holds bits, big-endian: 2048 gives 08 00.
  auto record = [&](const unsigned char* directory, const char* label, uint8_t flags, uint8_t usage,
                    uint16_t keyFile) {
    TokenKeyClass rec(card);
    ASSERT_EQ(rec.GetFreeIndex(directory, 1), 1);
    rec.Label = Dot(Text(label));
    rec.ID = Dot({0x4B, 0x01});
    rec.ObjectFlags[1] = flags;
    rec.KeyUsage[1] = usage;
    rec.KeyPath[0] = static_cast<uint8_t>(keyFile >> 8);
    rec.KeyPath[1] = static_cast<uint8_t>(keyFile);
    rec.ModulusLength[0] = static_cast<uint8_t>((L * 8) >> 8);
    rec.ModulusLength[1] = static_cast<uint8_t>(L * 8);
    ASSERT_EQ(rec.SaveToCard(directory, 1, false, nullptr), 1);
  };
  // Public: encrypt, wrap, verify, verify-recover. Private (private,
  // modifiable): decrypt, sign, sign-recover, unwrap.
  record(TokenRecords::kPuKDF, "Crypto public", 0x00, 0x8B, 0x4131);
  record(TokenRecords::kPrKDF, "Crypto private", 0xC0, 0x74, 0x41F1);
  reader.Disconnect(reader.SlotHandle(slot), SCARD_LEAVE_CARD);
}

}  // namespace

namespace {
// Key size of the last KeyToken call; TestKey picks its key by this value.
unsigned activeBits = 2048;
}  // namespace

// Generates one key per bit size and keeps it in a static map for the whole process. Tokens
// prepared later with that size carry the same key, and the map owns the handle.
EVP_PKEY* TestKey() {
  static std::map<unsigned, Pkey> keys;
  auto found = keys.find(activeBits);
  if (found == keys.end()) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(activeBits)), 1);
    EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &made), 1);
    found = keys.emplace(activeBits, Pkey(made)).first;
  }
  return found->second.get();
}

// The 32 KB-on-64 KB class gets 1024 bits; every other class gets 2048.
unsigned KeyBits(unsigned cardClass) { return cardClass == TavuBaseClass::kVersion32KOn64K ? 1024 : 2048; }

Octets Text(const std::string& s) { return Octets(s.begin(), s.end()); }

// Non-hex characters are skipped, so spaces or colons may separate bytes, and a lone trailing
// digit is dropped. For example, "0a 1B:c" gives 0A 1B.
Octets FromHex(const std::string& hex) {
  Octets out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

Octets RandomBytes(size_t n) {
  Octets out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

Octets Cat(Octets a, const Octets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The output is sized by the digest itself, e.g. 32 bytes for SHA-256.
Octets Digest(const EVP_MD* md, const Octets& data) {
  Octets out(EVP_MD_get_size(md));
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
  return out;
}

// Returns false on a failed init instead of failing the test, so callers can expect a mismatch.
bool VerifyWithOpenSsl(const EVP_MD* md, const Octets& message, const Octets& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, TestKey()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Checks the type 1 padding only and hashes nothing, so `data` must already be the DigestInfo or
// raw block.
bool VerifyRawWithOpenSsl(const Octets& data, const Octets& signature) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, TestKey(), nullptr));
  if (EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return false;
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// The first EVP_PKEY_encrypt call only reports the size; the second fills the buffer, which is
// then trimmed to the real length.
Octets PublicEncrypt(const Octets& data, int padding) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, TestKey(), nullptr));
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), 1);
  size_t length = 0;
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data.data(), data.size()), 1);
  Octets out(length);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &length, data.data(), data.size()), 1);
  out.resize(length);
  return out;
}

Octets PrivateDecrypt(const Octets& data, int padding) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, TestKey(), nullptr));
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return {};
  // No implicit rejection: a bad block must show as a failure.
  if (padding == RSA_PKCS1_PADDING) EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
  // 512 bytes covers moduli up to 4096 bits. Any refusal yields an empty result rather than a test
  // failure.
  size_t length = 512;
  Octets out(length);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, data.data(), data.size()) != 1) return {};
  out.resize(length);
  return out;
}

Octets SignWithOpenSsl(const EVP_MD* md, const Octets& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, TestKey()), 1);
  size_t length = 0;
  EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()), 1);
  Octets out(length);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()), 1);
  out.resize(length);
  return out;
}

Octets CipherWithOpenSsl(const char* name, const Octets& key, const Octets& iv, const Octets& data, bool encrypt,
                        bool pad) {
  // Single DES lives in the legacy provider: a context of the test's own.
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "legacy");
    OSSL_PROVIDER_load(c, "default");
    return c;
  }();
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(context, name, nullptr),
                                                                 EVP_CIPHER_free);
  EXPECT_TRUE(cipher) << name;
  if (!cipher) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // An empty IV passes null, as ECB modes need.
  EXPECT_EQ(EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                               nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  // 32 spare bytes cover the padding block that EVP_CipherFinal_ex may add.
  Octets out(data.size() + 32);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The first call for a (class, bits) pair inserts a token, writes the key pair, removes the card
// and saves its state file, then drops the last entry of `cards`. Each call then copies the saved
// state to a fresh file and inserts that as the test's card.
CK_SESSION_HANDLE CryptoRig::KeyToken(int slot, unsigned cardClass, unsigned bits) {
  static std::map<std::pair<unsigned, unsigned>, std::string> prepared;
  static rig::TempDir store;
  // Must be set before WriteKeyPair, which takes the key from TestKey.
  activeBits = bits ? bits : KeyBits(cardClass);
  auto found = prepared.find({cardClass, activeBits});
  if (found == prepared.end()) {
    rig::VirtualCard& card = InsertToken(slot, cardClass);
    WriteKeyPair(slot, cardClass);
    card.Remove();
    const std::string saved =
        store.File("keys" + std::to_string(cardClass) + "-" + std::to_string(activeBits) + ".state");
    std::filesystem::copy_file(card.StateFile(), saved);
    found = prepared.emplace(std::make_pair(cardClass, activeBits), saved).first;
    cards.pop_back();
  }
  // Naming by the size of `cards` gives each card inserted in one test its own files: card0, card1
  // and so on.
  const std::string name = "card" + std::to_string(cards.size());
  std::filesystem::copy_file(found->second, dir.File(name + ".state"),
                             std::filesystem::copy_options::overwrite_existing);
  cards.push_back(std::make_unique<rig::VirtualCard>(slot, dir.File(name + ".state"), dir.File(name + ".trace")));
  cards.back()->Insert();
  CK_ULONG count = 0;
  P11().C_GetSlotList(CK_FALSE, nullptr, &count);
  CK_TOKEN_INFO info;
  EXPECT_EQ(P11().C_GetTokenInfo(slot, &info), CKR_OK);
  const CK_SESSION_HANDLE h = Open(slot);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  return h;
}

// Room for four handles means a second match shows as a count above 1 and fails the expectation.
// An empty search returns CK_INVALID_HANDLE.
CK_OBJECT_HANDLE CryptoRig::FindKey(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass) {
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)}};
  EXPECT_EQ(P11().C_FindObjectsInit(h, search, 1), CKR_OK);
  CK_OBJECT_HANDLE handles[4] = {};
  CK_ULONG count = 0;
  EXPECT_EQ(P11().C_FindObjects(h, handles, 4, &count), CKR_OK);
  EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
  EXPECT_EQ(count, 1u);
  return count >= 1 ? handles[0] : CK_INVALID_HANDLE;
}

// CKA_TOKEN false makes it a session object. The value is copied because the attribute needs a
// non-const pointer.
CK_OBJECT_HANDLE CryptoRig::SessionKey(CK_SESSION_HANDLE h, CK_KEY_TYPE type, const Octets& value) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  Octets copy = value;
  CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                               {CKA_KEY_TYPE, &type, sizeof(type)},
                               {CKA_TOKEN, &no, sizeof(no)},
                               {CKA_ENCRYPT, &yes, sizeof(yes)},
                               {CKA_DECRYPT, &yes, sizeof(yes)},
                               {CKA_VALUE, copy.data(), copy.size()}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(P11().C_CreateObject(h, attributes, 6, &key), CKR_OK);
  return key;
}

// The created handle is discarded and the key is looked up by class instead. FindKey's check then
// requires exactly one secret key to be visible.
CK_OBJECT_HANDLE CryptoRig::TokenSecretKey(CK_SESSION_HANDLE h, CK_KEY_TYPE type, const Octets& value) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  CK_ULONG secretType = type;
  unsigned char id[] = {0x53, 0x01};
  char label[] = "Crypto token key";
  Octets copy = value;
  // The vendor type that names the key type of a token secret key.
  constexpr CK_ATTRIBUTE_TYPE kSecretKeyType = 0xFFFFFFFF;
  CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                               {CKA_TOKEN, &yes, sizeof(yes)},
                               {CKA_LABEL, label, sizeof(label) - 1},
                               {CKA_ID, id, sizeof(id)},
                               {CKA_PRIVATE, &yes, sizeof(yes)},
                               {CKA_MODIFIABLE, &yes, sizeof(yes)},
                               {CKA_EXTRACTABLE, &no, sizeof(no)},
                               {CKA_ENCRYPT, &yes, sizeof(yes)},
                               {CKA_DECRYPT, &yes, sizeof(yes)},
                               {CKA_KEY_TYPE, &type, sizeof(type)},
                               {kSecretKeyType, &secretType, sizeof(secretType)},
                               {CKA_VALUE, copy.data(), copy.size()}};
  CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
  EXPECT_EQ(P11().C_CreateObject(h, attributes, 12, &created), CKR_OK);
  return FindKey(h, CKO_SECRET_KEY);
}

namespace {

// The first call, with null output and zero length, gets the size; the second fills the buffer.
// Any non-OK result returns empty, with that code left in *rv.
template <typename Call>
Octets TwoStep(Call call, CK_RV* rv) {
  CK_ULONG length = 0;
  *rv = call(nullptr, &length);
  if (*rv != CKR_OK) return {};
  Octets out(length);
  *rv = call(out.data(), &length);
  if (*rv != CKR_OK) return {};
  out.resize(length);
  return out;
}

}  // namespace

// The input is copied because the PKCS#11 entries take a non-const data pointer.
Octets CryptoRig::Encrypt(CK_SESSION_HANDLE h, const Octets& data, CK_RV* rv) {
  Octets in = data;
  return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR len) { return P11().C_Encrypt(h, in.data(), in.size(), out, len); },
                 rv);
}

Octets CryptoRig::Decrypt(CK_SESSION_HANDLE h, const Octets& data, CK_RV* rv) {
  Octets in = data;
  return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR len) { return P11().C_Decrypt(h, in.data(), in.size(), out, len); },
                 rv);
}

Octets CryptoRig::Sign(CK_SESSION_HANDLE h, const Octets& data, CK_RV* rv) {
  Octets in = data;
  return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR len) { return P11().C_Sign(h, in.data(), in.size(), out, len); },
                 rv);
}

}  // namespace module
