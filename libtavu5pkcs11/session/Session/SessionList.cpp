// The session record, its card connection and the process-wide session list.
#include <utility>

#include "Debug.h"
#include "Reader.h"
#include "Session.h"

CCK_Session_List g_SessionList;
CCK_Session_List* pSessionList = &g_SessionList;
CCK_Session_List g_ClosedSessions;
CK_ULONG ctrSessionID = 0;

namespace {
bool gUnloading = false;
}

SessionConnection::~SessionConnection() {
  if (gUnloading) {
    connection_.Abandon();
  } else {
    Release();
  }
}

void SessionConnection::Adopt(CardConnection connection) {
  Release();
  const unsigned long slot = connection.Slot();
  connection_ = std::move(connection);
  reader_.clear();
  events_ = 0;
  const char* name = pReaderClass ? pReaderClass->GetReaderName(slot) : nullptr;
  bool present = false;
  if (name && pReaderClass->CardEvents(name, &events_, &present) == SCARD_S_SUCCESS) reader_ = name;
}

bool SessionConnection::Release() {
  if (!connection_.Handle()) {
    connection_.Abandon();
    return true;
  }
  // The reader layer may have gone first.
  if (!pReaderClass) {
    connection_.Abandon();
    return false;
  }
  return connection_.Release();
}

bool SessionConnection::ResetCard() {
  if (!connection_.Handle() || !pReaderClass) return false;
  return pReaderClass->ResetCard(connection_.Handle());
}

bool SessionConnection::CardGone(CardCheck check) const {
  // Without its reader's name the connection cannot be checked; it is then
  // kept, as before.
  if (!connection_.Handle() || !pReaderClass || reader_.empty()) return false;
  uint32_t events = 0;
  bool present = false;
  const LONG rv = check == CardCheck::Recent
                      ? pReaderClass->CardEvents(reader_.c_str(), &events, &present, kHostCallCardCheck)
                      : pReaderClass->CardEvents(reader_.c_str(), &events, &present);
  if (rv == SCARD_E_UNKNOWN_READER || rv == SCARD_E_READER_UNAVAILABLE) return true;
  // A stopped or restarted service took every connection with it.
  if (rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_E_INVALID_HANDLE) return true;
  // Any insertion or removal since the connection was made means the card it
  // was made to has left the reader.
  return rv == SCARD_S_SUCCESS && (!present || events != events_);
}

void SessionConnection::ForgetAllOnUnload() { gUnloading = true; }

CK_SESSION_OBJECT::~CK_SESSION_OBJECT() {
  pCipher.reset();
  // Session objects end with their session.
  ObjectList.DestroyAll();
}

CK_SESSION_NODE::~CK_SESSION_NODE() { delete session; }

CCK_Session_List::~CCK_Session_List() {
  // The log may already be gone at unload: no lines here.
  SessionConnection::ForgetAllOnUnload();
  while (head) {
    CK_SESSION_NODE* node = head;
    head = node->next;
    delete node;
  }
}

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
    if (node->session && node->session->hSession == session->hSession) {
      *link = node->next;
      delete node;
      return CKR_OK;
    }
    link = &node->next;
  }
  return CKR_SESSION_HANDLE_INVALID;
}

CK_SESSION_OBJECT* CCK_Session_List::Detach(CK_SESSION_OBJECT* session) {
  for (CK_SESSION_NODE** link = &head; *link; link = &(*link)->next) {
    CK_SESSION_NODE* node = *link;
    if (node->session != session) continue;
    *link = node->next;
    node->session = nullptr;
    delete node;
    return session;
  }
  return nullptr;
}

void CCK_Session_List::EmptyList() {
  dc.LOG("CCK_Session_List::EmptyList() - Enter.");
  while (head) {
    CK_SESSION_NODE* node = head;
    head = node->next;
    delete node;
  }
  dc.LOG("CCK_Session_List::EmptyList() - Exit.");
}
