// Rewrites of an existing object's directory record (and a data object's
// contents) after its attributes changed.
#include <cstring>
#include <vector>

#include "Debug.h"
#include "Tavu5.h"
#include "TokenState.h"
#include "TokenStore.h"
#include "VexaPkcs11.h"

namespace {

constexpr uint8_t kPrivateFlag = TokenRecords::kFlagPrivate;
constexpr uint8_t kModifiableFlag = TokenRecords::kFlagModifiable;

// Sets the bit when on, else clears it; for example byte 0x05 with bit 0x04 off gives 0x01.
void SetBit(uint8_t& byte, uint8_t bit, bool on) { byte = static_cast<uint8_t>(on ? (byte | bit) : (byte & ~bit)); }

bool TemplateByte(const CK_ATTRIBUTE& entry, uint8_t* value) {
  // Only the first byte of the value is read; a null or empty value leaves *value as the caller
  // set it.
  if (!entry.pValue || entry.ulValueLen == 0) return false;
  *value = static_cast<const uint8_t*>(entry.pValue)[0];
  return true;
}

template <typename Record>
void TakeNames(Record& record, const RecordEdit& edit) {
  // A name of length zero keeps the record's own.
  if (edit.Label.Length) record.Label = edit.Label;
  if (edit.ID.Length) record.ID = edit.ID;
}

// Whether the record as it would be written fits the directory's records.
template <typename Record>
bool Fits(const Record& record, uint8_t recordLength) {
  const uint64_t needed = record.EncodedLength();
  // An encoded length of zero counts as not fitting; a 90-byte encoding in 80-byte records doesn't
  // fit.
  return needed != 0 && needed <= recordLength;
}

// Whether `length` bytes fit in the data file beside the data of the
// recorded objects other than record k (a move compacts the file first).
bool FitsBesideOthers(Tavu5Class* card, uint8_t k, const unsigned char* dataFid, uint32_t length) {
  Tavu5Class::FileInfoType data;
  Tavu5Class::FileInfoType directory;
  // Unreadable: the rewrite meets the same failure and answers it.
  if (!card->SelectFile(dataFid, &data)) return true;
  const RecordedObjects recorded(card);
  if (!card->SelectFile(TokenRecords::kDODF, &directory)) return true;
  // The count starts from the new contents and adds every other marked object whose data is in the
  // same file; record k is left out, as its old data goes with the move. For example, with a
  // 1000-byte file and others using 600, up to 400 bytes fit.
  uint64_t used = length;
  for (unsigned r = 1; r <= directory.SizeOrRecords[1]; ++r) {
    if (r == k || !recorded.Marked(TokenRecords::kDODF, r)) continue;
    TokenCertificateClass other(card);
    // A record that can't be read adds nothing.
    if (other.LoadFromCard(nullptr, static_cast<int>(r), directory.SizeOrRecords[0], nullptr) != 1) continue;
    if (other.DataFID[0] == dataFid[0] && other.DataFID[1] == dataFid[1]) used += other.Length();
  }
  return used <= TokenRecords::FileSize(data);
}

}  // namespace

// Indexed in the same order as SecretKeyEdit::Usage and the kBits table in RewriteSecretKey.
const CK_ATTRIBUTE_TYPE TokenStore::kSecretKeyUsages[7] = {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,  CKA_WRAP,
                                                           CKA_UNWRAP,  CKA_VERIFY,  CKA_DERIVE};

int TokenStore::DeleteObject(const unsigned char* directoryFid, int record) {
  // Data objects and certificates have data beside their records.
  const bool data = std::memcmp(directoryFid, TokenRecords::kDODF, 2) == 0 ||
                    std::memcmp(directoryFid, TokenRecords::kCDF, 2) == 0;
  // Every other directory holds keys, whose removal goes through the key record class.
  if (data) return TokenCertificateClass(Card()).DeleteObject(record, directoryFid, &token_);
  return TokenKeyClass(Card()).DeleteObject(record, directoryFid, &token_);
}

