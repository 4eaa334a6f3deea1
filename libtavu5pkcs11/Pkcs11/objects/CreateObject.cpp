// C_CreateObject: data objects, certificates, RSA public and private keys and
// secret keys, in the session or written to the token.
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "CardImage.h"
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LoadTokenObjects.h"
#include "ObjectEntries.h"
#include "ObjectTemplate.h"
#include "Reader.h"
#include "SecureBuffer.h"
#include "SessionToken.h"
#include "Tavu5Token.h"
#include "TokenStore.h"
#include "TokenState.h"

namespace {

// All bits set: the value taken when the template has no CKA_CLASS. It is above CKO_HW_FEATURE, so
// a template without a class is refused as "Object Invalid".
constexpr CK_OBJECT_CLASS kNoClass = ~CK_OBJECT_CLASS{0};
// The entry's result when the store reports KeyLengthRefused. CK_RV is unsigned, so the cast from
// -2 wraps to one below the largest CK_RV value.
constexpr CK_RV kKeyLengthRefused = static_cast<CK_RV>(-2);
// Cap in bytes on both CKA_ID and CKA_LABEL of a token secret key. Anything longer gets
// CKR_DATA_LEN_RANGE.
constexpr size_t kSecretLabelLimit = 32;
// Size of the blank label and of the generated ID that a session secret key receives.
constexpr size_t kGeneratedLength = 64;
// The count passed to the store's Challenges when it fills the generated ID.
constexpr int kChallenges = 4;
// Width of the exponent field in the card's key record.
constexpr size_t kExponentField = 8;

using objects::kDone;
using objects::Outcome;

// The exponent as the card's key file takes it from a big-endian caller:
// right-aligned in eight bytes. False when it does not fit.
bool ExponentField(const TemplateTable& t, unsigned char* field) {
  // Zeroing first leaves the padding in front of a short exponent. For example, 00 01 00 01 loses
  // its leading zero, becomes the three bytes 01 00 01 at offsets 5 to 7, and the field reads 00
  // 00 00 00 00 01 00 01.
  std::memset(field, 0, kExponentField);
  CK_ULONG length = t.Length(CKA_PUBLIC_EXPONENT);
  const unsigned char* bytes = t.Bytes(CKA_PUBLIC_EXPONENT);
  while (length > 0 && bytes[0] == 0) {
    ++bytes;
    --length;
  }
  // Nine or more significant bytes do not fit. An exponent that is empty or all zero bytes ends
  // with length 0, an all-zero field and true.
  if (length > kExponentField) return false;
  if (length) std::memcpy(field + kExponentField - length, bytes, length);
  return true;
}

// The modulus size in bytes: CKA_MODULUS_BITS when it is given, else the
// modulus's own length.
CK_ULONG ModulusSize(const TemplateTable& t) {
  // The division truncates: 2048 bits give 256 bytes and 1023 bits give 127. The callers then
  // require CKA_MODULUS to be exactly that long, so a bit count must agree with the modulus.
  const CK_ULONG bits = t.Ulong(CKA_MODULUS_BITS, 0);
  return bits != 0 ? bits / 8 : t.Length(CKA_MODULUS);
}

// Logs "NULL" for an absent or empty entry and "XX" for a value that must not reach the log. Every
// other value is logged in hex.
void LogHex(const char* title, const CK_ATTRIBUTE& entry, bool secret) {
  if (!entry.pValue || entry.ulValueLen == 0) {
    dc.LOG(title, "NULL");
  } else if (secret) {
    dc.LOG(title, "XX");
  } else {
    dc.LOGArrayHex(title, static_cast<const unsigned char*>(entry.pValue), entry.ulValueLen);
  }
}

// Reads a token object's template and has the token store record it; the
// in-memory object already exists.
class TokenWriter {
 public:
  // Holds only references and pointers. The store, token, object, template and common table must
  // outlive the writer, which C_CreateObject ensures by keeping all of them in one block.
  TokenWriter(TokenStore& store, Tavu5TokenBaseClass* profile, CTokenInfo& token, CK_OBJECT& object,
              const CK_ATTRIBUTE* pTemplate, CK_ULONG count, const TemplateTable& common, bool isPrivate,
              bool modifiable)
      : store_(store),
        profile_(profile),
        token_(token),
        object_(object),
        pTemplate_(pTemplate),
        count_(count),
        common_(common),
        private_(isPrivate),
        modifiable_(modifiable) {}

