// Slot information for both modules: slots are the PC/SC readers, in the
// order the reader layer lists them.
#include <algorithm>

#include "Debug.h"
#include "Global.h"
#include "LibraryCore.h"
#include "TokenState.h"

// The reader count is capped at kMaxSlots; if kMaxSlots were 8, ten listed readers would give 8
// slots. Call this only when pReaderClass is non-null.
CK_ULONG ListedSlots() { return std::min<CK_ULONG>(pReaderClass->NumReaders, kMaxSlots); }

// Checks run in a fixed order: module started, arguments given, then slot in range. The colon
// flags pick only the exit style, never the code. On CKR_OK no exit line is written, so the caller
// must still exit through the frame.
CK_RV ResolveSlot(EntryFrame& f, CK_SLOT_ID slotID, const SlotLookup& lookup) {
  if (!pReaderClass) {
    if (lookup.colonNotInitialized)
      return f.Error(ExitStyle::Colon, CKR_CRYPTOKI_NOT_INITIALIZED, "Cryptoki not Initialized");
    return f.NotInitialized();
  }
  if (!lookup.argumentsGiven) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  if (slotID >= ListedSlots()) {
    if (lookup.colonSlotInvalid) return f.Error(ExitStyle::Colon, CKR_SLOT_ID_INVALID, "Slot ID invalid");
    return f.Error(CKR_SLOT_ID_INVALID, "Slot ID invalid");
  }
  return CKR_OK;
}

CK_RV GetSlotInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  f.Param("SlotID", slotID);
  SlotLookup lookup;
  lookup.argumentsGiven = pInfo != nullptr;
  if (CK_RV rv = ResolveSlot(f, slotID, lookup); rv != CKR_OK) return rv;

  // A null reader name gives a description that is all spaces.
  const char* name = pReaderClass->GetReaderName(slotID);
  GlobalClass::MemCpy_PadSpaces(pInfo->slotDescription, sizeof(pInfo->slotDescription), name ? name : "");
  GlobalClass::MemCpy_PadSpaces(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), "Vexa");
  pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  // Card presence is asked of the reader on every call, not cached.
  if (pReaderClass->IsCardPresent(slotID)) pInfo->flags |= CKF_TOKEN_PRESENT;
  pInfo->hardwareVersion = {5, 0};
  pInfo->firmwareVersion = {0, 0};

  dc.LOG("RESULT FLAGS", static_cast<unsigned long>(pInfo->flags));
  dc.LOGArrayHex("RESULT HWVER", reinterpret_cast<const unsigned char*>(&pInfo->hardwareVersion), 2);
  dc.LOGArrayHex("RESULT FWVER", reinterpret_cast<const unsigned char*>(&pInfo->firmwareVersion), 2);
  dc.LOGArrayHex("MANU", pInfo->manufacturerID, sizeof(pInfo->manufacturerID));
  dc.LOGArrayHex("DESC", pInfo->slotDescription, sizeof(pInfo->slotDescription));
  return f.Ok();
}