StoreResult TokenStore::RewriteCertificate(uint8_t k, const RecordEdit& edit, std::optional<uint8_t> isDefault) {
  Tavu5Class::FileInfoType fci;
  TokenCertificateClass record(Card());
  if (!Card()->SelectFile(TokenRecords::kCDF, &fci) ||
      record.LoadFromCard(nullptr, k, fci.SizeOrRecords[0], nullptr) != 1)
    return StoreResult::RecordFailed;
  TakeNames(record, edit);
  // The size check runs on the record with its new names, before anything is written.
  if (!Fits(record, fci.SizeOrRecords[0])) return StoreResult::RecordTooLong;
  if (isDefault) {
    dc.LOG("C_SetAttributeValue() - Setting Default Certificate Flag = ", static_cast<unsigned long>(*isDefault));
    SetBit(record.ObjectFlags[1], TokenRecords::kFlagDefaultCertificate, *isDefault != 0);
  }
  // SaveToCard answers below 1 on failure.
  if (record.SaveToCard(TokenRecords::kCDF, k, false, &token_, nullptr) < 1) return StoreResult::RecordFailed;
  return StoreResult::Done;
}

StoreResult TokenStore::RewriteKey(const unsigned char* directoryFid, uint8_t k, const RecordEdit& edit,
                                   std::optional<uint8_t> wrap) {
  Tavu5Class::FileInfoType fci;
  TokenKeyClass record(Card());
  if (!Card()->SelectFile(directoryFid, &fci) || record.LoadFromCard(k, fci.SizeOrRecords[0]) != 1)
    return StoreResult::RecordFailed;
  // Without a wrap value the record's wrap bit stays as it was.
  if (wrap) SetBit(record.KeyUsage[1], TokenRecords::kUseWrap, *wrap != 0);
  TakeNames(record, edit);
  if (!Fits(record, fci.SizeOrRecords[0])) return StoreResult::RecordTooLong;
  if (record.SaveToCard(directoryFid, k, false, &token_) < 1) return StoreResult::RecordFailed;
  return StoreResult::Done;
}

StoreResult TokenStore::RewriteSecretKey(uint8_t k, const SecretKeyEdit& edit, const CK_ATTRIBUTE* pTemplate,
                                         CK_ULONG count) {
  // The usage attributes' byte and bit in the record's key usage.
  static const struct {
    int byte;
    uint8_t bit;
  } kBits[7] = {{1, 0x80}, {1, 0x40}, {1, 0x20}, {1, 0x08}, {1, 0x04}, {1, 0x02}, {2, 0x80}};
  Tavu5Class::FileInfoType fci;
  TokenSecretKeyClass record(Card());
  if (!Card()->SelectFile(TokenRecords::kSKDF, &fci) || record.LoadFromCard(k, fci.SizeOrRecords[0]) != 1)
    return StoreResult::RecordFailed;
  for (int u = 0; u < 7; ++u) {
    uint8_t value = edit.Usage[u].value_or(0);
    bool known = edit.Usage[u].has_value();
    for (CK_ULONG i = 0; i < count; ++i) {
      // A template entry of the same type with a value overrides the edit's value, and the last
      // such entry wins; when neither gives one, the bit is left unchanged.
      if (pTemplate[i].type != kSecretKeyUsages[u] || !TemplateByte(pTemplate[i], &value)) continue;
      dc.LOG("i", i);
      known = true;
    }
    if (known) SetBit(record.KeyUsage[kBits[u].byte], kBits[u].bit, value != 0);
  }
  if (edit.Private) SetBit(record.ObjectFlags[1], kPrivateFlag, *edit.Private != 0);
  if (edit.Modifiable) SetBit(record.ObjectFlags[1], kModifiableFlag, *edit.Modifiable != 0);
  // Unlike TakeNames, label and ID are replaced even when empty.
  record.Label = edit.Label;
  record.ID = edit.ID;
  // A negative code keeps the key reference; otherwise Code 5 gives 00 00 00 05.
  if (edit.Code >= 0) {
    record.KeyReference[0] = record.KeyReference[1] = record.KeyReference[2] = 0;
    record.KeyReference[3] = static_cast<uint8_t>(edit.Code);
  }
  record.KeyIndex = k;
  if (!Fits(record, fci.SizeOrRecords[0])) return StoreResult::RecordTooLong;
  if (record.SaveToCard(TokenRecords::kSKDF, k, false, &token_) < 1) return StoreResult::RecordFailed;
  return StoreResult::Done;
}

