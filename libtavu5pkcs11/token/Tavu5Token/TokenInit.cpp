#include "TokenInit.h"

#include <cstring>
#include <optional>
#include <string>

#include "CardConnection.h"
#include "Debug.h"
#include "SlotCache.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5Token/Layout.h"
#include "TokenFlags.h"
#include "TokenState.h"

namespace {

constexpr unsigned char kMF[2] = {0x3F, 0x00};
constexpr unsigned char kDF[2] = {0x41, 0x00};
constexpr uint8_t kSoReference = 0x01;
constexpr CK_ULONG kMaxPinField = 16;
constexpr CK_ULONG kMinPin = 4;

InitOutcome Refused(CK_RV rv, const char* reason) { return {rv, reason}; }

}  // namespace

InitOutcome InitialiseToken(Tavu5TokenClass& facade, CardConnection& connection, CTokenInfo& token,
                            CPinCache& cache, const SessionsOpen& sessionsOpen, const unsigned char* pin,
                            CK_ULONG pinLength, const unsigned char* label) {
  Tavu5Class* card = facade.GetCard();
  if (sessionsOpen()) return Refused(CKR_SESSION_EXISTS, "Session Exists");
  // Asked before the MF select, inside DF 4100 where the facade left the card.
  const bool initialised = facade.GetToken()->IsTokenInitialized() != 0;
  if (card->SelectFile(kMF)) dc.LOG("C_InitToken(): Master File already exists!");

  if (pinLength == 0) return Refused(CKR_ARGUMENTS_BAD, "PIN Length range error");
  const uint16_t version = token.CardVersion;
  if (version == TavuBaseClass::kVersion64K) {
    if (pinLength < 4 || pinLength > 8) return Refused(CKR_ARGUMENTS_BAD, "TAVU5_64K Pin Len Range Error");
  } else if (pinLength < 4 || pinLength > 16) {
    return Refused(CKR_ARGUMENTS_BAD, "TAVU5_32K Pin Len Range Error");
  }
  // Re-initialising wipes the token: only with its SO PIN. A wrong PIN
  // uses up an SO try like any wrong PIN.
  if (initialised) {
    const int result = card->VerifyPIN(kSoReference, pin, pinLength);
    if (result == -100) return Refused(CKR_PIN_LOCKED, "Pin Locked");
    if (result < 0) return Refused(CKR_PIN_INCORRECT, "Pin Incorrect");
    if (result != 1) return Refused(CKR_DEVICE_ERROR, "Device Error");
  }

  card->SelectFile(kMF);
  ReplaceToken(facade, token);
  // The label is 32 blank-padded bytes without a NUL; the profiles take text.
  char text[33] = {};
  std::memcpy(text, label, 32);
  const auto length = static_cast<uint8_t>(pinLength);
  int result;
  bool complete = false;
  if (version == TavuBaseClass::kVersion32KOn64K) {
    // A 32 KB card on a 64 KB chip is cleared and set up as a 64 KB card.
    card->ClearCard(true, false);
    connection.Follow();
    card->hCard = connection.Reconnect();
    token.CardVersion = TavuBaseClass::kVersionUnknown;
    token.RX7Mode = 0xFF;
    if (card->hCard == 0) return Refused(CKR_DEVICE_ERROR, "Device Error");
    Tavu5TokenClass big(connection, &dc, &token, Tavu5TokenClass::Transaction::None,
                        TavuBaseClass::kVersion64K);
    result = big.GetToken()->InitToken(connection.Slot(), text, pin, length);
    complete = big.GetToken()->InitialisationComplete;
  } else {
    result = facade.GetToken()->InitToken(connection.Slot(), text, pin, length);
    complete = facade.GetToken()->InitialisationComplete;
  }
  dc.LOG("FISH 3");
  // The answer says whether the card holds the whole new token: it does
  // once it took the last activation, even when it goes while the new token
  // is read back below.
  if (result <= 0 || !complete) return Refused(CKR_DEVICE_ERROR, "Device Error");
  token.ReloadObjects = 1;
  token.IsTokenInfoDirty = 1;
  token.PinVerified = 0;
  token.TokenAutoLoginOK = 0;
  // The SO PIN typed here is not a log-in.
  cache.Clear();

  // The file creation may have reconnected the card under the connection.
  connection.Follow();
  card->hCard = connection.Reconnect();
  token.CardVersion = TavuBaseClass::kVersionUnknown;
  if (card->hCard == 0) return {};
  Tavu5Class plain;
  plain.Bind(connection.Reader(), card->hCard, &dc, &token, TavuBaseClass::kVersionUnknown);
  token.CardVersion = plain.GetVersion();
  if (card->SelectFile(kDF)) card->CreateSlotCacheRecords();
  return {};
}