  // Each class method checks its part of the template, fills the record fields and asks the store
  // to write them. An Outcome with CKR_OK means the record is on the card and the key ID is on the
  // object.
  Outcome Data();
  Outcome Certificate();
  Outcome PublicKey();
  Outcome PrivateKey();
  Outcome SecretKey();

 private:
  // The free record check shared by every class.
  Outcome CheckIndex(uint8_t index, const char* fullText) const {
    // The store's chosen record index is judged here: 253 and above means the free index data
    // could not be read, and 0 means no free record, reported with the caller's text.
    if (index >= 253) {
      dc.LOG("C_CreateObject() Exit - ERROR: Failed to access free index data");
      return {CKR_DEVICE_ERROR, "Token: Failed to access Free index data"};
    }
    if (index == 0) return {CKR_DEVICE_MEMORY, fullText};
    return kDone;
  }
  CK_RV AddKeyId(uint8_t index) {
    // The object's CKA_KEY_ID is the one-byte record index the store chose.
    const CK_ATTRIBUTE keyId{CKA_KEY_ID, &index, 1};
    return OBJECT_AddTemplate(&object_, &keyId, 1);
  }
  // Once the store has found the record: its check, then the object's key ID.
  RecordChosen CheckedKeyId(const char* fullText) {
    // The callback leaves its verdict in stop_, so Written can report it when the store answers
    // Stopped. It captures this, so it is valid only during the store call.
    return [this, fullText](uint8_t index) {
      stop_ = CheckIndex(index, fullText);
      if (stop_.rv != CKR_OK) return false;
      return KeyId(index);
    };
  }
  // A failure to add the key ID refuses the record and turns into CKR_HOST_MEMORY.
  bool KeyId(uint8_t index) {
    if (AddKeyId(index) == CKR_OK) return true;
    stop_ = {CKR_HOST_MEMORY, "OBJECT_AddTemplate Error"};
    return false;
  }
  // The outcome of a store's write: the stop the record check made, or the
  // answer to the store's result.
  Outcome Written(StoreResult result, Outcome keyFailed = {CKR_DEVICE_ERROR, "Device Error"}) const {
    // Done and Stopped come first, then the caller's KeyFailed answer (by default a device error).
    // Any result a caller has not handled itself, TooLarge for example, ends up as "SaveToCard
    // Error".
    switch (result) {
      case StoreResult::Done: return kDone;
      case StoreResult::Stopped: return stop_;
      case StoreResult::KeyFailed: return keyFailed;
      case StoreResult::NoRoom: return {CKR_DEVICE_MEMORY, "Device Memory Error"};
      default: return {CKR_DEVICE_ERROR, "SaveToCard Error"};
    }
  }
  // The key's template checks shared by both RSA key classes.
  Outcome RsaKey(const TemplateTable& t, RsaKeyFields* fields) const;

