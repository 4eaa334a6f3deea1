// The list layer under the session entries.
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Debug.h"
#include "Session.h"
#include "TokenState.h"

namespace {

// "name() - Enter." and "name() - Exit." around a list function.
class HecFrame {
 public:
  // Built first thing in a list function, so its destructor writes the Exit line on every return
  // path, early error returns included. The name is copied into name_, so the caller's string need
  // not outlive the frame.
  explicit HecFrame(const char* name) : name_(name) { dc.LOG((name_ + "() - Enter.").c_str()); }
  HecFrame(const char* name, unsigned long value) : name_(name) {
    dc.LOG((name_ + "() - Enter.").c_str(), value);
  }
  ~HecFrame() { dc.LOG((name_ + "() - Exit.").c_str()); }
  HecFrame(const HecFrame&) = delete;
  HecFrame& operator=(const HecFrame&) = delete;

 private:
  std::string name_;
};

bool IsReadOnly(const CK_SESSION_OBJECT* s) { return (s->SessionInfo.flags & CKF_RW_SESSION) == 0; }

// The public state a session of a logged-in state returns to when the
// log-in ends (a read-only user session to 0, a read/write one or the SO's
// to 2); false for a state that is public already.
bool PublicStateOf(CK_STATE state, CK_STATE* to) {
  // The read/write choice comes from the state itself, not from the session's flags:
  // CKS_RW_SO_FUNCTIONS gives LogInOf SecurityOfficer, then StateUnder(None, true), which is
  // CKS_RW_PUBLIC_SESSION.
  if (LogInOf(state) == SlotLogIn::None) return false;
  *to = StateUnder(SlotLogIn::None, state != CKS_RO_USER_FUNCTIONS);
  return true;
}

// Linear scan over either list, the open or the closed one; nodes whose session is null are
// skipped, and null comes back when no node carries the handle.
CK_SESSION_OBJECT* FindSession(const CCK_Session_List& list, CK_SESSION_HANDLE hSession) {
  for (CK_SESSION_NODE* p = list.head; p; p = p->next)
    if (p->session && p->session->hSession == hSession) return p->session;
  return nullptr;
}

// Moves every session of the slot to the closed list, releasing its card
// connection. Nothing is freed here: the call in progress may still hold one
// of them.
void CloseSlotSessions(CK_SLOT_ID slotID) {
  dc.LOG("Card removed: closing the sessions of slot ", static_cast<unsigned long>(slotID));
  // next is taken before Detach, because Detach deletes the node p points to; reading p->next
  // afterwards would touch freed memory.
  for (CK_SESSION_NODE* p = pSessionList->head; p;) {
    CK_SESSION_NODE* next = p->next;
    CK_SESSION_OBJECT* session = p->session;
    if (session && session->SessionInfo.slotID == slotID && pSessionList->Detach(session)) {
      // The connection goes now, while the session object itself lives on in g_ClosedSessions
      // until a close frees it.
      session->cardHandle.Release();
      g_ClosedSessions.Add(session);
    }
    p = next;
  }
  // The card took its security state with it.
  if (slotID < kMaxSlots) {
    gTokenInfo[slotID].EndLogIn();
    gTokenInfo[slotID].IsNewToken = 1;
    // The card may come back changed by a writer that kept its counters.
    gTokenInfo[slotID].ReloadObjects = 1;
    // The card that comes next may be another: the objects held are judged
    // against it before any handle of them is used.
    gTokenInfo[slotID].OwnObjects.Doubt();
  }
}

// The session, unless its card has gone (which closes the slot's sessions).
// Its slot's sessions show the log-in state the slot has now.
CK_SESSION_OBJECT* StillOpen(CK_SESSION_OBJECT* session, CardCheck check = CardCheck::Now) {
  if (!session) return nullptr;
  // A gone card moves every session of the slot, this one included, to g_ClosedSessions; the
  // pointer stays valid but the caller gets null.
  if (session->cardHandle.CardGone(check)) {
    CloseSlotSessions(session->SessionInfo.slotID);
    return nullptr;
  }
  SettleSlotLogIn(session->SessionInfo.slotID);
  return session;
}

}  // namespace

bool CloseSessionsOfGoneCard(CK_SLOT_ID slotID) {
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next) {
    // The loop must stop after the first gone card: CloseSlotSessions deletes the nodes of the
    // slot, so p could dangle if the scan went on.
    if (p->session && p->session->SessionInfo.slotID == slotID && p->session->cardHandle.CardGone()) {
      CloseSlotSessions(slotID);
      return true;
    }
  }
  return false;
}

