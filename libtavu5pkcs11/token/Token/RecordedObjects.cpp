// Which directory records hold objects, after the object record flags.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Tavu5.h"
#include "Token.h"
#include "TokenState.h"

namespace {

using flagsrecord::kObjectCounter;
constexpr uint8_t kRebuildMark = 0xFF;

}  // namespace

int TokenRecords::BitmapOffset(const unsigned char* directoryFid) {
  if (!directoryFid || directoryFid[0] != 0x51) return -1;
  switch (directoryFid[1]) {
    case 0x53: return 0;
    case 0x50: return 2;
    case 0x51: return 4;
    case 0x52: return 6;
    case 0x54: return 8;
    default: return -1;
  }
}

int TokenRecords::RemoveRecord(Tavu5Class* card, const unsigned char* directoryFid, int record, int bitmapOffset) {
  if (!card || record < 1 || record > 255) return 0;
  Tavu5Class::FileInfoType fci;
  if (!card->SelectFile(directoryFid, &fci)) return 0;
  const uint8_t recordLength = fci.SizeOrRecords[0];
  if (fci.FDB != 0x04 || recordLength == 0 || fci.SizeOrRecords[1] == 0) return 0;
  std::vector<unsigned char> bytes(recordLength);
  if (!card->ReadRecord(static_cast<uint8_t>(record), recordLength, bytes.data())) return 0;
  if (bitmapOffset < 0) return 0;
  // Clearing the record's bit removes the object in one write; the emptied
  // record after it only tidies up, so the object is gone even if the card
  // leaves then.
  if (!card->UpdateObjectRecordFlags(static_cast<unsigned>(bitmapOffset), static_cast<unsigned>(record), false))
    return 0;
  std::fill(bytes.begin(), bytes.end(), 0);
  if (!card->SelectFile(directoryFid) || card->WriteRecord(static_cast<uint8_t>(record), recordLength, bytes.data()) != 1)
    return kDeletedNotTidied;
  return 1;
}

RecordedObjects::RecordedObjects(Tavu5Class* card) {
  if (!card || !card->pTokenInfo) return;
  // The slot's copy of the flags belongs to the object load: it stays as it was.
  CTokenInfo& token = *card->pTokenInfo;
  uint8_t kept[sizeof(token.ObjectRecordFlags)];
  std::memcpy(kept, token.ObjectRecordFlags, sizeof(kept));
  const uint8_t keptValid = token.IsObjectRecordFlagsValid;
  if (card->GetObjectRecordFlags()) {
    std::memcpy(flags_, token.ObjectRecordFlags, sizeof(flags_));
    known_ = flags_[kObjectCounter] != kRebuildMark;
  }
  std::memcpy(token.ObjectRecordFlags, kept, sizeof(kept));
  token.IsObjectRecordFlagsValid = keptValid;
}

bool RecordedObjects::Marked(const unsigned char* directoryFid, unsigned record) const {
  if (!known_) return true;
  const int offset = TokenRecords::BitmapOffset(directoryFid);
  if (offset < 0) return true;
  const unsigned width = offset == 8 ? 3 : 2;
  // Records beyond the bitmap can never be marked.
  if (record == 0 || record >= width * 8) return false;
  uint32_t bitmap = 0;
  for (unsigned i = 0; i < width; ++i) bitmap |= static_cast<uint32_t>(flags_[offset + i]) << (8 * i);
  // Bit 0 says the directory holds objects at all.
  return (bitmap & 1u) != 0 && (bitmap & (1u << record)) != 0;
}
