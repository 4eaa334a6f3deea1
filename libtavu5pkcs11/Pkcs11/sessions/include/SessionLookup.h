// The one way an entry finds the session its handle names, with the checks
// and exit lines the entries share.
#pragma once

#include "EntryFrame.h"
#include "ObjectAttributes.h"
#include "Session.h"

// What an entry asks of its session; the defaults are the common case.
struct SessionLookup {
  // CKR_CRYPTOKI_NOT_INITIALIZED before the handle is looked at, with this
  // exit reason; null: an uninitialised module finds no session.
  const char* notInitialized = "Cryptoki not Initialized";
  // Only sessions on one of the module's 20 slots count.
  bool ownSlotsOnly = false;
  // The session's information is read ("HEC_GetSessionInfo Error" when it
  // cannot be).
  bool readsInfo = true;
  // The object access (ObjectAccessType) the session's state must allow with
  // no object ("CheckObjectAccess Error"); 0 for none.
  int access = 0;
  // How the session's card is checked.
  CardCheck card = CardCheck::Now;
};

// A session of the module, its information not read.
constexpr SessionLookup kSessionOnly{"Cryptoki not Initialized", false, false, 0};

// The session of the handle with, when asked, its information: CKR_OK, or
// the entry's error exit (and that result).
CK_RV ResolveSession(EntryFrame& f, CK_SESSION_HANDLE hSession, const SessionLookup& lookup,
                     CK_SESSION_OBJECT** session, CK_SESSION_INFO* info = nullptr);

// How a call on an object checks its session's card: on a session object it
// runs on the host (CardCheck::Recent); on a token object, or a handle the
// store does not know, it asks PC/SC now.
CardCheck CardCheckForObject(CK_OBJECT_HANDLE hObject);

// The session of the handle without an exit; null when there is none.
CK_SESSION_OBJECT* FindSession(CK_SESSION_HANDLE hSession, bool ownSlotsOnly = false,
                               CardCheck check = CardCheck::Now);
