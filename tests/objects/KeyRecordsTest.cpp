// RSA key records read from objects: every number placed big-endian at the
// end of its field, checked by rebuilding the key with OpenSSL and comparing
// it with the key OpenSSL made; the refusals (unknown handle, missing value,
// a number too big for its field) leave the record alone. And the store's
// operations with a fixed answer, which change nothing.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Object.h"
#include "ObjectKeys.h"
#include "VexaPkcs11.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads RSA key records from objects in the store and checks each one against an OpenSSL key pair.
// The KeyRecord fixture generates a pair per parameter size, takes its eight components with
// Component, and offers them as public or private templates. Create registers a template, and
// OBJECT_PublicKeyFromObject or OBJECT_PrivateKeyFromObject fills a fixed-width record. Field pads
// an expected number with leading zeros to its field width, and FromFields gives record fields
// back to OpenSSL to show they form a working key. Component returns a parameter as minimal
// big-endian bytes, or an empty vector when it is missing, and wipes the BIGNUM with BN_clear_free
// before releasing it.
Bytes Component(const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return {};
  Bytes bytes(BN_num_bytes(number));
  BN_bn2bin(number, bytes.data());
  BN_clear_free(number);
  return bytes;
}

// The number as a field of `size` bytes: zeros, then its bytes.
Bytes Field(const Bytes& number, size_t size) {
  // number must not be longer than size, because the subtraction is unsigned. Example: {01 00 01}
  // with size 8 gives 00 00 00 00 00 01 00 01.
  Bytes field(size - number.size(), 0);
  field.insert(field.end(), number.begin(), number.end());
  return field;
}

// Copies a raw record field so it can be compared as a vector.
Bytes Of(const unsigned char* field, size_t size) { return Bytes(field, field + size); }

// An RSA key built by OpenSSL from record fields (public only when the
// private fields are not given).
PkeyPtr FromFields(const std::vector<std::pair<const char*, Bytes>>& fields, bool withPrivate) {
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // OSSL_PARAM_BLD_push_BN keeps only the pointer until OSSL_PARAM_BLD_to_param, so each BIGNUM
  // must outlive that call.
  std::vector<SecretBignumPtr> numbers;
  for (const auto& [name, bytes] : fields) {
    // BN_bin2bn ignores leading zero bytes, so a padded field gives the same number as its minimal
    // form.
    numbers.emplace_back(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!numbers.back() || OSSL_PARAM_BLD_push_BN(bld.get(), name, numbers.back().get()) != 1) return nullptr;
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return PkeyPtr(key);
}

// Signs with SHA-256 in two passes: a length query with a null buffer, then the write, trimmed to
// the written length. Any failure returns an empty vector.
Bytes Sign(EVP_PKEY* key, const std::string& message) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data, message.size()) != 1)
    return {};
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data, message.size()) != 1) return {};
  signature.resize(length);
  return signature;
}

