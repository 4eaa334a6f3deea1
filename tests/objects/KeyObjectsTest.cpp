// Keys read into records: the RSA public key of an object's modulus and
// exponent checked against the key OpenSSL made, the answers for unknown
// handles and incomplete objects; secret key and key pair records read from
// templates.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Object.h"
#include "ObjectKeys.h"
#include "VexaPkcs11.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds RSA keys and key records through the object store and checks each result against OpenSSL
// or against a preset record. A 2048-bit pair is generated once per suite, and its modulus and
// exponent are fed into objects made by Create. OBJECT_PublicKeyFromObjectRSA must turn such a
// handle back into an EVP_PKEY that equals the pair and verifies the pair's signatures. The secret
// key and key pair tests build CK_ATTRIBUTE templates with Attr and preset the record so untouched
// fields stand out, then compare field by field after OBJECT_Get_SecretKey_Attr or
// OBJECT_Get_Key_Attr. Component returns one RSA parameter as big-endian bytes with no leading
// zeros, or an empty vector when OpenSSL cannot give it.
Bytes Component(const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return {};
  Bytes bytes(BN_num_bytes(number));
  BN_bn2bin(number, bytes.data());
  BN_free(number);
  return bytes;
}

// Signs with SHA-256 in two passes. The call with a null buffer only reports the maximum length,
// the second call writes the signature, and resize trims to the length actually written. Any
// failing step returns an empty vector, which the callers' size checks catch.
Bytes Sign(EVP_PKEY* key, const std::string& message) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    return {};
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    return {};
  signature.resize(length);
  return signature;
}

// True only when both calls return 1. EVP_DigestVerify gives 0 for a wrong signature and a
// negative value for other errors, and both count as not verified here.
bool Verifies(EVP_PKEY* key, const std::string& message, const Bytes& signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Registers the template and returns its handle. A failed create is only a non-fatal expectation,
// so the test goes on with handle 0. Taking the vector by value keeps the attribute array alive
// for the call.
CK_OBJECT_HANDLE Create(std::vector<CK_ATTRIBUTE> attributes) {
  CK_OBJECT_HANDLE handle = 0;
  EXPECT_EQ(OBJECT_Create(attributes.data(), attributes.size(), &handle), CKR_OK);
  return handle;
}

// Shares one key pair across the suite: SetUpTestSuite generates it and TearDownTestSuite releases
// it. Each test copies the pair's modulus and exponent into n and e. The attributes from Modulus
// and Exponent point into those copies, so they are valid only while the fixture object lives.
class PublicKeyFromObject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pair_.reset(EVP_RSA_gen(2048)); }
  static void TearDownTestSuite() { pair_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(pair_);
    n = Component(pair_.get(), OSSL_PKEY_PARAM_RSA_N);
    e = Component(pair_.get(), OSSL_PKEY_PARAM_RSA_E);
    // A 2048-bit modulus from EVP_RSA_gen has its top bit set, so BN_num_bytes gives the full 256
    // bytes with no leading zero dropped.
    ASSERT_EQ(n.size(), 256u);
  }
  CK_ATTRIBUTE Modulus() { return {CKA_MODULUS, n.data(), n.size()}; }
  CK_ATTRIBUTE Exponent() { return {CKA_PUBLIC_EXPONENT, e.data(), e.size()}; }

  static PkeyPtr pair_;
  Bytes n;
  Bytes e;
};

// Definition of the static member. It stays empty until SetUpTestSuite fills it.
PkeyPtr PublicKeyFromObject::pair_;

