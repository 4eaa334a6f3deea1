// The token module's slot and mechanism entries. Slots are the PC/SC readers,
// in the order the reader layer lists them; none of these connects to a card.
#include <algorithm>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "Session.h"
#include "TokenState.h"

CK_RV entries::C_GetSlotList(EntryFrame& f, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  dc.LOG("C_GetSlotList - param:tokenPresent ", static_cast<unsigned long>(tokenPresent));
  if (!pReaderClass) return f.NotInitialized();
  if (!pulCount) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");

  // Readers plugged in since the last call get slot IDs now.
  pReaderClass->ListReaders();
  const CK_ULONG slots = ListedSlots();
  CK_ULONG count = 0;
  if (tokenPresent) {
    for (CK_ULONG i = 0; i < slots; ++i)
      if (pReaderClass->IsCardPresent(i)) ++count;
  } else {
    count = slots;
  }

  if (!pSlotList) {
    *pulCount = count;
    if (!tokenPresent) dc.LOG("C_GetSlotList pSlotList is NULL");
  } else {
    const uint32_t capacity = static_cast<uint32_t>(*pulCount);
    *pulCount = count;
    if (capacity < count) return f.Error(CKR_BUFFER_TOO_SMALL, "Buffer is too Small");
    CK_ULONG stored = 0;
    for (CK_ULONG i = 0; i < slots && stored < count; ++i) {
      if (!tokenPresent || pReaderClass->IsCardPresent(i)) pSlotList[stored++] = i;
    }
    // A card pulled between the two passes leaves fewer slots to report.
    *pulCount = stored;
  }
  dc.LOG("pulCount", static_cast<unsigned long>(*pulCount));
  return f.Ok();
}

CK_RV entries::C_GetSlotInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  const CK_RV rv = GetSlotInfo(f, slotID, pInfo);
  // Seeing the slot is enough to end the sessions of a card that has gone.
  if (rv == CKR_OK) CloseSessionsOfGoneCard(slotID);
  return rv;
}

CK_RV entries::C_GetMechanismList(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                  CK_ULONG_PTR pulCount) {
  return GetMechanismList(f, slotID, pMechanismList, pulCount);
}

CK_RV entries::C_GetMechanismInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                  CK_MECHANISM_INFO_PTR pInfo) { return GetMechanismInfo(f, slotID, type, pInfo); }

// Never blocks, whatever the flags ask.
CK_RV entries::C_WaitForSlotEvent(EntryFrame& f, CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
  f.Line("C_WaitForSlotEvent() Function Not Supported");
  return f.Verbatim("C_WaitForSlotEvent() Exit: OK - ", CKR_FUNCTION_NOT_SUPPORTED);
}