bool FreeClosedSession(CK_SESSION_HANDLE hSession) {
  // An unknown handle gives FindSession null, Remove answers CKR_SESSION_HANDLE_INVALID, and the
  // result is false.
  return g_ClosedSessions.Remove(FindSession(g_ClosedSessions, hSession)) == CKR_OK;
}

unsigned FreeClosedSessions(CK_SLOT_ID slotID) {
  unsigned freed = 0;
  for (CK_SESSION_NODE* p = g_ClosedSessions.head; p;) {
    // next is saved first: Remove deletes the node and, through the node's destructor, the
    // session.
    CK_SESSION_NODE* next = p->next;
    if (p->session && p->session->SessionInfo.slotID == slotID) {
      g_ClosedSessions.Remove(p->session);
      ++freed;
    }
    p = next;
  }
  return freed;
}

void SettleSlotLogIn(CK_SLOT_ID slotID) {
  // Acts only when the token no longer reports a log-in; while it does, the sessions' states are
  // left as they are, whatever they say.
  if (slotID >= kMaxSlots || gTokenInfo[slotID].IsLoggedIn()) return;
  bool ended = false;
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next) {
    CK_SESSION_OBJECT* session = p->session;
    if (!session || session->SessionInfo.slotID != slotID) continue;
    CK_STATE state;
    if (!PublicStateOf(session->SessionInfo.state, &state)) continue;
    session->SessionInfo.state = state;
    ended = true;
  }
  if (ended) dc.LOG("Log-in ended on the card, the sessions are public: slot ", static_cast<unsigned long>(slotID));
}

CK_STATE StateUnder(SlotLogIn logIn, bool readWrite) {
  // A read-only session under the officer gets CKS_RO_PUBLIC_SESSION, and any value outside the
  // three cases falls through to the public states.
  switch (logIn) {
    case SlotLogIn::User: return readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    case SlotLogIn::SecurityOfficer: return readWrite ? CKS_RW_SO_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    case SlotLogIn::None: break;
  }
  return readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

SlotLogIn LogInOf(CK_STATE state) {
  // Both public states, and any unknown value, map to None.
  switch (state) {
    case CKS_RO_USER_FUNCTIONS:
    case CKS_RW_USER_FUNCTIONS: return SlotLogIn::User;
    case CKS_RW_SO_FUNCTIONS: return SlotLogIn::SecurityOfficer;
    default: return SlotLogIn::None;
  }
}

void SetSlotLogIn(CK_SLOT_ID slotID, SlotLogIn logIn) {
  // Only the sessions' states change here; the token's own log-in flags and the card are not
  // touched.
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next)
    if (p->session && p->session->SessionInfo.slotID == slotID)
      p->session->SessionInfo.state = StateUnder(logIn, !IsReadOnly(p->session));
}

bool HoldsLogIn(CK_SESSION_OBJECT& session, SlotLogIn logIn) {
  const CK_SLOT_ID slot = session.SessionInfo.slotID;
  if (slot >= kMaxSlots) return false;
  // Settling first means a log-in the token has dropped also clears this session's state, so both
  // tests below agree.
  SettleSlotLogIn(slot);
  return gTokenInfo[slot].IsLoggedIn() && LogInOf(session.SessionInfo.state) == logIn;
}

void EndOwnLogIn(CK_SESSION_OBJECT& session) {
  const CK_SLOT_ID slot = session.SessionInfo.slotID;
  if (slot >= kMaxSlots) return;
  CTokenInfo& token = gTokenInfo[slot];
  // held is read before EndLogIn, which clears it; the card is reset only when this process really
  // held a log-in, yet every session of the slot is made public either way.
  const bool held = token.IsLoggedIn();
  token.EndLogIn();
  SetSlotLogIn(slot, SlotLogIn::None);
  if (!held) return;
  if (session.cardHandle.ResetCard()) {
    dc.LOG("Log-in ended: the card's security state is reset, slot ", static_cast<unsigned long>(slot));
  } else {
    dc.LOG("Log-in ended: the card could not be reset, slot ", static_cast<unsigned long>(slot));
  }
}