TEST_F(PublicKeyFromObject, VerifiesWhatOpenSslSignedWithTheObjectsKey) {
  CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
  const CK_OBJECT_HANDLE handle =
      Create({{CKA_CLASS, &publicKey, sizeof(publicKey)}, Modulus(), Exponent()});
  PkeyPtr key;
  ASSERT_EQ(OBJECT_PublicKeyFromObjectRSA(0, handle, &key), CKR_OK);
  ASSERT_TRUE(key);
  // EVP_PKEY_eq returns 1 when the public components match, which shows the rebuilt key is the
  // pair's public half.
  EXPECT_EQ(EVP_PKEY_eq(key.get(), pair_.get()), 1);
  const std::string message = "verified with the key of the object";
  const Bytes signature = Sign(pair_.get(), message);
  // A 2048-bit RSA signature is 256 bytes, so any other size means Sign failed.
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_TRUE(Verifies(key.get(), message, signature));
  // One extra byte in the message must make verification fail, which shows the key does not accept
  // just any signature.
  EXPECT_FALSE(Verifies(key.get(), message + ".", signature));
}

TEST_F(PublicKeyFromObject, TheFirstModulusOfTheObjectCounts) {
  Bytes other = n;
  // Flipping bit 1 of the last byte gives a modulus of the same length that is still odd, but a
  // different number.
  other.back() ^= 0x02;
  const CK_OBJECT_HANDLE handle =
      Create({Modulus(), {CKA_MODULUS, other.data(), other.size()}, Exponent()});
  PkeyPtr key;
  ASSERT_EQ(OBJECT_PublicKeyFromObjectRSA(0, handle, &key), CKR_OK);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), pair_.get()), 1);
}

TEST_F(PublicKeyFromObject, UnknownObjectsAndIncompleteKeysGiveNoKey) {
  // Each case builds an object that lacks one usable part; both the answer and an empty key are
  // checked.
  const struct {
    const char* name;
    std::vector<CK_ATTRIBUTE> attributes;
    CK_RV expected;
  } cases[] = {
      {"no modulus", {Exponent()}, CKR_FUNCTION_FAILED},
      {"no exponent", {Modulus()}, CKR_FUNCTION_FAILED},
      {"modulus without bytes", {{CKA_MODULUS, nullptr, 256}, Exponent()}, CKR_FUNCTION_FAILED},
      {"empty exponent", {Modulus(), {CKA_PUBLIC_EXPONENT, e.data(), 0}}, CKR_FUNCTION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PkeyPtr key;
    // Create runs inside the call, so every case registers a new object of its own.
    EXPECT_EQ(OBJECT_PublicKeyFromObjectRSA(0, Create(c.attributes), &key), c.expected);
    EXPECT_FALSE(key);
  }
  // A handle no object was registered under (handles never carry 0xFF bytes).
  PkeyPtr key;
  EXPECT_EQ(OBJECT_PublicKeyFromObjectRSA(0, ~static_cast<CK_OBJECT_HANDLE>(0), &key), CKR_OBJECT_HANDLE_INVALID);
  // A refused handle must also leave the out parameter empty.
  EXPECT_FALSE(key);
}

// Makes a template entry from a const value. The const_cast is needed because CK_ATTRIBUTE holds a
// plain void*.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
  return {type, const_cast<void*>(value), length};
}

// The booleans have static storage, so attributes pointing at them stay valid in every test.
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

// Every field preset to what no template here gives.
void Preset(CK_SECRET_KEY_OBJECT& key) {
  key.Class = 0x77;
  key.KeyType = 0x66;
  key.ValueLen = 0x55;
  key.KeyGenMechanism = 0x44;
  key.KeyId = 0x33;
  // Sign and NeverExtractable start true, so a template that gives false can be told apart from
  // one that gives nothing.
  key.Sign = true;
  key.NeverExtractable = true;
}

