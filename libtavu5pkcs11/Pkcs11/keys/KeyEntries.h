// What the key generation, derivation, wrapping and unwrapping entries share:
// the key-use session, the visibility of a key handle to a session, the
// attributes of a new secret key object, and storing a secret key on the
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
#include "ObjectKeys.h"
#include "ObjectTemplate.h"
#include "SecureBuffer.h"
#include "Session.h"
#include "Tavu5Token.h"
#include "TokenStore.h"

namespace keys {

// The last record of a key directory; a free-record lookup above it means
// the directory could not be read.
constexpr uint8_t kLastRecord = 252;

// Key directory record bits.
using TokenRecords::kFlagModifiable;
using TokenRecords::kFlagPrivate;
using TokenRecords::kUseDecrypt;
using TokenRecords::kUseDerive;
using TokenRecords::kUseEncrypt;
using TokenRecords::kUseSign;
using TokenRecords::kUseSignRecover;
using TokenRecords::kUseUnwrap;
using TokenRecords::kUseVerify;
using TokenRecords::kUseVerifyRecover;
using TokenRecords::kUseWrap;

// The module's object access rule for use in an operation, with no object:
// a user must be logged in.
CK_RV CheckUseAccess(CK_STATE state);

// The session of an entry that uses keys: no session before C_Initialize,
// its information read, and a user logged in.
constexpr SessionLookup kUseLookup{nullptr, false, true, kObjectAccessUse};

// The user's log-in the key entry needs, judged once its facade read the
// card's flags (HoldsLogIn): CKR_OK, or the entry's exit when another process
// ended the log-in since the call began, before anything is written.
CK_RV UserStillLoggedIn(EntryFrame& f, CK_SESSION_OBJECT& session);

// C_GetMechanismInfo for the session's slot.
CK_RV MechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);

// The object when the session can see it (in the object list of a session
// open on its slot, or in the slot's token object list); null otherwise.
CK_OBJECT* VisibleObject(const CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle);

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

// What a derived or unwrapped secret key is where its template is silent:
// class and key type all bits set, derive, encrypt, decrypt, sign, wrap,
// unwrap and never extractable on, every other flag off.
void PresetMadeSecretKey(CK_SECRET_KEY_OBJECT& key);
// The directory record fields of a secret key read from its template.
SecretKeyFields FieldsOf(const CK_SECRET_KEY_OBJECT& key);

// The attributes every secret key object made here starts with, class to ID.
void AddSecretKeyHead(NewObject& o, CK_ULONG objectClass, bool onToken, const SecretKeyFields& fields,
                      CK_ULONG keyType);
// Its use flags and value, which follow the head (and any dates).
void AddSecretKeyUse(NewObject& o, const SecretKeyFields& fields, const SecretKeyState& state,
                     const unsigned char* value, CK_ULONG length);

// Writes the key into record `record` of the symmetric key file and its
// description into the same record of the secret key directory (setting its
// object record flag): the store's Done, KeyFailed (the key record) or
// RecordFailed (the directory record).
StoreResult StoreTokenSecretKey(Tavu5TokenClass& facade, CTokenInfo& token, uint8_t record, const unsigned char* key,
                                uint8_t keyLength, uint8_t code, const SecretKeyFields& fields);

// A token secret key needs a label and an ID of 1 to `limit` bytes each.
// Answers through f (and returns that answer) otherwise, with `missing` or
// `tooLong`.
CK_RV CheckLabelAndId(EntryFrame& f, CK_ULONG labelLength, CK_ULONG idLength, CK_ULONG limit, const char* missing,
                      const char* tooLong);

// The free record of the secret key directory to *record. Answers through f
// (and returns that answer) when the directory cannot be read, logging
// `unreadableLine` first when given, or when it is full.
CK_RV FreeSecretKeyRecord(EntryFrame& f, TokenStore& store, const char* unreadableLine, uint8_t* record);

// Stores a token secret key (StoreTokenSecretKey), then makes its object with
// `create(record)`, which puts the handle in *phKey, and lists it with the
// slot's token objects. Answers through f on failure, `directoryError` when
// the directory record cannot be written, and returns that answer; CKR_OK
// when all is done.
CK_RV SaveTokenSecretKey(EntryFrame& f, Tavu5TokenClass& facade, CTokenInfo& token, CK_SLOT_ID slot, uint8_t record,
                         const unsigned char* key, uint8_t keyLength, uint8_t code, const SecretKeyFields& fields,
                         const char* directoryError, const std::function<CK_RV(uint8_t record)>& create,
                         const CK_OBJECT_HANDLE* phKey);


}  // namespace keys
