// New token objects: the free record, the directory record and, for keys,
// the key file or key record.
#include <cstring>
#include <vector>

#include "Debug.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

constexpr unsigned char kSymmetricKeys[2] = {0x41, 0x02};
constexpr uint8_t kUnusedBits = 6;
constexpr uint8_t kPrivateFlag = TokenRecords::kFlagPrivate;
constexpr uint8_t kModifiableFlag = TokenRecords::kFlagModifiable;
// Free-record answers from 253 on: the directory could not be read.
constexpr int kUnreadable = 253;
// The card answers 2 when it refuses a secret key's length.
constexpr int kLengthRefused = 2;

void Put16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

uint8_t Flags(bool isPrivate, bool modifiable) {
  return static_cast<uint8_t>((isPrivate ? kPrivateFlag : 0) | (modifiable ? kModifiableFlag : 0));
}

// The outcome of a new object's record save with its data.
StoreResult Saved(int saved) {
  if (saved == 1) return StoreResult::Done;
  return saved == kDataDoesNotFit ? StoreResult::NoRoom : StoreResult::RecordFailed;
}

}  // namespace

uint8_t TokenStore::FreeDataRecord(const unsigned char* directoryFid) {
  TokenCertificateClass record(Card());
  return record.GetFreeIndex(directoryFid);
}

uint8_t TokenStore::FreeKeyRecord(const unsigned char* directoryFid, uint8_t firstRecord) {
  TokenKeyClass record(Card());
  return record.GetFreeIndex(directoryFid, firstRecord);
}

bool TokenStore::SecretKeysRecorded() {
  Tavu5Class* card = Card();
  Tavu5Class::FileInfoType fci;
  if (!card->SelectFile(TokenRecords::kSKDF, &fci)) return true;
  const uint8_t length = fci.SizeOrRecords[0];
  std::vector<unsigned char> bytes(length ? length : 1);
  for (unsigned r = 1; r <= fci.SizeOrRecords[1]; ++r) {
    // An unreadable record may hold a key: count it as used.
    if (!card->ReadRecord(static_cast<uint8_t>(r), length, bytes.data())) return true;
    if (bytes[0] != 0) return true;
  }
  return false;
}

StoreResult TokenStore::CreateDataObject(const DataObjectFields& fields, const RecordChosen& chosen) {
  TokenCertificateClass record(Card());
  const uint8_t index = record.GetFreeIndex(TokenRecords::kDODF);
  if (!chosen(index)) return StoreResult::Stopped;
  const unsigned char* file = fields.Private ? TokenRecords::kPrivateData : TokenRecords::kPublicData;
  const uint32_t offset = record.GetFreeOffset(TokenRecords::kDODF, file);
  record.Label = fields.Label;
  record.ObjectFlags[0] = kUnusedBits;
  record.ObjectFlags[1] = Flags(fields.Private, fields.Modifiable);
  record.ID = fields.ObjectId;
  record.DataFID[0] = file[0];
  record.DataFID[1] = file[1];
  Put16(record.DataOffset, offset);
  Put16(record.DataLength, fields.Value.Length);
  record.Application = fields.Application;
  // An offset past 16 bits cannot be recorded.
  if (offset > 0xFFFF) return StoreResult::NoRoom;
  return Saved(record.SaveToCard(TokenRecords::kDODF, index, false, &token_, &fields.Value));
}

StoreResult TokenStore::CreateCertificate(const CertificateFields& fields, const RecordChosen& chosen) {
  TokenCertificateClass record(Card());
  const uint8_t index = record.GetFreeIndex(TokenRecords::kCDF);
  if (!chosen(index)) return StoreResult::Stopped;
  const uint64_t sum = static_cast<uint64_t>(fields.Issuer.Length) + fields.Serial.Length + fields.Subject.Length + 6;
  if (sum >= 0x10000 || fields.Value.Length > 0xFFFF) return StoreResult::TooLarge;
  const uint32_t offset = record.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData);
  DataObjectType merged;
  if (!TokenCertificateClass::MergeCertificateData(&merged, &fields.Value, &fields.Issuer, &fields.Serial,
                                                   &fields.Subject) ||
      merged.Length > 0xFFFF)
    return StoreResult::TooLarge;
  record.Label = fields.Label;
  record.ObjectFlags[0] = kUnusedBits;
  record.ObjectFlags[1] = kModifiableFlag;
  record.ID = fields.ID;
  record.DataFID[0] = TokenRecords::kCertificateData[0];
  record.DataFID[1] = TokenRecords::kCertificateData[1];
  Put16(record.DataOffset, offset);
  Put16(record.DataLength, merged.Length);
  if (offset > 0xFFFF) return StoreResult::NoRoom;
  return Saved(record.SaveToCard(TokenRecords::kCDF, index, false, &token_, &merged));
}