// Twelve attributes, each of the expected size. Every given field must be taken, and every other
// field keeps its preset or its default.
TEST(SecretKeyAttributes, TakesWhatTheTemplateGivesAndKeepsThePresetElsewhere) {
  const CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  const CK_KEY_TYPE aes = CKK_AES;
  const CK_ULONG valueLen = 16;
  const CK_MECHANISM_TYPE mechanism = CKM_AES_KEY_GEN;
  // KeyId is read as a single byte, so its template entry has length 1.
  const unsigned char keyId = 0x07;
  const std::string label = "session key";
  const std::string id = "\x01\x02";
  const CK_DATE start{{'2', '0', '2', '6'}, {'1', '2'}, {'1', '4'}};
  const Bytes value(16, 0xA5);
  const CK_ATTRIBUTE t[] = {
      Attr(CKA_CLASS, &secret, sizeof(secret)),      Attr(CKA_TOKEN, &kTrue, 1),
      Attr(CKA_LABEL, label.data(), label.size()),  Attr(CKA_ID, id.data(), id.size()),
      Attr(CKA_KEY_TYPE, &aes, sizeof(aes)),         Attr(CKA_VALUE_LEN, &valueLen, sizeof(valueLen)),
      Attr(CKA_KEY_GEN_MECHANISM, &mechanism, sizeof(mechanism)), Attr(CKA_KEY_ID, &keyId, 1),
      Attr(CKA_SIGN, &kFalse, 1),                    Attr(CKA_ENCRYPT, &kTrue, 1),
      Attr(CKA_START_DATE, &start, sizeof(start)),   Attr(CKA_VALUE, value.data(), value.size()),
  };
  CK_SECRET_KEY_OBJECT key;
  Preset(key);
  // sizeof over the array gives the count of 12 entries.
  ASSERT_EQ(OBJECT_Get_SecretKey_Attr(t, sizeof(t) / sizeof(t[0]), &key), CKR_OK);
  EXPECT_EQ(key.Class, CKO_SECRET_KEY);
  EXPECT_TRUE(key.Token);
  EXPECT_EQ(key.KeyType, CKK_AES);
  EXPECT_EQ(key.ValueLen, 16u);
  EXPECT_EQ(key.KeyGenMechanism, CKM_AES_KEY_GEN);
  EXPECT_EQ(key.KeyId, 0x07);
  EXPECT_FALSE(key.Sign);
  EXPECT_TRUE(key.Encrypt);
  // Label and ID point into the template; the value is copied.
  EXPECT_EQ(static_cast<const void*>(key.Label), static_cast<const void*>(label.data()));
  EXPECT_EQ(key.LabelLength, label.size());
  EXPECT_EQ(static_cast<const void*>(key.Id), static_cast<const void*>(id.data()));
  EXPECT_EQ(key.IdLength, 2u);
  EXPECT_EQ(std::memcmp(&key.StartDate, &start, sizeof(start)), 0);
  EXPECT_EQ(key.ValueLength, 16u);
  EXPECT_EQ(Bytes(key.Value, key.Value + key.ValueLength), value);
  // The value has equal bytes at a different address, so it was copied into the record.
  EXPECT_NE(static_cast<const void*>(key.Value), static_cast<const void*>(value.data()));
  // What the template did not give.
  EXPECT_TRUE(key.NeverExtractable);
  // Preset does not set Private, Decrypt or EndDate, so these expectations rest on the record's
  // defaults: false and an all-zero date.
  EXPECT_FALSE(key.Private);
  EXPECT_FALSE(key.Decrypt);
  const CK_DATE none{};
  EXPECT_EQ(std::memcmp(&key.EndDate, &none, sizeof(none)), 0);
}

// Holds the expected Sign, KeyType and KeyId after one template. The values true, 0x66 and 0x33
// equal the preset, meaning the field was left alone.
struct SizeCase {
  const char* name;
  std::vector<CK_ATTRIBUTE> attributes;
  bool sign;
  CK_ULONG keyType;
  unsigned char keyId;
};