// True only when both calls return 1; a wrong signature and other errors both count as false.
bool Verifies(EVP_PKEY* key, const std::string& message, const Bytes& signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Registers the template and returns its handle. A failure is a non-fatal expectation, so the test
// goes on with handle 0.
CK_OBJECT_HANDLE Create(const std::vector<CK_ATTRIBUTE>& attributes) {
  CK_OBJECT_HANDLE handle = 0;
  EXPECT_EQ(OBJECT_Create(attributes.data(), attributes.size(), &handle), CKR_OK);
  return handle;
}

// An OpenSSL key pair of the size and its components as an object's values.
class KeyRecord : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    // A fresh pair per test at the parameter's size. bits keeps the size as a CK_ULONG for
    // CKA_MODULUS_BITS.
    pair.reset(EVP_RSA_gen(GetParam()));
    ASSERT_TRUE(pair);
    bits = GetParam();
    // All eight components must be present; an empty one fails the setup and names the parameter.
    for (auto& [name, bytes] : std::vector<std::pair<const char*, Bytes*>>{
             {OSSL_PKEY_PARAM_RSA_N, &n},
             {OSSL_PKEY_PARAM_RSA_E, &e},
             {OSSL_PKEY_PARAM_RSA_D, &d},
             {OSSL_PKEY_PARAM_RSA_FACTOR1, &p},
             {OSSL_PKEY_PARAM_RSA_FACTOR2, &q},
             {OSSL_PKEY_PARAM_RSA_EXPONENT1, &dp},
             {OSSL_PKEY_PARAM_RSA_EXPONENT2, &dq},
             {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &qinv}}) {
      *bytes = Component(pair.get(), name);
      ASSERT_FALSE(bytes->empty()) << name;
    }
  }
  // Points into a fixture vector, so the attribute is valid only during the test. The argument is
  // non-const because CK_ATTRIBUTE holds a non-const pointer.
  CK_ATTRIBUTE A(CK_ATTRIBUTE_TYPE type, Bytes& value) { return {type, value.data(), value.size()}; }
  // The four attributes a public record is read from: class, bits, modulus and exponent.
  std::vector<CK_ATTRIBUTE> PublicAttributes() {
    return {{CKA_CLASS, &publicClass, sizeof(publicClass)},
            {CKA_MODULUS_BITS, &bits, sizeof(bits)},
            A(CKA_MODULUS, n),
            A(CKA_PUBLIC_EXPONENT, e)};
  }
  // Adds the private exponent, both primes, both CRT exponents and the coefficient to the public
  // set.
  std::vector<CK_ATTRIBUTE> PrivateAttributes() {
    return {{CKA_CLASS, &privateClass, sizeof(privateClass)},
            {CKA_MODULUS_BITS, &bits, sizeof(bits)},
            A(CKA_MODULUS, n),
            A(CKA_PUBLIC_EXPONENT, e),
            A(CKA_PRIVATE_EXPONENT, d),
            A(CKA_PRIME_1, p),
            A(CKA_PRIME_2, q),
            A(CKA_EXPONENT_1, dp),
            A(CKA_EXPONENT_2, dq),
            A(CKA_COEFFICIENT, qinv)};
  }

  PkeyPtr pair;
  CK_ULONG bits = 0;
  // The class values live in the fixture so that attributes can point at them.
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  Bytes n, e, d, p, q, dp, dq, qinv;
};

TEST_P(KeyRecord, PublicKeyIsTheObjectsKeyAtTheEndOfEachField) {
  R_RSA_PUBLIC_KEY record;
  ASSERT_EQ(OBJECT_PublicKeyFromObject(0, Create(PublicAttributes()), &record), CKR_OK);
  EXPECT_EQ(record.bits, GetParam());
  // n sits right-aligned in the MAX_RSA_MODULUS_LEN-byte field. The exponent field has the same
  // width, so e = 01 00 01 fills its last three bytes.
  EXPECT_EQ(Of(record.modulus, sizeof(record.modulus)), Field(n, MAX_RSA_MODULUS_LEN));
  EXPECT_EQ(Of(record.exponent, sizeof(record.exponent)), Field(e, MAX_RSA_MODULUS_LEN));

  // Whole padded fields are passed in. BN_bin2bn drops the zeros, so equality with the pair shows
  // the stored numbers are right.
  const PkeyPtr key = FromFields({{OSSL_PKEY_PARAM_RSA_N, Of(record.modulus, sizeof(record.modulus))},
                                  {OSSL_PKEY_PARAM_RSA_E, Of(record.exponent, sizeof(record.exponent))}},
                                 false);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), pair.get()), 1);
  const std::string message = "signed by OpenSSL, verified with the record";
  EXPECT_TRUE(Verifies(key.get(), message, Sign(pair.get(), message)));
}