void EndOwnLogIns() {
  for (CK_SLOT_ID slot = 0; slot < kMaxSlots; ++slot) {
    if (!gTokenInfo[slot].IsLoggedIn()) continue;
    CK_SESSION_OBJECT* first = nullptr;
    // The list is newest first, so the slot's newest session is the one whose connection carries
    // the reset.
    for (CK_SESSION_NODE* p = pSessionList->head; p && !first; p = p->next)
      if (p->session && p->session->SessionInfo.slotID == slot) first = p->session;
    // A card that has gone closes the slot's sessions, and the log-in with
    // them.
    if (first && StillOpen(first)) EndOwnLogIn(*first);
  }
}

CK_RV HEC_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession,
                      uint8_t isNewToken) {
  HecFrame frame("HEC_OpenSession");
  // Settling first makes the state copied from a sibling the slot's current log-in.
  SettleSlotLogIn(slotID);
  const bool readOnly = (flags & CKF_RW_SESSION) == 0;
  bool remembered = false;
  CK_STATE sibling = CKS_RO_PUBLIC_SESSION;
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next) {
    if (!p->session || p->session->SessionInfo.slotID != slotID) continue;
    // For a new token the siblings are skipped, so remembered stays false and the session opens
    // public.
    if (isNewToken) {
      dc.LOG("HEC_OpenSession: New Token");
      continue;
    }
    dc.LOG("HEC_OpenSession: Not New Token");
    remembered = true;
    sibling = p->session->SessionInfo.state;
    // sibling ends as the last match in the list, the slot's oldest session. A read-only open next
    // to a read/write SO session is refused before anything is allocated.
    if (readOnly && sibling == CKS_RW_SO_FUNCTIONS) return CKR_SESSION_READ_WRITE_SO_EXISTS;
  }

  auto session = std::make_unique<CK_SESSION_OBJECT>();
  session->SessionInfo.slotID = slotID;
  session->SessionInfo.flags = flags;
  session->SessionInfo.ulDeviceError = 0;
  // Example: sibling CKS_RW_USER_FUNCTIONS and a read-only open give LogInOf User, then
  // StateUnder(User, false), which is CKS_RO_USER_FUNCTIONS.
  const CK_STATE state = StateUnder(remembered ? LogInOf(sibling) : SlotLogIn::None, !readOnly);
  if (remembered) {
    static const char* const kStateLines[] = {
        "HEC_OpenSession: State : CKS_RO_PUBLIC_SESSION", "HEC_OpenSession: State : CKS_RO_USER_FUNCTIONS",
        "HEC_OpenSession: State : CKS_RW_PUBLIC_SESSION", "HEC_OpenSession: State : CKS_RW_USER_FUNCTIONS",
        "HEC_OpenSession: State : CKS_RW_SO_FUNCTIONS"};
    // The PKCS#11 state values run from 0 (CKS_RO_PUBLIC_SESSION) to 4 (CKS_RW_SO_FUNCTIONS), and
    // StateUnder returns only these five, so the index stays in range.
    dc.LOG(kStateLines[state]);
  }
  session->SessionInfo.state = state;
  // Pre-increment: the first handle is 1, so 0, CK_INVALID_HANDLE, is never handed out.
  session->hSession = ++ctrSessionID;
  *phSession = session->hSession;
  // Ownership passes to the list only after the handle has been written out.
  pSessionList->Add(session.release());
  dc.LOG("HEC_OpenSession(): OK..");
  return CKR_OK;
}

CK_SESSION_OBJECT* HEC_GetSessionObject(CK_SESSION_HANDLE hSession, CardCheck check) {
  // Runs the card check, which may close every session of the slot; HEC_PeekSessionObject skips
  // that.
  return StillOpen(FindSession(*pSessionList, hSession), check);
}

const CK_SESSION_OBJECT* HEC_PeekSessionObject(CK_SESSION_HANDLE hSession) {
  return FindSession(*pSessionList, hSession);
}

CK_RV HEC_CloseSession(CK_SESSION_HANDLE hSession) {
  HecFrame frame("HEC_CloseSession");
  if (!pSessionList->head) {
    dc.LOG("HEC_CloseSession: No Object to erase");
    dc.LOG("HEC_CloseSession() Error: Session Handle Invalid");
    return CKR_SESSION_HANDLE_INVALID;
  }
  dc.LOG("HEC_CloseSession: Erasing Objects");
  // A session whose card has gone is moved to g_ClosedSessions by the lookup, so Remove gets null,
  // the call answers CKR_SESSION_HANDLE_INVALID, and that session is not freed here.
  if (pSessionList->Remove(HEC_GetSessionObject(hSession)) != CKR_OK) {
    dc.LOG("HEC_CloseSession() Error: Session Handle Invalid");
    return CKR_SESSION_HANDLE_INVALID;
  }
  dc.LOG("HEC_CloseSession(): OK..");
  return CKR_OK;
}