InitOutcome InitialiseRX7Token(CardConnection& connection, CTokenInfo& token, CPinCache& cache,
                               const SessionsOpen& sessionsOpen, const unsigned char* pin, CK_ULONG pinLength,
                               const unsigned char* label) {
  int result = 0;
  bool complete = false;
  {
    Tavu5TokenClass facade(connection, &dc, &token, Tavu5TokenClass::Transaction::None);
    Tavu5Class* card = facade.GetCard();
    const uint16_t version = token.CardVersion;
    if (version == TavuBaseClass::kVersion32K)
      return Refused(CKR_TOKEN_NOT_RECOGNIZED, "TOKEN only accepts TAVU5-64K type");
    if (sessionsOpen()) return Refused(CKR_SESSION_EXISTS, "Session Exists");
    if (card->SelectFile(kMF)) dc.LOG("C_InitToken(): Master File already exists!");

    if (pinLength > kMaxPinField || (pin && pinLength == 0))
      return Refused(CKR_ARGUMENTS_BAD, "PIN Length range error");
    // What the RX7 PIN records hold, and only Tavu5 cards: checked here,
    // because a 32-on-64 KB card is cleared before the profile runs.
    if (!pin) return Refused(CKR_ARGUMENTS_BAD, "PIN Length range error");
    if (pinLength < kMinPin || pinLength > TokenProfile::kLayoutRX7.So.MaxLength)
      return Refused(CKR_PIN_LEN_RANGE, "PIN Length range error");
    if (version != TavuBaseClass::kVersion64K && version != TavuBaseClass::kVersion32KOn64K)
      return Refused(CKR_DEVICE_ERROR, "Device Error");

    card->SelectFile(kMF);
    ReplaceToken(facade, token);
    // The profile takes text; the label comes as 32 bytes without a NUL.
    char text[33] = {};
    if (label) std::memcpy(text, label, 32);
    const auto length = static_cast<uint8_t>(pinLength);

    std::optional<Tavu5TokenClass> big;
    Tavu5TokenBaseClass* profile = facade.GetToken();
    if (version == TavuBaseClass::kVersion32KOn64K) {
      if (card->CheckClearCard() != 0) return Refused(CKR_DEVICE_ERROR, "Clear Card is Disabled");
      // A 32 KB card on a 64 KB chip is cleared and set up as a 64 KB card.
      card->ClearCard(true, false);
      card->hCard = connection.Reconnect();
      token.CardVersion = TavuBaseClass::kVersionUnknown;
      token.RX7Mode = 0xFF;
      if (card->hCard == 0) return Refused(CKR_DEVICE_ERROR, "Device Error");
      big.emplace(connection, &dc, &token, Tavu5TokenClass::Transaction::None, TavuBaseClass::kVersion64K);
      profile = big->GetToken();
    }
    Tavu5Token_RX7_Class rx7(*profile);
    result = rx7.InitToken(connection.Slot(), text, pin, length);
    complete = rx7.InitialisationComplete;
    // The file creation may have reconnected the card under the connection.
    connection.Follow();
  }
  // The answer says whether the card holds the whole new token, also when
  // it goes while the token is read back.
  if (result <= 0 || !complete) return Refused(CKR_DEVICE_ERROR, "Device Error");

  cache.Clear();
  ReopenAfterInit(connection, token, TavuBaseClass::kVersion64K);
  token.RX7Mode = 1;
  return {};
}

void ForgetToken(CTokenInfo& token) {
  token.ReloadObjects = 1;
  token.IsTokenInfoDirty = 1;
  token.EndLogIn();
  token.TokenObjectsGone = 1;
}

bool EndLogInChangedElsewhere(CTokenInfo& token, std::chrono::steady_clock::duration maxAge) {
  if (!token.IsLoggedIn() || !IsWriteCacheOK) return false;
  const auto now = std::chrono::steady_clock::now();
  if (maxAge.count() > 0 && now - token.LogInCacheLookedAt < maxAge) return false;
  token.LogInCacheLookedAt = now;
  const std::string serial(token.SerialNumber, strnlen(token.SerialNumber, sizeof(token.SerialNumber)));
  if (serial.empty()) return false;
  const SlotCache::Stamp stamp = SlotCache::StampOf(serial);
  if (stamp == token.LogInCacheStamp) return false;
  unsigned char cached[SlotCache::kFileSize];
  if (!SlotCache::Read(serial, cached)) return false;
  token.LogInCacheStamp = stamp;
  if (cached[flagsrecord::kPinCounter] == token.PinChangeCounter) return false;
  token.EndLogIn();
  return true;
}

void ReplaceToken(const Tavu5TokenClass& facade, CTokenInfo& token) {
  ChangeCounters replaced = FlagsCounters::kFirst;
  bool known = false;
  if (facade.FlagsRead()) {
    unsigned char records[SlotCache::kFileSize];
    std::memcpy(records, token.TokenInfoFlags, SlotCache::kRecordSize);
    std::memcpy(records + SlotCache::kRecordSize, token.ObjectRecordFlags, SlotCache::kRecordSize);
    replaced = FlagsCounters::Of(records);
    known = true;
  } else {
    unsigned char cached[SlotCache::kFileSize];
    const std::string serial(token.CardSerial, strnlen(token.CardSerial, sizeof(token.CardSerial)));
    if (SlotCache::Read(serial, cached)) {
      replaced = FlagsCounters::Of(cached);
      known = true;
    }
  }
  const ChangeCounters next = known ? FlagsCounters::MovedOn(replaced) : FlagsCounters::kFirst;
  token.NewTokenCounters = next;
  const unsigned char logged[3] = {next.TokenInfo, next.Pin, next.Objects};
  dc.LOGArrayHex("ReplaceToken() - Change counters of the new token ", logged, sizeof(logged));
  ForgetToken(token);
}

void ReopenAfterInit(CardConnection& connection, CTokenInfo& token, uint16_t version) {
  const SCARDHANDLE handle = connection.Reconnect();
  token.CardVersion = TavuBaseClass::kVersionUnknown;
  token.RX7Mode = 0xFF;
  ForgetToken(token);
  if (handle == 0) return;
  Tavu5Class card;
  if (version) {
    token.CardVersion = version;
  } else {
    card.Bind(connection.Reader(), handle, &dc, &token, TavuBaseClass::kVersionUnknown);
    token.CardVersion = card.GetVersion();
  }
  card.Bind(connection.Reader(), handle, &dc, &token, token.CardVersion);
  if (card.SelectFile(kDF)) card.CreateSlotCacheRecords();
}