TEST_P(KeyRecord, PrivateKeyIsTheObjectsKeyAtTheEndOfEachField) {
  R_RSA_PRIVATE_KEY record;
  ASSERT_EQ(OBJECT_PrivateKeyFromObject(0, Create(PrivateAttributes()), &record), CKR_OK);
  EXPECT_EQ(record.bits, GetParam());
  EXPECT_EQ(Of(record.modulus, MAX_RSA_MODULUS_LEN), Field(n, MAX_RSA_MODULUS_LEN));
  EXPECT_EQ(Of(record.publicExponent, MAX_RSA_MODULUS_LEN), Field(e, MAX_RSA_MODULUS_LEN));
  EXPECT_EQ(Of(record.exponent, MAX_RSA_MODULUS_LEN), Field(d, MAX_RSA_MODULUS_LEN));
  // The primes, CRT exponents and coefficient use the narrower MAX_RSA_PRIME_LEN width.
  EXPECT_EQ(Of(record.prime[0], MAX_RSA_PRIME_LEN), Field(p, MAX_RSA_PRIME_LEN));
  EXPECT_EQ(Of(record.prime[1], MAX_RSA_PRIME_LEN), Field(q, MAX_RSA_PRIME_LEN));
  EXPECT_EQ(Of(record.primeExponent[0], MAX_RSA_PRIME_LEN), Field(dp, MAX_RSA_PRIME_LEN));
  EXPECT_EQ(Of(record.primeExponent[1], MAX_RSA_PRIME_LEN), Field(dq, MAX_RSA_PRIME_LEN));
  EXPECT_EQ(Of(record.coefficient, MAX_RSA_PRIME_LEN), Field(qinv, MAX_RSA_PRIME_LEN));

  const PkeyPtr key =
      FromFields({{OSSL_PKEY_PARAM_RSA_N, Of(record.modulus, MAX_RSA_MODULUS_LEN)},
                  {OSSL_PKEY_PARAM_RSA_E, Of(record.publicExponent, MAX_RSA_MODULUS_LEN)},
                  {OSSL_PKEY_PARAM_RSA_D, Of(record.exponent, MAX_RSA_MODULUS_LEN)},
                  {OSSL_PKEY_PARAM_RSA_FACTOR1, Of(record.prime[0], MAX_RSA_PRIME_LEN)},
                  {OSSL_PKEY_PARAM_RSA_FACTOR2, Of(record.prime[1], MAX_RSA_PRIME_LEN)},
                  {OSSL_PKEY_PARAM_RSA_EXPONENT1, Of(record.primeExponent[0], MAX_RSA_PRIME_LEN)},
                  {OSSL_PKEY_PARAM_RSA_EXPONENT2, Of(record.primeExponent[1], MAX_RSA_PRIME_LEN)},
                  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, Of(record.coefficient, MAX_RSA_PRIME_LEN)}},
                 true);
  ASSERT_TRUE(key);
  PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // These checks show the rebuilt numbers fit together as a key, beyond matching byte for byte.
  EXPECT_EQ(EVP_PKEY_private_check(check.get()), 1);
  EXPECT_EQ(EVP_PKEY_pairwise_check(check.get()), 1);
  // Signed with the record's key, verified with the key OpenSSL made.
  const std::string message = "signed with the record, verified by OpenSSL";
  EXPECT_TRUE(Verifies(pair.get(), message, Sign(key.get(), message)));
}

// The largest key a record holds, and a small one whose numbers are led by
// many zero bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, KeyRecord, ::testing::Values(1024u, 512u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           // Names the instances Rsa1024 and Rsa512, so a failure shows the key
                           // size.
                           return "Rsa" + std::to_string(info.param);
                         });

// The same fixture under its own name, so it can be instantiated with 1024 alone.
class KeyRecordRefusals : public KeyRecord {};