StoreResult TokenStore::CreatePublicKey(const RsaKeyFields& fields, const RecordChosen& chosen) {
  Tavu5Class* card = Card();
  TokenKeyClass record(card);
  const uint8_t k = record.GetFreeIndex(TokenRecords::kPuKDF, 1);
  if (!chosen(k)) return StoreResult::Stopped;
  Tavu5Class::KeyDataType key;
  key.KeyType = 0;
  key.SizeUnit = static_cast<uint8_t>(fields.ModulusBytes / 16);
  std::memcpy(key.Public.E, fields.Exponent, sizeof(fields.Exponent));
  key.Public.N.Assign(static_cast<uint32_t>(fields.ModulusBytes), fields.Modulus.Value);
  const unsigned char fid[2] = {0x41, static_cast<unsigned char>(0x30 + k)};
  // PKCS#11 numbers are big-endian; the card layer puts them in the card's order.
  if (card->WritePukRecord(fid, &key, 0, false) != 1) return StoreResult::KeyFailed;
  card->ActivateFile(fid);

  record.Label = fields.Label;
  record.ObjectFlags[0] = kUnusedBits;
  record.ObjectFlags[1] = kModifiableFlag;
  record.ID = fields.ID;
  record.KeyUsage[0] = 0;
  record.KeyUsage[1] = fields.Usage;
  record.KeyPath[0] = fid[0];
  record.KeyPath[1] = fid[1];
  Put16(record.ModulusLength, static_cast<uint32_t>(fields.ModulusBytes * 8));
  if (record.SaveToCard(TokenRecords::kPuKDF, k, false, &token_) != 1) return StoreResult::RecordFailed;
  return StoreResult::Done;
}

StoreResult TokenStore::CreatePrivateKey(const RsaKeyFields& fields, const RecordChosen& chosen) {
  Tavu5Class* card = Card();
  TokenKeyClass record(card);
  int p = record.FindMatchingPUK(TokenRecords::kPuKDF, fields.Exponent, &fields.Modulus, false, 1);
  int k = p ? record.GetFreeIndex(TokenRecords::kPrKDF, static_cast<uint8_t>(p)) : 0;
  dc.LOG("CreateObject: pubKID", static_cast<unsigned long>(p));
  dc.LOG("CreateObject: priKID", static_cast<unsigned long>(k));
  while (k != p && p != 0 && k != 0 && k < kUnreadable) {
    p = record.FindMatchingPUK(TokenRecords::kPuKDF, fields.Exponent, &fields.Modulus, false,
                               static_cast<uint8_t>(p + 1));
    k = p ? record.GetFreeIndex(TokenRecords::kPrKDF, static_cast<uint8_t>(p)) : 0;
    dc.LOG("CreateObject: Retry pubKID", static_cast<unsigned long>(p));
    dc.LOG("CreateObject: Retry priKID", static_cast<unsigned long>(k));
  }
  if (k >= kUnreadable) return StoreResult::RecordsUnreadable;
  if (p == 0 || k == 0) return StoreResult::NoFreeRecord;
  if (!chosen(static_cast<uint8_t>(k))) return StoreResult::Stopped;

  const unsigned long size = fields.ModulusBytes;
  const unsigned long half = size / 2;
  const uint8_t unit = static_cast<uint8_t>(size / 16);
  const unsigned char publicFid[2] = {0x41, static_cast<unsigned char>(0x30 + k)};
  const unsigned char privateFid[2] = {0x41, static_cast<unsigned char>(0xF0 + k)};
  const unsigned char link[5] = {0x00, unit, 0x41, privateFid[1], 0x00};
  if (card->SelectFile(publicFid)) card->PutKey(0, sizeof(link), link, false);
  card->SelectFile(privateFid);

  Tavu5Class::KeyDataType key;
  key.SizeUnit = unit;
  key.LinkedFID[0] = publicFid[0];
  key.LinkedFID[1] = publicFid[1];
  key.HeaderInfo = 3;
  if (fields.Crt) {
    key.KeyType = 7;
    key.PrivateCRT.CRT.Assign(static_cast<uint32_t>(half * 5), fields.CrtComponents.Value);
    key.SetCRTPointers();
  } else {
    key.KeyType = 2;
    key.Private.D.Assign(static_cast<uint32_t>(size), fields.PrivateExponent.Value);
  }
  if (card->WritePukRecord(privateFid, &key, facade_.IsRX7() ? 1 : 0, false) != 1) return StoreResult::KeyFailed;
  card->ActivateFile(privateFid);

  record.Label = fields.Label;
  record.ObjectFlags[0] = kUnusedBits;
  record.ObjectFlags[1] = kPrivateFlag | kModifiableFlag;
  record.ID = fields.ID;
  record.KeyUsage[0] = 2;
  record.KeyUsage[1] = fields.Usage;
  record.KeyPath[0] = privateFid[0];
  record.KeyPath[1] = privateFid[1];
  Put16(record.ModulusLength, static_cast<uint32_t>(size * 8));
  if (record.SaveToCard(TokenRecords::kPrKDF, k, false, &token_) != 1) return StoreResult::RecordFailed;
  return StoreResult::Done;
}