TEST(SecretKeyAttributes, ValuesOfAnotherSizeOrWithoutBytesLeaveThePreset) {
  const unsigned char two[2] = {1, 1};
  const CK_KEY_TYPE des = CKK_DES;
  // The same key type as a four-byte integer. Its case expects it to be refused for its size, so
  // KeyType stays 0x66.
  const uint32_t narrow = CKK_DES;
  const unsigned char keyId = 9;
  // A null or zero-length entry is skipped, and a later entry of that type can still be read. Once
  // one entry of a type has been taken, later ones are ignored. In the last case CKK_DES comes
  // from the first CKA_KEY_TYPE, and 9 from the first CKA_KEY_ID beats the later byte 1.
  const SizeCase cases[] = {
      {"two-byte boolean", {Attr(CKA_SIGN, two, 2)}, true, 0x66, 0x33},
      {"boolean without bytes", {Attr(CKA_SIGN, nullptr, 1)}, true, 0x66, 0x33},
      {"four-byte key type", {Attr(CKA_KEY_TYPE, &narrow, sizeof(narrow))}, true, 0x66, 0x33},
      {"two-byte key ID", {Attr(CKA_KEY_ID, two, 2)}, true, 0x66, 0x33},
      {"empty first entry, then a value", {Attr(CKA_SIGN, &kFalse, 0), Attr(CKA_SIGN, &kFalse, 1)}, false, 0x66, 0x33},
      {"the first of two values counts",
       {Attr(CKA_KEY_TYPE, &des, sizeof(des)), Attr(CKA_KEY_TYPE, &narrow, 0), Attr(CKA_KEY_ID, &keyId, 1),
        Attr(CKA_KEY_ID, two, 1)},
       true, CKK_DES, 9},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CK_SECRET_KEY_OBJECT key;
    Preset(key);
    // Every case succeeds as a whole; a wrong size only leaves that one field untouched.
    EXPECT_EQ(OBJECT_Get_SecretKey_Attr(c.attributes.data(), c.attributes.size(), &key), CKR_OK);
    EXPECT_EQ(key.Sign, c.sign);
    EXPECT_EQ(key.KeyType, c.keyType);
    EXPECT_EQ(key.KeyId, c.keyId);
  }
}

TEST(SecretKeyAttributes, ValuesUpTo128BytesAreCopiedLongerOnesStopTheCopy) {
  const Bytes longest(128, 0x5A);
  const Bytes tooLong(129, 0x5A);
  const CK_ULONG valueLen = 24;
  for (const Bytes* value : {&longest, &tooLong}) {
    SCOPED_TRACE(value->size());
    const CK_ATTRIBUTE t[] = {Attr(CKA_VALUE_LEN, &valueLen, sizeof(valueLen)), Attr(CKA_TOKEN, &kTrue, 1),
                              Attr(CKA_VALUE, value->data(), value->size())};
    CK_SECRET_KEY_OBJECT key;
    Preset(key);
    // The expectation follows the record's own capacity constant, so the two sizes split at
    // kValueCapacity.
    const bool fits = value->size() <= CK_SECRET_KEY_OBJECT::kValueCapacity;
    EXPECT_EQ(OBJECT_Get_SecretKey_Attr(t, 3, &key), fits ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID);
    // Fields read before the value (in the reader's order) are taken either
    // way, those read after it only when the value fits.
    EXPECT_TRUE(key.Token);
    // ValueLength is not preset, so the 0 after a refusal is the record's default and not a
    // partial copy.
    EXPECT_EQ(key.ValueLength, fits ? 128u : 0u);
    // In the reader's order CKA_VALUE_LEN comes after the value, even though this template lists
    // it first. It becomes 24 only when the copy fits and keeps the preset 0x55 after the refusal.
    EXPECT_EQ(key.ValueLen, fits ? 24u : 0x55u);
    if (fits) {
      EXPECT_EQ(Bytes(key.Value, key.Value + 128), longest);
    }
  }
}

