/*
 * Carries out the library-level entries shared by both modules. Starting creates the reader object
 * and resets each slot's token state and PIN-cache link. Stopping deletes that object and clears
 * the login state and cached PINs. A non-null pReaderClass is what marks the module as started, so
 * the other calls here answer not initialized until a start has succeeded. The ModuleTraits rows
 * decide what differs between the token and polling modules.
 */
#include "LibraryCore.h"

#include "Debug.h"
#include "Global.h"
#include "ModuleGlobals.h"
#include "TokenState.h"

// The token module turns on all four switches; the polling module turns on none.
const ModuleTraits kTokenModule{ReaderClass::Variant::Token, true, true, true, true};
const ModuleTraits kPollingModule{ReaderClass::Variant::Poll, false, false, false, false};

CK_RV InitializeModule(EntryFrame& f, CK_VOID_PTR pInitArgs, const ModuleTraits& traits) {
  // A second start without a stop is refused before the arguments are looked at.
  if (pReaderClass) return f.Error(CKR_CRYPTOKI_ALREADY_INITIALIZED, "Already Initialized");
  if (pInitArgs) {
    auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
    if (args->pReserved) {
      dc.LOG("C_Initialize() : ERROR: Arguments Bad with pReserved = ", reinterpret_cast<unsigned long>(args->pReserved));
      return f.Verbatim("C_Initialize() Exit: ERROR ", CKR_ARGUMENTS_BAD);
    }
    // The four mutex callbacks must be all given or all null. For example, giving only CreateMutex
    // and LockMutex makes set 2, which logs all four pointers and returns CKR_ARGUMENTS_BAD.
    const int set = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) + (args->LockMutex != nullptr) +
                    (args->UnlockMutex != nullptr);
    if (set != 0 && set != 4) {
      dc.LOG("C_Initialize(): CreateMutex = ", reinterpret_cast<unsigned long>(args->CreateMutex));
      dc.LOG("C_Initialize(): DestroyMutex = ", reinterpret_cast<unsigned long>(args->DestroyMutex));
      dc.LOG("C_Initialize(): LockMutex = ", reinterpret_cast<unsigned long>(args->LockMutex));
      dc.LOG("C_Initialize(): UnlockMutex = ", reinterpret_cast<unsigned long>(args->UnlockMutex));
      return f.Verbatim("C_Initialize() - Exit: ERROR ", CKR_ARGUMENTS_BAD);
    }
    // The application's mutex callbacks are not needed: every entry already
    // runs under the module's own lock.
  }

  auto* reader = new ReaderClass(&dc, traits.readerVariant);
  // The reader is stored in pReaderClass only if its constructor left LastResult at 0. A failed
  // reader is deleted, so the module stays unstarted and a later start can try again.
  if (reader->LastResult != 0) {
    delete reader;
    return f.Error(CKR_GENERAL_ERROR, "Initialize Context Handle");
  }
  pReaderClass = reader;
  IsCInitializeCalled = 1;
  if (traits.listsReadersAtStart) reader->ListReaders();
  // Every one of the kMaxSlots entries is reset and pointed at its own PIN cache, whether or not a
  // reader exists for that slot.
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    if (traits.tracksAutoLogin) gTokenInfo[slot].TokenAutoLoginOK = 0;
    gTokenInfo[slot].PinVerified = 0;
    gTokenInfo[slot].SlotIndex = static_cast<uint8_t>(slot);
    gTokenInfo[slot].PinCache = &gPin[slot];
  }
  if (traits.hasSessionList) dc.LOG("pSessionList->head = NULL;");
  dc.SetKeyMasking(false);
  return f.Ok();
}

CK_RV FinalizeModule(EntryFrame& f, CK_VOID_PTR pReserved, const ModuleTraits& traits) {
  // With finalizeChecksFlag set, a cleared IsCInitializeCalled also counts as not started, even
  // when a reader object exists.
  if (!pReaderClass || (traits.finalizeChecksFlag && !IsCInitializeCalled)) return f.NotInitialized();
  if (pReserved) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  IsCInitializeCalled = 0;
  delete pReaderClass;
  pReaderClass = nullptr;
  for (unsigned slot = 0; slot < kMaxSlots; ++slot) {
    gTokenInfo[slot].PinVerified = 0;
    if (traits.tracksAutoLogin) gTokenInfo[slot].TokenAutoLoginOK = 0;
    // No PIN outlives the application's use of the module.
    gPin[slot].Clear();
  }
  return f.Ok();
}

CK_RV GetModuleInfo(EntryFrame& f, CK_INFO_PTR pInfo) {
  if (!pReaderClass) return f.NotInitialized();
  if (!pInfo) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  pInfo->cryptokiVersion = {2, 20};
  GlobalClass::MemCpy_PadSpaces(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), "Vexa Tavu5");
  pInfo->flags = 0;
  GlobalClass::MemCpy_PadSpaces(pInfo->libraryDescription, sizeof(pInfo->libraryDescription), "Vexa Cryptoki Library");
  pInfo->libraryVersion = {4, 0};
  return f.Ok();
}
