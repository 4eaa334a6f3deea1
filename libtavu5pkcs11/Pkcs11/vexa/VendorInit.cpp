// C_VEXA_InitToken (a token from a full policy) and C_RX7_InitToken (the
// standard initialisation in the RX7 profile). Every refusal comes before the
// first command that can clear the card; the connection the entry opens is
// released on every path.
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "Session.h"
#include "Tavu5TokenVexa.h"
#include "TokenInit.h"
#include "TokenState.h"

namespace {

// Asked by the initialisations once the card is bound.
SessionsOpen SessionsOn(CK_SLOT_ID slotID) {
  return [slotID] { return HEC_GetSessionCount(slotID) > 0; };
}

}  // namespace

CK_RV entries::C_VEXA_InitToken(EntryFrame& f, CK_BYTE isRX7, CK_SLOT_ID slotID, CK_VEXA_TOKEN_INFO_PTR pInfo) {
  f.Param("slotID", slotID);
  if (pInfo) f.Param("ptokenInfo->IsClearCardEnabled", pInfo->IsClearCardEnabled);
  SlotLookup lookup;
  lookup.argumentsGiven = pInfo != nullptr;
  if (CK_RV rv = ResolveSlot(f, slotID, lookup); rv != CKR_OK) return rv;
  CardConnection connection(*pReaderClass, slotID, CardConnection::Record::Restored);
  if (!connection.Connected() || connection.Handle() == 0)
    return f.Error(CKR_DEVICE_ERROR, "Cannot connect to Card");

  const InitOutcome outcome =
      InitialiseVexaToken(connection, gTokenInfo[slotID], gPin[slotID], SessionsOn(slotID), isRX7 != 0, pInfo);
  if (outcome.rv != CKR_OK) return f.Error(outcome.rv, outcome.reason.c_str());
  return f.Ok();
}

CK_RV entries::C_RX7_InitToken(EntryFrame& f, CK_SLOT_ID slotID, CK_BYTE_PTR pPin, CK_ULONG ulPinLen,
                               CK_BYTE_PTR pLabel) {
  f.Param("slotID", slotID);
  if (CK_RV rv = ResolveSlot(f, slotID); rv != CKR_OK) return rv;
  CardConnection connection(*pReaderClass, slotID, CardConnection::Record::Restored);
  if (!connection.Connected()) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "Token not present");
  if (connection.Handle() == 0) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "hCard is NULL");

  const InitOutcome outcome =
      InitialiseRX7Token(connection, gTokenInfo[slotID], gPin[slotID], SessionsOn(slotID), pPin, ulPinLen, pLabel);
  if (outcome.rv != CKR_OK) return f.Error(outcome.rv, outcome.reason.c_str());
  return f.Ok();
}
