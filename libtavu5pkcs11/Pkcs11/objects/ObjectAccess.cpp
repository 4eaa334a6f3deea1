// The object access rule, object visibility, and the entries that read,
// measure and destroy objects: C_GetAttributeValue, C_GetObjectSize and
// C_DestroyObject.
#include <cstring>
#include <string>
#include <vector>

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

// Compared with the reader facade's last result only after a failed card deletion in
// C_DestroyObject, where a match is answered as CKR_DEVICE_REMOVED instead of CKR_DEVICE_ERROR.
constexpr LONG kNotTransacted = static_cast<LONG>(0x80100016);
// Default when CKA_CLASS is missing: with all bits set it equals none of the CKO_ values, so a
// classless object falls to the default branch of every class switch below.
constexpr CK_OBJECT_CLASS kNoClass = ~CK_OBJECT_CLASS{0};

// Refusals depend only on which types a template names. Buffers and lengths play no part, and a
// type named twice counts once. A null template is only reached with a count of zero, which yields
// false.
bool Asks(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
  for (CK_ULONG i = 0; i < count; ++i)
    if (pTemplate[i].type == type) return true;
  return false;
}

}  // namespace

// ---- shared helpers ----

namespace objects {

// These are the types withheld from a guarded private or secret key. CKA_VALUE is included because
// it is a secret key's bytes. Public parts such as CKA_MODULUS stay readable.
bool IsSecretComponent(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
    case CKA_VALUE:
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
      return true;
    default:
      return false;
  }
}

// A null pValue is allowed only with a zero length, which is how callers ask for sizes. A null
// template returns false, so callers check the null-template, nonzero-count case themselves.
bool HasDanglingValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  if (!pTemplate) return false;
  for (CK_ULONG i = 0; i < count; ++i)
    if (!pTemplate[i].pValue && pTemplate[i].ulValueLen != 0) return true;
  return false;
}

// Used by C_SetAttributeValue to refuse the whole template before anything changes, even if only
// one entry exceeds kMaxAttributeValueLength.
bool HasOverlongValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  if (!pTemplate) return false;
  for (CK_ULONG i = 0; i < count; ++i)
    if (pTemplate[i].ulValueLen > kMaxAttributeValueLength) return true;
  return false;
}

// An object without CKA_PRIVATE counts as public and is never hidden. A private object shows only
// when the slot is in range, the token is logged in, and this session's state maps to a user
// log-in. Under a security officer log-in on the same slot it stays hidden.
bool IsHidden(const CK_OBJECT& object, const CK_SESSION_OBJECT& session) {
  if (!attribute::Bool(object, CKA_PRIVATE, false)) return false;
  const CK_SLOT_ID slot = session.SessionInfo.slotID;
  return slot >= kMaxSlots || !gTokenInfo[slot].IsLoggedIn() ||
         LogInOf(session.SessionInfo.state) != SlotLogIn::User;
}

// Search order matches the object search: the first session on the same slot whose list holds the
// handle sets owner. Otherwise the slot's token list is used and owner stays null. A handle
// registered in the map but held by no list on this slot gives an empty Found, which callers
// answer as an invalid handle.
Found FindVisible(const CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle) {
  Found found;
  const CK_SLOT_ID slot = session.SessionInfo.slotID;
  CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
  if (!object || slot >= kMaxSlots || IsHidden(*object, session)) return found;
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next) {
    CK_SESSION_OBJECT* other = p->session;
    if (!other || other->SessionInfo.slotID != slot || !other->ObjectList.Contains(handle)) continue;
    found.object = object;
    found.owner = other;
    found.list = &other->ObjectList;
    return found;
  }
  if (g_ObjectList[slot].Contains(handle)) {
    found.object = object;
    found.list = &g_ObjectList[slot];
  }
  return found;
}

// Passed to the token refresh as a callback that fails once the session is gone, so a reload can
// notice a closed session.
CK_RV SessionCheck(CK_SESSION_HANDLE hSession) {
  CK_SESSION_INFO info{};
  return HEC_GetSessionInfo(hSession, &info);
}

CK_RV RefreshHeld(const CK_SESSION_OBJECT& session, Tavu5TokenClass& facade) {
  return RefreshHeldTokenObjects(session.SessionInfo.slotID, session.hSession, &facade, SessionCheck);
}

