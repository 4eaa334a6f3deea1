// C_GetSlotList and C_GetSlotInfo: slots are the PC/SC readers, in the order
// the reader layer lists them. Neither connects to a card.
#include <algorithm>

#include "Debug.h"
#include "EntryFrame.h"
#include "Export.h"
#include "Global.h"
#include "Reader.h"
#include "TokenState.h"

namespace {

// Readers beyond the per-slot state are not offered as slots.
CK_ULONG ListedSlots() { return std::min<CK_ULONG>(pReaderClass->NumReaders, kMaxSlots); }

}  // namespace

// The usual two-call pattern: a null list asks only for the count, and a list receives slot IDs.
// The IDs are reader indices counted from 0.
extern "C" CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  return RunEntry("C_GetSlotList", ExitStyle::Colon, [&](EntryFrame& f) {
    dc.LOG("C_GetSlotList - param:tokenPresent ", static_cast<unsigned long>(tokenPresent));
    if (!pReaderClass) return f.NotInitialized();
    if (!pulCount) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");

    // Readers plugged in since the last call get slot IDs now.
    pReaderClass->ListReaders();
    const CK_ULONG slots = ListedSlots();
    CK_ULONG count = 0;
    // With tokenPresent set, only readers holding a card count. For example, three readers with
    // cards in 0 and 2 give a count of 2.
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
      // The caller's capacity is read before *pulCount is overwritten. A list that is too small
      // still gets the needed count: capacity 1 with count 2 returns CKR_BUFFER_TOO_SMALL and sets
      // *pulCount to 2.
      const uint32_t capacity = static_cast<uint32_t>(*pulCount);
      *pulCount = count;
      if (capacity < count) return f.Error(CKR_BUFFER_TOO_SMALL, "Buffer is too Small");
      CK_ULONG stored = 0;
      // Presence is asked again for each reader. The loop stops once count IDs are stored, so it
      // never writes past what the capacity check allowed.
      for (CK_ULONG i = 0; i < slots && stored < count; ++i) {
        if (!tokenPresent || pReaderClass->IsCardPresent(i)) pSlotList[stored++] = i;
      }
      // A card pulled between the two passes leaves fewer slots to report.
      *pulCount = stored;
    }
    dc.LOG("pulCount", static_cast<unsigned long>(*pulCount));
    return f.Ok();
  });
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return RunEntry("C_GetSlotInfo", ExitStyle::Colon, [&](EntryFrame& f) {
    f.Param("SlotID", slotID);
    if (!pReaderClass) return f.NotInitialized();
    if (!pInfo) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
    // Valid slots run from 0 to ListedSlots()-1, so with 3 readers slot 3 is invalid.
    if (slotID >= ListedSlots()) return f.Error(CKR_SLOT_ID_INVALID, "Slot ID invalid");

    const char* name = pReaderClass->GetReaderName(slotID);
    // A reader without a name gets a description made only of spaces.
    GlobalClass::MemCpy_PadSpaces(pInfo->slotDescription, sizeof(pInfo->slotDescription), name ? name : "");
    GlobalClass::MemCpy_PadSpaces(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), "Vexa");
    // Every slot is reported as a removable hardware slot. The token flag reflects whether a card
    // is present at the moment of the call.
    pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    if (pReaderClass->IsCardPresent(slotID)) pInfo->flags |= CKF_TOKEN_PRESENT;
    pInfo->hardwareVersion = {5, 0};
    pInfo->firmwareVersion = {0, 0};

    dc.LOG("RESULT FLAGS", static_cast<unsigned long>(pInfo->flags));
    dc.LOGArrayHex("RESULT HWVER", reinterpret_cast<const unsigned char*>(&pInfo->hardwareVersion), 2);
    dc.LOGArrayHex("RESULT FWVER", reinterpret_cast<const unsigned char*>(&pInfo->firmwareVersion), 2);
    dc.LOGArrayHex("MANU", pInfo->manufacturerID, sizeof(pInfo->manufacturerID));
    dc.LOGArrayHex("DESC", pInfo->slotDescription, sizeof(pInfo->slotDescription));
    return f.Ok();
  });
}
