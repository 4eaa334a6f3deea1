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

CK_RV TriesLeftResult(int verifyResult) {
  if (verifyResult == -100) return CKR_PIN_LOCKED;
  if (verifyResult >= -14 && verifyResult < 0) return static_cast<CK_RV>(-verifyResult);
  // -15 goes back as it is, in two's complement.
  if (verifyResult < 0) return static_cast<CK_RV>(static_cast<long>(verifyResult));
  return CKR_DEVICE_ERROR;
}

