// The library calls both modules share; each module's exported entries call
// these with the traits that tell the two apart.
#pragma once

#include "EntryFrame.h"
#include "Reader.h"

struct ModuleTraits {
  ReaderClass::Variant readerVariant;
  // The token module resets auto log-in with the verified state and logs the
  // emptied session list; the polling module keeps no log-in state.
  bool tracksAutoLogin;
  bool hasSessionList;
  // The token module counts as initialised only with both the flag and the
  // reader layer; the polling module looks at the reader layer alone.
  bool finalizeChecksFlag;
  // The token module reads the reader list at initialisation (no card
  // command), so the slot IDs of present readers are valid from the start.
  bool listsReadersAtStart;
};

extern const ModuleTraits kTokenModule;
extern const ModuleTraits kPollingModule;

CK_RV InitializeModule(EntryFrame& f, CK_VOID_PTR pInitArgs, const ModuleTraits& traits);
CK_RV FinalizeModule(EntryFrame& f, CK_VOID_PTR pReserved, const ModuleTraits& traits);
CK_RV GetModuleInfo(EntryFrame& f, CK_INFO_PTR pInfo);

// Slot and mechanism calls with their checks, for both modules.
CK_RV GetSlotInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
CK_RV GetMechanismList(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
CK_RV GetMechanismInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);

// Readers beyond the per-slot state are not offered as slots.
CK_ULONG ListedSlots();

// What an entry asks of the slot it names; the defaults are the common case.
struct SlotLookup {
  // Whether the entry's other arguments are there: CKR_ARGUMENTS_BAD
  // ("Arguments Bad") after the module check and before the slot's.
  bool argumentsGiven = true;
  // Refusals in the "Exit: ERROR - " style whatever the frame's (some vendor
  // entries use it).
  bool colonNotInitialized = false;
  bool colonSlotInvalid = false;
};

// The one check of a slot ID: CKR_CRYPTOKI_NOT_INITIALIZED before
// C_Initialize ("Cryptoki not Initialized"), then the arguments, then
// CKR_SLOT_ID_INVALID ("Slot ID invalid") for a slot beyond the listed
// readers; each with its exit line. CKR_OK when the slot is listed.
CK_RV ResolveSlot(EntryFrame& f, CK_SLOT_ID slotID, const SlotLookup& lookup = SlotLookup{});
