// C_Initialize, C_Finalize and C_GetInfo of the polling module.
#include "CardEvents.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"

// Slot events count from C_Initialize on.
CK_RV entries::C_Initialize(EntryFrame& f, CK_VOID_PTR pInitArgs) {
  const CK_RV rv = InitializeModule(f, pInitArgs, kPollingModule);
  if (rv == CKR_OK) ForgetCardEvents();
  return rv;
}

CK_RV entries::C_Finalize(EntryFrame& f, CK_VOID_PTR pReserved) {
  const CK_RV rv = FinalizeModule(f, pReserved, kPollingModule);
  if (rv == CKR_OK) ForgetCardEvents();
  return rv;
}

CK_RV entries::C_GetInfo(EntryFrame& f, CK_INFO_PTR pInfo) { return GetModuleInfo(f, pInfo); }