StoreResult TokenStore::RewriteDataObject(uint8_t k, const DataObjectEdit& edit) {
  Tavu5Class* card = Card();
  TokenCertificateClass record(card);
  DataObjectType old;
  Tavu5Class::FileInfoType directory;
  if (!card->SelectFile(TokenRecords::kDODF, &directory) ||
      record.LoadFromCard(nullptr, k, directory.SizeOrRecords[0], &old) != 1)
    return StoreResult::RecordFailed;
  // The names' lengths alone tell the record's: nothing is written unless
  // it fits.
  TokenCertificateClass named = record;
  if (edit.Label.Length) named.Label = edit.Label;
  if (edit.ObjectId.Length) named.ID = edit.ObjectId;
  if (edit.Application.Length) named.Application = edit.Application;
  if (!Fits(named, directory.SizeOrRecords[0])) return StoreResult::RecordTooLong;
  // Without a new value the old contents are kept, and a move carries them to their new place.
  const DataObjectType& contents = edit.Value.Length ? edit.Value : old;
  const bool privacyGiven = edit.Private.has_value();
  const uint8_t isPrivate = edit.Private.value_or(0);
  const bool inPrivateFile =
      record.DataFID[0] == TokenRecords::kPrivateData[0] && record.DataFID[1] == TokenRecords::kPrivateData[1];
  // Without a privacy value the contents stay in the file that holds them.
  const unsigned char* target = !privacyGiven    ? record.DataFID
                                : isPrivate != 0 ? TokenRecords::kPrivateData
                                                 : TokenRecords::kPublicData;
  // The data moves when the privacy asks for the other file or the length changes; the same length
  // and no privacy value rewrite the bytes where they are.
  const bool move = (privacyGiven && (inPrivateFile ? isPrivate != 1 : isPrivate != 0)) ||
                    contents.Length != old.Length;
  const unsigned char targetFid[2] = {target[0], target[1]};

  if (!move) {
    // The length is unchanged here, so the record's own offset and length frame the new contents.
    if (card->SelectFile(record.DataFID)) card->WriteBinary(record.Offset(), record.Length(), contents.Value);
  } else {
    // Nothing is changed unless the contents fit where they go.
    if (!FitsBesideOthers(card, k, targetFid, contents.Length)) return StoreResult::NoRoom;
    // The record is read back from this copy once the directory entry is cleared and the old file
    // compacted.
    const TokenCertificateClass kept = record;
    Tavu5Class::FileInfoType fci;
    if (!card->SelectFile(TokenRecords::kDODF, &fci)) return StoreResult::RecordFailed;
    const std::vector<unsigned char> zeros(fci.SizeOrRecords[0], 0);
    // The zeroed entry leaves this object's data out of the compaction of the file that held it.
    card->WriteRecord(k, zeros.size(), zeros.data());
    record.Defrag(TokenRecords::kDODF, kept.DataFID, &token_);
    card->SelectFile(TokenRecords::kDODF);
    // The new data goes at the first free offset of the target file.
    const uint32_t offset = record.GetFreeOffset(TokenRecords::kDODF, targetFid);
    record.Label = kept.Label;
    std::memcpy(record.ObjectFlags, kept.ObjectFlags, sizeof(record.ObjectFlags));
    record.ID = kept.ID;
    record.Application = kept.Application;
    // The old file id stays unless a privacy value replaces it below.
    std::memcpy(record.DataFID, kept.DataFID, sizeof(record.DataFID));
    // Offset and length are stored high byte first: offset 0x0123 becomes 01 23.
    record.DataOffset[0] = static_cast<uint8_t>(offset >> 8);
    record.DataOffset[1] = static_cast<uint8_t>(offset);
    record.DataLength[0] = static_cast<uint8_t>(contents.Length >> 8);
    record.DataLength[1] = static_cast<uint8_t>(contents.Length);
    // An offset beyond 0xFFFF can't be held in two bytes, so the call fails.
    if (offset > 0xFFFF) return StoreResult::RecordFailed;
  }
  if (edit.Label.Length) record.Label = edit.Label;
  if (edit.ObjectId.Length) record.ID = edit.ObjectId;
  if (privacyGiven) std::memcpy(record.DataFID, targetFid, 2);
  if (edit.Application.Length) record.Application = edit.Application;
  // Only the value 1 sets the flag; any other value clears it.
  if (edit.Modifiable) SetBit(record.ObjectFlags[1], kModifiableFlag, *edit.Modifiable == 1);
  if (privacyGiven) SetBit(record.ObjectFlags[1], kPrivateFlag, isPrivate == 1);
  // The contents are passed only on a move, since in place they were already written above.
  if (record.SaveToCard(TokenRecords::kDODF, k, false, &token_, move ? &contents : nullptr) < 1)
    return StoreResult::RecordFailed;
  return StoreResult::Done;
}
