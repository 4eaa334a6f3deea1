// C_VEXA_InitToken (a token from a full policy) and C_RX7_InitToken (the
// standard initialisation in the RX7 profile). Every refusal comes before the
// first command that can clear the card; the connection the entry opens is
// released on every path.
#include <cstring>
#include <optional>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "Session.h"
#include "Tavu5Token.h"
#include "Tavu5Token/Layout.h"
#include "Tavu5TokenVexa.h"
#include "TokenState.h"
#include "VendorCommon.h"

namespace {

constexpr unsigned char kMF[2] = {0x3F, 0x00};
constexpr unsigned char kDF[2] = {0x41, 0x00};
constexpr CK_ULONG kMaxPinField = 16;
constexpr CK_ULONG kMinPin = 4;

// Texts of the initialisation's helpers end with a blank; the frame adds one.
std::string Reason(const char* text) {
  std::string reason = text ? text : "";
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return reason;
}

// After a successful initialisation: a fresh connection, the card read anew,
// the log-in gone, DF 4100 selected and the slot cache rebuilt.
bool Reopen(SlotConnection& connection, CTokenInfo& token, uint16_t version) {
  const SCARDHANDLE handle = connection.Reconnect();
  token.CardVersion = TavuBaseClass::kVersionUnknown;
  token.RX7Mode = 0xFF;
  token.ReloadObjects = 1;
  token.IsTokenInfoDirty = 1;
  token.PinVerified = 0;
  token.TokenAutoLoginOK = 0;
  if (handle == 0) return false;
  Tavu5Class card;
  if (version) {
    token.CardVersion = version;
  } else {
    card.Bind(pReaderClass, handle, &dc, &token, TavuBaseClass::kVersionUnknown);
    token.CardVersion = card.GetVersion();
  }
  card.Bind(pReaderClass, handle, &dc, &token, token.CardVersion);
  if (!card.SelectFile(kDF)) return false;
  card.CreateSlotCacheRecords();
  return true;
}

}  // namespace

CK_RV entries::C_VEXA_InitToken(EntryFrame& f, CK_BYTE isRX7, CK_SLOT_ID slotID, CK_VEXA_TOKEN_INFO_PTR pInfo) {
  f.Param("slotID", slotID);
  if (pInfo) f.Param("ptokenInfo->IsClearCardEnabled", pInfo->IsClearCardEnabled);
  SlotLookup lookup;
  lookup.argumentsGiven = pInfo != nullptr;
  if (CK_RV rv = ResolveSlot(f, slotID, lookup); rv != CKR_OK) return rv;
  SlotConnection connection(slotID);
  if (!connection.Open() || connection.Handle() == 0) return f.Error(CKR_DEVICE_ERROR, "Cannot connect to Card");

  CTokenInfo& token = gTokenInfo[slotID];
  CPinCache& cache = gPin[slotID];
  CK_RV rv;
  const char* reason = nullptr;
  {
    Tavu5TokenClass facade(pReaderClass, connection.Handle(), &dc, &token, 0, &cache);
    if (HEC_GetSessionCount(slotID) > 0) return f.Error(CKR_SESSION_EXISTS, "Session Exists");
    rv = RunVexaInit(facade, pReaderClass, &token, &cache, slotID, isRX7 != 0, pInfo, &reason);
    // Clearing and file creation reconnect the card.
    connection.Follow();
  }
  if (rv != CKR_OK) {
    token.ReloadObjects = 1;
    token.IsTokenInfoDirty = 1;
    return f.Error(rv, Reason(reason).c_str());
  }
  // The PINs on the card are new: nothing cached may be presented again.
  cache.Clear();
  if (!Reopen(connection, token, 0)) return f.Error(CKR_DEVICE_ERROR, "SelectFile 4100 Error");
  return f.Ok();
}

CK_RV entries::C_RX7_InitToken(EntryFrame& f, CK_SLOT_ID slotID, CK_BYTE_PTR pPin, CK_ULONG ulPinLen,
                               CK_BYTE_PTR pLabel) {
  f.Param("slotID", slotID);
  if (CK_RV rv = ResolveSlot(f, slotID); rv != CKR_OK) return rv;
  SlotConnection connection(slotID);
  if (!connection.Open()) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "Token not present");
  if (connection.Handle() == 0) return f.Error(ExitStyle::Colon, CKR_DEVICE_ERROR, "hCard is NULL");

  CTokenInfo& token = gTokenInfo[slotID];
  CPinCache& cache = gPin[slotID];
  int result = 0;
  {
    Tavu5TokenClass facade(pReaderClass, connection.Handle(), &dc, &token, 0, &cache);
    Tavu5Class* card = facade.GetCard();
    const uint16_t version = token.CardVersion;
    if (version == TavuBaseClass::kVersion32K)
      return f.Error(CKR_TOKEN_NOT_RECOGNIZED, "TOKEN only accepts TAVU5-64K type");
    if (HEC_GetSessionCount(slotID) > 0) return f.Error(CKR_SESSION_EXISTS, "Session Exists");
    if (card->SelectFile(kMF)) dc.LOG("C_InitToken(): Master File already exists!");

    if (ulPinLen > kMaxPinField || (pPin && ulPinLen == 0))
      return f.Error(CKR_ARGUMENTS_BAD, "PIN Length range error");
    // What the RX7 PIN records hold, and only Tavu5 cards: checked here,
    // because a 32-on-64 KB card is cleared before the profile runs.
    if (!pPin) return f.Error(CKR_ARGUMENTS_BAD, "PIN Length range error");
    if (ulPinLen < kMinPin || ulPinLen > TokenProfile::kLayoutRX7.So.MaxLength)
      return f.Error(CKR_PIN_LEN_RANGE, "PIN Length range error");
    if (version != TavuBaseClass::kVersion64K && version != TavuBaseClass::kVersion32KOn64K)
      return f.Error(CKR_DEVICE_ERROR, "Device Error");

    card->SelectFile(kMF);
    token.ReloadObjects = 1;
    token.IsTokenInfoDirty = 1;
    // The profile takes text; the label comes as 32 bytes without a NUL.
    char label[33] = {};
    if (pLabel) std::memcpy(label, pLabel, 32);
    const auto length = static_cast<uint8_t>(ulPinLen);

    std::optional<Tavu5TokenClass> big;
    Tavu5TokenBaseClass* profile = facade.GetToken();
    if (version == TavuBaseClass::kVersion32KOn64K) {
      if (card->CheckClearCard() != 0) return f.Error(CKR_DEVICE_ERROR, "Clear Card is Disabled");
      // A 32 KB card on a 64 KB chip is cleared and set up as a 64 KB card.
      card->ClearCard(true, false);
      const SCARDHANDLE handle = connection.Reconnect();
      card->hCard = handle;
      token.CardVersion = TavuBaseClass::kVersionUnknown;
      token.RX7Mode = 0xFF;
      if (handle == 0) return f.Error(CKR_DEVICE_ERROR, "Device Error");
      big.emplace(pReaderClass, handle, &dc, &token, 0, &cache, TavuBaseClass::kVersion64K);
      profile = big->GetToken();
    }
    Tavu5Token_RX7_Class rx7(*profile);
    result = rx7.InitToken(slotID, label, pPin, length);
    connection.Follow();
  }
  if (result <= 0) return f.Error(CKR_DEVICE_ERROR, "Device Error");

  cache.Clear();
  if (!Reopen(connection, token, TavuBaseClass::kVersion64K)) return f.Error(CKR_DEVICE_ERROR, "Device Error");
  token.RX7Mode = 1;
  return f.Ok();
}
