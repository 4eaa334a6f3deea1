// OpenSSL keys from key objects, and secret key records from templates.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>

#include <climits>
#include <initializer_list>
#include <cstring>

#include "Object.h"
#include "ObjectAttributes.h"
#include "ObjectKeys.h"
#include "ObjectTemplate.h"
#include "VexaPkcs11.h"

namespace {

// Reads the attribute as an unsigned big-endian number; null when it is missing, empty or longer
// than BN_bin2bn's int length allows, or when BN_bin2bn fails.
BignumPtr Number(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type) {
  CK_ULONG length = 0;
  const unsigned char* bytes = attribute::Bytes(object, type, &length);
  if (!bytes || length == 0 || length > static_cast<CK_ULONG>(INT_MAX)) return nullptr;
  return BignumPtr(BN_bin2bn(bytes, static_cast<int>(length), nullptr));
}

}  // namespace

// Builds an OpenSSL public RSA key from CKA_MODULUS and CKA_PUBLIC_EXPONENT in the default library
// context. A missing number or any OpenSSL failure gives CKR_FUNCTION_FAILED with *key untouched;
// the session handle is not used.
CK_RV OBJECT_PublicKeyFromObjectRSA(CK_SESSION_HANDLE, CK_OBJECT_HANDLE hObject, PkeyPtr* key) {
  const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject);
  if (!object) return CKR_OBJECT_HANDLE_INVALID;
  BignumPtr n = Number(*object, CKA_MODULUS);
  BignumPtr e = Number(*object, CKA_PUBLIC_EXPONENT);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The pushed BIGNUMs must stay alive until OSSL_PARAM_BLD_to_param has built params from them,
  // which is why n and e are held to the end of the function.
  if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return CKR_FUNCTION_FAILED;
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* built = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &built, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return CKR_FUNCTION_FAILED;
  // Ownership of the new key passes to *key only after both fromdata calls succeed.
  key->reset(built);
  return CKR_OK;
}

namespace {

// The value as a number filling `field` (big-endian, led by zeros); false
// when the object has no value bytes or the number needs more room.
bool PlaceNumber(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, unsigned char* field, size_t size) {
  // With a 4-byte field, bytes 01 02 become 00 00 01 02; bytes 00 01 02 03 04 drop their leading
  // zero and become 01 02 03 04; bytes 01 00 00 00 00 are refused.
  CK_ULONG length = 0;
  const unsigned char* bytes = attribute::Bytes(object, type, &length);
  if (!bytes || length == 0) return false;
  // Leading zero bytes do not count towards the size.
  while (length > size && *bytes == 0) {
    ++bytes;
    --length;
  }
  if (length > size) return false;
  std::memset(field, 0, size - length);
  std::memcpy(field + (size - length), bytes, length);
  return true;
}

// CK_RV of PlaceNumber's refusal: a value that is missing, or one too big
// for its field.
CK_RV NumberError(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type) {
  CK_ULONG length = 0;
  // Looks the attribute up again to tell the two causes apart: a value that is present but too
  // long gives CKR_KEY_SIZE_RANGE, and no value gives CKR_FUNCTION_FAILED.
  return attribute::Bytes(object, type, &length) && length != 0 ? CKR_KEY_SIZE_RANGE : CKR_FUNCTION_FAILED;
}

// The low 32 bits of CKA_MODULUS_BITS; false without a CK_ULONG value.
bool ModulusBits(const CK_OBJECT& object, uint32_t* bits) {
  CK_ULONG length = 0;
  // A CKA_MODULUS_BITS of any other width counts as absent.
  if (!attribute::Bytes(object, CKA_MODULUS_BITS, &length) || length != sizeof(CK_ULONG)) return false;
  *bits = static_cast<uint32_t>(attribute::Ulong(object, CKA_MODULUS_BITS, 0));
  return true;
}

struct NumberField {
  CK_ATTRIBUTE_TYPE type;
  unsigned char* field;
  size_t size;
};

// Fields are filled in the order listed and the first refusal stops the rest, so later fields of
// the struct stay unwritten.
CK_RV PlaceNumbers(const CK_OBJECT& object, std::initializer_list<NumberField> fields) {
  for (const NumberField& f : fields)
    if (!PlaceNumber(object, f.type, f.field, f.size)) return NumberError(object, f.type);
  return CKR_OK;
}

}  // namespace

