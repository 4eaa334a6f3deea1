/*
 * Turns a session handle into its session for an entry. FindSession asks HEC_GetSessionObject with
 * a card check, which CardCheckForObject picks per object. ResolveSession applies the checks in
 * order and reports each failure through the frame.
 */
#include "SessionLookup.h"

#include "LoadTokenObjects.h"
#include "Reader.h"
#include "TokenState.h"

CK_SESSION_OBJECT* FindSession(CK_SESSION_HANDLE hSession, bool ownSlotsOnly, CardCheck check) {
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession, check);
  // Slots at or above kMaxSlots have no per-slot state here.
  if (session && ownSlotsOnly && session->SessionInfo.slotID >= kMaxSlots) return nullptr;
  return session;
}

CardCheck CardCheckForObject(CK_OBJECT_HANDLE hObject) {
  const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject);
  // A session object (CKA_TOKEN absent or false) needs only a recent card check. A token object or
  // an unknown handle gets one now.
  return object && !attribute::Flag(*object, CKA_TOKEN, false) ? CardCheck::Recent : CardCheck::Now;
}

CK_RV ResolveSession(EntryFrame& f, CK_SESSION_HANDLE hSession, const SessionLookup& lookup,
                     CK_SESSION_OBJECT** session, CK_SESSION_INFO* info) {
  if (lookup.notInitialized && !pReaderClass) return f.Error(CKR_CRYPTOKI_NOT_INITIALIZED, lookup.notInitialized);
  CK_SESSION_OBJECT* found = FindSession(hSession, lookup.ownSlotsOnly, lookup.card);
  if (!found) return f.Error(CKR_SESSION_HANDLE_INVALID, "Session Handle Invalid");
  // An earlier call found the slot's token gone: none of its objects is
  // found by this one.
  DropObjectsOfGoneToken(found->SessionInfo.slotID);
  CK_SESSION_INFO read{};
  CK_STATE state = found->SessionInfo.state;
  // With readsInfo, the access check judges the freshly read state, and info is filled only then.
  if (lookup.readsInfo) {
    const CK_RV rv = HEC_GetSessionInfo(found, &read);
    if (rv != CKR_OK) return f.Error(rv, "HEC_GetSessionInfo Error");
    state = read.state;
    if (info) *info = read;
  }
  if (lookup.access != 0) {
    const CK_RV rv = CheckObjectAccess(CK_INVALID_HANDLE, state, lookup.access);
    if (rv != CKR_OK) return f.Error(rv, "CheckObjectAccess Error");
  }
  *session = found;
  return CKR_OK;
}
