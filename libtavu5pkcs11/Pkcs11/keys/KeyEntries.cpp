/*
 * Holds the helpers that the key generation, derivation, wrapping and unwrapping entries share:
 * session use checks, mechanism lookup, visible-object lookup, the card key type code, label and
 * ID checks, and free-record lookup. A new secret key flows through FieldsOf, which reads its
 * template, and then through AddSecretKeyHead and AddSecretKeyUse, which build the object's
 * attributes in order. StoreTokenSecretKey packs the same fields into a directory record. A token
 * key needs its record from FreeSecretKeyRecord before SaveTokenSecretKey writes the card and then
 * creates the object.
 */
#include "KeyEntries.h"

#include <cstring>

#include "CardImage.h"
#include "Debug.h"
#include "Export.h"
#include "ObjectEntries.h"
#include "ObjectTemplate.h"
#include "Token.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace keys {


// Passing CK_INVALID_HANDLE makes the rule depend on the session state alone, with no particular
// object judged.
CK_RV CheckUseAccess(CK_STATE state) { return CheckObjectAccess(CK_INVALID_HANDLE, state, kObjectAccessUse); }

CK_RV UserStillLoggedIn(EntryFrame& f, CK_SESSION_OBJECT& session) {
  if (HoldsLogIn(session, SlotLogIn::User)) return CKR_OK;
  return f.Error(CKR_USER_NOT_LOGGED_IN, "User not Logged In");
}

CK_RV MechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  return C_GetMechanismInfo(slot, type, info);
}

CK_OBJECT* VisibleObject(const CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle) {
  return objects::FindVisible(session, handle).object;
}

// DES lengths are not checked here, only AES lengths. For example, AES of 24 bytes gives 0 on the
// 32 KB card but 0x12 on the 64 KB card. An AES length other than 16, 24 or 32 on the 64 KB card
// yields 0x1F, not 0.
uint8_t CardKeyTypeCode(CK_KEY_TYPE keyType, CK_ULONG length, bool card64) {
  switch (keyType) {
    case CKK_DES:
      return 0x05;
    case CKK_DES2:
      return 0x04;
    case CKK_DES3:
      return 0x15;
    case CKK_AES:
      if (length == 16) return 0x02;
      // AES-192 and AES-256 only on the 64 KB card.
      if (!card64) return 0;
      if (length == 24) return 0x12;
      if (length == 32) return 0x22;
      return 0x1F;
    default:
      return 0;
  }
}

CK_RV CheckLabelAndId(EntryFrame& f, CK_ULONG labelLength, CK_ULONG idLength, CK_ULONG limit, const char* missing,
                      const char* tooLong) {
  // Emptiness is tested before size, so an empty label paired with an overlong ID answers with
  // `missing`.
  if (labelLength == 0 || idLength == 0) return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, missing);
  if (labelLength > limit || idLength > limit) return f.Error(CKR_DATA_LEN_RANGE, tooLong);
  return CKR_OK;
}

CK_RV FreeSecretKeyRecord(EntryFrame& f, TokenStore& store, const char* unreadableLine, uint8_t* record) {
  *record = store.FreeKeyRecord(TokenRecords::kSKDF, 1);
  // The range test comes before the zero test: a lookup of 253 reports an unreadable directory,
  // while 0 reports a full card.
  if (*record > kLastRecord) {
    if (unreadableLine) dc.LOG(unreadableLine);
    return f.Error(CKR_DEVICE_ERROR, "Token: Failed to access Free index data");
  }
  if (*record == 0) return f.Error(CKR_DEVICE_MEMORY, "Token: true, No More Space on Card to continue the operation");
  return CKR_OK;
}

StoreResult StoreTokenSecretKey(Tavu5TokenClass& facade, CTokenInfo& token, uint8_t record, const unsigned char* key,
                                uint8_t keyLength, uint8_t code, const SecretKeyFields& fields) {
  SecretKeyRecordFields stored;
  stored.Label = fields.Label;
  stored.ID = fields.ID;
  stored.Private = fields.Private;
  stored.Modifiable = fields.Modifiable;
  // Each true flag sets its own bit in one byte; Encrypt and Decrypt alone give kUseEncrypt |
  // kUseDecrypt. Derive goes into the separate FurtherUsage byte.
  stored.Usage = static_cast<uint8_t>((fields.Encrypt ? kUseEncrypt : 0) | (fields.Decrypt ? kUseDecrypt : 0) |
                                      (fields.Sign ? kUseSign : 0) | (fields.Wrap ? kUseWrap : 0) |
                                      (fields.Unwrap ? kUseUnwrap : 0) | (fields.Verify ? kUseVerify : 0));
  stored.FurtherUsage = fields.Derive ? kUseDerive : 0;
  stored.Code = code;
  stored.Key = key;
  stored.KeyLength = keyLength;
  // A temporary TokenStore over the same facade and token performs the write.
  return TokenStore(facade, token).StoreSecretKey(record, stored);
}