  TokenStore& store_;
  Tavu5TokenBaseClass* profile_;
  CTokenInfo& token_;
  CK_OBJECT& object_;
  const CK_ATTRIBUTE* pTemplate_;
  CK_ULONG count_;
  const TemplateTable& common_;
  bool private_;
  bool modifiable_;
  // Starts as kDone. Only the record-chosen callbacks change it.
  Outcome stop_ = kDone;
};

Outcome TokenWriter::Data() {
  dc.LOG("C_CreateObject() - Object Class = CKO_DATA");
  // CKA_VALUE is the only attribute a data object must have.
  if (common_.Length(CKA_VALUE) == 0) return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  // A second table for the attribute the common table does not cover.
  const TemplateTable data({CKA_OBJECT_ID}, pTemplate_, count_);
  DataObjectFields fields;
  fields.Label = common_.Copy(CKA_LABEL);
  fields.ObjectId = data.Copy(CKA_OBJECT_ID);
  fields.Application = common_.Copy(CKA_APPLICATION);
  fields.Value = common_.Copy(CKA_VALUE);
  fields.Private = private_;
  fields.Modifiable = modifiable_;
  return Written(store_.CreateDataObject(fields, CheckedKeyId("Device Memory - Key ID = 0")));
}

Outcome TokenWriter::Certificate() {
  dc.LOG("C_CreateObject() - Object Class = CKO_CERTIFICATE");
  // A certificate needs its value, ID and label. Issuer, serial number and subject are copied only
  // as the template gives them.
  if (common_.Length(CKA_VALUE) == 0 || common_.Length(CKA_ID) == 0 || common_.Length(CKA_LABEL) == 0)
    return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  const TemplateTable names({CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_SUBJECT}, pTemplate_, count_);
  CertificateFields fields;
  fields.Label = common_.Copy(CKA_LABEL);
  fields.ID = common_.Copy(CKA_ID);
  fields.Value = common_.Copy(CKA_VALUE);
  fields.Issuer = names.Copy(CKA_ISSUER);
  fields.Serial = names.Copy(CKA_SERIAL_NUMBER);
  fields.Subject = names.Copy(CKA_SUBJECT);
  const StoreResult result = store_.CreateCertificate(fields, CheckedKeyId("Device Memory - Key ID  = 0"));
  // Handled before Written, which would report TooLarge only as "SaveToCard Error".
  if (result == StoreResult::TooLarge) return {CKR_DEVICE_MEMORY, "Device Memory - Sum > 0xFFFF"};
  return Written(result);
}

Outcome TokenWriter::RsaKey(const TemplateTable& t, RsaKeyFields* fields) const {
  // The size is derived before the profile judges it. For example, CKA_MODULUS_BITS 2048 passes
  // 256 bytes to IsPukSizeValid.
  fields->ModulusBytes = ModulusSize(t);
  fields->Label = common_.Copy(CKA_LABEL);
  fields->ID = common_.Copy(CKA_ID);
  fields->Modulus = t.Copy(CKA_MODULUS);
  if (!profile_->IsPukSizeValid(fields->ModulusBytes))
    return {CKR_TEMPLATE_INCONSISTENT, "Template Inconsistent key len invalid"};
  return kDone;
}

Outcome TokenWriter::PublicKey() {
  dc.LOG("C_CreateObject() - Object Class = CKO_PUBLIC_KEY");
  const TemplateTable t({CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_MODULUS_BITS, CKA_ENCRYPT, CKA_VERIFY,
                         CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_WRAP, CKA_VERIFY_RECOVER},
                        pTemplate_, count_);
  // Exponent, ID, label and modulus are all required for a public key.
  if (t.Length(CKA_PUBLIC_EXPONENT) == 0 || common_.Length(CKA_ID) == 0 || common_.Length(CKA_LABEL) == 0 ||
      t.Length(CKA_MODULUS) == 0)
    return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  // Each usage flag is read with true as the fallback passed to Usage.
  const bool encrypt = t.Usage(CKA_ENCRYPT, true);
  const bool verify = t.Usage(CKA_VERIFY, true);
  const bool wrap = t.Usage(CKA_WRAP, true);
  const bool verifyRecover = t.Usage(CKA_VERIFY_RECOVER, true);
  RsaKeyFields fields;
  // A size the profile refuses is reported before any usage or length check.
  if (const Outcome size = RsaKey(t, &fields); size.rv != CKR_OK) return size;
  // Verify, encrypt and verify-recover must all be allowed, while wrap may be off.
  if (!verify || !encrypt || !verifyRecover)
    return {CKR_TEMPLATE_INCONSISTENT, "Template Inconsistent key cant sign, encrypt or wrap"};
  // With CKA_MODULUS_BITS 2048, only a 256-byte modulus passes. Without bits, the size came from
  // this same length, so the check always holds.
  if (t.Length(CKA_MODULUS) != fields.ModulusBytes)
    return {CKR_TEMPLATE_INCONSISTENT, "Template Inconsistent key len <> N length"};
  if (!ExponentField(t, fields.Exponent)) return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  fields.Usage = static_cast<uint8_t>((encrypt ? TokenRecords::kUseEncrypt : 0) | (wrap ? TokenRecords::kUseWrap : 0) |
                                      (verify ? TokenRecords::kUseVerify : 0) | (verifyRecover ? TokenRecords::kUseVerifyRecover : 0));
  // A KeyFailed result from the public-key store becomes CKR_DEVICE_MEMORY instead of the default
  // device error.
  return Written(store_.CreatePublicKey(fields, CheckedKeyId("Device Memory - KeyID = 0")),
                 {CKR_DEVICE_MEMORY, "WritePukRecord Error"});
}

Outcome TokenWriter::PrivateKey() {
  dc.LOG("C_CreateObject() - Object Class = CKO_PRIVATE_KEY");
  const TemplateTable t({CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_MODULUS_BITS, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                         CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_PRIVATE_EXPONENT, CKA_DECRYPT, CKA_SIGN, CKA_UNWRAP,
                         CKA_SIGN_RECOVER},
                        pTemplate_, count_);
  if (common_.Length(CKA_ID) == 0 || common_.Length(CKA_LABEL) == 0 || t.Length(CKA_MODULUS) == 0 ||
      t.Length(CKA_PUBLIC_EXPONENT) == 0)
    return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  const bool decrypt = t.Usage(CKA_DECRYPT, true);
  const bool sign = t.Usage(CKA_SIGN, true);
  const bool unwrap = t.Usage(CKA_UNWRAP, true);
  const bool signRecover = t.Usage(CKA_SIGN_RECOVER, true);
  RsaKeyFields fields;
  dc.LOG("len", ModulusSize(t));
  if (const Outcome size = RsaKey(t, &fields); size.rv != CKR_OK) return size;
  const CK_ULONG size = fields.ModulusBytes;
  // Sign is the only usage a private key must allow.
  if (!sign) return {CKR_TEMPLATE_INCONSISTENT, "Template Inconsistent key cant sign, encrypt or wrap"};
  if (t.Length(CKA_MODULUS) != size) return {CKR_TEMPLATE_INCONSISTENT, "Template Inconsistent key len <> N length"};

  // The CRT form is taken only when all five components are exactly half the modulus. With a
  // 256-byte modulus, each must be 128 bytes, and a single 127-byte component makes the key
  // non-CRT.
  const CK_ULONG half = size / 2;
  static const CK_ATTRIBUTE_TYPE kCrt[5] = {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                            CKA_COEFFICIENT};
  bool crt = true;
  for (CK_ATTRIBUTE_TYPE type : kCrt) crt = crt && t.Length(type) == half;
  if (crt) {
    dc.LOG("crt ");
  } else {
    // Cards reporting k32K or k32KOn64K refuse a non-CRT key. Other cards need a private exponent
    // exactly as long as the modulus.
    const uint16_t version = token_.CardVersion;
    if (version == CardVersions::k32K || version == CardVersions::k32KOn64K)
      return {CKR_TEMPLATE_INCONSISTENT, "Non-CRT is not supported for TAVU5 32K"};
    if (t.Length(CKA_PRIVATE_EXPONENT) != size) return {CKR_TEMPLATE_INCONSISTENT, "Private D Template Inconsistent"};
  }
  if (!ExponentField(t, fields.Exponent)) return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  fields.Crt = crt;
  if (crt) {
    // The five halves are packed in kCrt order, component i at offset i * half. A 256-byte modulus
    // gives 640 bytes.
    fields.CrtComponents.Assign(static_cast<uint32_t>(half * 5), nullptr);
    for (int i = 0; i < 5; ++i) std::memcpy(fields.CrtComponents.Value + i * half, t.Bytes(kCrt[i]), half);
  } else {
    fields.PrivateExponent = t.Copy(CKA_PRIVATE_EXPONENT);
  }
  fields.Usage = static_cast<uint8_t>((sign ? TokenRecords::kUseSign : 0) | (decrypt ? TokenRecords::kUseDecrypt : 0) |
                                      (signRecover ? TokenRecords::kUseSignRecover : 0) | (unwrap ? TokenRecords::kUseUnwrap : 0));
  // This callback only adds the key ID. The private-key store reports unreadable records and a
  // missing free record itself, mapped here before Written.
  switch (const StoreResult result = store_.CreatePrivateKey(fields, [this](uint8_t k) { return KeyId(k); })) {
    case StoreResult::RecordsUnreadable: return {CKR_DEVICE_ERROR, "Token: Failed to access Free index data"};
    case StoreResult::NoFreeRecord: return {CKR_DEVICE_MEMORY, "Device Memory no free Private slot in card"};
    default: return Written(result, {CKR_DEVICE_MEMORY, "Device Memory Error"});
  }
}

Outcome TokenWriter::SecretKey() {
  dc.LOG("C_CreateObject() - Object Class = CKO_SECRET_KEY");
  const TemplateTable t({CKA_EXTRACTABLE, CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_WRAP, CKA_UNWRAP,
                         CKA_DERIVE, CKA_SECRET_KEY_TYPE, CKA_VALUE, CKA_VALUE_LEN},
                        pTemplate_, count_);
  // Only the first byte counts, and 0 when absent. Only the value 1 is refused, so any other byte
  // is taken as non-extractable.
  const uint8_t extractable = t.Length(CKA_EXTRACTABLE) ? t.Bytes(CKA_EXTRACTABLE)[0] : 0;
  const bool encrypt = t.Usage(CKA_ENCRYPT, true);
  const bool decrypt = t.Usage(CKA_DECRYPT, true);
  // Sign and verify fall back to false for a secret key, the other flags to true.
  const bool sign = t.Usage(CKA_SIGN, false);
  const bool verify = t.Usage(CKA_VERIFY, false);
  const bool wrap = t.Usage(CKA_WRAP, true);
  const bool unwrap = t.Usage(CKA_UNWRAP, true);
  const bool derive = t.Usage(CKA_DERIVE, true);
  // An absent key type reads as 0, which is CKK_RSA and so falls to the unsupported case.
  const CK_KEY_TYPE keyType = t.Ulong(CKA_SECRET_KEY_TYPE, 0);
  dc.LOG("bextract", static_cast<unsigned long>(extractable));
  dc.LOG("keytype", keyType);
  dc.LOG("keytyp len", t.Length(CKA_SECRET_KEY_TYPE));
  if (extractable == 1) return {CKR_TEMPLATE_INCONSISTENT, "Token Secret Keys are Non-Extractable"};
  if (common_.Length(CKA_ID) == 0 || common_.Length(CKA_LABEL) == 0)
    return {CKR_ATTRIBUTE_VALUE_INVALID, "Invalid Attribute Value"};
  if (common_.Length(CKA_ID) > kSecretLabelLimit || common_.Length(CKA_LABEL) > kSecretLabelLimit)
    return {CKR_DATA_LEN_RANGE, "Invalid Length"};

  // The value's length together with the key type picks the record code. For example, a 24-byte
  // CKK_AES value gets 0x12 on a k64K card and a device error on any other card.
  const CK_ULONG length = common_.Length(CKA_VALUE);
  uint8_t code = 0;
  static const char* const kMismatch = "Save To Token: true, supplied Key Algorithm does not match Key length";
  switch (keyType) {
    case CKK_AES:
      dc.LOG("C_CreateObject() - CKK_AES");
      if (length == 16) {
        code = 0x02;
      } else if (length == 24 || length == 32) {
        if (token_.CardVersion != CardVersions::k64K)
          return {CKR_DEVICE_ERROR, "Save To Token: Token does not support AES 192 and AES 256"};
        code = length == 24 ? 0x12 : 0x22;
      } else {
        return {CKR_ATTRIBUTE_VALUE_INVALID, kMismatch};
      }
      break;
    case CKK_DES2:
      dc.LOG("C_CreateObject() - CKK_DES2");
      if (length != 16) {
        dc.LOG((std::string(kMismatch) + "\n").c_str());
        return {CKR_ATTRIBUTE_VALUE_INVALID, kMismatch};
      }
      code = 0x04;
      break;
    case CKK_DES:
      dc.LOG("C_CreateObject() - CKK_DES");
      if (length != 8) return {CKR_ATTRIBUTE_VALUE_INVALID, kMismatch};
      code = 0x05;
      break;
    // Any key type other than AES, DES2 and DES is refused.
    default:
      return {CKR_ATTRIBUTE_TYPE_INVALID, "Save To Token: true, supplied Key Algorithm not supported"};
  }

  SecretKeyRecordFields fields;
  fields.Label = common_.Copy(CKA_LABEL);
  fields.ID = common_.Copy(CKA_ID);
  fields.Modifiable = modifiable_;
  fields.Usage = static_cast<uint8_t>((encrypt ? TokenRecords::kUseEncrypt : 0) | (decrypt ? TokenRecords::kUseDecrypt : 0) |
                                      (sign ? TokenRecords::kUseSign : 0) | (wrap ? TokenRecords::kUseWrap : 0) |
                                      (unwrap ? TokenRecords::kUseUnwrap : 0) | (verify ? TokenRecords::kUseVerify : 0));
  fields.FurtherUsage = derive ? TokenRecords::kUseDerive : 0;
  fields.Code = code;
  fields.Key = common_.Bytes(CKA_VALUE);
  // Every length that reaches this line (8, 16, 24 or 32) fits in a byte.
  fields.KeyLength = static_cast<uint8_t>(length);
  uint8_t record = 0;
  // Index 0 means the card has no space. Otherwise the shared index check runs, the key ID is
  // added, and the index is kept so the object can be rebuilt from the record.
  const StoreResult result = store_.CreateSecretKey(fields, [this, &record](uint8_t k) {
    if (k == 0) {
      dc.LOG("C_CreateObject() Exit - ERROR: Token: true, No More Space on Card to continue the operation");
      stop_ = {CKR_DEVICE_MEMORY, "Token: true, No More Space on Card to continue the operation"};
      return false;
    }
    stop_ = CheckIndex(k, "");
    if (stop_.rv != CKR_OK) return false;
    AddKeyId(k);
    record = k;
    return true;
  });
  switch (result) {
    // Results of the secret-key store that are not shared with the other classes are mapped before
    // Written.
    case StoreResult::KeyFileUnusable: return {CKR_DEVICE_ERROR, "Device Error"};
    case StoreResult::KeyLengthRefused: return {kKeyLengthRefused, "Key Length Not Supported"};
    case StoreResult::Done:
      // The key is what a load of its record gives (its key type and length
      // included): it works at once, and a reload judges it on all of it.
      object_.AttributeList = SecretKeyAttributes(TokenStore::SecretKeyRecord(record, fields), record);
      return kDone;
    default: return Written(result);
  }
}

// Used only for the log. Every class not listed, CKO_SECRET_KEY included, logs as "Secret Key".
const char* ClassName(CK_OBJECT_CLASS objectClass) {
  switch (objectClass) {
    case CKO_DATA: return "ObjectData";
    case CKO_CERTIFICATE: return "ObjectCert";
    case CKO_PUBLIC_KEY: return "ObjectPubKey";
    case CKO_PRIVATE_KEY: return "ObjectPriKey";
    default: return "Secret Key";
  }
}

// The session-state rules for the effective token and private values.
Outcome StateRule(CK_STATE state, bool token, bool isPrivate, CK_OBJECT_CLASS objectClass) {
  // Gets the effective private flag, after the class overrides. So a secret key, which is always
  // private, is refused in a read-only public session and in a read-write public or SO session.
  switch (state) {
    case CKS_RO_PUBLIC_SESSION:
      dc.LOG("C_CreateObject() - CKS_RO_PUBLIC_SESSION");
      if (token || isPrivate) return {CKR_SESSION_READ_ONLY, "bToken is True || bPrivate is True"};
      return kDone;
    case CKS_RO_USER_FUNCTIONS:
      dc.LOG("C_CreateObject() - CKS_RO_USER_FUNCTIONS");
      if (token) return {CKR_SESSION_READ_ONLY, "bToken is True"};
      return kDone;
    case CKS_RW_PUBLIC_SESSION:
    case CKS_RW_SO_FUNCTIONS:
      dc.LOG(state == CKS_RW_PUBLIC_SESSION ? "C_CreateObject(): CKS_RW_PUBLIC_SESSION"
                                            : "C_CreateObject() - CKS_RW_SO_FUNCTIONS");
      if (isPrivate || objectClass == CKO_PRIVATE_KEY)
        return {CKR_TEMPLATE_INCONSISTENT, "bPrivate is True || (bClass == CKO_PRIVATE_KEY"};
      return kDone;
    case CKS_RW_USER_FUNCTIONS:
      dc.LOG("C_CreateObject() - CKS_RW_USER_FUNCTIONS");
      return kDone;
    // An unknown session state is reported as a device error.
    default:
      return {CKR_DEVICE_ERROR, "Session state invalid"};
  }
}

}  // namespace

