// C_SetAttributeValue: changes an object in memory and, for a token object,
// rewrites its directory record on the card (and a data object's contents).
// A call that fails leaves the object in memory as it was; a token object
// takes only what its record keeps, so every process answers the same.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CardImage.h"
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LoadTokenObjects.h"
#include "ObjectEntries.h"
#include "Reader.h"
#include "SessionToken.h"
#include "Tavu5Token.h"
#include "TokenStore.h"
#include "TokenState.h"

namespace {

constexpr CK_OBJECT_CLASS kNoClass = ~CK_OBJECT_CLASS{0};
constexpr size_t kSecretTextLimit = 64;

using objects::kDone;
using objects::Outcome;

bool IsKeyClass(CK_OBJECT_CLASS objectClass) {
  return objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
}

// The key itself: never replaced through an attribute.
bool IsKeyMaterial(CK_ATTRIBUTE_TYPE type) {
  return type == CKA_MODULUS || type == CKA_PUBLIC_EXPONENT || objects::IsSecretComponent(type);
}

bool TemplateByte(const CK_ATTRIBUTE& entry, uint8_t* value) {
  if (!entry.pValue || entry.ulValueLen == 0) return false;
  *value = static_cast<const uint8_t*>(entry.pValue)[0];
  return true;
}

// Attributes that fix what an object is or protect its key: refused before
// anything changes.
bool IsReadOnlyChange(const CK_OBJECT& object, CK_OBJECT_CLASS objectClass, const CK_ATTRIBUTE& entry) {
  switch (entry.type) {
    case CKA_CLASS:
    case CKA_TOKEN:
    case CKA_KEY_TYPE:
      return true;
    case CKA_SENSITIVE: {
      uint8_t value = 1;
      return attribute::Bool(object, CKA_SENSITIVE, false) && TemplateByte(entry, &value) && value == 0;
    }
    case CKA_EXTRACTABLE: {
      uint8_t value = 0;
      return object.AttributeList.GetAttribute(CKA_EXTRACTABLE) && !attribute::Bool(object, CKA_EXTRACTABLE, true) &&
             TemplateByte(entry, &value) && value != 0;
    }
    default:
      return IsKeyClass(objectClass) && IsKeyMaterial(entry.type);
  }
}

// The extra rules of a secret key kept on the token, checked as each
// template attribute is applied.
Outcome SecretKeyRule(const CK_OBJECT& object, const CK_ATTRIBUTE& entry) {
  const std::string name = GlobalClass::GetAttributeTypeToString(entry.type);
  uint8_t value = 0;
  switch (entry.type) {
    case CKA_MODIFIABLE:
      dc.LOG(("C_SetAttributeValue(): " + name).c_str());
      if (!attribute::Bool(object, CKA_MODIFIABLE, true)) return {CKR_ATTRIBUTE_READ_ONLY, "Attribute is Read Only"};
      break;
    case CKA_EXTRACTABLE:
      dc.LOG(("C_SetAttributeValue(): " + name).c_str());
      if (TemplateByte(entry, &value) && value == 1)
        return {CKR_ATTRIBUTE_VALUE_INVALID, "Secret Keys that are saved in card cannot be Extractable"};
      break;
    case CKA_NEVER_EXTRACTABLE:
      dc.LOG(("C_SetAttributeValue(): " + name).c_str());
      if (TemplateByte(entry, &value) && value == 0)
        return {CKR_ATTRIBUTE_VALUE_INVALID, "Secret Keys that are saved in card cannot be Extractable"};
      break;
    case CKA_PRIVATE:
      dc.LOG(("C_SetAttributeValue(): " + name).c_str());
      if (TemplateByte(entry, &value) && value == 0)
        return {CKR_ATTRIBUTE_VALUE_INVALID, "Secret Keys that are saved in card are always Private"};
      break;
    case CKA_LABEL:
      dc.LOG(("C_SetAttributeValue(): " + name).c_str());
      if (entry.ulValueLen > kSecretTextLimit) return {CKR_DATA_LEN_RANGE, "CKA_LABEL should be less than 64"};
      break;
    case CKA_ID:
      dc.LOG(("C_SetAttributeValue(): " + name).c_str());
      if (entry.ulValueLen > kSecretTextLimit) return {CKR_DATA_LEN_RANGE, "CKA_ID should be less than 64"};
      break;
    case CKA_KEY_TYPE:
    case CKA_VALUE_LEN:
    case CKA_VALUE:
      dc.LOG("C_SetAttributeValue(): CKA_KEY_TYPE | CKA_VALUE_LEN | CKA_VALUE");
      return {CKR_ATTRIBUTE_TYPE_INVALID, "Attribute Type Invalid"};
    default:
      break;
  }
  return kDone;
}

// The types a class refuses on the token whatever their value: the
// object's record has no place for them.
const std::vector<CK_ATTRIBUTE_TYPE>& RefusedTypes(CK_OBJECT_CLASS objectClass) {
  static const std::vector<CK_ATTRIBUTE_TYPE> kCertificate = {CKA_MODIFIABLE, CKA_ISSUER, CKA_SERIAL_NUMBER,
                                                              CKA_PRIVATE,    CKA_VALUE,  CKA_SUBJECT};
  static const std::vector<CK_ATTRIBUTE_TYPE> kPublicKey = {CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT,
                                                            CKA_ENCRYPT, CKA_SIGN_RECOVER};
  static const std::vector<CK_ATTRIBUTE_TYPE> kPrivateKey = {
      CKA_MODULUS,    CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT,  CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
      CKA_EXPONENT_2, CKA_COEFFICIENT,  CKA_PRIVATE_EXPONENT, CKA_DECRYPT, CKA_SIGN};
  static const std::vector<CK_ATTRIBUTE_TYPE> kNone;
  switch (objectClass) {
    case CKO_CERTIFICATE: return kCertificate;
    case CKO_PUBLIC_KEY: return kPublicKey;
    case CKO_PRIVATE_KEY: return kPrivateKey;
    default: return kNone;
  }
}

bool Refuses(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_CLASS objectClass) {
  for (CK_ATTRIBUTE_TYPE type : RefusedTypes(objectClass))
    if (OBJECT_FindAttrFromTemp(pTemplate, count, CK_ATTRIBUTE{type, nullptr, 0})) return true;
  return false;
}

// How a token object's record keeps an attribute of its class.
enum class Kept {
  Not,   // not at all: a load gives its own value
  Flag,  // as one bit: one byte, CK_TRUE or CK_FALSE
  Text,  // as bytes; an empty value leaves the record's
};

// What the rewrite of each class's record takes from the object (RecordWriter
// and the token store's rewrites).
Kept KeptOnCard(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
  if (type == CKA_LABEL) return Kept::Text;
  switch (objectClass) {
    case CKO_DATA:
      if (type == CKA_OBJECT_ID || type == CKA_APPLICATION || type == CKA_VALUE) return Kept::Text;
      if (type == CKA_PRIVATE || type == CKA_MODIFIABLE) return Kept::Flag;
      return Kept::Not;
    case CKO_CERTIFICATE:
      if (type == CKA_ID) return Kept::Text;
      return type == CKA_DEFAULT_CERT ? Kept::Flag : Kept::Not;
    case CKO_PUBLIC_KEY:
      if (type == CKA_ID) return Kept::Text;
      return type == CKA_WRAP ? Kept::Flag : Kept::Not;
    case CKO_PRIVATE_KEY:
      return type == CKA_ID ? Kept::Text : Kept::Not;
    case CKO_SECRET_KEY:
      if (type == CKA_ID) return Kept::Text;
      for (CK_ATTRIBUTE_TYPE usage : TokenStore::kSecretKeyUsages)
        if (type == usage) return Kept::Flag;
      return type == CKA_PRIVATE || type == CKA_MODIFIABLE ? Kept::Flag : Kept::Not;
    default:
      return Kept::Not;
  }
}

// The other attribute a load reads from the record field that `type` is
// written to, which follows it in memory: a data object's ID is its object
// ID, a certificate's object ID its ID.
std::optional<CK_ATTRIBUTE_TYPE> SameFieldAs(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
  if (objectClass == CKO_DATA && type == CKA_OBJECT_ID) return CKA_ID;
  if (objectClass == CKO_CERTIFICATE && type == CKA_ID) return CKA_OBJECT_ID;
  return std::nullopt;
}

// A template entry for an attribute a token object has: refused when the
// record would not keep it as given (the object would answer in this process
// what no other process reads). The class's refused types, and a class with
// no record, answer later, as the record is rewritten.
Outcome CardKeepsAsGiven(CK_OBJECT_CLASS objectClass, const CK_ATTRIBUTE_NODE& current, const CK_ATTRIBUTE& entry) {
  if (objectClass > CKO_SECRET_KEY) return kDone;
  const std::vector<CK_ATTRIBUTE_TYPE>& refused = RefusedTypes(objectClass);
  if (std::find(refused.begin(), refused.end(), entry.type) != refused.end()) return kDone;
  uint8_t value = 0;
  switch (KeptOnCard(objectClass, entry.type)) {
    case Kept::Not:
      return {CKR_ATTRIBUTE_READ_ONLY, "Attribute is Read Only"};
    case Kept::Flag:
      if (entry.ulValueLen != 1 || !TemplateByte(entry, &value) || (value != CK_TRUE && value != CK_FALSE))
        return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
      return kDone;
    case Kept::Text:
      if (entry.ulValueLen == 0 && current.length != 0)
        return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
      return kDone;
  }
  return kDone;
}

// The object's values a rewrite of its record takes: its label and ID.
RecordEdit NamesOf(const CK_OBJECT& object) {
  RecordEdit edit;
  edit.Label = attribute::Copy(object, CKA_LABEL);
  edit.ID = attribute::Copy(object, CKA_ID);
  return edit;
}

std::optional<uint8_t> ByteOf(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type) {
  uint8_t value = 0;
  if (!attribute::Byte(object, type, &value)) return std::nullopt;
  return value;
}

// Has the token store rewrite the directory record of a token object from
// the object.
class RecordWriter {
 public:
  RecordWriter(TokenStore& store, const CK_OBJECT& object, uint8_t record)
      : store_(store), object_(object), k_(record) {}