TEST_P(KeyRecordRefusals, LeaveTheRecordAsItWas) {
  // Three zero bytes more than the modulus field holds. Only zeros overflow, and the case expects
  // n to land in place.
  Bytes zeroLed(MAX_RSA_MODULUS_LEN + 3 - n.size(), 0);
  zeroLed.insert(zeroLed.end(), n.begin(), n.end());
  // One byte wider than the field, with a non-zero first byte, so no leading zero can be trimmed.
  Bytes wide(MAX_RSA_MODULUS_LEN + 1, 0x5A);
  Bytes widePrime(MAX_RSA_PRIME_LEN + 1, 0x5A);
  // Its case expects success, so a zero CKA_MODULUS_BITS is accepted.
  const CK_ULONG shortBits = 0;
  // Its case expects a four-byte CKA_MODULUS_BITS to count as missing.
  const uint32_t fourByteBits = static_cast<uint32_t>(bits);
  const struct Case {
    const char* name;
    CK_ATTRIBUTE_TYPE type;  // replaced (or, with a null value and length 0, removed)
    CK_ATTRIBUTE with;
    CK_RV publicAnswer;  // CKR_VENDOR_DEFINED: the attribute is not part of a public key
    CK_RV privateAnswer;
  } cases[] = {
      {"modulus led by zero bytes past its field", CKA_MODULUS, A(CKA_MODULUS, zeroLed), CKR_OK, CKR_OK},
      {"modulus too big", CKA_MODULUS, A(CKA_MODULUS, wide), CKR_KEY_SIZE_RANGE, CKR_KEY_SIZE_RANGE},
      {"no modulus", CKA_MODULUS, {CKA_MODULUS, nullptr, 0}, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED},
      {"modulus without bytes", CKA_MODULUS, {CKA_MODULUS, nullptr, 128}, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED},
      {"no exponent", CKA_PUBLIC_EXPONENT, {CKA_PUBLIC_EXPONENT, nullptr, 0}, CKR_FUNCTION_FAILED,
       CKR_FUNCTION_FAILED},
      {"no modulus bits", CKA_MODULUS_BITS, {CKA_MODULUS_BITS, nullptr, 0}, CKR_FUNCTION_FAILED,
       CKR_FUNCTION_FAILED},
      {"modulus bits of four bytes", CKA_MODULUS_BITS, {CKA_MODULUS_BITS, const_cast<uint32_t*>(&fourByteBits), 4},
       CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED},
      {"modulus bits zero", CKA_MODULUS_BITS, {CKA_MODULUS_BITS, const_cast<CK_ULONG*>(&shortBits), 8}, CKR_OK,
       CKR_OK},
      {"no private exponent", CKA_PRIVATE_EXPONENT, {CKA_PRIVATE_EXPONENT, nullptr, 0}, CKR_VENDOR_DEFINED,
       CKR_FUNCTION_FAILED},
      {"private exponent too big", CKA_PRIVATE_EXPONENT, A(CKA_PRIVATE_EXPONENT, wide), CKR_VENDOR_DEFINED,
       CKR_KEY_SIZE_RANGE},
      {"no second prime", CKA_PRIME_2, {CKA_PRIME_2, nullptr, 0}, CKR_VENDOR_DEFINED, CKR_FUNCTION_FAILED},
      {"coefficient too big", CKA_COEFFICIENT, A(CKA_COEFFICIENT, widePrime), CKR_VENDOR_DEFINED,
       CKR_KEY_SIZE_RANGE},
  };
  // Each case runs against the public template and the private template. CKR_VENDOR_DEFINED marks
  // the private-only attributes and skips the public run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool isPrivate : {false, true}) {
      const CK_RV expected = isPrivate ? c.privateAnswer : c.publicAnswer;
      if (expected == CKR_VENDOR_DEFINED) continue;
      std::vector<CK_ATTRIBUTE> attributes = isPrivate ? PrivateAttributes() : PublicAttributes();
      // Replaces the first attribute of the case's type, or erases it when with is null and
      // zero-length. The break right after erase keeps the invalidated iterator from being used.
      for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it->type != c.type) continue;
        if (c.with.pValue == nullptr && c.with.ulValueLen == 0) {
          attributes.erase(it);
        } else {
          *it = c.with;
        }
        break;
      }
      const CK_OBJECT_HANDLE handle = Create(attributes);
      if (isPrivate) {
        R_RSA_PRIVATE_KEY record;
        // The 0xC3 fill makes any byte written by a refused call visible.
        std::memset(static_cast<void*>(&record), 0xC3, sizeof(record));
        EXPECT_EQ(OBJECT_PrivateKeyFromObject(0, handle, &record), expected);
        if (expected == CKR_OK) {
          EXPECT_EQ(Of(record.modulus, MAX_RSA_MODULUS_LEN), Field(n, MAX_RSA_MODULUS_LEN));
        } else {
          EXPECT_EQ(Of(record.modulus, MAX_RSA_MODULUS_LEN), Bytes(MAX_RSA_MODULUS_LEN, 0xC3));
          // The bits field still holding the fill shows it was never written.
          EXPECT_EQ(record.bits, 0xC3C3C3C3u);
        }
      } else {
        R_RSA_PUBLIC_KEY record;
        std::memset(static_cast<void*>(&record), 0xC3, sizeof(record));
        EXPECT_EQ(OBJECT_PublicKeyFromObject(0, handle, &record), expected);
        if (expected == CKR_OK) {
          EXPECT_EQ(Of(record.modulus, MAX_RSA_MODULUS_LEN), Field(n, MAX_RSA_MODULUS_LEN));
        } else {
          EXPECT_EQ(Of(record.modulus, MAX_RSA_MODULUS_LEN), Bytes(MAX_RSA_MODULUS_LEN, 0xC3));
          EXPECT_EQ(record.bits, 0xC3C3C3C3u);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeyRecordRefusals, ::testing::Values(1024u));

TEST(KeyRecordLookup, UnknownHandlesAndMissingRecordsAreRefused) {
  // A handle no object was registered under.
  const CK_OBJECT_HANDLE unknown = ~static_cast<CK_OBJECT_HANDLE>(0);
  R_RSA_PUBLIC_KEY publicKey;
  R_RSA_PRIVATE_KEY privateKey;
  EXPECT_EQ(OBJECT_PublicKeyFromObject(0, unknown, &publicKey), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(OBJECT_PrivateKeyFromObject(0, unknown, &privateKey), CKR_OBJECT_HANDLE_INVALID);
  // With an unknown handle the handle check answers before the null record is noticed.
  EXPECT_EQ(OBJECT_PublicKeyFromObject(0, unknown, nullptr), CKR_OBJECT_HANDLE_INVALID);

  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  const CK_OBJECT_HANDLE known = Create({{CKA_CLASS, &publicClass, sizeof(publicClass)}});
  // A known handle with a null record gives CKR_ARGUMENTS_BAD for both readers.
  EXPECT_EQ(OBJECT_PublicKeyFromObject(0, known, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(OBJECT_PrivateKeyFromObject(0, known, nullptr), CKR_ARGUMENTS_BAD);
}

TEST(KeyRecordLookup, ATokenPrivateKeyHasNoNumbersToGive) {
  // As token private keys are loaded: the card keeps the private numbers.
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_ULONG bits = 1024;
  Bytes modulus(128, 0xB1);
  Bytes exponent{0x01, 0x00, 0x01};
  unsigned char keyId = 3;
  const CK_OBJECT_HANDLE handle = Create({{CKA_CLASS, &privateClass, sizeof(privateClass)},
                                          {CKA_TOKEN, &yes, 1},
                                          {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                          {CKA_MODULUS, modulus.data(), modulus.size()},
                                          {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
                                          {CKA_KEY_ID, &keyId, 1}});
  R_RSA_PRIVATE_KEY record;
  // The object has no private exponent or primes, so the private record is refused.
  EXPECT_EQ(OBJECT_PrivateKeyFromObject(0, handle, &record), CKR_FUNCTION_FAILED);
  // After the refusal the modulus field is expected all zero, and not the object's 0xB1 bytes.
  EXPECT_EQ(Of(record.modulus, MAX_RSA_MODULUS_LEN), Bytes(MAX_RSA_MODULUS_LEN, 0));
  // Its public half is a record all the same.
  R_RSA_PUBLIC_KEY publicRecord;
  ASSERT_EQ(OBJECT_PublicKeyFromObject(0, handle, &publicRecord), CKR_OK);
  EXPECT_EQ(Of(publicRecord.exponent, MAX_RSA_MODULUS_LEN), Field(exponent, MAX_RSA_MODULUS_LEN));
}

// Placement new into a local buffer lets the test read the bytes after the destructor has run. The
// whole record must then be zero, not only the fields filled with 0x77.
TEST(KeyRecordLifetime, APrivateRecordIsWipedWhenItGoes) {
  alignas(R_RSA_PRIVATE_KEY) unsigned char storage[sizeof(R_RSA_PRIVATE_KEY)];
  auto* record = new (storage) R_RSA_PRIVATE_KEY;
  std::memset(record->exponent, 0x77, sizeof(record->exponent));
  std::memset(record->prime, 0x77, sizeof(record->prime));
  record->~R_RSA_PRIVATE_KEY();
  EXPECT_EQ(Bytes(storage, storage + sizeof(storage)), Bytes(sizeof(storage), 0));
}

// ---- Operations with a fixed answer ----

class FixedAnswers : public ::testing::Test {
 protected:
  // One labelled object is registered in the store and added to a local list, so ExpectUntouched
  // can check that the object, the list entry and the label all survive.
  void SetUp() override {
    handle = Create({{CKA_LABEL, label.data(), label.size()}});
    list.Add(handle);
  }
  // The object is still registered, listed and whole.
  void ExpectUntouched() {
    CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Handle, handle);
    EXPECT_TRUE(list.Contains(handle));
    char out[16] = {};
    CK_ATTRIBUTE read{CKA_LABEL, out, sizeof(out)};
    EXPECT_EQ(OBJECT_GetAttribute(handle, &read, 1), CKR_OK);
    // OBJECT_GetAttribute must set ulValueLen to the label's length; otherwise the compared string
    // would include the trailing zeros.
    EXPECT_EQ(std::string(out, read.ulValueLen), label);
  }

  std::string label = "kept";
  CK_OBJECT_HANDLE handle = 0;
  CCK_Object_List list;
};

TEST_F(FixedAnswers, DestroyObjectAnswersOkAndDestroysNothing) {
  EXPECT_EQ(OBJECT_DestroyObject(handle), CKR_OK);
  ExpectUntouched();
  // An unknown handle gets the same CKR_OK.
  EXPECT_EQ(OBJECT_DestroyObject(~static_cast<CK_OBJECT_HANDLE>(0)), CKR_OK);
}

TEST_F(FixedAnswers, FindObjectsAnswersAllBitsSetAndFillsNothing) {
  CK_OBJECT_HANDLE found[2] = {0x1111, 0x2222};
  CK_ULONG count = 0x3333;
  // The answer is a CK_RV with every bit set. Neither the handle array nor the count changes, and
  // null arguments give the same answer.
  EXPECT_EQ(OBJECT_FindObjects(found, 2, &count), ~static_cast<CK_RV>(0));
  EXPECT_EQ(found[0], 0x1111u);
  EXPECT_EQ(found[1], 0x2222u);
  EXPECT_EQ(count, 0x3333u);
  EXPECT_EQ(OBJECT_FindObjects(nullptr, 0, nullptr), ~static_cast<CK_RV>(0));
  ExpectUntouched();
}

TEST_F(FixedAnswers, GetDataFromObjectAnswersOkAndCopiesNothing) {
  unsigned char buffer[8];
  std::memset(buffer, 0x5A, sizeof(buffer));
  EXPECT_EQ(OBJECT_GetDataFromObject(handle, buffer, sizeof(buffer)), CKR_OK);
  EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), Bytes(sizeof(buffer), 0x5A));
  // A null buffer with a non-zero length also answers CKR_OK.
  EXPECT_EQ(OBJECT_GetDataFromObject(handle, nullptr, 100), CKR_OK);
  ExpectUntouched();
}

TEST(FixedAnswer, GenerateRsaKeyAnswersOkAndLeavesBothRecords) {
  R_RSA_PUBLIC_KEY publicKey;
  R_RSA_PRIVATE_KEY privateKey;
  std::memset(static_cast<void*>(&publicKey), 0x6B, sizeof(publicKey));
  std::memset(static_cast<void*>(&privateKey), 0x6B, sizeof(privateKey));
  // Returns CKR_OK without writing a byte of either record. Null records give the same answer.
  EXPECT_EQ(OBJECT_Genarate_RSA_Key(&publicKey, &privateKey), CKR_OK);
  const auto* publicBytes = reinterpret_cast<const unsigned char*>(&publicKey);
  const auto* privateBytes = reinterpret_cast<const unsigned char*>(&privateKey);
  EXPECT_EQ(Bytes(publicBytes, publicBytes + sizeof(publicKey)), Bytes(sizeof(publicKey), 0x6B));
  EXPECT_EQ(Bytes(privateBytes, privateBytes + sizeof(privateKey)), Bytes(sizeof(privateKey), 0x6B));
  EXPECT_EQ(OBJECT_Genarate_RSA_Key(nullptr, nullptr), CKR_OK);
}

}  // namespace
