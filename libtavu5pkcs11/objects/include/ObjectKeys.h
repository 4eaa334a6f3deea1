// Keys read into records: an OpenSSL key from the attributes of a key object
// in the store (the one place that turns an object's RSA components into
// one), and a secret key record from a caller's template.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

#include "Global.h"
#include "OpenSslPtr.h"

// The RSA public key of the object's CKA_MODULUS and CKA_PUBLIC_EXPONENT
// (big-endian) to *key. CKR_OBJECT_HANDLE_INVALID for a handle the store does
// not know; CKR_FUNCTION_FAILED, with OpenSSL's error left queued, when the
// object lacks either value or OpenSSL refuses them. The session is not
// consulted: whether it may see the object is the caller's check.
CK_RV OBJECT_PublicKeyFromObjectRSA(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, PkeyPtr* key);

// RSA keys as fixed-size records. Every number is big-endian and fills its
// field, led by zero bytes (the RSAREF form), so a field holds a number of at
// most its size: keys of up to 1024 bits.
constexpr size_t MAX_RSA_MODULUS_LEN = 128;
constexpr size_t MAX_RSA_PRIME_LEN = 64;

struct R_RSA_PUBLIC_KEY {
  uint32_t bits = 0;
  unsigned char modulus[MAX_RSA_MODULUS_LEN] = {};
  unsigned char exponent[MAX_RSA_MODULUS_LEN] = {};
};

// Wiped when it goes.
struct R_RSA_PRIVATE_KEY {
  R_RSA_PRIVATE_KEY() = default;
  ~R_RSA_PRIVATE_KEY();
  R_RSA_PRIVATE_KEY(const R_RSA_PRIVATE_KEY&) = delete;
  R_RSA_PRIVATE_KEY& operator=(const R_RSA_PRIVATE_KEY&) = delete;

  uint32_t bits = 0;
  unsigned char modulus[MAX_RSA_MODULUS_LEN] = {};
  unsigned char publicExponent[MAX_RSA_MODULUS_LEN] = {};
  unsigned char exponent[MAX_RSA_MODULUS_LEN] = {};
  unsigned char prime[2][MAX_RSA_PRIME_LEN] = {};
  unsigned char primeExponent[2][MAX_RSA_PRIME_LEN] = {};
  unsigned char coefficient[MAX_RSA_PRIME_LEN] = {};
};

// The object's RSA public key as a record: CKA_MODULUS_BITS (a CK_ULONG, of
// which the record keeps the low 32 bits), CKA_MODULUS and
// CKA_PUBLIC_EXPONENT. CKR_OBJECT_HANDLE_INVALID for a handle the store does
// not know; CKR_FUNCTION_FAILED when the object lacks one of the values;
// CKR_KEY_SIZE_RANGE when a number does not fit its field. *key changes only
// on success. The session is not consulted (see
// OBJECT_PublicKeyFromObjectRSA).
CK_RV OBJECT_PublicKeyFromObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, R_RSA_PUBLIC_KEY* key);
// The same for a private key object: modulus bits, CKA_MODULUS,
// CKA_PUBLIC_EXPONENT and CKA_PRIVATE_EXPONENT in fields of
// MAX_RSA_MODULUS_LEN, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
// CKA_EXPONENT_2 and CKA_COEFFICIENT in fields of MAX_RSA_PRIME_LEN. Token
// private keys have no such values here: they stay on the card.
CK_RV OBJECT_PrivateKeyFromObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, R_RSA_PRIVATE_KEY* key);
// Key pairs are made by the card; this answers CKR_OK and leaves both records
// as they are.
CK_RV OBJECT_Genarate_RSA_Key(R_RSA_PUBLIC_KEY* publicKey, R_RSA_PRIVATE_KEY* privateKey);

// A secret key as a caller's template describes it. OBJECT_Get_SecretKey_Attr
// overwrites only what the template gives, so the caller presets the rest.
// Label and ID point into the template; the value is a copy, wiped with the
// record.
struct CK_SECRET_KEY_OBJECT {
  static constexpr CK_ULONG kValueCapacity = 128;

  CK_SECRET_KEY_OBJECT() = default;
  ~CK_SECRET_KEY_OBJECT();
  CK_SECRET_KEY_OBJECT(const CK_SECRET_KEY_OBJECT&) = delete;
  CK_SECRET_KEY_OBJECT& operator=(const CK_SECRET_KEY_OBJECT&) = delete;

