// The vendor entries on a slot: the PIN length limits, the card serial, the
// refresh probe before an object listing and the reset of the object flags.
// Each opens its own connection to the card and releases it before it returns.
#include <cstdio>
#include <cstring>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "Tavu5Token.h"
#include "TokenAccess.h"
#include "TokenState.h"
#include "TokenStore.h"
#include "VendorCommon.h"

namespace {

// Reported when the store cannot give the PIN lengths, and the call still succeeds.
constexpr CK_ULONG kDefaultMaxPin = 16;
constexpr CK_ULONG kDefaultMinPin = 8;

// Only these three card versions are served; any other gets CKR_TOKEN_NOT_RECOGNIZED before the
// token's initialization is checked.
bool IsKnownVersion(uint16_t version) {
  return version == CardVersions::k32K || version == CardVersions::k64K || version == CardVersions::k32KOn64K;
}

}  // namespace

CK_RV entries::C_VEXA_GetPinMinMax(EntryFrame& f, CK_BYTE isSO, CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  f.Param("slotID", slotID);
  SlotLookup lookup;
  // The memset below writes through pInfo with no check of its own, so a null pInfo is left to
  // ResolveSlot through this flag.
  lookup.argumentsGiven = pInfo != nullptr;
  if (CK_RV rv = ResolveSlot(f, slotID, lookup); rv != CKR_OK) return rv;
  // Every field but the two PIN lengths is returned as zero.
  std::memset(pInfo, 0, sizeof(*pInfo));
  CardConnection connection(*pReaderClass, slotID, CardConnection::Record::Restored);
  if (!connection.Connected()) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "Token not present");
  if (connection.Handle() == 0) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "hCard is NULL");

  CTokenInfo& token = gTokenInfo[slotID];
  TokenAccess access = TokenAccess::ForSlot(connection, TokenAccess::Transaction::None);
  if (!IsKnownVersion(token.CardVersion)) return f.Error(CKR_TOKEN_NOT_RECOGNIZED, "Unknown Card");
  if (!access.Profile()->IsTokenInitialized()) return f.Error(CKR_DEVICE_ERROR, "Token not initialized");
  // Any nonzero isSO asks for the SO PIN's lengths (1) and zero asks for the User PIN's (2), so
  // isSO 5 also reads the SO lengths.
  if (!access.Store().PinLengths(isSO ? 1 : 2, &pInfo->ulMaxPinLen, &pInfo->ulMinPinLen)) {
    pInfo->ulMaxPinLen = kDefaultMaxPin;
    pInfo->ulMinPinLen = kDefaultMinPin;
  }
  return f.Ok();
}

CK_RV entries::C_VEXA_GetSerialNumber(EntryFrame& f, CK_SLOT_ID slotID, char* pSerial) {
  f.Param("slotID", slotID);
  // This entry checks the reader and the slot itself instead of going through ResolveSlot.
  if (!pReaderClass) return f.NotInitialized();
  if (!pSerial) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // Slots beyond the per-slot state have no card to ask.
  if (slotID >= ListedSlots()) return f.Error(CKR_DEVICE_ERROR, "Token not Ready");
  CardConnection connection(*pReaderClass, slotID, CardConnection::Record::Restored);
  if (!connection.Connected()) return f.Error(CKR_DEVICE_ERROR, "Token not Ready");
  if (connection.Handle() == 0) return f.Error(CKR_DEVICE_ERROR, "hCard is NULL");

  TokenAccess access = TokenAccess::ForSlot(connection, TokenAccess::Transaction::None);
  // Six serial bytes become twelve hex digits, so bytes 01 02 0A 0B 0C FF give "01020A0B0CFF".
  unsigned char serial[6] = {};
  if (!access.Store().SerialNumber(serial)) return f.Error(CKR_DEVICE_ERROR, "Get Serial Number Error");
  char text[16] = {};
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", serial[0], serial[1], serial[2], serial[3],
                serial[4], serial[5]);
  // Thirteen bytes are the twelve digits plus the terminating NUL, so pSerial must hold at least
  // 13 bytes.
  std::memcpy(pSerial, text, 13);
  // The whole 16-byte buffer is logged, with the three bytes after the NUL left zero.
  dc.LOGArrayHex("pSerialNum", reinterpret_cast<const unsigned char*>(text), sizeof(text));
  dc.LOGArrayHex("tmpSerial", serial, sizeof(serial));
  return f.Ok();
}

// Only checks that the slot resolves and a card connection with a handle can be opened; nothing is
// read from the card.
CK_RV entries::C_VEXA_RefreshTokenFlag(EntryFrame& f, CK_SLOT_ID slotID) {
  f.Param("slotID", slotID);
  SlotLookup lookup;
  lookup.colonSlotInvalid = true;
  if (CK_RV rv = ResolveSlot(f, slotID, lookup); rv != CKR_OK) return rv;
  CardConnection connection(*pReaderClass, slotID, CardConnection::Record::Restored);
  if (!connection.Connected()) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "Token not present");
  if (connection.Handle() == 0) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "hCard is NULL");
  return f.Ok();
}

CK_RV entries::C_VEXA_ResetObjectFlags(EntryFrame& f, CK_SLOT_ID slotID) {
  f.Param("SlotID", slotID);
  SlotLookup lookup;
  lookup.colonNotInitialized = true;
  lookup.colonSlotInvalid = true;
  if (CK_RV rv = ResolveSlot(f, slotID, lookup); rv != CKR_OK) return rv;
  CardConnection connection(*pReaderClass, slotID, CardConnection::Record::Restored);
  if (!connection.Connected()) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "Token not present");
  if (connection.Handle() == 0) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "hCard is NULL");

  // The result is kept in these two variables so the facade can end with its block before the
  // connection is released.
  CK_RV rv = CKR_OK;
  const char* reason = nullptr;
  {
    // One transaction; the connection goes right after the facade.
    TokenAccess access = TokenAccess::ForSlot(connection, TokenAccess::Transaction::Held);
    // Every object bit set: the next object load reads every record again.
    switch (access.Store().SetAllObjectFlags()) {
      case StoreResult::Done: break;
      // This store result is reported as a missing file; any other result but Done is reported as
      // a failed write.
      case StoreResult::RecordsUnreadable:
        rv = CKR_DEVICE_ERROR;
        reason = "Speed Optimization File not Found";
        break;
      default:
        rv = CKR_DEVICE_ERROR;
        reason = "Failed to Write Record";
        break;
    }
  }
  // The release comes before the result is logged, whether the store call succeeded or not.
  connection.Release();
  if (rv != CKR_OK) return f.Error(ExitStyle::Colon, rv, reason);
  return f.Ok();
}