// Fills a local copy and assigns *key only when the bit count and both numbers fit, so a failure
// leaves the caller's key as it was. An invalid handle is reported before a null key.
CK_RV OBJECT_PublicKeyFromObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE hObject, R_RSA_PUBLIC_KEY* key) {
  const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject);
  if (!object) return CKR_OBJECT_HANDLE_INVALID;
  if (!key) return CKR_ARGUMENTS_BAD;
  R_RSA_PUBLIC_KEY read;
  if (!ModulusBits(*object, &read.bits)) return CKR_FUNCTION_FAILED;
  const CK_RV rv = PlaceNumbers(*object, {{CKA_MODULUS, read.modulus, sizeof(read.modulus)},
                                          {CKA_PUBLIC_EXPONENT, read.exponent, sizeof(read.exponent)}});
  if (rv != CKR_OK) return rv;
  *key = read;
  return CKR_OK;
}

// Every R_RSA_PRIVATE_KEY, including the local copies below, has all its bytes wiped when
// destroyed.
R_RSA_PRIVATE_KEY::~R_RSA_PRIVATE_KEY() { OPENSSL_cleanse(this, sizeof(*this)); }

// Same pattern as the public variant over eight numbers; the caller's key is written only after
// all of them fit.
CK_RV OBJECT_PrivateKeyFromObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE hObject, R_RSA_PRIVATE_KEY* key) {
  const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject);
  if (!object) return CKR_OBJECT_HANDLE_INVALID;
  if (!key) return CKR_ARGUMENTS_BAD;
  R_RSA_PRIVATE_KEY read;
  if (!ModulusBits(*object, &read.bits)) return CKR_FUNCTION_FAILED;
  const CK_RV rv =
      PlaceNumbers(*object, {{CKA_MODULUS, read.modulus, sizeof(read.modulus)},
                             {CKA_PUBLIC_EXPONENT, read.publicExponent, sizeof(read.publicExponent)},
                             {CKA_PRIVATE_EXPONENT, read.exponent, sizeof(read.exponent)},
                             {CKA_PRIME_1, read.prime[0], sizeof(read.prime[0])},
                             {CKA_PRIME_2, read.prime[1], sizeof(read.prime[1])},
                             {CKA_EXPONENT_1, read.primeExponent[0], sizeof(read.primeExponent[0])},
                             {CKA_EXPONENT_2, read.primeExponent[1], sizeof(read.primeExponent[1])},
                             {CKA_COEFFICIENT, read.coefficient, sizeof(read.coefficient)}});
  if (rv != CKR_OK) return rv;
  // A byte copy into *key; the local read is then wiped by its destructor on return, while the
  // caller's copy keeps the values.
  std::memcpy(static_cast<void*>(key), &read, sizeof(read));
  return CKR_OK;
}

CK_RV OBJECT_Genarate_RSA_Key(R_RSA_PUBLIC_KEY*, R_RSA_PRIVATE_KEY*) { return CKR_OK; }

// Wipes the whole fixed Value array, whatever ValueLength says.
CK_SECRET_KEY_OBJECT::~CK_SECRET_KEY_OBJECT() { OPENSSL_cleanse(Value, sizeof(Value)); }

namespace {

template <class T>
void TakeSized(const TemplateTable& t, CK_ATTRIBUTE_TYPE type, T* field) {
  if (t.Length(type) == sizeof(T)) std::memcpy(field, t.Bytes(type), sizeof(T));
}

// Stores a pointer into the caller's template and its length, not a copy, so the key's field is
// valid only as long as the template; an empty attribute leaves both untouched.
void TakeBytes(const TemplateTable& t, CK_ATTRIBUTE_TYPE type, const unsigned char** bytes, CK_ULONG* length) {
  if (t.Length(type) == 0) return;
  *bytes = t.Bytes(type, length);
}

}  // namespace

