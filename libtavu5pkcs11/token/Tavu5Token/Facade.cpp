// Tavu5TokenClass: the token facade built on the stack by every module call
// that reaches a card, and TokenAccess, the one way the calls build it.
#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "Debug.h"
#include "ModuleSettings.h"
#include "Reader.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"
#include "TokenAccess.h"
#include "TokenFlags.h"
#include "TokenInit.h"
#include "TokenState.h"

static_assert(CardVersions::k32K == TavuBaseClass::kVersion32K && CardVersions::k64K == TavuBaseClass::kVersion64K &&
                  CardVersions::k32KOn64K == TavuBaseClass::kVersion32KOn64K &&
                  CardVersions::kUnknown == TavuBaseClass::kVersionUnknown,
              "the token layer's card versions are the card's");

struct Tavu5TokenClass::Cards {
  Tavu5_64_Class Card64;
  Tavu5_32_Class Card32;
};

namespace {

constexpr unsigned char kDF[2] = {0x41, 0x00};
// First byte of the RX7 profile's DF name "RQS7PKCS-15v1.00".
constexpr unsigned char kRX7NameStart = 'R';
constexpr size_t kCacheSize = SeenCache::kSize;
using flagsrecord::kPinCounter;

// The last command was answered "file not found" or "no MF".
bool AnsweredAbsent(const ReaderClass& reader) {
  return reader.LastResult == 0 && (reader.LastSW == 0x6A82 || reader.LastSW == 0x6986);
}

// The slot's record of the cache as this process left it; another process
// that changed the card meanwhile may also have left it in another state,
// which the multi-application fix repairs.
SeenCache* SeenFor(const CTokenInfo* tokenInfo) {
  return (tokenInfo && tokenInfo->SlotIndex < kMaxSlots) ? &TokenSlot(tokenInfo->SlotIndex).Seen : nullptr;
}

}  // namespace

Tavu5TokenClass::Tavu5TokenClass(ReaderClass* reader, SCARDHANDLE card, DebugClass* log, CTokenInfo* tokenInfo,
                                 Transaction transaction, uint16_t forcedVersion)
    : cards_(std::make_unique<Cards>()), reader_(reader), log_(log ? log : &dc), tokenInfo_(tokenInfo) {
  Tavu5_64_Class& Card64 = cards_->Card64;
  Tavu5_32_Class& Card32 = cards_->Card32;
  DebugClass& out = *log_;
  out.LOG("Tavu5TokenClass - Enter");
  if (!reader_ || !tokenInfo_) {
    // Nothing to bind to: a 32 KB object without a reader fails its first command.
    Card = &Card32;
    Token = &Token32;
    Token32.Card = Card;
    out.LOG("Tavu5TokenClass - Exit");
    return;
  }
  out.LOG("_TokenInfo->SlotIndex", static_cast<unsigned long>(tokenInfo_->SlotIndex));
  out.LOG("_TokenInfo->NumberOfSlots", static_cast<unsigned long>(tokenInfo_->NumberOfSlots));
  out.LOG("ppp->NumReaders", static_cast<unsigned long>(reader_->NumReaders));

  // The card is held from before its serial is asked: no other client's
  // reset can come between the check and the commands that rely on it.
  if (transaction == Transaction::Held) transaction_.emplace(*reader_, card);

  char serial[sizeof(tokenInfo_->TokenInfo.serialNumber) + 1] = {};
  std::memcpy(serial, tokenInfo_->TokenInfo.serialNumber, sizeof(tokenInfo_->TokenInfo.serialNumber));
  // Until the token information is cached, the card is the one the slot's
  // last facade saw: a client that never asks for it keeps its log-in.
  if (serial[0] == 0) std::memcpy(serial, tokenInfo_->CardSerial, sizeof(tokenInfo_->CardSerial));
  const bool earlierCard = serial[0] != 0;
  const bool removed = reader_->IsCardRemoved(tokenInfo_->SlotIndex, card, serial, tokenInfo_->CardSerial);
  if (!earlierCard && tokenInfo_->CardSerial[0] != 0) {
    // No earlier card to compare with (the first one this process sees in
    // the slot, or the first after a facade that got no serial and took the
    // card for removed): the card found is no card change. Its version is
    // learnt below.
    tokenInfo_->CardVersion = TavuBaseClass::kVersionUnknown;
    tokenInfo_->NumberOfSlots = reader_->NumReaders;
  } else if (removed) {
    tokenInfo_->CardVersion = TavuBaseClass::kVersionUnknown;
    tokenInfo_->RX7Mode = 0xFF;
    tokenInfo_->EndLogIn();
    tokenInfo_->NumberOfSlots = reader_->NumReaders;
    tokenInfo_->IsNewToken = 1;
    // The objects listed for the slot may be those of a card that left: they
    // are judged against this one before any handle of them is used.
    tokenInfo_->OwnObjects.Doubt();
  } else if (tokenInfo_->NumberOfSlots != reader_->NumReaders) {
    tokenInfo_->CardVersion = TavuBaseClass::kVersionUnknown;
    tokenInfo_->RX7Mode = 0xFF;
    tokenInfo_->PinVerified = 0;
    tokenInfo_->NumberOfSlots = reader_->NumReaders;
    tokenInfo_->IsNewToken = 1;
  }
  tokenInfo_->RX7Mode = 0xFF;

  if (tokenInfo_->CardVersion == TavuBaseClass::kVersionUnknown) {
    if (forcedVersion) {
      tokenInfo_->CardVersion = forcedVersion;
    } else {
      Card32.Bind(reader_, card, log_, tokenInfo_, TavuBaseClass::kVersionUnknown);
      tokenInfo_->CardVersion = Card32.GetVersion();
    }
  }
  const uint16_t version = tokenInfo_->CardVersion;
  if (version == TavuBaseClass::kVersion64K) {
    Card = &Card64;
    Token = &Token64;
    // The probe's binding goes again: only the chosen object reaches the card.
    Card32.Bind(nullptr, 0, nullptr, nullptr, TavuBaseClass::kVersion32K);
  } else {
    Card = &Card32;
    Token = &Token32;
  }
  Card->Bind(reader_, card, log_, tokenInfo_, version);
  Token->Card = Card;

  // Whether the card answered that it holds no application DF (or no MF).
  bool noApplication = false;
  reader_->LastSW = 0;  // a failed transmission leaves the previous command's SW
  if (version == TavuBaseClass::kVersion64K && !forcedVersion) {
    Tavu5Class::FileInfoType fci;
    const bool selected = Card->SelectFile(kDF, &fci) != 0;
    noApplication = !selected && AnsweredAbsent(*reader_);
    RX7 = (selected && fci.DFNameLength > 0 && fci.DFName[0] == kRX7NameStart) ? 1 : 0;
    tokenInfo_->RX7Mode = RX7;
    if (RX7) {
      unsigned char key[ModuleSettings::kSecureMessagingKeySize];
      ModuleSettings::SecureMessagingKey(key);
      Card64.SetSecureMessagingKeys(key, key);
      OPENSSL_cleanse(key, sizeof(key));
    }
  } else {
    noApplication = !Card->SelectFile(kDF) && AnsweredAbsent(*reader_);
    tokenInfo_->RX7Mode = 0;
  }

  bool noFlags = false;
  flagsRead_ = Card->CreateSlotCacheRecords(&noFlags);
  if (!flagsRead_) {
    out.LOG("CreateSlotCacheRecords == FALSE");
    tokenInfo_->IsTokenInfoDirty = 1;
    // No token on the card (a blank card, or what an initialisation cut
    // short left): nothing this process knew of the token it held goes on.
    // Asked before anything else goes to the card, so that no cached PIN is
    // presented to it.
    if (noFlags && (noApplication || !Token->IsInitialisationFinished())) ForgetToken(*tokenInfo_);
  } else {
    // Another process changed a PIN, or initialised the token anew: the
    // log-in on the card before it is gone, and the cached PIN may not be
    // presented again.
    const uint8_t pinCounter = tokenInfo_->TokenInfoFlags[kPinCounter];
    if (pinCounter != tokenInfo_->PinChangeCounter) {
      tokenInfo_->EndLogIn();
      tokenInfo_->PinChangeCounter = pinCounter;
    }
  }
  MultiApplicationFix();
  out.LOG("Tavu5TokenClass - Exit");
}