CK_RV entries::C_CreateObject(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                              CK_OBJECT_HANDLE_PTR phObject) {
  // Only the low 32 bits of the handle reach the log.
  f.Param("hSession", hSession & 0xFFFFFFFFUL);
  DebugShowTemplates(dc, pTemplate, ulCount);
  // The order of refusals is fixed: not initialised, bad handle, failed session info, bad
  // arguments, then an over-long value.
  if (!pReaderClass)
    return f.Verbatim("C_CreateObject() Exit - ERROR: Cryptoki not Initialized", CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session)
    return f.Verbatim("C_CreateObject() Exit - ERROR: Session Handle Invalid", CKR_SESSION_HANDLE_INVALID);
  CK_SESSION_INFO info{};
  CK_RV rv = HEC_GetSessionInfo(session, &info);
  if (rv != CKR_OK) {
    dc.LOG("C_CreateObject() Exit - ERROR: ", rv);
    return f.Error(rv, "HEC_GetSessionInfo Error");
  }
  // A null template is accepted only with a count of zero. It then has no class and is refused at
  // the class check.
  if (!phObject || (!pTemplate && ulCount != 0) || objects::HasDanglingValue(pTemplate, ulCount))
    return f.Error(CKR_ARGUMENTS_BAD, "Invalid Arguments");
  if (objects::HasOverlongValue(pTemplate, ulCount))
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Too Long");

  const TemplateTable common({CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_PRIVATE, CKA_MODIFIABLE,
                              CKA_EXTRACTABLE, CKA_ID},
                             pTemplate, ulCount);
  const CK_OBJECT_CLASS objectClass = common.Ulong(CKA_CLASS, kNoClass);
  static const char* const kTitles[9] = {"CLASS",   "TOKEN",      "LABEL",       "APPLICATION", "VALUE",
                                         "PRIVATE", "MODIFIABLE", "EXTRACTABLE", "ID"};
  // The nine common entries are logged in table order. The value (index 4) is masked for private
  // keys, secret keys and any unknown class.
  for (size_t i = 0; i < 9; ++i) {
    const bool secret = i == 4 && objectClass != CKO_DATA && objectClass != CKO_CERTIFICATE &&
                        objectClass != CKO_PUBLIC_KEY;
    LogHex(kTitles[i], common.Entries()[i], secret);
  }
  // CKA_PRIVATE and CKA_MODIFIABLE count as true only when their byte is exactly 1. The absent
  // defaults are false and true.
  const uint8_t tokenValue = common.Byte(CKA_TOKEN, CK_FALSE);
  bool isPrivate = common.Byte(CKA_PRIVATE, CK_FALSE) == 1;
  bool modifiable = common.Byte(CKA_MODIFIABLE, CK_TRUE) == 1;

  if (objectClass > CKO_HW_FEATURE) return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Object Invalid");
  if (objectClass == CKO_HW_FEATURE) return f.Error(CKR_ATTRIBUTE_TYPE_INVALID, "Object HW invalid");
  dc.LOG((std::string("C_CreateObject() - ") + ClassName(objectClass)).c_str());
  // Certificates and public keys become public and modifiable, and private keys private and
  // modifiable. Secret keys become private but keep the template's modifiable value, and data
  // objects keep both.
  switch (objectClass) {
    case CKO_CERTIFICATE:
    case CKO_PUBLIC_KEY:
      isPrivate = false;
      modifiable = true;
      break;
    case CKO_PRIVATE_KEY:
      isPrivate = true;
      modifiable = true;
      break;
    case CKO_SECRET_KEY:
      isPrivate = true;
      break;
    default:
      break;
  }
  const Outcome state = StateRule(info.state, tokenValue != 0, isPrivate, objectClass);
  if (state.rv != CKR_OK) return f.Error(state.rv, state.text);
  const bool onToken = tokenValue != 0;
  // A token object also needs the session's read-write flag, whatever StateRule allowed.
  if (onToken && !(info.flags & CKF_RW_SESSION)) return f.Error(CKR_SESSION_READ_ONLY, "Session is Read Only");
  const CK_SLOT_ID slot = info.slotID;
  // Bounds the slot before it indexes gTokenInfo.
  if (slot >= kMaxSlots) return f.Error(CKR_SLOT_ID_INVALID, "Slot ID Invalid");

  // The in-memory object: the template as given, without the key material
  // of a key that goes to the card. A token object is private and modifiable
  // as its record on the card says, whatever the template said: the object
  // this process holds tells what every other process reads.
  static const CK_BBOOL kTrue = CK_TRUE;
  static const CK_BBOOL kFalse = CK_FALSE;
  std::vector<CK_ATTRIBUTE> attributes;
  // The copies are shallow: each attribute still points into the caller's template.
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    const bool keyOnCard = onToken && (objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY);
    if (keyOnCard && objects::IsSecretComponent(pTemplate[i].type)) continue;
    if (onToken && (pTemplate[i].type == CKA_PRIVATE || pTemplate[i].type == CKA_MODIFIABLE)) continue;
    attributes.push_back(pTemplate[i]);
  }
  if (onToken) {
    // The flags point at static bytes, so the pointers stay valid after this call.
    attributes.push_back(CK_ATTRIBUTE{CKA_PRIVATE, const_cast<CK_BBOOL*>(isPrivate ? &kTrue : &kFalse), 1});
    attributes.push_back(CK_ATTRIBUTE{CKA_MODIFIABLE, const_cast<CK_BBOOL*>(modifiable ? &kTrue : &kFalse), 1});
  }
  // What a session secret key gets besides its template; lookups find the
  // template's own values first.
  unsigned char blanks[kGeneratedLength];
  // Declared outside the branch so the blank label and generated ID still exist when OBJECT_Create
  // reads the list.
  SecureBuffer generatedId(kGeneratedLength);
  if (objectClass == CKO_SECRET_KEY && tokenValue != 1) {
    dc.LOG("C_CreateObject() - Non Token Secret Key Object Created");
    const TemplateTable defaults({CKA_EXTRACTABLE, CKA_SENSITIVE, CKA_TOKEN, CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,
                                  CKA_VERIFY, CKA_WRAP, CKA_UNWRAP},
                                 pTemplate, ulCount);
    const CK_ATTRIBUTE_TYPE types[9] = {CKA_EXTRACTABLE, CKA_SENSITIVE, CKA_TOKEN, CKA_ENCRYPT, CKA_DECRYPT,
                                        CKA_SIGN,        CKA_VERIFY,    CKA_WRAP,  CKA_UNWRAP};
    const bool presets[9] = {true, false, false, true, true, false, false, true, true};
    for (size_t i = 0; i < 9; ++i) {
      // One byte each: a longer length from the template would read past
      // the module's own value.
      const CK_BBOOL* value = presets[i] ? &kTrue : &kFalse;
      const CK_ATTRIBUTE& given = defaults.Entry(types[i]);
      // Extractable and sensitive always take the module's presets, true and false. From CKA_TOKEN
      // on, a value the template gives is used with its own pointer and length.
      if (i >= 2 && given.pValue) {
        attributes.push_back(CK_ATTRIBUTE{types[i], given.pValue, given.ulValueLen});
      } else {
        attributes.push_back(CK_ATTRIBUTE{types[i], const_cast<CK_BBOOL*>(value), 1});
      }
    }
    std::memset(blanks, ' ', sizeof(blanks));
    attributes.push_back(CK_ATTRIBUTE{CKA_LABEL, blanks, sizeof(blanks)});
    // An ID is generated from card challenges only when no label was given, under a held
    // transaction on the session's token.
    if (common.Length(CKA_LABEL) == 0) {
      TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
      access.Store().Challenges(generatedId.data(), kChallenges);
      attributes.push_back(CK_ATTRIBUTE{CKA_ID, generatedId.data(), kGeneratedLength});
    }
  }

  CK_OBJECT_HANDLE handle = 0;
  rv = OBJECT_Create(attributes.data(), static_cast<CK_ULONG>(attributes.size()), &handle);
  // Nothing has reached the card yet, so a failure here needs no reload.
  if (rv != CKR_OK) return f.Error(rv, "#1");
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
  if (!object) return f.Error(CKR_HOST_MEMORY, "Fail on Get Object");

  // A session object is listed on its session and needs no card.
  if (!onToken) {
    session->ObjectList.Add(handle);
    *phObject = handle;
    return f.Ok();
  }

  // A failed token write leaves what reached the card; the object itself
  // goes again, so its handle never names anything.
  CTokenInfo& token = gTokenInfo[slot];
  Outcome outcome = kDone;
  {
    // The token access lives only for the log-in check and the write.
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
    // Not logged in still takes the failure path: the object is deleted and a reload is marked.
    if (!token.IsLoggedIn()) {
      outcome = {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"};
    } else {
      TokenStore store = access.Store();
      TokenWriter writer(store, access.Profile(), token, *object, pTemplate, ulCount, common, isPrivate, modifiable);
      switch (objectClass) {
        case CKO_DATA: outcome = writer.Data(); break;
        case CKO_CERTIFICATE: outcome = writer.Certificate(); break;
        case CKO_PUBLIC_KEY: outcome = writer.PublicKey(); break;
        case CKO_PRIVATE_KEY: outcome = writer.PrivateKey(); break;
        default: outcome = writer.SecretKey(); break;
      }
    }
  }
  if (outcome.rv != CKR_OK) {
    // The in-memory object goes, while a record that was already written stays on the card.
    delete object;
    // Whatever reached the card is read back at the next search.
    token.ReloadObjects = 1;
    return f.Error(outcome.rv, outcome.text);
  }
  // On success the handle is listed for the slot, and a reload is still marked so the next search
  // reads the record back.
  ListWrittenTokenObject(slot, handle);
  token.ReloadObjects = 1;
  *phObject = handle;
  return f.Ok();
}