// Every field of *key works as a default: an attribute that is missing or of the wrong size leaves
// it as it is. A CKA_VALUE longer than kValueCapacity returns CKR_ATTRIBUTE_VALUE_INVALID after
// the fields before it have already been updated; a value that fits is copied into the key's own
// array.
CK_RV OBJECT_Get_SecretKey_Attr(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_SECRET_KEY_OBJECT* key) {
  if (!key) return CKR_ARGUMENTS_BAD;
  // The order is that of the table the key entries read with, so that the
  // table's handling of the application's wide vendor type stays as it was.
  const TemplateTable t({CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_MODIFIABLE, CKA_KEY_TYPE, CKA_ID, CKA_DERIVE,
                         CKA_LOCAL, CKA_KEY_ID, CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_WRAP,
                         CKA_UNWRAP, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_VALUE,
                         CKA_VALUE_LEN, CKA_KEY_GEN_MECHANISM, CKA_START_DATE, CKA_END_DATE},
                        pTemplate, count);
  key->Class = t.Ulong(CKA_CLASS, key->Class);
  key->Token = t.Bool(CKA_TOKEN, key->Token);
  key->Private = t.Bool(CKA_PRIVATE, key->Private);
  TakeBytes(t, CKA_LABEL, &key->Label, &key->LabelLength);
  key->Modifiable = t.Bool(CKA_MODIFIABLE, key->Modifiable);
  key->KeyType = t.Ulong(CKA_KEY_TYPE, key->KeyType);
  TakeBytes(t, CKA_ID, &key->Id, &key->IdLength);
  key->Derive = t.Bool(CKA_DERIVE, key->Derive);
  key->Local = t.Bool(CKA_LOCAL, key->Local);
  // CKA_KEY_ID must be exactly one byte to replace KeyId.
  key->KeyId = t.Byte(CKA_KEY_ID, key->KeyId);
  key->Sensitive = t.Bool(CKA_SENSITIVE, key->Sensitive);
  key->Encrypt = t.Bool(CKA_ENCRYPT, key->Encrypt);
  key->Decrypt = t.Bool(CKA_DECRYPT, key->Decrypt);
  key->Sign = t.Bool(CKA_SIGN, key->Sign);
  key->Verify = t.Bool(CKA_VERIFY, key->Verify);
  key->Wrap = t.Bool(CKA_WRAP, key->Wrap);
  key->Unwrap = t.Bool(CKA_UNWRAP, key->Unwrap);
  key->Extractable = t.Bool(CKA_EXTRACTABLE, key->Extractable);
  key->AlwaysSensitive = t.Bool(CKA_ALWAYS_SENSITIVE, key->AlwaysSensitive);
  key->NeverExtractable = t.Bool(CKA_NEVER_EXTRACTABLE, key->NeverExtractable);
  const CK_ULONG valueLength = t.Length(CKA_VALUE);
  if (valueLength > CK_SECRET_KEY_OBJECT::kValueCapacity) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (valueLength != 0) {
    std::memcpy(key->Value, t.Bytes(CKA_VALUE), valueLength);
    key->ValueLength = valueLength;
  }
  key->ValueLen = t.Ulong(CKA_VALUE_LEN, key->ValueLen);
  key->KeyGenMechanism = t.Ulong(CKA_KEY_GEN_MECHANISM, key->KeyGenMechanism);
  TakeSized(t, CKA_START_DATE, &key->StartDate);
  TakeSized(t, CKA_END_DATE, &key->EndDate);
  return CKR_OK;
}

namespace {

// Reads the attributes both members of a pair share. ID, label and subject are copied out of the
// template only when non-empty, so an earlier value survives an empty one. Without a CK_ULONG
// CKA_MODULUS_BITS the bit count comes from the modulus length, e.g. a 256-byte modulus gives
// 2048, and a template with neither gives 0.
void ReadPairMember(const TemplateTable& t, CK_KEY_PAIR_MEMBER* key) {
  key->Class = t.Ulong(CKA_CLASS, key->Class);
  key->Token = t.Bool(CKA_TOKEN, key->Token);
  key->KeyType = t.Ulong(CKA_KEY_TYPE, key->KeyType);
  if (t.Length(CKA_ID) != 0) key->ID = t.Copy(CKA_ID);
  if (t.Length(CKA_LABEL) != 0) key->Label = t.Copy(CKA_LABEL);
  if (t.Length(CKA_SUBJECT) != 0) key->Subject = t.Copy(CKA_SUBJECT);
  key->Derive = t.Bool(CKA_DERIVE, key->Derive);
  key->Local = t.Bool(CKA_LOCAL, key->Local);
  key->Private = t.Bool(CKA_PRIVATE, key->Private);
  key->Modifiable = t.Bool(CKA_MODIFIABLE, key->Modifiable);
  key->KeyGenMechanism = t.Ulong(CKA_KEY_GEN_MECHANISM, key->KeyGenMechanism);
  // HasModulusBits records whether the template gave the bit count itself rather than leaving it
  // to be derived from the modulus.
  key->HasModulusBits = t.HasUlong(CKA_MODULUS_BITS);
  key->ModulusBits = key->HasModulusBits ? t.Ulong(CKA_MODULUS_BITS, 0) : 8 * t.Length(CKA_MODULUS);
}

}  // namespace

