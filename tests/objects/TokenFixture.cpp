/*
 * Sets up token tests and checks the card's RSA work in OpenSSL. StartToken has the base fixture
 * start the in-process card, resets slot 0's global token record and points it at the fixture's
 * PIN cache and the reported serial, then builds the facade and verifies the User PIN. NewFacade
 * can be called again mid-test for a fresh facade over the same card and slot record. TearDown
 * frees the facade before the slot's objects and record. MakePublicKey turns the card's modulus
 * and exponent into an EVP_PKEY, which the verify and encrypt helpers then use.
 */
#include "TokenFixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "Object.h"
#include "Tavu5.h"
#include "TokenState.h"

namespace tokenops {

namespace {
// Deleter that lets unique_ptr free an EVP_PKEY_CTX; every KeyCtx below owns its context through
// it.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
// The default User PIN the standard initialisation sets (as long as the SO PIN).
const unsigned char kUserPin[] = "29470381";
}  // namespace

void TokenFixture::StartToken(uint16_t cardClass) {
  InProcessFixture::StartToken(cardClass, "0102030405A0");
  // The base start reports failure through fatal assertions; returning here keeps the facade from
  // being built over a card that never started.
  if (HasFatalFailure()) return;
  // The record must be complete before NewFacade, which hands the facade a pointer to it; a fresh
  // value drops whatever an earlier test left.
  gTokenInfo[0] = CTokenInfo{};
  gTokenInfo[0].PinCache = &cache;
  gTokenInfo[0].SlotIndex = 0;
  gTokenInfo[0].NumberOfSlots = reader->NumReaders;
  // What C_GetTokenInfo caches: the serial the card reports.
  std::memcpy(gTokenInfo[0].TokenInfo.serialNumber, "0102030405A0    ", 16);
  // Built after the slot record is filled and before VerifyPIN, which goes through the card the
  // facade exposes.
  NewFacade();
  // PIN reference 0x81 with the 8-byte default PIN; a refusal stops the test here.
  ASSERT_EQ(card->VerifyPIN(0x81, kUserPin, 8), 1);
}

void TokenFixture::NewFacade() {
  // Destroying the old facade first means two facades over the same slot record never exist
  // together.
  facade.reset();
  facade = std::make_unique<Tavu5TokenClass>(reader.get(), Handle(), &dc, &gTokenInfo[0],
                                             Tavu5TokenClass::Transaction::Held);
  // card and profile are re-read from each new facade.
  card = facade->GetCard();
  profile = facade->GetToken();
}

void TokenFixture::TearDown() {
  // The facade goes first, before the objects and the slot record it was given are torn down.
  facade.reset();
  // Slot 0's objects go with the test.
  std::vector<CK_OBJECT*> objects(g_ObjectList[0].Objects().begin(), g_ObjectList[0].Objects().end());
  g_ObjectList[0].EmptyList();
  for (CK_OBJECT* object : objects) delete object;
  // Also drops the record's pointer into this fixture's PIN cache.
  gTokenInfo[0] = CTokenInfo{};
}

PublicKey TokenFixture::GenerateKeyPair(unsigned bits) {
  const unsigned char exponent[8] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  // EXPECT rather than ASSERT: a failed step is recorded and a key is still built from whatever
  // was read.
  EXPECT_EQ(card->GenerateKeyPair(0, kPublicFid, kPrivateFid, static_cast<unsigned short>(bits), exponent), 1);
  Tavu5Class::KeyDataType key;
  EXPECT_EQ(card->ReadPukRecord(kPublicFid, &key, false), 1);
  // The modulus is as long as the key in bytes, e.g. 2048 bits give 256 bytes.
  EXPECT_EQ(key.Public.N.Length, bits / 8);
  return MakePublicKey(Bytes(key.Public.N.Value, key.Public.N.Value + key.Public.N.Length), key.Public.E);
}

Bytes PsoData(const std::vector<std::string>& commands, unsigned char p1, unsigned char p2) {
  Bytes data;
  for (const std::string& command : commands) {
    const Bytes apdu = tokentest::FromHex(command);
    // Skips anything shorter than a header and anything that is not INS 0x2A with the given P1 P2;
    // CLA is not checked, so chained pieces with CLA 0x10 are joined too.
    if (apdu.size() < 5 || apdu[1] != 0x2A || apdu[2] != p1 || apdu[3] != p2) continue;
    // Drops CLA INS P1 P2 Lc; e.g. "10 2A 80 84 02 01 02" then "00 2A 80 84 02 03 04" with P1 P2 =
    // 80 84 give 01 02 03 04.
    data.insert(data.end(), apdu.begin() + 5, apdu.end());
  }
  return data;
}

PublicKey MakePublicKey(const Bytes& modulus, const unsigned char* exponent8) {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  // BN_bin2bn reads big-endian, so the modulus must come most significant byte first.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr),
                                                BN_free);
  // The exponent is always read as a full 8-byte big-endian number.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_bin2bn(exponent8, 8, nullptr), BN_free);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  KeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  // EVP_PKEY_PUBLIC_KEY imports only n and e; on failure key stays null and the returned PublicKey
  // is empty.
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
  return PublicKey(key);
}

bool VerifyDigest(EVP_PKEY* key, const EVP_MD* md, const Bytes& message, const Bytes& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // DigestVerify hashes the message with md itself; for an RSA key OpenSSL then checks PKCS #1
  // v1.5 padding by default.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool VerifyRawPkcs1(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
  KeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return false;
  // With no digest set on the context, the data recovered from the signature is compared with data
  // as it stands.
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

Bytes OpenSslEncrypt(EVP_PKEY* key, const Bytes& data, int padding) {
  KeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), 1);
  size_t length = 0;
  // A call with null output only reports the largest length the result can have.
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data.data(), data.size()), 1);
  Bytes out(length);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &length, data.data(), data.size()), 1);
  // The second call set length to the bytes actually written.
  out.resize(length);
  return out;
}

// Takes its argument by value, so the caller's bytes stay as they were.
Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  // n is narrowed to int for RAND_bytes.
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

}  // namespace tokenops