namespace {

// A secret key's directory record; both flag bytes carry the flags.
void DescribeSecretKey(TokenSecretKeyClass& record, uint8_t k, const SecretKeyRecordFields& fields) {
  const uint8_t flags =
      static_cast<uint8_t>((fields.Private ? kPrivateFlag : 0) | (fields.Modifiable ? kModifiableFlag : 0));
  record.Label = fields.Label;
  record.ObjectFlags[0] = flags;
  record.ObjectFlags[1] = flags;
  record.ID = fields.ID;
  record.KeyUsage[0] = kUnusedBits;
  record.KeyUsage[1] = fields.Usage;
  record.KeyUsage[2] = fields.FurtherUsage;
  record.KeyPath[0] = kSymmetricKeys[0];
  record.KeyPath[1] = kSymmetricKeys[1];
  record.KeyReference[0] = record.KeyReference[1] = record.KeyReference[2] = 0;
  record.KeyReference[3] = fields.Code;
  record.KeyIndex = k;
}

// The key record of a secret key: key reference 80 | record, info 3 (counter
// and further byte present), further byte FF, usage counter FFFF.
int WriteSecretKey(Tavu5Class* card, uint8_t k, const SecretKeyRecordFields& fields, bool rx7) {
  return card->WriteKeyRecord(k, static_cast<uint8_t>(k | 0x80), 3, 0xFF, 0xFFFF, fields.Key, fields.KeyLength,
                              fields.Code, rx7);
}

}  // namespace

StoreResult TokenStore::CreateSecretKey(const SecretKeyRecordFields& fields, const RecordChosen& chosen) {
  Tavu5Class* card = Card();
  TokenSecretKeyClass record(card);
  const uint8_t k = record.GetFreeIndex(TokenRecords::kSKDF, 1);
  if (!chosen(k)) return StoreResult::Stopped;
  DescribeSecretKey(record, k, fields);

  // A key file whose access rules are the wrong way round is made again, but
  // only while no secret key lives in it: re-creating it loses its keys.
  Tavu5Class::FileInfoType fci;
  if (!card->SelectFile(kSymmetricKeys, &fci)) return StoreResult::KeyFileUnusable;
  if (fci.SAC[6] == 0xFF && fci.SAC[7] == 0x01) {
    if (SecretKeysRecorded()) return StoreResult::KeyFileUnusable;
    fci.SAC[6] = 0x01;
    fci.SAC[7] = 0xFF;
    card->DeleteFile(kSymmetricKeys);
    card->CreateFile(&fci);
    if (!card->SelectFile(kSymmetricKeys)) return StoreResult::KeyFileUnusable;
  }
  const int written = WriteSecretKey(card, k, fields, facade_.IsRX7());
  if (written == kLengthRefused) return StoreResult::KeyLengthRefused;
  if (written != 1) return StoreResult::KeyFailed;
  if (record.SaveToCard(TokenRecords::kSKDF, k, false, &token_) != 1) return StoreResult::RecordFailed;
  return StoreResult::Done;
}