// Fills each member from its own template with the same keep-the-default rule, then sets
// *modulusBits from the public template, falling back to the private one when the public gives 0.
// Null output pointers are refused before any template is read.
CK_RV OBJECT_Get_Key_Attr(const CK_ATTRIBUTE* pPublicTemplate, CK_ULONG publicCount,
                          const CK_ATTRIBUTE* pPrivateTemplate, CK_ULONG privateCount, CK_PUB_KEY_OBJECT* publicKey,
                          CK_PRI_KEY_OBJECT* privateKey, CK_ULONG* modulusBits) {
  if (!publicKey || !privateKey || !modulusBits) return CKR_ARGUMENTS_BAD;
  // The orders are those of the key pair entry's tables, for the template
  // table's handling of the application's wide vendor type.
  const TemplateTable pub({CKA_CLASS, CKA_TOKEN, CKA_KEY_TYPE, CKA_ID, CKA_LABEL, CKA_START_DATE, CKA_END_DATE,
                           CKA_DERIVE, CKA_LOCAL, CKA_SUBJECT, CKA_KEY_ID, CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER,
                           CKA_WRAP, CKA_TRUSTED, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_SENSITIVE,
                           CKA_MODULUS_BITS, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE, CKA_MODIFIABLE,
                           CKA_KEY_GEN_MECHANISM},
                          pPublicTemplate, publicCount);
  const TemplateTable pri({CKA_CLASS, CKA_TOKEN, CKA_KEY_TYPE, CKA_ID, CKA_LABEL, CKA_START_DATE, CKA_END_DATE,
                           CKA_DERIVE, CKA_LOCAL, CKA_SUBJECT, CKA_SENSITIVE, CKA_KEY_ID, CKA_SECONDARY_AUTH,
                           CKA_AUTH_PIN_FLAGS, CKA_DECRYPT, CKA_SIGN, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_EXTRACTABLE,
                           CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_MODULUS_BITS, CKA_MODULUS,
                           CKA_PUBLIC_EXPONENT, CKA_MODIFIABLE, CKA_PRIVATE, CKA_KEY_GEN_MECHANISM},
                          pPrivateTemplate, privateCount);
  ReadPairMember(pub, publicKey);
  publicKey->Encrypt = pub.Bool(CKA_ENCRYPT, publicKey->Encrypt);
  publicKey->Verify = pub.Bool(CKA_VERIFY, publicKey->Verify);
  publicKey->VerifyRecover = pub.Bool(CKA_VERIFY_RECOVER, publicKey->VerifyRecover);
  publicKey->Wrap = pub.Bool(CKA_WRAP, publicKey->Wrap);
  publicKey->Trusted = pub.Bool(CKA_TRUSTED, publicKey->Trusted);
  // The exponent pointer refers into the public template, not to a copy.
  TakeBytes(pub, CKA_PUBLIC_EXPONENT, &publicKey->PublicExponent, &publicKey->PublicExponentLength);

  ReadPairMember(pri, privateKey);
  privateKey->Sensitive = pri.Bool(CKA_SENSITIVE, privateKey->Sensitive);
  privateKey->SecondaryAuth = pri.Bool(CKA_SECONDARY_AUTH, privateKey->SecondaryAuth);
  privateKey->AuthPinFlags = pri.Ulong(CKA_AUTH_PIN_FLAGS, privateKey->AuthPinFlags);
  privateKey->Decrypt = pri.Bool(CKA_DECRYPT, privateKey->Decrypt);
  privateKey->Sign = pri.Bool(CKA_SIGN, privateKey->Sign);
  privateKey->SignRecover = pri.Bool(CKA_SIGN_RECOVER, privateKey->SignRecover);
  privateKey->Unwrap = pri.Bool(CKA_UNWRAP, privateKey->Unwrap);
  privateKey->Extractable = pri.Bool(CKA_EXTRACTABLE, privateKey->Extractable);
  privateKey->AlwaysSensitive = pri.Bool(CKA_ALWAYS_SENSITIVE, privateKey->AlwaysSensitive);
  privateKey->NeverExtractable = pri.Bool(CKA_NEVER_EXTRACTABLE, privateKey->NeverExtractable);

  *modulusBits = publicKey->ModulusBits ? publicKey->ModulusBits : privateKey->ModulusBits;
  return CKR_OK;
}