  CK_OBJECT_CLASS Class = 0;
  bool Token = false;
  bool Private = false;
  bool Modifiable = false;
  bool Sensitive = false;
  bool Encrypt = false;
  bool Decrypt = false;
  bool Wrap = false;
  bool Unwrap = false;
  bool Sign = false;
  bool Verify = false;
  bool Derive = false;
  bool Extractable = false;
  bool Local = false;
  bool NeverExtractable = false;
  bool AlwaysSensitive = false;
  uint8_t KeyId = 0;
  CK_KEY_TYPE KeyType = 0;
  CK_ULONG ValueLen = 0;
  CK_MECHANISM_TYPE KeyGenMechanism = 0;
  const unsigned char* Label = nullptr;
  CK_ULONG LabelLength = 0;
  const unsigned char* Id = nullptr;
  CK_ULONG IdLength = 0;
  CK_DATE StartDate{};
  CK_DATE EndDate{};
  unsigned char Value[kValueCapacity] = {};
  CK_ULONG ValueLength = 0;
};

// Reads the template through the template table (the first entry of a type
// with a value counts), in this order: class, token, private, label,
// modifiable, key type, ID, derive, local, key ID, sensitive, encrypt,
// decrypt, sign, verify, wrap, unwrap, extractable, always sensitive, never
// extractable, value, value length, key generation mechanism, start and end
// date. Booleans and the key ID are taken from one-byte values, class, key
// type, value length and mechanism from CK_ULONG-sized ones, the dates from
// CK_DATE-sized ones; values of another size leave the preset. A value longer
// than kValueCapacity answers CKR_ATTRIBUTE_VALUE_INVALID and leaves it and
// everything after it as preset.
CK_RV OBJECT_Get_SecretKey_Attr(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_SECRET_KEY_OBJECT* key);

// One key of an RSA key pair as its template describes it.
// OBJECT_Get_Key_Attr overwrites only what the template gives (the modulus
// bits excepted), so the caller presets the rest. ID, label and subject are
// copies.
struct CK_KEY_PAIR_MEMBER {
  CK_OBJECT_CLASS Class = 0;
  bool Token = false;
  CK_KEY_TYPE KeyType = 0;
  DataObjectType ID;
  DataObjectType Label;
  DataObjectType Subject;
  bool Derive = false;
  bool Local = false;
  bool Private = false;
  bool Modifiable = false;
  CK_MECHANISM_TYPE KeyGenMechanism = 0;
  // CKA_MODULUS_BITS when given as a CK_ULONG (HasModulusBits), else eight
  // times the length of a CKA_MODULUS value (0 without one).
  CK_ULONG ModulusBits = 0;
  bool HasModulusBits = false;
};

struct CK_PUB_KEY_OBJECT : CK_KEY_PAIR_MEMBER {
  bool Encrypt = false;
  bool Verify = false;
  bool VerifyRecover = false;
  bool Wrap = false;
  bool Trusted = false;
  // Points into the template.
  const unsigned char* PublicExponent = nullptr;
  CK_ULONG PublicExponentLength = 0;
};

struct CK_PRI_KEY_OBJECT : CK_KEY_PAIR_MEMBER {
  bool Sensitive = false;
  bool SecondaryAuth = false;
  CK_ULONG AuthPinFlags = 0;
  bool Decrypt = false;
  bool Sign = false;
  bool SignRecover = false;
  bool Unwrap = false;
  bool Extractable = false;
  bool AlwaysSensitive = false;
  bool NeverExtractable = false;
};

// Reads a key pair's public and private key templates through the template
// table, with the sizes of OBJECT_Get_SecretKey_Attr (one-byte booleans,
// CK_ULONG-sized numbers; other sizes leave the preset). *modulusBits gets
// the public key's modulus bits, or the private key's when the public
// template gives none. CKR_ARGUMENTS_BAD without the records.
CK_RV OBJECT_Get_Key_Attr(const CK_ATTRIBUTE* pPublicTemplate, CK_ULONG publicCount,
                          const CK_ATTRIBUTE* pPrivateTemplate, CK_ULONG privateCount, CK_PUB_KEY_OBJECT* publicKey,
                          CK_PRI_KEY_OBJECT* privateKey, CK_ULONG* modulusBits);