TEST(SecretKeyAttributes, TheEleventhAttributeMayCarryTheLocalFlagWithAWideType) {
  // The template table compares its ninth entry, here CKA_LOCAL, with the
  // eleventh attribute's type cut to 32 bits.
  std::vector<CK_ATTRIBUTE> t(10, Attr(CKA_APPLICATION, "x", 1));
  // ~0xFFFFFFFF sets every bit above the low 32, and OR-ing in CKA_LOCAL makes a type whose low 32
  // bits equal CKA_LOCAL while the full value does not.
  t.push_back(Attr(~static_cast<CK_ATTRIBUTE_TYPE>(0xFFFFFFFFUL) | CKA_LOCAL, &kTrue, 1));
  CK_SECRET_KEY_OBJECT key;
  EXPECT_EQ(OBJECT_Get_SecretKey_Attr(t.data(), t.size(), &key), CKR_OK);
  EXPECT_TRUE(key.Local);
  // Anywhere else the wide type is not CKA_LOCAL.
  t.push_back(t[10]);
  t[10] = Attr(CKA_APPLICATION, "x", 1);
  CK_SECRET_KEY_OBJECT other;
  EXPECT_EQ(OBJECT_Get_SecretKey_Attr(t.data(), t.size(), &other), CKR_OK);
  EXPECT_FALSE(other.Local);
}

TEST(SecretKeyAttributes, NoTemplateLeavesEverythingAndNoRecordIsRefused) {
  CK_SECRET_KEY_OBJECT key;
  Preset(key);
  EXPECT_EQ(OBJECT_Get_SecretKey_Attr(nullptr, 0, &key), CKR_OK);
  EXPECT_EQ(key.Class, 0x77u);
  // Label is not preset. It stays null because nothing was read.
  EXPECT_EQ(key.Label, nullptr);
  EXPECT_EQ(key.ValueLength, 0u);
  const CK_ATTRIBUTE t[] = {Attr(CKA_TOKEN, &kTrue, 1)};
  // A null record is refused even with a valid template.
  EXPECT_EQ(OBJECT_Get_SecretKey_Attr(t, 1, nullptr), CKR_ARGUMENTS_BAD);
}

// Public and private templates fill separate records. No attribute may cross into the other
// record, and the presets must survive wherever a template is silent.
TEST(KeyPairAttributes, EachTemplateFillsItsRecordAndThePresetStaysElsewhere) {
  const CK_ULONG bits = 2048;
  const std::string id = "pair-id";
  const std::string label = "pair label";
  const std::string subject = "CN=pair";
  const unsigned char exponent[3] = {0x01, 0x00, 0x01};
  const CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
  const CK_ULONG pinFlags = 5;
  const CK_ATTRIBUTE pub[] = {
      Attr(CKA_MODULUS_BITS, &bits, sizeof(bits)), Attr(CKA_ID, id.data(), id.size()),
      Attr(CKA_LABEL, label.data(), label.size()), Attr(CKA_ENCRYPT, &kTrue, 1),
      Attr(CKA_VERIFY, &kTrue, 1),                 Attr(CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)),
      Attr(CKA_TOKEN, &kFalse, 1),
  };
  const CK_ATTRIBUTE pri[] = {
      Attr(CKA_SUBJECT, subject.data(), subject.size()), Attr(CKA_SIGN, &kTrue, 1),
      Attr(CKA_PRIVATE, &kFalse, 1), Attr(CKA_AUTH_PIN_FLAGS, &pinFlags, sizeof(pinFlags)),
      Attr(CKA_KEY_GEN_MECHANISM, &mechanism, sizeof(mechanism)),
  };
  CK_PUB_KEY_OBJECT publicKey;
  CK_PRI_KEY_OBJECT privateKey;
  // The template overwrites Token, Private and AuthPinFlags; Wrap and Class are set to show fields
  // it leaves alone.
  publicKey.Token = true;
  publicKey.Wrap = true;
  privateKey.Private = true;
  privateKey.AuthPinFlags = 0xFFFFFFFF;
  privateKey.Class = CKO_PRIVATE_KEY;
  CK_ULONG modulusBits = 0;
  // The counts 7 and 5 are the lengths of pub and pri.
  ASSERT_EQ(OBJECT_Get_Key_Attr(pub, 7, pri, 5, &publicKey, &privateKey, &modulusBits), CKR_OK);
  EXPECT_EQ(modulusBits, 2048u);
  EXPECT_TRUE(publicKey.HasModulusBits);
  EXPECT_EQ(publicKey.ModulusBits, 2048u);
  // Only the public template had CKA_MODULUS_BITS, so only the public record marks it.
  EXPECT_FALSE(privateKey.HasModulusBits);
  EXPECT_EQ(privateKey.ModulusBits, 0u);
  EXPECT_FALSE(publicKey.Token);
  EXPECT_TRUE(publicKey.Encrypt);
  EXPECT_TRUE(publicKey.Verify);
  EXPECT_TRUE(publicKey.Wrap);
  EXPECT_FALSE(publicKey.VerifyRecover);
  // ID, label and subject are copies; the exponent points into the template.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(publicKey.ID.Value), publicKey.ID.Length), id);
  EXPECT_NE(static_cast<const void*>(publicKey.ID.Value), static_cast<const void*>(id.data()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(publicKey.Label.Value), publicKey.Label.Length), label);
  // Only the private template gave a subject, so the public record's subject is empty.
  EXPECT_EQ(publicKey.Subject.Length, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(privateKey.Subject.Value), privateKey.Subject.Length),
            subject);
  // The pointer is compared directly, so the exponent is not copied.
  EXPECT_EQ(publicKey.PublicExponent, exponent);
  EXPECT_EQ(publicKey.PublicExponentLength, 3u);
  EXPECT_TRUE(privateKey.Sign);
  EXPECT_FALSE(privateKey.Private);
  EXPECT_EQ(privateKey.AuthPinFlags, 5u);
  EXPECT_EQ(privateKey.KeyGenMechanism, CKM_RSA_PKCS_KEY_PAIR_GEN);
  EXPECT_EQ(privateKey.Class, CKO_PRIVATE_KEY);
  // The ID came only in the public template.
  EXPECT_EQ(privateKey.ID.Length, 0u);
}

