// The vendor entries' requests of the token: PIN lengths, the reset of the
// object flags and the search for the other key of a pair.
#include <cstring>

#include "Debug.h"
#include "SlotCache.h"
#include "Tavu5.h"
#include "Tavu5Token/KeyFiles.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

constexpr unsigned char kFlags4129[2] = {0x41, 0x29};
constexpr unsigned char kFlags0029[2] = {0x00, 0x29};

}  // namespace

// Answers false only when the AODF can't be selected; the lengths come from the record numbered
// `record`, read with the record length that SizeOrRecords[0] gives.
bool TokenStore::PinLengths(int record, unsigned long* maxLength, unsigned long* minLength) {
  Tavu5Class* card = Card();
  Tavu5Class::FileInfoType aodf;
  if (!card->SelectFile(TokenRecords::kAODF, &aodf)) return false;
  TokenAODClass pin(card);
  pin.LoadFromCard(record, aodf.SizeOrRecords[0]);
  *maxLength = pin.GetPINMaxLen();
  *minLength = pin.GetPINMinLen();
  return true;
}

StoreResult TokenStore::SetAllObjectFlags() {
  Tavu5Class* card = Card();
  unsigned char flags[SlotCache::kRecordSize] = {};
  // The record is kRecordSize bytes: the first 12 are 0xFF and the rest stay zero.
  std::memset(flags, 0xFF, 12);
  // The second file id is tried only when the first can't be selected.
  if (!card->SelectFile(kFlags4129) && !card->SelectFile(kFlags0029)) return StoreResult::RecordsUnreadable;
  if (card->WriteRecord(2, sizeof(flags), flags) != 1) return StoreResult::RecordFailed;
  unsigned char records[SlotCache::kFileSize];
  if (card->ReadSlotCacheRecords(records)) {
    // The slot cache keeps the file's records one after another, so record 2 starts kRecordSize
    // bytes in; the cached copy is updated only when it could be read.
    std::memcpy(records + SlotCache::kRecordSize, flags, sizeof(flags));
    card->WriteSlotCacheRecords(records);
  }
  card->ReselectFile4100(false);
  return StoreResult::Done;
}

// Direction 0 looks for the public key of private key keyIndex, and any other value looks the
// other way; the answer is -1 without the PuKDF, -2 without the PrKDF, 0 when nothing matches,
// else the matching key's index.
int TokenStore::PairedKey(uint8_t direction, uint8_t keyIndex) {
  Tavu5Class* card = Card();
  if (!card->SelectFile(TokenRecords::kPuKDF)) return -1;
  TokenKeyClass key(card);
  if (direction == 0) {
    dc.LOG("C_VEXA_FindPriPubKey() - Looking for matching public key...");
    const int n = key.FindMatchingPUK(TokenProfile::PrivateKeyFile(keyIndex).data());
    // A match counts only if the public key file itself can be selected.
    if (n > 0 && card->SelectFile(TokenProfile::PublicKeyFile(n).data())) {
      dc.LOG("C_VEXA_FindPriPubKey() - Matching public key found");
      return n;
    }
    return 0;
  }
  dc.LOG("C_VEXA_FindPriPubKey() - Looking for matching private key...");
  const int n = key.FindMatchingPRK(TokenProfile::PublicKeyFile(keyIndex).data());
  if (n <= 0) return 0;
  if (!card->SelectFile(TokenRecords::kPrKDF)) return -2;
  return card->SelectFile(TokenProfile::PrivateKeyFile(n).data()) ? n : 0;
}
