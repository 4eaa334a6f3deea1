// The session record, its card connection and the process-wide session list.
#include "Debug.h"
#include "Reader.h"
#include "Session.h"

CCK_Session_List g_SessionList;
CCK_Session_List* pSessionList = &g_SessionList;
CK_ULONG ctrSessionID = 0;

namespace {
// Set once by the list's destructor and never cleared.
bool gUnloading = false;
}

// Once unload has begun, a connection is dropped without any disconnect.
SessionConnection::~SessionConnection() {
  if (!gUnloading) Release();
}

// Any handle already held is released first, so a session holds at most one connection.
void SessionConnection::Adopt(unsigned long slot, SCARDHANDLE handle) {
  Release();
  slot_ = slot;
  handle_ = handle;
}

// The handle is cleared before the disconnect, so a second call returns true at once; without a
// reader class the handle is dropped and false is returned.
bool SessionConnection::Release() {
  if (!handle_) return true;
  const SCARDHANDLE handle = handle_;
  handle_ = 0;
  if (!pReaderClass) return false;
  // The reader's table must not keep a handle that is gone.
  if (slot_ < ReaderClass::kMaxHandles && pReaderClass->hCard[slot_] == handle) pReaderClass->hCard[slot_] = 0;
  return pReaderClass->Disconnect(handle, SCARD_LEAVE_CARD);
}

void SessionConnection::ForgetAllOnUnload() { gUnloading = true; }

CK_SESSION_OBJECT::~CK_SESSION_OBJECT() {
  pCipher.reset();
  // Session objects end with their session.
  ObjectList.DestroyAll();
}

// A node owns its session, so deleting the node deletes the session.
CK_SESSION_NODE::~CK_SESSION_NODE() { delete session; }

CCK_Session_List::~CCK_Session_List() {
  // The log may already be gone at unload: no lines here.
  SessionConnection::ForgetAllOnUnload();
  // The unload flag is already set here, so the sessions deleted here do not disconnect their
  // cards.
  while (head) {
    CK_SESSION_NODE* node = head;
    head = node->next;
    delete node;
  }
}

// Pushes onto the front of the list, with no check for a session already listed.
void CCK_Session_List::Add(CK_SESSION_OBJECT* session) {
  dc.LOG("CCK_Session_List::Add() - Enter.");
  auto* node = new CK_SESSION_NODE;
  node->session = session;
  node->next = head;
  head = node;
  dc.LOG("CCK_Session_List::Add() - Exit.");
}

CK_RV CCK_Session_List::Remove(CK_SESSION_OBJECT* session) {
  if (!session) return CKR_SESSION_HANDLE_INVALID;
  CK_SESSION_NODE** link = &head;
  while (*link) {
    CK_SESSION_NODE* node = *link;
    // Matching is by handle, not by pointer, so the session that is deleted may be another object
    // with the same hSession.
    if (node->session && node->session->hSession == session->hSession) {
      *link = node->next;
      delete node;
      return CKR_OK;
    }
    link = &node->next;
  }
  return CKR_SESSION_HANDLE_INVALID;
}

// Unlike the destructor, this sets no unload flag, so each deleted session still releases its
// connection.
void CCK_Session_List::EmptyList() {
  dc.LOG("CCK_Session_List::EmptyList() - Enter.");
  while (head) {
    CK_SESSION_NODE* node = head;
    head = node->next;
    delete node;
  }
  dc.LOG("CCK_Session_List::EmptyList() - Exit.");
}
