// C_Initialize, C_Finalize and C_GetInfo of the polling module.
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"

CK_RV entries::C_Initialize(EntryFrame& f, CK_VOID_PTR pInitArgs) {
  return InitializeModule(f, pInitArgs, kPollingModule);
}

CK_RV entries::C_Finalize(EntryFrame& f, CK_VOID_PTR pReserved) { return FinalizeModule(f, pReserved, kPollingModule); }

CK_RV entries::C_GetInfo(EntryFrame& f, CK_INFO_PTR pInfo) { return GetModuleInfo(f, pInfo); }