TEST(KeyPairAttributes, ModulusBitsComeFromEitherTemplate) {
  const CK_ULONG bits1024 = 1024;
  const CK_ULONG bits2048 = 2048;
  const uint32_t narrow = 512;
  const Bytes modulus(128, 0xC1);
  const struct {
    const char* name;
    std::vector<CK_ATTRIBUTE> pub;
    std::vector<CK_ATTRIBUTE> pri;
    CK_ULONG expected;
  } cases[] = {
      {"public bits win", {Attr(CKA_MODULUS_BITS, &bits1024, 8)}, {Attr(CKA_MODULUS_BITS, &bits2048, 8)}, 1024},
      {"private bits when the public gives none", {}, {Attr(CKA_MODULUS_BITS, &bits2048, 8)}, 2048},
      {"eight times a modulus length", {Attr(CKA_MODULUS, modulus.data(), modulus.size())}, {}, 1024},
      {"bits of another size count as none", {Attr(CKA_MODULUS_BITS, &narrow, sizeof(narrow))}, {}, 0},
      {"neither", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CK_PUB_KEY_OBJECT publicKey;
    CK_PRI_KEY_OBJECT privateKey;
    // Starts at 77, so the 0 in the last cases shows that the output was written.
    CK_ULONG modulusBits = 77;
    EXPECT_EQ(OBJECT_Get_Key_Attr(c.pub.data(), c.pub.size(), c.pri.data(), c.pri.size(), &publicKey, &privateKey,
                                  &modulusBits),
              CKR_OK);
    EXPECT_EQ(modulusBits, c.expected);
  }
  CK_PUB_KEY_OBJECT publicKey;
  CK_ULONG modulusBits = 0;
  // A null private record is refused.
  EXPECT_EQ(OBJECT_Get_Key_Attr(nullptr, 0, nullptr, 0, &publicKey, nullptr, &modulusBits), CKR_ARGUMENTS_BAD);
}

}  // namespace