CK_RV SaveTokenSecretKey(EntryFrame& f, Tavu5TokenClass& facade, CTokenInfo& token, CK_SLOT_ID slot, uint8_t record,
                         const unsigned char* key, uint8_t keyLength, uint8_t code, const SecretKeyFields& fields,
                         const char* directoryError, const std::function<CK_RV(uint8_t record)>& create,
                         const CK_OBJECT_HANDLE* phKey) {
  // KeyFailed gets fixed text, and every other result that is not Done reports the caller's
  // directoryError.
  switch (StoreTokenSecretKey(facade, token, record, key, keyLength, code, fields)) {
    case StoreResult::Done:
      break;
    case StoreResult::KeyFailed:
      return f.Error(CKR_DEVICE_ERROR, "WriteKeyRecord Error");
    default:
      return f.Error(CKR_DEVICE_ERROR, directoryError);
  }
  // The object is created only after the card reported Done, so no handle is made for a key the
  // card did not take.
  const CK_RV rv = create(record);
  if (rv != CKR_OK) return f.Error(rv, "Object Creation Error");
  // This relies on create having set *phKey before it returned CKR_OK.
  ListWrittenTokenObject(slot, *phKey);
  return CKR_OK;
}

void PresetMadeSecretKey(CK_SECRET_KEY_OBJECT& key) {
  // All bits set mark class and key type as not given, so a caller can tell whether the template
  // supplied them.
  key.Class = ~static_cast<CK_ULONG>(0);
  key.KeyType = ~static_cast<CK_ULONG>(0);
  key.Derive = true;
  key.Encrypt = true;
  key.Decrypt = true;
  key.Sign = true;
  key.Wrap = true;
  key.Unwrap = true;
  key.NeverExtractable = true;
}

SecretKeyFields FieldsOf(const CK_SECRET_KEY_OBJECT& key) {
  SecretKeyFields fields;
  // A zero length leaves the field empty instead of assigning from a pointer that may be null.
  if (key.LabelLength != 0) fields.Label.Assign(static_cast<uint32_t>(key.LabelLength), key.Label);
  if (key.IdLength != 0) fields.ID.Assign(static_cast<uint32_t>(key.IdLength), key.Id);
  fields.Private = key.Private;
  fields.Modifiable = key.Modifiable;
  fields.Encrypt = key.Encrypt;
  fields.Decrypt = key.Decrypt;
  fields.Sign = key.Sign;
  fields.Verify = key.Verify;
  fields.Wrap = key.Wrap;
  fields.Unwrap = key.Unwrap;
  fields.Derive = key.Derive;
  return fields;
}

void AddSecretKeyHead(NewObject& o, CK_ULONG objectClass, bool onToken, const SecretKeyFields& fields,
                      CK_ULONG keyType) {
  // These head attributes come first; dates, if any, and then AddSecretKeyUse follow them on the
  // same object.
  o.Ulong(CKA_CLASS, objectClass);
  o.Bool(CKA_TOKEN, onToken);
  o.Bool(CKA_PRIVATE, fields.Private);
  o.Bool(CKA_MODIFIABLE, fields.Modifiable);
  o.Value(CKA_LABEL, fields.Label);
  o.Ulong(CKA_KEY_TYPE, keyType);
  o.Value(CKA_ID, fields.ID);
}

void AddSecretKeyUse(NewObject& o, const SecretKeyFields& fields, const SecretKeyState& state,
                     const unsigned char* value, CK_ULONG length) {
  o.Bool(CKA_DERIVE, fields.Derive);
  o.Bool(CKA_LOCAL, state.Local);
  o.Bool(CKA_SENSITIVE, state.Sensitive);
  o.Bool(CKA_ENCRYPT, fields.Encrypt);
  o.Bool(CKA_DECRYPT, fields.Decrypt);
  o.Bool(CKA_SIGN, fields.Sign);
  o.Bool(CKA_VERIFY, fields.Verify);
  o.Bool(CKA_WRAP, fields.Wrap);
  o.Bool(CKA_UNWRAP, fields.Unwrap);
  o.Bool(CKA_EXTRACTABLE, state.Extractable);
  o.Bool(CKA_ALWAYS_SENSITIVE, state.AlwaysSensitive);
  o.Bool(CKA_NEVER_EXTRACTABLE, state.NeverExtractable);
  // CKA_VALUE_LEN always equals the byte count given for CKA_VALUE.
  o.Bytes(CKA_VALUE, value, length);
  o.Ulong(CKA_VALUE_LEN, length);
}

}  // namespace keys
