// C_InitToken: the standard initialisation of the slot's token with the SO
// PIN given. A token that is already initialised is only re-initialised by
// someone who knows its SO PIN.
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "Session.h"
#include "Tavu5Token.h"
#include "TokenAccess.h"
#include "TokenInit.h"
#include "TokenState.h"

CK_RV entries::C_InitToken(EntryFrame& f, CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                           CK_UTF8CHAR_PTR pLabel) {
  f.Param("SlotID", slotID);
  if (CK_RV rv = ResolveSlot(f, slotID); rv != CKR_OK) return rv;
  // The profiles copy PIN and label bytes: both must be there.
  if (!pPin || !pLabel) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  CardConnection connection(*pReaderClass, slotID);
  if (!connection.Connected()) return f.Error(CKR_DEVICE_ERROR, "Token not present");
  if (connection.Handle() == 0) return f.Error(CKR_DEVICE_ERROR, "hCard is NULL");

  CTokenInfo& token = gTokenInfo[slotID];
  // Built here so that its end (transaction, slot cache) follows the answer.
  TokenAccess access = TokenAccess::ForSlot(connection, TokenAccess::Transaction::Held);
  const InitOutcome outcome =
      InitialiseToken(access.Facade(), connection, token, gPin[slotID],
                      [slotID] { return HEC_GetSessionCount(slotID) > 0; }, pPin, ulPinLen, pLabel);
  if (outcome.rv != CKR_OK) return f.Error(outcome.rv, outcome.reason.c_str());
  return f.Ok();
}