CK_RV HEC_CloseAllSessions(CK_SLOT_ID slotID, CK_RV (*closeSession)(CK_SESSION_HANDLE)) {
  HecFrame frame("HEC_CloseAllSessions");
  bool closed = false;
  // From the top each time: a close may move or free any node of the slot
  // (a card found gone closes them all). Sessions closed with their card are
  // freed the same way.
  auto firstOfSlot = [slotID]() -> CK_SESSION_OBJECT* {
    for (const CCK_Session_List* list : {pSessionList, &g_ClosedSessions})
      for (CK_SESSION_NODE* p = list->head; p; p = p->next)
        if (p->session && p->session->SessionInfo.slotID == slotID) return p->session;
    return nullptr;
  };
  while (CK_SESSION_OBJECT* session = firstOfSlot()) {
    const CK_SESSION_HANDLE handle = session->hSession;
    // When the caller's close fails, the session is removed from whichever list holds it, so
    // firstOfSlot cannot return it again.
    if (closeSession(handle) != CKR_OK) {
      // Never loop on a session that does not go.
      pSessionList->Remove(FindSession(*pSessionList, handle));
      g_ClosedSessions.Remove(FindSession(g_ClosedSessions, handle));
    }
    closed = true;
  }
  // A slot with no session in either list answers CKR_SLOT_ID_INVALID.
  if (!closed) {
    dc.LOG("HEC_CloseAllSessions() Error: Slot ID Invalid");
    return CKR_SLOT_ID_INVALID;
  }
  dc.LOG("HEC_CloseAllSessions(): OK..");
  return CKR_OK;
}

CK_RV HEC_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo, CardCheck check) {
  HecFrame frame("HEC_GetSessionInfo", hSession);
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next) {
    dc.LOG("p != NULL_PTR");
    if (p->session && p->session->hSession == hSession) {
      // With CardCheck::Recent an answer PC/SC gave within kHostCallCardCheck is used; a gone card
      // ends the scan as an invalid handle.
      if (!StillOpen(p->session, check)) break;
      *pInfo = p->session->SessionInfo;
      char line[160];
      std::snprintf(line, sizeof(line), "HEC_GetSessionInfo(): Exit OK flag=%lx state=%lx slot=%lx dev=%lx",
                    pInfo->flags, pInfo->state, pInfo->slotID, pInfo->ulDeviceError);
      dc.LOG(line);
      return CKR_OK;
    }
  }
  dc.LOG("HEC_GetSessionInfo() Error: Session Handle Invalid.");
  return CKR_SESSION_HANDLE_INVALID;
}

CK_RV HEC_GetSessionInfo(CK_SESSION_OBJECT* session, CK_SESSION_INFO_PTR pInfo) {
  HecFrame frame("HEC_GetSessionInfo");
  // No card check and no settling: the record is copied as it stands.
  if (!session) {
    dc.LOG("p == NULL_PTR");
    dc.LOG("HEC_GetSessionInfo() Error: Session Handle Invalid");
    return CKR_SESSION_HANDLE_INVALID;
  }
  *pInfo = session->SessionInfo;
  dc.LOG("HEC_GetSessionInfo(): OK..");
  return CKR_OK;
}

CK_RV HEC_GetSessionData(CK_SESSION_HANDLE hSession, CK_SESSION_DATA** data) {
  HecFrame frame("HEC_GetSessionData");
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session || !data) {
    dc.LOG("HEC_GetSessionData() Error: Session Handle Invalid.");
    return CKR_SESSION_HANDLE_INVALID;
  }
  *data = &session->DigestData;
  return CKR_OK;
}

CK_RV HEC_GetSessionHandle(CK_SESSION_HANDLE hSession, SCARDHANDLE* card) {
  HecFrame frame("HEC_GetSessionHandle");
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session || !card) return CKR_SESSION_HANDLE_INVALID;
  *card = session->cardHandle.Handle();
  return CKR_OK;
}

