// Object search: C_FindObjectsInit, C_FindObjects and C_FindObjectsFinal over
// the session objects of every session on the slot, then the slot's token
// objects (refreshed from the card when they are stale).
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LoadTokenObjects.h"
#include "ObjectEntries.h"
#include "Reader.h"
#include "SessionToken.h"
#include "Tavu5Token.h"
#include "TokenState.h"

namespace {

// Object classes a search can name: data, certificates, and the three keys.
constexpr CK_OBJECT_CLASS kFirstUnsupportedClass = 5;

void ClearTemplate(CK_SESSION_OBJECT& session) {
  session.FindTemplate.reset();
  for (auto& value : session.FindValues) std::fill(value.begin(), value.end(), 0);
  session.FindValues.clear();
  session.FindTemplateCount = 0;
}

// An object matches when, for every template entry, its first attribute of
// that type holds exactly the entry's bytes. Attributes that repeat in an
// object or a template count once.
bool Matches(const CK_OBJECT& object, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
  if (object.AttributeList.Nodes().empty()) dc.LOG("MyOBJECTFindObjects: Attribute List is NULL");
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto node = object.AttributeList.GetAttribute(pTemplate[i].type);
    if (!node || node->length != pTemplate[i].ulValueLen) return false;
    if (node->length != 0 && (!node->value || std::memcmp(node->value.get(), pTemplate[i].pValue, node->length) != 0))
      return false;
  }
  return true;
}

// What a session's search runs over, in search order: the objects of the
// sessions on its slot (head of the session list first), then the slot's
// token objects. Private objects are left out but for a session of the
// user's log-in.
std::vector<CK_OBJECT*> SearchOrder(const CK_SESSION_OBJECT& session) {
  const CK_SLOT_ID slot = session.SessionInfo.slotID;
  std::vector<CK_OBJECT*> order;
  auto take = [&](const CCK_Object_List& list) {
    for (CK_OBJECT* object : list.Objects())
      if (object && !objects::IsHidden(*object, session)) order.push_back(object);
  };
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next)
    if (p->session && p->session->SessionInfo.slotID == slot) take(p->session->ObjectList);
  dc.LOG("C_FindObjects: Object list is token");
  dc.LOG("C_FindObjects: Looking in Token Object List");
  take(g_ObjectList[slot]);
  return order;
}

}  // namespace

CK_RV entries::C_FindObjectsInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulCount) {
  f.Param("hSession", hSession);
  DebugShowTemplates(dc, pTemplate, ulCount);
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  const CK_RV rv = ResolveSession(f, hSession, SessionLookup{}, &session, &info);
  if (rv != CKR_OK) return rv;
  if ((!pTemplate && ulCount != 0) || objects::HasDanglingValue(pTemplate, ulCount))
    return f.Error(CKR_ARGUMENTS_BAD, "Invalid Arguments");

  ClearTemplate(*session);
  session->FindTemplateCount = ulCount;
  if (ulCount == 0) {
    dc.LOG("C_FindObjectsInit: Template is NULL, searching for all objects");
  } else {
    auto copy = std::make_unique<CK_ATTRIBUTE[]>(ulCount);
    std::vector<std::vector<unsigned char>> values(ulCount);
    for (CK_ULONG i = 0; i < ulCount; ++i) {
      const CK_ATTRIBUTE& entry = pTemplate[i];
      if (entry.type == CKA_CLASS && entry.pValue && entry.ulValueLen == sizeof(CK_OBJECT_CLASS)) {
        CK_OBJECT_CLASS wanted = 0;
        std::memcpy(&wanted, entry.pValue, sizeof(wanted));
        if (wanted >= kFirstUnsupportedClass) {
          ClearTemplate(*session);
          return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Looking for an Object but the Object is not supported");
        }
      }
      const auto* bytes = static_cast<const unsigned char*>(entry.pValue);
      values[i].assign(bytes, bytes + entry.ulValueLen);
      copy[i].type = entry.type;
      copy[i].ulValueLen = entry.ulValueLen;
      copy[i].pValue = values[i].empty() ? nullptr : values[i].data();
    }
    session->FindTemplate = std::move(copy);
    session->FindValues = std::move(values);
  }
  session->IsFindActive = 1;
  session->FindCount = 0;
  dc.LOG("C_FindObjectsInit: Number of Requested Template - ", ulCount);
  return f.Ok();
}

CK_RV entries::C_FindObjects(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                             CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
  f.Param("hSession", hSession);
  f.Param("ulMaxObjectCount", ulMaxObjectCount);
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  CK_RV rv = ResolveSession(f, hSession, SessionLookup{}, &session, &info);
  if (rv != CKR_OK) return rv;
  if (ulMaxObjectCount == 0 || !pulObjectCount) return f.Error(CKR_ARGUMENTS_BAD, "Invalid Arguments");
  if (!session->IsFindActive)
    return f.Error(CKR_OPERATION_NOT_INITIALIZED, "CryptoKi Operation not Initialized");
  const CK_SLOT_ID slot = info.slotID;
  if (slot >= kMaxSlots) return f.Error(CKR_SLOT_ID_INVALID, "Slot ID Invalid");

  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  if (gTokenInfo[slot].ReloadObjects) dc.LOG("C_FindObjects : Loading Objects from Token/Card");
  rv = RefreshTokenObjects(slot, hSession, &access.Facade(), objects::SessionCheck);
  if (rv != CKR_OK) return f.Error(rv, "LoadAllTokenObjects Error");

  // The position counts the objects examined so far across the whole
  // search order, so a search taken in several calls sees every object.
  const std::vector<CK_OBJECT*> order = SearchOrder(*session);
  std::vector<CK_OBJECT_HANDLE> handles;
  size_t position = session->FindCount;
  dc.LOG("MyOBJECTFindObjects: Current Count - ", session->FindCount);
  while (position < order.size() && handles.size() < ulMaxObjectCount) {
    const CK_OBJECT* object = order[position++];
    if (session->FindTemplateCount != 0 &&
        !Matches(*object, session->FindTemplate.get(), session->FindTemplateCount))
      continue;
    dc.LOG("MyOBJECTFindObjects: A matching Attribute is found");
    handles.push_back(object->Handle);
  }
  if (position >= order.size()) dc.LOG("\nMyOBJECTFindObjects: No More Objects to look for");

  *pulObjectCount = handles.size();
  if (handles.empty()) dc.LOG("C_FindObjects Error: No Object Found");
  dc.LOG("C_FindObjects: Current Count - ", session->FindCount);
  dc.LOG("C_FindObjects: Object Found - ", static_cast<unsigned long>(handles.size()));
  if (phObject) {
    std::copy(handles.begin(), handles.end(), phObject);
    dc.LOG("C_FindObjects: Number of Objects - ", static_cast<unsigned long>(handles.size()));
    // Counting alone (no array) leaves the position where it was.
    session->FindCount = position;
  }
  dc.LOG("C_FindObjects: Number of Objects found - ", static_cast<unsigned long>(handles.size()));
  return f.Ok();
}

CK_RV entries::C_FindObjectsFinal(EntryFrame& f, CK_SESSION_HANDLE hSession) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  const CK_RV rv = ResolveSession(f, hSession, SessionLookup{}, &session, &info);
  if (rv != CKR_OK) return rv;
  if (!session->IsFindActive) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  ClearTemplate(*session);
  session->FindCount = 0;
  session->IsFindActive = 0;
  return f.Ok();
}