LONG Tavu5TokenClass::LastReaderResult() const { return reader_ ? reader_->LastResult : 0; }

int Tavu5TokenClass::Encipher(const unsigned char* in, unsigned long length, unsigned char* out,
                              unsigned long* produced, bool encrypt) {
  return Card ? Card->Encrypt(in, length, out, produced, encrypt, false, nullptr, nullptr) : 0;
}

void Tavu5TokenClass::MultiApplicationFix() {
  DebugClass& out = *log_;
  out.LOG("START MULTI APPLICATION FIX");
  std::array<unsigned char, kCacheSize> records{};
  if (!Card->ReadSlotCacheRecords(records.data())) return;
  SeenCache* seen = SeenFor(tokenInfo_);
  const bool changedElsewhere = !seen || !seen->valid || seen->records != records;
  if (seen) {
    seen->valid = true;
    seen->records = records;
  }
  if (!changedElsewhere) return;
  reader_->Reconnect(Card->hCard);
  reader_->MultiApplicationFix(tokenInfo_, Card->hCard, true, true);
  out.LOG("ReaderClass::MultiApplicationFix() - PinVerified = ", static_cast<unsigned long>(tokenInfo_->PinVerified));
  Card->WriteSlotCacheRecords(records.data());
}

Tavu5TokenClass::~Tavu5TokenClass() {
  if (!reader_ || !Card) return;
  // What this call itself changed on the card is not another process's work.
  std::array<unsigned char, kCacheSize> records{};
  SeenCache* seen = SeenFor(tokenInfo_);
  if (seen && IsWriteCacheOK && Card->ReadSlotCacheRecords(records.data())) {
    seen->valid = true;
    seen->records = records;
  }
}

TokenAccess::TokenAccess(ReaderClass* reader, SCARDHANDLE card, CK_SLOT_ID slot, Transaction transaction,
                         uint16_t forcedVersion)
    : info_(gTokenInfo[slot]), facade_(reader, card, &dc, &info_, transaction, forcedVersion) {}

void ForgetSlotCacheWrites() { IsWriteCacheOK = false; }
