// The polling module's slot and mechanism entries. A slot "has a token" when
// a connect-and-release probe of its reader does not answer "no card", so
// polling never holds a card that the token module may be using. A slot
// event is a card that went or came since the module last looked, which the
// counts cannot show when one card took another's place.
#include "CardEvents.h"
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"

namespace {

bool Probe(CK_ULONG slot) { return pReaderClass->Connect(slot, true, true); }

}  // namespace

CK_RV entries::C_GetSlotList(EntryFrame& f, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  dc.LOG("C_GetSlotList ", static_cast<unsigned long>(tokenPresent & 0xFF));
  if (!pReaderClass) return f.NotInitialized();
  if (!pulCount) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  pReaderClass->ListReaders();
  dc.LOG("1");
  const CK_ULONG slots = ListedSlots();

  CK_ULONG count = 0;
  if (tokenPresent) {
    dc.LOG("7");
    dc.LOG("C_GetSlotList(): Counting all slots with token");
    for (CK_ULONG i = 0; i < slots; ++i) {
      dc.LOG("8");
      if (Probe(i)) ++count;
      dc.LOG("9");
    }
  } else {
    dc.LOG("2");
    count = slots;
  }

  if (!pSlotList) {
    *pulCount = count;
    if (tokenPresent) {
      dc.LOG("10");
    } else {
      dc.LOG("3");
      dc.LOG("C_GetSlotList pSlotList is NULL");
    }
  } else {
    dc.LOG(tokenPresent ? "11" : "4");
    const CK_ULONG capacity = *pulCount;
    *pulCount = count;
    if (capacity < count) {
      dc.LOG(tokenPresent ? "12" : "5");
      return f.Error(CKR_BUFFER_TOO_SMALL, "Buffer is too Small");
    }
    dc.LOG(tokenPresent ? "13" : "6");
    CK_ULONG stored = 0;
    for (CK_ULONG i = 0; i < slots && stored < count; ++i) {
      if (!tokenPresent) {
        pSlotList[stored++] = i;
        continue;
      }
      dc.LOG("14");
      if (Probe(i)) {
        dc.LOG("15");
        pSlotList[stored++] = i;
      }
      dc.LOG("16");
    }
    *pulCount = stored;
  }
  dc.LOG("pulCount", static_cast<unsigned long>(*pulCount));
  return f.Ok();
}

// Only the form that does not block reaches here (the others answer
// CKR_FUNCTION_NOT_SUPPORTED): the module starts no thread and takes no
// lock a wait could hold.
CK_RV entries::C_WaitForSlotEvent(EntryFrame& f, CK_FLAGS, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  if (!pReaderClass) return f.NotInitialized();
  if (!pSlot || pReserved) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  bool failed = false;
  const std::optional<CK_SLOT_ID> slot = NextCardEvent(failed);
  if (failed) return f.Error(CKR_FUNCTION_FAILED, "Reader States Error");
  if (!slot) return f.Verbatim("C_WaitForSlotEvent() Exit: OK - No Event ", CKR_NO_EVENT);
  *pSlot = *slot;
  dc.LOG("Slot", static_cast<unsigned long>(*slot));
  return f.Ok();
}

CK_RV entries::C_GetSlotInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  if (pReaderClass)
    for (uint32_t i = 0; i < pReaderClass->NumReaders; ++i)
      dc.LOG("szReader get slot info", pReaderClass->GetReaderName(i));
  return GetSlotInfo(f, slotID, pInfo);
}

CK_RV entries::C_GetMechanismList(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                  CK_ULONG_PTR pulCount) {
  return GetMechanismList(f, slotID, pMechanismList, pulCount);
}

CK_RV entries::C_GetMechanismInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                  CK_MECHANISM_INFO_PTR pInfo) { return GetMechanismInfo(f, slotID, type, pInfo); }
