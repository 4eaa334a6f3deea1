// C_InitToken: the standard initialisation of the slot's token with the SO
// PIN given. A token that is already initialised is only re-initialised by
// someone who knows its SO PIN.
#include <cstring>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "Session.h"
#include "Tavu5Token.h"
#include "TokenState.h"

namespace {

constexpr unsigned char kMF[2] = {0x3F, 0x00};
constexpr unsigned char kDF[2] = {0x41, 0x00};
constexpr uint8_t kSoReference = 0x01;

}  // namespace

CK_RV entries::C_InitToken(EntryFrame& f, CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                           CK_UTF8CHAR_PTR pLabel) {
  f.Param("SlotID", slotID);
  if (CK_RV rv = ResolveSlot(f, slotID); rv != CKR_OK) return rv;
  // The profiles copy PIN and label bytes: both must be there.
  if (!pPin || !pLabel) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  bool connected = false;
  SCARDHANDLE handle = pReaderClass->ConnectSlot(slotID, &connected);
  if (!connected) return f.Error(CKR_DEVICE_ERROR, "Token not present");
  if (handle == 0) return f.Error(CKR_DEVICE_ERROR, "hCard is NULL");

  CTokenInfo& token = gTokenInfo[slotID];
  Tavu5TokenClass facade(pReaderClass, handle, &dc, &token,
                         Tavu5TokenClass::kModeTransaction | Tavu5TokenClass::kModeDisconnect, &gPin[slotID]);
  Tavu5Class* card = facade.GetCard();
  if (HEC_GetSessionCount(slotID) > 0) return f.Error(CKR_SESSION_EXISTS, "Session Exists");
  // Asked before the MF select, inside DF 4100 where the facade left the card.
  const bool initialised = facade.GetToken()->IsTokenInitialized() != 0;
  if (card->SelectFile(kMF)) dc.LOG("C_InitToken(): Master File already exists!");

  if (ulPinLen == 0) return f.Error(CKR_ARGUMENTS_BAD, "PIN Length range error");
  const uint16_t version = token.CardVersion;
  if (version == TavuBaseClass::kVersion64K) {
    if (ulPinLen < 4 || ulPinLen > 8) return f.Error(CKR_ARGUMENTS_BAD, "TAVU5_64K Pin Len Range Error");
  } else if (ulPinLen < 4 || ulPinLen > 16) {
    return f.Error(CKR_ARGUMENTS_BAD, "TAVU5_32K Pin Len Range Error");
  }
  // Re-initialising wipes the token: only with its SO PIN. A wrong PIN
  // uses up an SO try like any wrong PIN.
  if (initialised) {
    const int result = card->VerifyPIN(kSoReference, pPin, ulPinLen);
    if (result == -100) return f.Error(CKR_PIN_LOCKED, "Pin Locked");
    if (result < 0) return f.Error(CKR_PIN_INCORRECT, "Pin Incorrect");
    if (result != 1) return f.Error(CKR_DEVICE_ERROR, "Device Error");
  }

  card->SelectFile(kMF);
  token.ReloadObjects = 1;
  token.IsTokenInfoDirty = 1;
  // The label is 32 blank-padded bytes without a NUL; the profiles take text.
  char label[33] = {};
  std::memcpy(label, pLabel, 32);
  const auto length = static_cast<uint8_t>(ulPinLen);
  int result;
  if (version == TavuBaseClass::kVersion32KOn64K) {
    // A 32 KB card on a 64 KB chip is cleared and set up as a 64 KB card.
    card->ClearCard(true, false);
    handle = pReaderClass->ReconnectSlot(slotID, card->hCard);
    card->hCard = handle;
    token.CardVersion = TavuBaseClass::kVersionUnknown;
    token.RX7Mode = 0xFF;
    if (handle == 0) return f.Error(CKR_DEVICE_ERROR, "Device Error");
    Tavu5TokenClass big(pReaderClass, handle, &dc, &token, 0, &gPin[slotID], TavuBaseClass::kVersion64K);
    result = big.GetToken()->InitToken(slotID, label, pPin, length);
  } else {
    result = facade.GetToken()->InitToken(slotID, label, pPin, length);
  }
  dc.LOG("FISH 3");
  if (result <= 0) return f.Error(CKR_DEVICE_ERROR, "Device Error");

  handle = pReaderClass->ReconnectSlot(slotID, card->hCard);
  card->hCard = handle;
  token.ReloadObjects = 1;
  token.IsTokenInfoDirty = 1;
  if (handle == 0) return f.Error(CKR_DEVICE_ERROR, "Device Error");
  Tavu5Class plain;
  plain.Bind(pReaderClass, handle, &dc, &token, TavuBaseClass::kVersionUnknown);
  token.CardVersion = plain.GetVersion();
  token.PinVerified = 0;
  token.TokenAutoLoginOK = 0;
  // The SO PIN typed here is not a log-in.
  gPin[slotID].Clear();
  if (!card->SelectFile(kDF)) return f.Error(CKR_DEVICE_ERROR, "Device Error");
  card->CreateSlotCacheRecords();
  return f.Ok();
}