// Only a token object of an in-range slot whose objects are in doubt triggers a reload. Session
// objects return CKR_OK untouched. Since a reload can rebuild the slot's list, callers look the
// object up after this call, never before.
CK_RV JudgeBeforeRead(CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle) {
  const CK_SLOT_ID slot = session.SessionInfo.slotID;
  if (slot >= kMaxSlots || !g_ObjectList[slot].Contains(handle) || !TokenObjectsInDoubt(slot)) return CKR_OK;
  TokenAccess access = SessionToken(session, TokenAccess::Transaction::Held);
  return RefreshHeld(session, access.Facade());
}

void Discard(const Found& found) {
  if (!found.object || !found.list) return;
  found.list->Remove(found.object->Handle);
  delete found.object;
}

}  // namespace objects

CK_RV entries::C_GetAttributeValue(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                   CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  f.Param("hSession", hSession);
  f.Param("hObject", hObject);
  DebugShowOutputTemplates(dc, pTemplate, ulCount);
  CK_SESSION_OBJECT* session = nullptr;
  SessionLookup lookup = kSessionOnly;
  lookup.card = CardCheckForObject(hObject);
  if (CK_RV rv = ResolveSession(f, hSession, lookup, &session); rv != CKR_OK) return rv;
  // The handle must be registered before any refresh runs, so an unknown handle never touches the
  // card.
  if (!gCryptokiObjectMaps.GetObject(hObject)) return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid");
  if (!pTemplate && ulCount != 0) return f.Error(CKR_ARGUMENTS_BAD, "Invalid Arguments");
  // The refresh runs first so that FindVisible below sees the reloaded lists.
  if (CK_RV rv = objects::JudgeBeforeRead(*session, hObject); rv != CKR_OK)
    return f.Error(rv, "LoadAllTokenObjects Error");
  const objects::Found found = objects::FindVisible(*session, hObject);
  if (!found.object) {
    dc.LOG("C_GetAttributeValue(): Looking for Token Objects");
    return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid");
  }
  CK_SESSION_INFO info{};
  CK_RV rv = HEC_GetSessionInfo(session, &info);
  if (rv != CKR_OK) return f.Error(rv, "HEC_GetSessionInfo Error");

  CK_OBJECT& object = *found.object;
  // These defaults decide the rules below: a missing CKA_EXTRACTABLE counts as extractable, and a
  // missing CKA_SENSITIVE or CKA_TOKEN counts as false.
  const CK_OBJECT_CLASS objectClass = attribute::Ulong(object, CKA_CLASS, kNoClass);
  const bool sensitive = attribute::Bool(object, CKA_SENSITIVE, false);
  const bool extractable = attribute::Bool(object, CKA_EXTRACTABLE, true);
  const bool token = attribute::Bool(object, CKA_TOKEN, false);
  // All refusals here come before any entry is written, so a refused call leaves the whole
  // template untouched. For example, a sensitive session secret key is refused even for a template
  // asking only for CKA_LABEL.
  if (objectClass == CKO_SECRET_KEY) {
    // The key of a token secret key stays on the card.
    if (token && Asks(pTemplate, ulCount, CKA_VALUE))
      return f.Error(CKR_KEY_UNEXTRACTABLE, "Key is Unextractable");
    if (!token && sensitive) return f.Error(CKR_ATTRIBUTE_SENSITIVE, "Attribute is sensitive");
    if (!token && !extractable &&
        (Asks(pTemplate, ulCount, CKA_VALUE) || Asks(pTemplate, ulCount, CKA_VALUE_LEN)))
      return f.Error(CKR_KEY_UNEXTRACTABLE, "Key is Unextractable");
  }

  // Every entry is answered; secret components of a protected key report
  // an unavailable length instead of their bytes.
  const bool guarded = (objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY) &&
                       (sensitive || !extractable);
  // Every entry is still processed after one fails. The results combine by priority: sensitive,
  // then invalid type, then buffer too small. A guarded CKA_PRIVATE_EXPONENT plus an unknown type
  // gives CKR_ATTRIBUTE_SENSITIVE, while the unknown entry still gets its length set by
  // OBJECT_GetAttribute.
  bool anySensitive = false, anyMissing = false, anyShort = false;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    if (guarded && objects::IsSecretComponent(pTemplate[i].type)) {
      pTemplate[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      anySensitive = true;
      continue;
    }
    const CK_RV one = OBJECT_GetAttribute(&object, &pTemplate[i], 1);
    anyMissing |= one == CKR_ATTRIBUTE_TYPE_INVALID;
    anyShort |= one == CKR_BUFFER_TOO_SMALL;
  }
  rv = anySensitive ? CKR_ATTRIBUTE_SENSITIVE
                    : anyMissing ? CKR_ATTRIBUTE_TYPE_INVALID : anyShort ? CKR_BUFFER_TOO_SMALL : CKR_OK;
  dc.LOG("RESPONSE ", ulCount);
  if (rv != CKR_OK) return f.Error(rv, "OBJECT_GetAttribute Error");
  return f.Ok();
}