CK_RV HEC_Logout(CK_SESSION_HANDLE hSession) {
  HecFrame frame("HEC_Logout");
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session) {
    dc.LOG("HEC_Logout() Error: Return Value - ", static_cast<unsigned long>(CKR_SESSION_HANDLE_INVALID));
    return CKR_SESSION_HANDLE_INVALID;
  }
  CK_STATE state;
  // Used only to refuse a public session and to pick the log line; the state written comes from
  // SetSlotLogIn for the whole slot.
  if (!PublicStateOf(session->SessionInfo.state, &state)) {
    dc.LOG("HEC_Logout() Error: User Not Log-in");
    return CKR_USER_NOT_LOGGED_IN;
  }
  dc.LOG(state == CKS_RW_PUBLIC_SESSION ? "C_Logout: State : CKS_RW_PUBLIC_SESSION"
                                        : "C_Logout: State : CKS_RO_PUBLIC_SESSION");
  // Unlike EndOwnLogIn, this neither clears the token's log-in flags nor resets the card.
  SetSlotLogIn(session->SessionInfo.slotID, SlotLogIn::None);
  dc.LOG("HEC_Logout(): OK");
  return CKR_OK;
}

CK_RV HEC_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR, CK_ULONG) {
  HecFrame frame("HEC_Login");
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session) {
    dc.LOG("HEC_Login() Error: Return Value - ", static_cast<unsigned long>(CKR_SESSION_HANDLE_INVALID));
    return CKR_SESSION_HANDLE_INVALID;
  }
  SlotLogIn logIn;
  if (userType == CKU_USER) {
    logIn = SlotLogIn::User;
  } else if (userType == CKU_SO) {
    // Only the calling session is checked; other read-only sessions of the slot get
    // CKS_RO_PUBLIC_SESSION from StateUnder.
    if (IsReadOnly(session)) return CKR_SESSION_READ_ONLY_EXISTS;
    logIn = SlotLogIn::SecurityOfficer;
  } else {
    return CKR_USER_TYPE_INVALID;
  }
  // The PIN arguments are ignored here; only the sessions' states change.
  SetSlotLogIn(session->SessionInfo.slotID, logIn);
  dc.LOG("HEC_Login(): OK..");
  return CKR_OK;
}

CK_ULONG HEC_GetSessionCount(CK_SLOT_ID slotID) {
  // The sessions of a card that has gone do not keep the new one from being
  // initialised.
  CloseSessionsOfGoneCard(slotID);
  CK_ULONG count = 0;
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next)
    if (p->session && p->session->SessionInfo.slotID == slotID) ++count;
  return count;
}

bool HEC_IsLastOfSlot(const CK_SESSION_OBJECT& session) {
  // Also true when the session is not in the open list at all.
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next)
    if (p->session && p->session != &session && p->session->SessionInfo.slotID == session.SessionInfo.slotID)
      return false;
  return true;
}

CK_ULONG HEC_GetRwSessionCount(CK_SLOT_ID slotID) {
  CK_ULONG count = 0;
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next)
    if (p->session && p->session->SessionInfo.slotID == slotID && !IsReadOnly(p->session)) ++count;
  return count;
}

int HEC_IsSessionIDUsed(const unsigned char* buffer, CK_ULONG length) {
  // Any other length counts as unused, so HEC_GenerateSessionID then accepts its first draw.
  if (!buffer || length != sizeof(CK_SESSION_HANDLE)) return 0;
  CK_SESSION_HANDLE handle;
  std::memcpy(&handle, buffer, sizeof(handle));
  return HEC_GetSessionObject(handle) ? 1 : 0;
}

CK_RV HEC_GenerateSessionID(unsigned char* buffer, CK_ULONG length) {
  // The upper bound keeps the length within int for RAND_bytes.
  if (!buffer || length == 0 || length > 0x7FFFFFFF) {
    dc.LOG("HEC_GenerateSessionID() Error: Arguments Bad.");
    return CKR_ARGUMENTS_BAD;
  }
  std::vector<unsigned char> scratch(length);
  do {
    // Each repeat runs a full lookup with its card check; the caller's buffer is written only once
    // a free ID is found.
    if (RAND_bytes(scratch.data(), static_cast<int>(length)) != 1) return CKR_FUNCTION_FAILED;
  } while (HEC_IsSessionIDUsed(scratch.data(), length));
  std::memcpy(buffer, scratch.data(), length);
  dc.LOG("HEC_GenerateSessionID(): OK..");
  return CKR_OK;
}
