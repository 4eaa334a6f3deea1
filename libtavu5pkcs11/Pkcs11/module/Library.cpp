// C_Initialize, C_Finalize and C_GetInfo of the token module.
#include "EntryFrame.h"
#include "Export.h"
#include "LibraryCore.h"
#include "ModuleGlobals.h"
#include "Reader.h"
#include "Session.h"

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  return RunEntry("C_Initialize", ExitStyle::Colon,
                  [&](EntryFrame& f) { return InitializeModule(f, pInitArgs, kTokenModule); });
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  return RunEntry("C_Finalize", ExitStyle::Colon, [&](EntryFrame& f) {
    // The sessions go while the reader layer can still release their cards.
    if (pReaderClass && IsCInitializeCalled && !pReserved) {
      pSessionList->EmptyList();
      g_ClosedSessions.EmptyList();
    }
    return FinalizeModule(f, pReserved, kTokenModule);
  });
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  return RunEntry("C_GetInfo", ExitStyle::Colon, [&](EntryFrame& f) { return GetModuleInfo(f, pInfo); });
}
