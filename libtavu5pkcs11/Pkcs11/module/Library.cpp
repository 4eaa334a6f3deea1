// C_Initialize, C_Finalize and C_GetInfo of the token module.
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"
#include "ModuleGlobals.h"
#include "Reader.h"
#include "Session.h"

CK_RV entries::C_Initialize(EntryFrame& f, CK_VOID_PTR pInitArgs) {
  return InitializeModule(f, pInitArgs, kTokenModule);
}

CK_RV entries::C_Finalize(EntryFrame& f, CK_VOID_PTR pReserved) {
  // The sessions go while the reader layer can still release their cards.
  if (pReaderClass && IsCInitializeCalled && !pReserved) {
    // A log-in this process holds ends on the card as well.
    EndOwnLogIns();
    pSessionList->EmptyList();
    g_ClosedSessions.EmptyList();
  }
  return FinalizeModule(f, pReserved, kTokenModule);
}

CK_RV entries::C_GetInfo(EntryFrame& f, CK_INFO_PTR pInfo) { return GetModuleInfo(f, pInfo); }