CK_RV entries::C_GetObjectSize(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                               CK_ULONG_PTR pulSize) {
  f.Param("hSession", hSession);
  f.Param("hObject", hObject);
  // Logs the caller's incoming value, or 0 when the pointer is null, before the null check below
  // rejects it.
  f.Param("pulSize", pulSize ? *pulSize : 0);
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  SessionLookup lookup;
  lookup.notInitialized = "ObjeCryptoki not Initializedc";
  if (CK_RV rv = ResolveSession(f, hSession, lookup, &session, &info); rv != CKR_OK) return rv;
  if (!pulSize) return f.Error(CKR_ARGUMENTS_BAD, "Invalid Arguments");
  if (CK_RV rv = objects::JudgeBeforeRead(*session, hObject); rv != CKR_OK)
    return f.Error(rv, "LoadAllTokenObjects Error");
  // Only objects the session can see have a size: an object that left
  // every list answers as invalid like in every other entry.
  if (!objects::FindVisible(*session, hObject).object)
    return f.Error(CKR_OBJECT_HANDLE_INVALID, "OBJECT_GetObjectSize Error");
  // The size is taken by handle, so it is read from the object the refresh above left registered.
  const CK_RV rv = OBJECT_GetObjectSize(hObject, pulSize);
  if (rv != CKR_OK) return f.Error(rv, "OBJECT_GetObjectSize Error");
  return f.Ok();
}

