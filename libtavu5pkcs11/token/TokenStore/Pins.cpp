// PIN work: log-in verification, C_InitPIN, changes by the holder, the
// unblocking under the SO PIN, the TokenInfo label and what C_GetTokenInfo
// reads.
#include <openssl/crypto.h>

#include <string>

#include "Debug.h"
#include "ModuleSettings.h"
#include "Tavu5.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

constexpr uint8_t kSoReference = 0x01;
constexpr uint8_t kUserReference = 0x81;
constexpr unsigned char kUserPinFile[2] = {0x41, 0x01};

// The default User PIN text, wiped when it goes.
class DefaultPin {
 public:
  DefaultPin() : text_(ModuleSettings::DefaultUserPin()) {}
  ~DefaultPin() { OPENSSL_cleanse(&text_[0], text_.size()); }
  DefaultPin(const DefaultPin&) = delete;
  DefaultPin& operator=(const DefaultPin&) = delete;
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(text_.data()); }
  unsigned long size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace

bool TokenStore::ReadTokenInfoFlags() { return Card()->GetTokenInfoFlags() != 0; }

int TokenStore::VerifyPin(uint8_t reference, const unsigned char* pin, unsigned long length) {
  // What an initialisation cut short left holds no token: no PIN opens it.
  if (!facade_.GetToken()->IsInitialisationFinished()) return 0;
  const int result = Card()->VerifyPIN(reference, pin, length);
  // A wrong PIN took a try, a right one gave back those taken: the token
  // flags this process shows follow the card's count.
  const CK_FLAGS triesTaken = reference == kSoReference
                                  ? CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED
                                  : CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
  if (result < 0 || (result >= 1 && (token_.TokenInfo.flags & triesTaken))) token_.IsTokenInfoDirty = 1;
  return result;
}

PinResult TokenStore::InitUserPin(const unsigned char* pin, unsigned long length, CPinCache& cache) {
  Tavu5Class* card = Card();
  const uint8_t limit = facade_.IsRX7() ? 0x55 : 0x88;
  // The counters move before the PIN may change, so that no process that
  // cached the User PIN keeps presenting it, not even when this call is cut
  // short after the write.
  PinAboutToChange();
  int changed;
  {
    DefaultPin initial;
    changed = card->ChangeCode(kUserReference, initial.data(), initial.size(), pin, length);
  }
  if (changed != 1) {
    if (!card->SelectFile(kUserPinFile)) return PinResult::PinFileMissing;
    dc.LOG("Verifying PIN");
    // Only the SO PIN typed at the SO log-in may be presented to the SO PIN.
    if (cache.IsEmpty() || cache.Reference() != kSoReference ||
        card->VerifyPIN(kSoReference, &cache, cache.GetLength()) != 1)
      return PinResult::SoNotVerified;
    if (card->WritePinRecord(1, kUserReference, limit, pin, static_cast<uint8_t>(length), 0, nullptr, 0) == 0)
      return PinResult::NotWritten;
  }

  Tavu5Class::FileInfoType aodf;
  if (card->SelectFile(TokenRecords::kAODF, &aodf)) {
    TokenAODClass user(card);
    if (user.LoadFromCard(2, aodf.SizeOrRecords[0]) == 1 && user.IsPINDefault()) {
      user.SetPINInit(true);
      user.SaveToCard(2, aodf.SizeOrRecords[0]);
    }
  }
  return PinResult::Done;
}

uint8_t TokenStore::UserPinTryLimit() {
  Tavu5Class* card = Card();
  uint8_t limit = facade_.IsRX7() ? 0x55 : 0x88;
  Tavu5Class::FileInfoType aodf;
  if (card->SelectFile(TokenRecords::kAODF, &aodf)) {
    TokenAODClass user(card);
    user.LoadFromCard(2, aodf.SizeOrRecords[0]);
    const uint8_t retry = user.GetPINRetryCount(1);
    if (retry >= 0x10) limit = static_cast<uint8_t>((retry & 0xF0) | (retry >> 4));
  }
  return limit;
}

PinResult TokenStore::UnblockUserPin(uint8_t limit, const unsigned char* soPin, unsigned long soLength,
                                     const unsigned char* newPin, unsigned long newLength, int* verified) {
  Tavu5Class* card = Card();
  if (!card->SelectFile(kUserPinFile)) return PinResult::PinFileMissing;
  *verified = card->VerifyPIN(kSoReference, soPin, soLength);
  if (*verified < 1) return PinResult::SoNotVerified;
  // As for C_InitPIN: the counters move before the record may be written,
  // once the SO PIN is known right (a wrong one leaves other processes'
  // log-ins alone).
  PinAboutToChange();
  if (!card->SelectFile(kUserPinFile)) return PinResult::PinFileMissing;
  if (card->WritePinRecord(1, kUserReference, limit, newPin, static_cast<uint8_t>(newLength), 0, nullptr, 0) == 0)
    return PinResult::NotWritten;
  return PinResult::Done;
}

