// What the key generation, derivation, wrapping and unwrapping entries share:
// template tables, building a new key object, the key-use rule, the
// visibility of a key handle to a session, and storing a secret key on the
// token.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <vector>

#include "EntryFrame.h"
#include "Global.h"
#include "Object.h"
#include "ObjectEntries.h"
#include "SecureBuffer.h"
#include "Session.h"
#include "Tavu5Token.h"

namespace keys {

// The last record of a key directory; a free-record lookup above it means
// the directory could not be read.
constexpr uint8_t kLastRecord = 252;

// Key directory record bits: object flags, then key usage.
constexpr uint8_t kFlagPrivate = 0x80;
constexpr uint8_t kFlagModifiable = 0x40;
constexpr uint8_t kUseEncrypt = 0x80;
constexpr uint8_t kUseDecrypt = 0x40;
constexpr uint8_t kUseSign = 0x20;
constexpr uint8_t kUseSignRecover = 0x10;
constexpr uint8_t kUseWrap = 0x08;
constexpr uint8_t kUseUnwrap = 0x04;
constexpr uint8_t kUseVerify = 0x02;
constexpr uint8_t kUseVerifyRecover = 0x01;

// A lookup table of attribute types filled from a caller's template with
// CreateObjectGetAttribute: the entries point into the template.
class TemplateTable {
 public:
  TemplateTable(std::initializer_list<CK_ATTRIBUTE_TYPE> types, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);

  // A one-byte entry gives its value, anything else the fallback.
  bool Bool(CK_ATTRIBUTE_TYPE type, bool fallback) const;
  // An eight-byte entry gives its value, anything else the fallback.
  CK_ULONG Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) const;
  bool HasUlong(CK_ATTRIBUTE_TYPE type) const;
  // The entry's bytes (null and 0 when the template had none).
  const unsigned char* Bytes(CK_ATTRIBUTE_TYPE type, CK_ULONG* length) const;
  CK_ULONG Length(CK_ATTRIBUTE_TYPE type) const;
  DataObjectType Copy(CK_ATTRIBUTE_TYPE type) const;

 private:
  const CK_ATTRIBUTE* Find(CK_ATTRIBUTE_TYPE type) const;
  std::vector<CK_ATTRIBUTE> table_;
};

// The attribute list of a new object, in order; value bytes are copied here
// (and wiped when the builder goes) until OBJECT_Create copies them again.
class NewObject {
 public:
  void Bool(CK_ATTRIBUTE_TYPE type, bool value);
  void Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
  void Byte(CK_ATTRIBUTE_TYPE type, uint8_t value);
  void Bytes(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length);
  void Value(CK_ATTRIBUTE_TYPE type, const DataObjectType& value) { Bytes(type, value.Value, value.Length); }
  CK_ULONG Count() const { return static_cast<CK_ULONG>(attributes_.size()); }
  // Registers the object; its handle goes to *handle.
  CK_RV Create(CK_OBJECT_HANDLE* handle) const;

 private:
  std::list<SecureBuffer> values_;
  std::vector<CK_ATTRIBUTE> attributes_;
};

// The module's object access rule for use in an operation, with no object:
// a user must be logged in.
CK_RV CheckUseAccess(CK_STATE state);

// The session and its info for an entry that uses keys: answers through f
// (and returns that answer) when the handle is unknown, the info cannot be
// read or no user is logged in.
CK_RV UseSession(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_SESSION_OBJECT** session, CK_SESSION_INFO* info);

// C_GetMechanismInfo for the session's slot.
CK_RV MechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);

// The object when the session can see it (in the object list of a session
// open on its slot, or in the slot's token object list); null otherwise.
CK_OBJECT* VisibleObject(const CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle);

// Attribute values of an object with the value assumed when it lacks one.
// Any non-empty value counts as a boolean here (its first byte).
bool BoolOf(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, bool fallback);
using objects::UlongOf;
uint8_t ByteOf(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, uint8_t fallback);
// The value bytes of the attribute (null when the object lacks it).
const unsigned char* BytesOf(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, CK_ULONG* length);

// The card key type code of a secret key; 0 when the card cannot hold it
// (AES-192 and AES-256 on the 32 KB card).
uint8_t CardKeyTypeCode(CK_KEY_TYPE keyType, CK_ULONG length, bool card64);

// The secret key directory record fields of a new token secret key.
struct SecretKeyFields {
  DataObjectType Label;
  DataObjectType ID;
  bool Private = false;
  bool Modifiable = false;
  bool Encrypt = false;
  bool Decrypt = false;
  bool Sign = false;
  bool Verify = false;
  bool Wrap = false;
  bool Unwrap = false;
  bool Derive = false;
};

// The flags of a secret key object beyond the fields stored on the card.
struct SecretKeyState {
  bool Local = false;
  bool Sensitive = false;
  bool Extractable = false;
  bool AlwaysSensitive = false;
  bool NeverExtractable = false;
};

// The attributes every secret key object made here starts with, class to ID.
void AddSecretKeyHead(NewObject& o, CK_ULONG objectClass, bool onToken, const SecretKeyFields& fields,
                      CK_ULONG keyType);
// Its use flags and value, which follow the head (and any dates).
void AddSecretKeyUse(NewObject& o, const SecretKeyFields& fields, const SecretKeyState& state,
                     const unsigned char* value, CK_ULONG length);

enum class StoreResult { Ok, KeyRecordFailed, DirectoryFailed };

// Writes the key into record `record` of the symmetric key file and its
// description into the same record of the secret key directory (setting its
// object record flag).
StoreResult StoreTokenSecretKey(Tavu5TokenClass& facade, CTokenInfo& token, uint8_t record, const unsigned char* key,
                                uint8_t keyLength, uint8_t code, const SecretKeyFields& fields);

// A token secret key needs a label and an ID of 1 to `limit` bytes each.
// Answers through f (and returns that answer) otherwise, with `missing` or
// `tooLong`.
CK_RV CheckLabelAndId(EntryFrame& f, const TemplateTable& t, CK_ULONG limit, const char* missing, const char* tooLong);

// The free record of the secret key directory to *record. Answers through f
// (and returns that answer) when the directory cannot be read, logging
// `unreadableLine` first when given, or when it is full.
CK_RV FreeSecretKeyRecord(EntryFrame& f, Tavu5Class* card, const char* unreadableLine, uint8_t* record);

// Stores a token secret key (StoreTokenSecretKey), then makes its object with
// `create(record)`, which puts the handle in *phKey, and lists it with the
// slot's token objects. Answers through f on failure, `directoryError` when
// the directory record cannot be written, and returns that answer; CKR_OK
// when all is done.
CK_RV SaveTokenSecretKey(EntryFrame& f, Tavu5TokenClass& facade, CTokenInfo& token, CK_SLOT_ID slot, uint8_t record,
                         const unsigned char* key, uint8_t keyLength, uint8_t code, const SecretKeyFields& fields,
                         const char* directoryError, const std::function<CK_RV(uint8_t record)>& create,
                         const CK_OBJECT_HANDLE* phKey);

// SELECT of the symmetric key file, its FCI to *info.
bool SelectSymmetricKeyFile(Tavu5Class* card, Tavu5Class::FileInfoType* info);

}  // namespace keys
