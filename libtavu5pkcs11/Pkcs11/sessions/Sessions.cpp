// C_OpenSession, C_CloseSession, C_CloseAllSessions and C_GetSessionInfo.
#include <utility>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "Reader.h"
#include "Session.h"
#include "TokenInit.h"
#include "TokenState.h"

CK_RV entries::C_OpenSession(EntryFrame& f, CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                             CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
  f.Param("slotID", slotID);
  f.Param("flags", flags);
  if (!pReaderClass) return f.Error(CKR_CRYPTOKI_NOT_INITIALIZED, "Cryptoki not Initialized -");
  if (!(flags & CKF_SERIAL_SESSION))
    return f.Error(CKR_SESSION_PARALLEL_NOT_SUPPORTED, "Session Parallel Not Supported -");
  if (!phSession) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The per-slot state has 20 entries.
  if (slotID >= kMaxSlots) return f.Error(CKR_SLOT_ID_INVALID, "Slot ID invalid");

  // Sessions left on a card that has gone must not lend the new one their state,
  // nor may a log-in that another process ended since.
  CloseSessionsOfGoneCard(slotID);
  CTokenInfo& token = gTokenInfo[slotID];
  EndLogInChangedElsewhere(token);
  CK_SESSION_HANDLE handle = 0;
  const CK_RV rv = HEC_OpenSession(slotID, flags, pApplication, Notify, &handle, token.IsNewToken);
  token.IsNewToken = 0;
  if (rv != CKR_OK) return f.Error(rv, "Creating Session ID failed, Error Code -");

  CK_SESSION_OBJECT* session = HEC_GetSessionObject(handle);
  CardConnection card(*pReaderClass, slotID);
  if (!card.Connected() || card.Handle() == 0) {
    // Its handle number stays used.
    pSessionList->Remove(session);
    return f.Error(CKR_DEVICE_ERROR, card.Connected() ? "hCard is NULL" : "Token not present");
  }
  session->cardHandle.Adopt(std::move(card));
  session->TokenVersion = 0;
  session->pCipher = std::make_unique<CipherClass>();
  *phSession = handle;
  dc.LOG("C_OpenSession() *phSession = ", static_cast<unsigned long>(handle));
  return f.Ok();
}

CK_RV entries::C_CloseSession(EntryFrame& f, CK_SESSION_HANDLE hSession) {
  f.Param("hSession", hSession);
  if (!pReaderClass) return f.NotInitialized();
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session) {
    // A session that ended with its card goes now.
    if (FreeClosedSession(hSession)) return f.Ok();
    return f.Error(CKR_SESSION_HANDLE_INVALID, "Session Handle Invalid");
  }
  session->pCipher.reset();
  // The application's last session with the token takes its log-in with it.
  if (HEC_IsLastOfSlot(*session)) EndOwnLogIn(*session);
  dc.LOGINT("cardHandle", static_cast<int>(session->cardHandle.Handle()));
  if (!session->cardHandle.Release()) {
    // The session closes all the same.
    dc.LOG("retVal", 0ul);
    dc.LOG("C_CloseSession() Exit: ERROR - Device Error ");
  }
  session->ObjectList.DestroyAll();
  const CK_RV rv = HEC_CloseSession(hSession);
  if (rv != CKR_OK) return f.Error(rv, "Error Closing Session, Error Code");
  return f.Ok();
}

CK_RV entries::C_CloseAllSessions(EntryFrame& f, CK_SLOT_ID slotID) {
  f.Param("slotID", slotID);
  if (!pReaderClass) return f.NotInitialized();
  const CK_RV rv = HEC_CloseAllSessions(slotID, ::C_CloseSession);
  if (rv != CKR_OK) return f.Error(rv, "Error Closing All Sessions");
  return f.Ok();
}

CK_RV entries::C_GetSessionInfo(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  f.Param("hSession", hSession);
  if (!pReaderClass) return f.NotInitialized();
  if (!pInfo) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The information is the module's own record: a card pulled is seen once
  // what PC/SC last said about the reader is older than kHostCallCardCheck,
  // and so is a log-in another process ended, once the slot cache shows it.
  if (const CK_SESSION_OBJECT* known = HEC_PeekSessionObject(hSession); known && known->SessionInfo.slotID < kMaxSlots)
    EndLogInChangedElsewhere(gTokenInfo[known->SessionInfo.slotID], kHostCallCardCheck);
  const CK_RV rv = HEC_GetSessionInfo(hSession, pInfo, CardCheck::Recent);
  if (rv != CKR_OK) return f.Error(rv, "Error Getting Session Information, Error Code ");
  // Only CKF_RW_SESSION and CKF_SERIAL_SESSION are reported.
  pInfo->flags &= 7;
  return f.Ok();
}