void TokenStore::PinAboutToChange() {
  Tavu5Class* card = Card();
  // The log-in in this process goes on.
  if (card->UpdateTokenInfoFlags(2, nullptr)) token_.PinChangeCounter = token_.TokenInfoFlags[flagsrecord::kPinCounter];
  // The PIN flags go with the tries: read again here as everywhere else.
  card->UpdateTokenInfoFlags(1, nullptr);
  token_.IsTokenInfoDirty = 1;
}

StoreResult TokenStore::SetTokenLabel(const unsigned char* label, unsigned long length) {
  TokenCIAClass tokenInfo(Card());
  if (tokenInfo.LoadFromCard() != 1) return StoreResult::RecordsUnreadable;
  tokenInfo.Label.Assign(static_cast<uint32_t>(length), label);
  if (tokenInfo.SaveToCard() != 1) return StoreResult::RecordFailed;
  // The label is on the token: this process shows it at its next
  // C_GetTokenInfo whatever follows, and when the card goes before the
  // counter moves, that call moves it for the other processes.
  token_.IsTokenInfoDirty = 1;
  if (!Card()->UpdateTokenInfoFlags(1, nullptr)) MarkFiguresStale();
  return StoreResult::Done;
}

bool TokenStore::SerialNumber(unsigned char serial[6]) { return Card()->GetSerialNumber(serial) == 1; }

void TokenStore::ReadTokenDetails(TokenDetails* details) {
  Tavu5Class* card = Card();
  TokenCIAClass cia(card);
  cia.LoadFromCard();
  details->Label = cia.Label;
  details->Manufacturer = cia.Manufacturer;
  details->LabelInRecord = card->CardVersion == TavuBaseClass::kVersion64K;
  if (!details->LabelInRecord) {
    details->HaveTokenInfoBytes = card->SelectFile(TokenRecords::kTokenInfo) &&
                                  card->ReadBinary(0, sizeof(details->TokenInfoBytes), details->TokenInfoBytes);
  }
  Tavu5Class::FileInfoType aodf;
  details->HavePins = card->SelectFile(TokenRecords::kAODF, &aodf) != 0;
  if (!details->HavePins) return;
  TokenAODClass user(card);
  user.LoadFromCard(2, aodf.SizeOrRecords[0]);
  details->PinFlags = user.GetPINFlags(2);
  details->MaxPinLength = user.GetPINMaxLen();
  details->MinPinLength = user.GetPINMinLen();
  TokenAODClass so(card);
  so.LoadFromCard(1, aodf.SizeOrRecords[0]);
  details->PinFlags |= so.GetPINFlags(1);
}

PinChange::PinChange(TokenStore& store, int record) : store_(store), record_(record), pin_(store.Card()) {
  Tavu5Class::FileInfoType aodf;
  haveAodf_ = store_.Card()->SelectFile(TokenRecords::kAODF, &aodf) != 0;
  loaded_ = haveAodf_ && pin_.LoadFromCard(record_, aodf.SizeOrRecords[0]) == 1;
}

bool PinChange::Limits(uint8_t* minLength, uint8_t* maxLength) const {
  if (!loaded_) return false;
  *minLength = pin_.GetPINMinLen();
  *maxLength = pin_.GetPINMaxLen();
  return true;
}

int PinChange::Change(uint8_t reference, const unsigned char* oldPin, unsigned long oldLength,
                      const unsigned char* newPin, unsigned long newLength) {
  // As for C_InitPIN: the counters move before the card may take the new PIN.
  store_.PinAboutToChange();
  return store_.Card()->ChangeCode(reference, oldPin, oldLength, newPin, newLength);
}

void PinChange::Changed(CPinCache& cache, const unsigned char* newPin, unsigned long newLength, uint8_t reference) {
  cache.Assign(static_cast<unsigned int>(newLength), newPin, reference);
  Tavu5Class::FileInfoType aodf;
  if (haveAodf_ && pin_.IsPINDefault() && store_.Card()->SelectFile(TokenRecords::kAODF, &aodf)) {
    pin_.SetPINInit(false);
    // The token flags come from this record: every process reads them anew,
    // as the token information counter moved before the change.
    pin_.SaveToCard(record_, aodf.SizeOrRecords[0]);
  }
}
