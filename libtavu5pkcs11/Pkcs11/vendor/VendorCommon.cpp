#include "VendorCommon.h"

#include "Debug.h"
#include "ObjectEntries.h"
#include "Reader.h"

bool SlotConnection::Open() {
  if (!pReaderClass || slot_ >= ReaderClass::kMaxHandles) return false;
  previous_ = pReaderClass->hCard[slot_];
  open_ = true;
  const bool connected = pReaderClass->Connect(slot_, false, false);
  handle_ = connected ? pReaderClass->hCard[slot_] : 0;
  return connected;
}

void SlotConnection::Follow() {
  if (open_ && pReaderClass) handle_ = pReaderClass->hCard[slot_];
}

SCARDHANDLE SlotConnection::Reconnect() {
  if (!open_ || !pReaderClass) return 0;
  if (handle_) pReaderClass->Disconnect(handle_, SCARD_LEAVE_CARD);
  handle_ = 0;
  pReaderClass->hCard[slot_] = 0;
  if (pReaderClass->Connect(slot_, false, false)) handle_ = pReaderClass->hCard[slot_];
  return handle_;
}

void SlotConnection::Forget() {
  handle_ = 0;
  Restore();
}

void SlotConnection::Release() {
  if (!open_ || !pReaderClass) return;
  if (handle_) pReaderClass->Disconnect(handle_, SCARD_LEAVE_CARD);
  handle_ = 0;
  Restore();
}

void SlotConnection::Restore() {
  if (!open_ || !pReaderClass) return;
  // The table entry goes back to what was there before (a session's handle,
  // say), never to the handle this entry let go.
  pReaderClass->hCard[slot_] = previous_;
  open_ = false;
}

CK_SESSION_OBJECT* VendorSession(CK_SESSION_HANDLE hSession) {
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  return (session && session->SessionInfo.slotID < kMaxSlots) ? session : nullptr;
}

CK_RV OpenModifySession(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_SESSION_OBJECT** session) {
  if (!pReaderClass) return f.NotInitialized();
  CK_SESSION_OBJECT* found = VendorSession(hSession);
  if (!found) return f.Error(CKR_SESSION_HANDLE_INVALID, "Session Handle Invalid");
  // With no object the modify check passes in every session state.
  const CK_RV access = CheckObjectAccess(0, found->SessionInfo.state, kObjectAccessModify);
  if (access != CKR_OK) return f.Error(access, "CheckObjectAccess Error");
  *session = found;
  return CKR_OK;
}

CK_RV TriesLeftResult(int verifyResult) {
  if (verifyResult == -100) return CKR_PIN_LOCKED;
  if (verifyResult >= -14 && verifyResult < 0) return static_cast<CK_RV>(-verifyResult);
  // -15 goes back as it is, in two's complement.
  if (verifyResult < 0) return static_cast<CK_RV>(static_cast<long>(verifyResult));
  return CKR_DEVICE_ERROR;
}

CK_RV ColonError(EntryFrame& f, CK_RV rv, const char* reason) {
  return f.Verbatim(f.Name() + "() Exit: ERROR - " + reason + " ", rv);
}