void TokenStore::Challenges(unsigned char* out, int count) {
  for (int i = 0; i < count; ++i) Card()->GetChallenge(out + 8 * i);
}

void TokenStore::MarkFiguresStale() {
  std::memcpy(token_.StaleMemorySerial, token_.SerialNumber, sizeof(token_.StaleMemorySerial));
}

void TokenStore::ObjectRecorded() {
  // Until the figures are written they are stale on this card.
  MarkFiguresStale();
  if (facade_.GetToken() && facade_.GetToken()->UpdateTokenInfoMemory())
    std::memset(token_.StaleMemorySerial, 0, sizeof(token_.StaleMemorySerial));
}

void TokenStore::RefreshStaleMemory() {
  if (token_.StaleMemorySerial[0] &&
      std::strncmp(token_.StaleMemorySerial, token_.SerialNumber, sizeof(token_.StaleMemorySerial)) == 0 &&
      facade_.GetToken() && facade_.GetToken()->UpdateTokenInfoMemory())
    std::memset(token_.StaleMemorySerial, 0, sizeof(token_.StaleMemorySerial));
}

bool TokenStore::SelectSymmetricKeyFile(Tavu5Class::FileInfoType* info) {
  return Card() && Card()->SelectFile(kSymmetricKeys, info);
}

StoreResult TokenStore::StoreSecretKey(uint8_t k, const SecretKeyRecordFields& fields) {
  if (!SelectSymmetricKeyFile(nullptr) || WriteSecretKey(Card(), k, fields, facade_.IsRX7()) != 1)
    return StoreResult::KeyFailed;
  TokenSecretKeyClass record(Card());
  DescribeSecretKey(record, k, fields);
  if (record.SaveToCard(TokenRecords::kSKDF, k, false, &token_) != 1) return StoreResult::RecordFailed;
  return StoreResult::Done;
}

int TokenStore::GenerateKeyPair(unsigned long slot, const unsigned char* publicFid, const unsigned char* privateFid,
                                unsigned short modulusBits, const unsigned char* exponent) {
  return Card()->GenerateKeyPair(slot, publicFid, privateFid, modulusBits, exponent);
}

int TokenStore::ReadPublicKey(const unsigned char* publicFid, Tavu5Class::KeyDataType* key) {
  return Card()->ReadPukRecord(publicFid, key, false);
}

bool TokenStore::KeyFilesExist(const unsigned char* publicFid, const unsigned char* privateFid) {
  return Card()->SelectFile(publicFid) && Card()->SelectFile(privateFid);
}

StoreResult TokenStore::RecordKeyPair(TokenKeyClass& publicRecord, uint8_t i, const unsigned char* publicFid,
                                      TokenKeyClass& privateRecord, uint8_t j, const unsigned char* privateFid) {
  // A record without its bit is no object, so the pair appears whole or not
  // at all wherever the card is pulled.
  Tavu5Class* card = Card();
  card->ActivateFile(publicFid);
  card->ActivateFile(privateFid);
  const Tavu5Class::RecordBit publicBit{static_cast<unsigned>(TokenRecords::BitmapOffset(TokenRecords::kPuKDF)), i};
  const Tavu5Class::RecordBit privateBit{static_cast<unsigned>(TokenRecords::BitmapOffset(TokenRecords::kPrKDF)),
                                         j};
  if (publicRecord.SaveToCard(TokenRecords::kPuKDF, i, true, &token_) != 1 ||
      privateRecord.SaveToCard(TokenRecords::kPrKDF, j, true, &token_) != 1 ||
      card->UpdateObjectRecordFlags({publicBit, privateBit}, true) != 1)
    return StoreResult::RecordFailed;
  return StoreResult::Done;
}
