// C_Initialize, C_Finalize and C_GetInfo of the polling module.
#include "EntryFrame.h"
#include "Export.h"
#include "LibraryCore.h"

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  return RunEntry("C_Initialize", ExitStyle::Colon,
                  [&](EntryFrame& f) { return InitializeModule(f, pInitArgs, kPollingModule); });
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  return RunEntry("C_Finalize", ExitStyle::Colon,
                  [&](EntryFrame& f) { return FinalizeModule(f, pReserved, kPollingModule); });
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  return RunEntry("C_GetInfo", ExitStyle::Colon, [&](EntryFrame& f) { return GetModuleInfo(f, pInfo); });
}