  Outcome Certificate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
  Outcome PublicKey(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
  Outcome PrivateKey(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
  Outcome SecretKey(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
  Outcome Data();

 private:
  static Outcome Written(StoreResult result) {
    if (result == StoreResult::NoRoom) return {CKR_DEVICE_MEMORY, "Device Memory Error"};
    // A label or ID longer than the record holds is the caller's value.
    if (result == StoreResult::RecordTooLong) return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
    return result == StoreResult::Done ? kDone : Outcome{CKR_DEVICE_ERROR, "SaveToCard Error"};
  }

  TokenStore& store_;
  const CK_OBJECT& object_;
  uint8_t k_;
};

Outcome RecordWriter::Certificate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  dc.LOG("C_SetAttributeValue(): CKO_CERTIFICATE");
  if (Refuses(pTemplate, count, CKO_CERTIFICATE))
    return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  return Written(store_.RewriteCertificate(k_, NamesOf(object_), ByteOf(object_, CKA_DEFAULT_CERT)));
}

Outcome RecordWriter::PublicKey(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  dc.LOG("C_SetAttributeValue(): CKO_PUBLIC_KEY");
  if (Refuses(pTemplate, count, CKO_PUBLIC_KEY))
    return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  return Written(store_.RewriteKey(TokenRecords::kPuKDF, k_, NamesOf(object_), ByteOf(object_, CKA_WRAP)));
}

Outcome RecordWriter::PrivateKey(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  dc.LOG("C_SetAttributeValue(): CKO_PRIVATE_KEY");
  if (Refuses(pTemplate, count, CKO_PRIVATE_KEY))
    return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  return Written(store_.RewriteKey(TokenRecords::kPrKDF, k_, NamesOf(object_), std::nullopt));
}

Outcome RecordWriter::SecretKey(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  dc.LOG("C_SetAttributeValue(): CKO_SECRET_KEY");
  SecretKeyEdit edit;
  edit.Label = attribute::Copy(object_, CKA_LABEL);
  edit.ID = attribute::Copy(object_, CKA_ID);
  if (edit.Label.Length == 0 || edit.ID.Length == 0) return {CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Invalid"};
  if (edit.Label.Length > kSecretTextLimit || edit.ID.Length > kSecretTextLimit)
    return {CKR_DATA_LEN_RANGE, "Length > 64"};
  const uint32_t keyLength = static_cast<uint32_t>(attribute::Ulong(object_, CKA_VALUE_LEN, 0));
  for (int u = 0; u < 7; ++u) edit.Usage[u] = ByteOf(object_, TokenStore::kSecretKeyUsages[u]);
  edit.Private = ByteOf(object_, CKA_PRIVATE);
  edit.Modifiable = ByteOf(object_, CKA_MODIFIABLE);
  // Codes the card knows; a key whose length is unknown keeps the one it has.
  switch (attribute::Ulong(object_, CKA_KEY_TYPE, kNoClass)) {
    case CKK_DES: edit.Code = 0x05; break;
    case CKK_DES2: edit.Code = 0x04; break;
    case CKK_AES:
      if (keyLength == 16) edit.Code = 0x02;
      if (keyLength == 24) edit.Code = 0x12;
      if (keyLength == 32) edit.Code = 0x22;
      break;
    default: break;
  }
  return Written(store_.RewriteSecretKey(k_, edit, pTemplate, count));
}

Outcome RecordWriter::Data() {
  dc.LOG("C_SetAttributeValue(): CKO_DATA");
  DataObjectEdit edit;
  edit.Label = attribute::Copy(object_, CKA_LABEL);
  edit.Application = attribute::Copy(object_, CKA_APPLICATION);
  edit.ObjectId = attribute::Copy(object_, CKA_OBJECT_ID);
  edit.Value = attribute::Copy(object_, CKA_VALUE);
  edit.Private = ByteOf(object_, CKA_PRIVATE);
  edit.Modifiable = ByteOf(object_, CKA_MODIFIABLE);
  return Written(store_.RewriteDataObject(k_, edit));
}

// The values a template replaces, put back when the call fails: a refused
// or failed change leaves the object as it was, at once and for good (the
// slot's objects may not be read from the card again for a long time).
class AttributeRollback {
 public:
  AttributeRollback() = default;
  ~AttributeRollback() {
    if (!kept_) Restore();
  }
  AttributeRollback(const AttributeRollback&) = delete;
  AttributeRollback& operator=(const AttributeRollback&) = delete;

  void Save(const CCK_Attribute_List::NodePtr& node) { saved_.emplace_back(node, *node); }
  // Gives the object an empty attribute of the type, taken away again on
  // restore.
  CCK_Attribute_List::NodePtr Add(CK_OBJECT& object, CK_ATTRIBUTE_TYPE type) {
    const CK_ATTRIBUTE empty{type, nullptr, 0};
    object.AttributeList.Add(&empty);
    added_.emplace_back(&object.AttributeList, type);
    return object.AttributeList.GetAttribute(type);
  }
  // Saves the node and gives it a copy of the bytes (a new array: other
  // holders of the old bytes keep them).
  void Replace(const CCK_Attribute_List::NodePtr& node, const void* bytes, CK_ULONG length) {
    Save(node);
    node->value = CK_ATTRIBUTE_NODE::CopyValue(bytes, length);
    node->length = length;
  }
  void Keep() { kept_ = true; }
  // Puts the values back now, and forgets them.
  void Restore() {
    // Latest first: a type given twice ends with its first saved value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) *it->first = it->second;
    saved_.clear();
    for (const auto& [list, type] : added_) {
      const CK_ATTRIBUTE attribute{type, nullptr, 0};
      list->Remove(&attribute);
    }
    added_.clear();
  }

 private:
  std::vector<std::pair<CCK_Attribute_List::NodePtr, CK_ATTRIBUTE_NODE>> saved_;
  std::vector<std::pair<CCK_Attribute_List*, CK_ATTRIBUTE_TYPE>> added_;
  bool kept_ = false;
};

// A template entry of a type the object does not have. A token object is
// given an attribute its record keeps (an object this process made lacks
// those its template did not name until its next load; *node is set); the
// types its class refuses are left to the record's rewrite, which answers
// for them as for every object of the class (*node stays empty). Any other
// is not the object's: CKR_ATTRIBUTE_TYPE_INVALID, and nothing changes.
Outcome WithoutAttribute(CK_OBJECT& object, CK_OBJECT_CLASS objectClass, bool token, CK_ATTRIBUTE_TYPE type,
                         AttributeRollback& rollback, CCK_Attribute_List::NodePtr* node) {
  if (token && objectClass <= CKO_SECRET_KEY) {
    const std::vector<CK_ATTRIBUTE_TYPE>& refused = RefusedTypes(objectClass);
    if (std::find(refused.begin(), refused.end(), type) != refused.end()) return kDone;
    if (KeptOnCard(objectClass, type) != Kept::Not) {
      *node = rollback.Add(object, type);
      return kDone;
    }
  }
  return {CKR_ATTRIBUTE_TYPE_INVALID, "Attribute Type Invalid"};
}

// The template applied to the object in memory, each replaced value saved in
// the rollback; the refusals of a change that may not be made, and for a
// token object of one its record would not keep.
Outcome ChangeInMemory(CK_OBJECT& object, CK_OBJECT_CLASS objectClass, bool token, const CK_ATTRIBUTE* pTemplate,
                       CK_ULONG ulCount, AttributeRollback& rollback) {
  if (!attribute::Bool(object, CKA_MODIFIABLE, true))
    return {CKR_ATTRIBUTE_READ_ONLY, "Modifiable is false, CKR_ATTRIBUTE_READ_ONLY"};
  if (attribute::Bool(object, CKA_PRIVATE, false)) dc.LOG("C_SetAttributeValue(): Private is true");
  for (CK_ULONG i = 0; i < ulCount; ++i)
    if (IsReadOnlyChange(object, objectClass, pTemplate[i])) return {CKR_ATTRIBUTE_READ_ONLY, "Attribute is Read Only"};

  for (CK_ULONG i = 0; i < ulCount; ++i) {
    const CK_ATTRIBUTE& entry = pTemplate[i];
    auto node = object.AttributeList.GetAttribute(entry.type);
    if (!node) {
      const Outcome missing = WithoutAttribute(object, objectClass, token, entry.type, rollback, &node);
      if (missing.rv != CKR_OK) return missing;
      if (!node) continue;
    }
    dc.LOG("Attr found", entry.type);
    if (token && objectClass == CKO_SECRET_KEY) {
      const Outcome refused = SecretKeyRule(object, entry);
      if (refused.rv != CKR_OK) return refused;
    }
    if (token) {
      const Outcome refused = CardKeepsAsGiven(objectClass, *node, entry);
      if (refused.rv != CKR_OK) return refused;
    }
    if (entry.ulValueLen > node->length) dc.LOG("Adjusting ATTR L V to", entry.ulValueLen);
    rollback.Replace(node, entry.pValue, entry.ulValueLen);
    const std::optional<CK_ATTRIBUTE_TYPE> sameField = token ? SameFieldAs(objectClass, entry.type) : std::nullopt;
    if (const auto same = sameField ? object.AttributeList.GetAttribute(*sameField) : nullptr)
      rollback.Replace(same, entry.pValue, entry.ulValueLen);
    dc.LOG("template #", i);
    dc.LOG("template tag", entry.type);
    dc.LOG("template len", entry.ulValueLen);
  }
  return kDone;
}

}  // namespace

CK_RV entries::C_SetAttributeValue(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                   CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  f.Param("hSession", hSession & 0xFFFFFFFFUL);
  f.Param("hObject", hObject & 0xFFFFFFFFUL);
  DebugShowTemplates(dc, pTemplate, ulCount);
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  CK_RV rv = ResolveSession(f, hSession, SessionLookup{}, &session, &info);
  if (rv != CKR_OK) return rv;
  if ((!pTemplate && ulCount != 0) || objects::HasDanglingValue(pTemplate, ulCount))
    return f.Error(CKR_ARGUMENTS_BAD, "Invalid Arguments");
  if (objects::HasOverlongValue(pTemplate, ulCount))
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Attribute Value Too Long");
  // A private object is not there for a session that may not see it.
  if (const CK_OBJECT* known = gCryptokiObjectMaps.GetObject(hObject); known && objects::IsHidden(*known, *session))
    return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid");
  rv = CheckObjectAccess(hObject, info.state, kObjectAccessModify);
  if (rv != CKR_OK) return f.Error(rv, "CheckObjectAccess Error");
  const CK_OBJECT* registered = gCryptokiObjectMaps.GetObject(hObject);
  if (!registered) return f.Error(CKR_OBJECT_HANDLE_INVALID, "gCryptokiObjectMaps.GetObject Error");
  // A read-only session writes no token object, whoever is logged in.
  if (!(info.flags & CKF_RW_SESSION) && attribute::Bool(*registered, CKA_TOKEN, false))
    return f.Error(CKR_SESSION_READ_ONLY, "Session is Read Only");
  const objects::Found found = objects::FindVisible(*session, hObject);
  if (!found.object) return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid");
  dc.LOG(found.owner ? "SetAttribute Value: Session Object Found" : "SetAttribute Value: Token Object List");
  CK_OBJECT* object = found.object;

  const bool token = attribute::Bool(*object, CKA_TOKEN, false);
  const CK_OBJECT_CLASS objectClass = attribute::Ulong(*object, CKA_CLASS, kNoClass);
  const auto keyIdNode = object->AttributeList.GetAttribute(CKA_KEY_ID);
  const uint8_t keyId = (keyIdNode && keyIdNode->length >= 1 && keyIdNode->value) ? keyIdNode->value[0] : 0;
  AttributeRollback rollback;
  const Outcome changed = ChangeInMemory(*object, objectClass, token, pTemplate, ulCount, rollback);
  if (changed.rv != CKR_OK) return f.Error(changed.rv, changed.text);
  if (!token) {
    rollback.Keep();
    return f.Ok();
  }

  if (keyId == 0) return f.Error(CKR_DEVICE_ERROR, "#1");
  const CK_SLOT_ID slot = info.slotID;
  if (slot >= kMaxSlots) return f.Error(CKR_SLOT_ID_INVALID, "Slot ID Invalid");
  CTokenInfo& tokenInfo = gTokenInfo[slot];
  Outcome outcome = kDone;
  {
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
    if (!tokenInfo.IsLoggedIn())
      return f.Verbatim("C_SetAttributeValue()() Exit - ERROR: CKR_USER_NOT_LOGGED_IN ", CKR_USER_NOT_LOGGED_IN);
    // The handle names the object the card holds now, or nothing: where
    // another process changed the token's objects, the change applies to the
    // object read again, never to another process's object in its record.
    if (OthersChangedTokenObjects(slot, access.Facade())) {
      rollback.Restore();
      rv = objects::RefreshHeld(*session, access.Facade());
      if (rv != CKR_OK) return f.Error(rv, "LoadAllTokenObjects Error");
      object = objects::FindVisible(*session, hObject).object;
      if (!object) return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid");
      const Outcome again = ChangeInMemory(*object, objectClass, token, pTemplate, ulCount, rollback);
      if (again.rv != CKR_OK) return f.Error(again.rv, again.text);
    }
    if (objectClass > CKO_SECRET_KEY) return f.Error(CKR_DEVICE_ERROR, "#5");
    TokenStore store = access.Store();
    RecordWriter writer(store, *object, keyId);
    switch (objectClass) {
      case CKO_DATA: outcome = writer.Data(); break;
      case CKO_CERTIFICATE: outcome = writer.Certificate(pTemplate, ulCount); break;
      case CKO_PUBLIC_KEY: outcome = writer.PublicKey(pTemplate, ulCount); break;
      case CKO_PRIVATE_KEY: outcome = writer.PrivateKey(pTemplate, ulCount); break;
      default: outcome = writer.SecretKey(pTemplate, ulCount); break;
    }
  }
  // Whatever reached the card, the record is this process's write.
  TokenObjectWritten(slot, *object);
  if (outcome.rv != CKR_OK) {
    // A write that failed part way may have changed the card: the next
    // search reads what it kept.
    if (outcome.rv == CKR_DEVICE_ERROR) tokenInfo.ReloadObjects = 1;
    return f.Error(outcome.rv, outcome.text);
  }
  rollback.Keep();
  if (objectClass == CKO_SECRET_KEY) OBJECT_SetAttribute(hSession, hObject, pTemplate, ulCount);
  return f.Ok();
}