CK_RV entries::C_DestroyObject(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  f.Param("hSession", hSession);
  f.Param("hObject", hObject);
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  CK_RV rv = ResolveSession(f, hSession, SessionLookup{}, &session, &info);
  if (rv != CKR_OK) return rv;
  if (!gCryptokiObjectMaps.GetObject(hObject)) return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid ");
  objects::Found found = objects::FindVisible(*session, hObject);
  if (!found.object) return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid");
  if (found.owner) dc.LOG("C_DestroyObject: Session Object Found");
  const CK_OBJECT& object = *found.object;

  // An object with a class but no CKA_TOKEN counts as a session object. A secret key is discarded
  // here without the access check. Any other class passes the check and is then discarded below,
  // because a missing CKA_TOKEN reads as false.
  const bool hasClass = object.AttributeList.GetAttribute(CKA_CLASS) != nullptr;
  const bool hasToken = object.AttributeList.GetAttribute(CKA_TOKEN) != nullptr;
  if (!hasClass || !hasToken) {
    dc.LOG("C_DestroyObject() Error: Retrieve Token Attribute, Error Code: ",
           static_cast<unsigned long>(CKR_ATTRIBUTE_TYPE_INVALID));
    if (!hasClass) return f.Error(CKR_ATTRIBUTE_TYPE_INVALID, "Retrieve Class Attribute Error");
    if (attribute::Ulong(object, CKA_CLASS, kNoClass) == CKO_SECRET_KEY) {
      dc.LOG("C_DestroyObject(): Destroying non-token secret key");
      objects::Discard(found);
      return f.Ok();
    }
  }
  rv = CheckObjectAccess(hObject, info.state, kObjectAccessDestroy);
  if (rv != CKR_OK) return f.Error(rv, "CheckObjectAccess Error");
  // A session object leaves memory only. No read-write session, log-in or card access is needed.
  if (!attribute::Bool(object, CKA_TOKEN, false)) {
    objects::Discard(found);
    return f.Ok();
  }

  dc.LOG("C_DestroyObject(): bToken = True");
  // Only token objects need a read-write session, an in-range slot and a logged-in token, checked
  // in that order.
  if (!(info.flags & CKF_RW_SESSION)) return f.Error(CKR_SESSION_READ_ONLY, "Session is Read Only");
  const CK_SLOT_ID slot = info.slotID;
  if (slot >= kMaxSlots) return f.Error(CKR_SLOT_ID_INVALID, "Slot ID Invalid");
  CTokenInfo& token = gTokenInfo[slot];
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  if (!token.IsLoggedIn()) return f.Error(CKR_USER_NOT_LOGGED_IN, "User not Logged In");
  // The handle names the object the card holds now, or nothing: another
  // process's object in its record is never destroyed through it.
  rv = objects::RefreshHeld(*session, access.Facade());
  if (rv != CKR_OK) return f.Error(rv, "LoadAllTokenObjects Error");
  found = objects::FindVisible(*session, hObject);
  if (!found.object) return f.Error(CKR_OBJECT_HANDLE_INVALID, "Object Handle Invalid");
  const CK_OBJECT& current = *found.object;

  // The first byte of CKA_KEY_ID is the card record. A present key ID of zero length, or with a
  // zero first byte, is a device error. An object with no CKA_KEY_ID skips the card and is only
  // removed from memory.
  const auto keyId = current.AttributeList.GetAttribute(CKA_KEY_ID);
  if (keyId) {
    const int record = (keyId->length >= 1 && keyId->value) ? keyId->value[0] : 0;
    if (record == 0)
      return f.Error(CKR_DEVICE_ERROR, "Device Error OBJECT_GetAttribute(hObject, &ptemplate, 1) == CKR_OK");
    const char* kind = nullptr;
    // An unknown class is refused here, before DeleteObject can change the card.
    switch (attribute::Ulong(current, CKA_CLASS, kNoClass)) {
      case CKO_DATA: kind = "Data"; break;
      case CKO_CERTIFICATE: kind = "Certificate"; break;
      case CKO_PUBLIC_KEY: kind = "Public Key"; break;
      case CKO_PRIVATE_KEY: kind = "Private Key"; break;
      case CKO_SECRET_KEY: kind = "Secret Key"; break;
      default:
        return f.Error(CKR_DEVICE_ERROR, "Device Error (bClass >= 0) & (KID > 0)");
    }
    dc.LOG((std::string("DestroyObject(): ") + kind).c_str());
    // The default directory is kSKDF, so a secret key takes the default case of the switch below.
    const unsigned char* directory = TokenRecords::kSKDF;
    switch (attribute::Ulong(current, CKA_CLASS, kNoClass)) {
      case CKO_DATA: directory = TokenRecords::kDODF; break;
      case CKO_CERTIFICATE: directory = TokenRecords::kCDF; break;
      case CKO_PUBLIC_KEY: directory = TokenRecords::kPuKDF; break;
      case CKO_PRIVATE_KEY: directory = TokenRecords::kPrKDF; break;
      default: break;
    }
    // A result of 1 means deleted. kDeletedNotTidied also counts as success; every other value is
    // a failure.
    const int deleted = access.Store().DeleteObject(directory, record);
    dc.LOG((std::string("DestroyObject(): ") + kind + " end").c_str());
    if (deleted == kDeletedNotTidied) {
      dc.LOG("DestroyObject(): object removed, its record and data left to tidy");
    } else if (deleted != 1 && access.Facade().LastReaderResult() == kNotTransacted) {
      // A PC/SC result is no Cryptoki answer: the card has gone.
      token.ReloadObjects = 1;
      return f.Error(CKR_DEVICE_REMOVED, "An attempt was made to end a non-existent transaction");
    } else if (deleted != 1) {
      // Part of the deletion may have reached the card: the next search
      // reads the slot again instead of trusting the list.
      token.ReloadObjects = 1;
      return f.Error(CKR_DEVICE_ERROR, "Device Error");
    }
  }
  // The object is off the token: a card gone before the figures are written
  // leaves them to be measured again.
  access.Store().ObjectRemoved();
  // Discard runs only after the card deletion has succeeded, so a failed deletion keeps the object
  // listed and reachable by its handle.
  objects::Discard(found);
  // Even on success the slot is marked for reload, so the next search rereads the card rather than
  // trusting the trimmed list.
  token.ReloadObjects = 1;
  return f.Ok();
}
