// New token objects: the free record, the directory record and, for keys,
// the key file or key record. Each record kind and key file is built in one
// place here, whichever operation writes it.
#include <cstring>
#include <vector>

#include "Debug.h"
#include "Tavu5.h"
#include "Tavu5Token/KeyFiles.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

using TokenProfile::KeyFileId;

constexpr unsigned char kSymmetricKeys[2] = {0x41, 0x02};
// The unused bit counts leading the object flags and the key usage bits.
constexpr uint8_t kUnusedBits = 6;
constexpr uint8_t kPublicUsageUnusedBits = 0;
constexpr uint8_t kPrivateUsageUnusedBits = 2;
constexpr uint8_t kPrivateFlag = TokenRecords::kFlagPrivate;
constexpr uint8_t kModifiableFlag = TokenRecords::kFlagModifiable;
// Free-record answers from 253 on: the directory could not be read.
constexpr int kUnreadable = 253;
constexpr uint8_t kLastRecord = kUnreadable - 1;
// The card answers 2 when it refuses a secret key's length.
constexpr int kLengthRefused = 2;
// The key types of the card's key file header.
constexpr uint8_t kPublicKeyType = 0;
constexpr uint8_t kPrivateExponentKeyType = 2;
constexpr uint8_t kCrtKeyType = 7;
// A private key file's header info: counter and further byte present.
constexpr uint8_t kPrivateHeaderInfo = 3;
constexpr unsigned long kMaxMerged = 0xFFFF;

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

uint8_t SizeUnit(const RsaKeyFields& fields) { return static_cast<uint8_t>(fields.ModulusBytes / 16); }

// A public key file's contents; erased, its components are zero.
void PublicKeyData(Tavu5Class::KeyDataType& key, const RsaKeyFields& fields, bool erased) {
  key.KeyType = kPublicKeyType;
  key.SizeUnit = SizeUnit(fields);
  key.HeaderInfo = 0;
  if (!erased) std::memcpy(key.Public.E, fields.Exponent, sizeof(fields.Exponent));
  key.Public.N.Assign(static_cast<uint32_t>(fields.ModulusBytes), erased ? nullptr : fields.Modulus.Value);
}

// A private key file's contents, naming its public partner; erased, its
// components are zero.
void PrivateKeyData(Tavu5Class::KeyDataType& key, const RsaKeyFields& fields, const KeyFileId& publicFile,
                    bool erased) {
  const unsigned long size = fields.ModulusBytes;
  key.SizeUnit = SizeUnit(fields);
  key.LinkedFID[0] = publicFile.Bytes[0];
  key.LinkedFID[1] = publicFile.Bytes[1];
  key.HeaderInfo = kPrivateHeaderInfo;
  if (fields.Crt) {
    key.KeyType = kCrtKeyType;
    key.PrivateCRT.CRT.Assign(static_cast<uint32_t>(size / 2 * 5), erased ? nullptr : fields.CrtComponents.Value);
    key.SetCRTPointers();
  } else {
    key.KeyType = kPrivateExponentKeyType;
    key.Private.D.Assign(static_cast<uint32_t>(size), erased ? nullptr : fields.PrivateExponent.Value);
  }
}

// PKCS#11 numbers are big-endian; the card layer puts them in the card's order.
int WritePublicKeyFile(Tavu5Class* card, const KeyFileId& file, const RsaKeyFields& fields, bool erased) {
  Tavu5Class::KeyDataType key;
  PublicKeyData(key, fields, erased);
  return card->WritePukRecord(file.data(), &key, 0, fields.LeastSignificantFirst);
}

int WritePrivateKeyFile(Tavu5Class* card, const KeyFileId& file, const KeyFileId& publicFile,
                        const RsaKeyFields& fields, bool rx7, bool erased) {
  Tavu5Class::KeyDataType key;
  PrivateKeyData(key, fields, publicFile, erased);
  return card->WritePukRecord(file.data(), &key, rx7 ? 1 : 0, fields.LeastSignificantFirst);
}

// The public key file's header names its private partner.
bool LinkKeyFiles(Tavu5Class* card, const KeyFileId& publicFile, const KeyFileId& privateFile, uint8_t unit) {
  const unsigned char link[5] = {0x00, unit, privateFile.Bytes[0], privateFile.Bytes[1], 0x00};
  return card->SelectFile(publicFile.data()) && card->PutKey(0, sizeof(link), link, false) == 1;
}

// The directory record of an RSA key in key file `file`.
void DescribeKey(TokenKeyClass& record, const RsaKeyFields& fields, bool privateKey, const KeyFileId& file) {
  record.Label = fields.Label;
  record.ObjectFlags[0] = kUnusedBits;
  record.ObjectFlags[1] = privateKey ? Flags(true, true) : Flags(fields.Private, fields.Modifiable);
  record.ID = fields.ID;
  record.KeyUsage[0] = privateKey ? kPrivateUsageUnusedBits : kPublicUsageUnusedBits;
  record.KeyUsage[1] = fields.Usage;
  record.KeyPath[0] = file.Bytes[0];
  record.KeyPath[1] = file.Bytes[1];
  Put16(record.ModulusLength, static_cast<uint32_t>(fields.ModulusBytes * 8));
}

// The directory record of a certificate whose merged data stand at offset in
// the certificate data file.
void DescribeCertificate(TokenCertificateClass& record, const CertificateFields& fields, uint32_t offset,
                         uint32_t length) {
  record.Label = fields.Label;
  record.ObjectFlags[0] = kUnusedBits;
  record.ObjectFlags[1] = kModifiableFlag;
  record.ID = fields.ID;
  record.DataFID[0] = TokenRecords::kCertificateData[0];
  record.DataFID[1] = TokenRecords::kCertificateData[1];
  Put16(record.DataOffset, offset);
  Put16(record.DataLength, length);
}

// The certificate's data as the data file keeps them: false when too long.
bool MergedCertificate(const CertificateFields& fields, DataObjectType* merged) {
  return TokenCertificateClass::MergeCertificateData(merged, &fields.Value, &fields.Issuer, &fields.Serial,
                                                     &fields.Subject);
}

// The bit of a record in its directory's bitmap.
Tavu5Class::RecordBit BitOf(const unsigned char* directoryFid, uint8_t record) {
  return {static_cast<unsigned>(TokenRecords::BitmapOffset(directoryFid)), record};
}

// Empties a directory record that no object bit names.
void EmptyRecord(Tavu5Class* card, const unsigned char* directoryFid, uint8_t record) {
  Tavu5Class::FileInfoType fci;
  if (!card->SelectFile(directoryFid, &fci) || fci.SizeOrRecords[0] == 0) return;
  const std::vector<unsigned char> zeros(fci.SizeOrRecords[0], 0);
  card->WriteRecord(record, zeros.size(), zeros.data());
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

uint8_t TokenStore::FreeKeyPairRecord() {
  TokenKeyClass record(Card());
  uint8_t i = record.GetFreeIndex(TokenRecords::kPuKDF, 1);
  uint8_t j = record.GetFreeIndex(TokenRecords::kPrKDF, 1);
  // Each directory is searched on from the other's answer until both meet.
  while (i != j && i != 0 && j != 0 && i < kUnreadable && j < kUnreadable) {
    if (i < j)
      i = record.GetFreeIndex(TokenRecords::kPuKDF, j);
    else
      j = record.GetFreeIndex(TokenRecords::kPrKDF, i);
  }
  if (i >= kUnreadable) return i;
  if (j >= kUnreadable) return j;
  return i == j ? i : 0;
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

StoreResult TokenStore::Recorded(StoreResult result) {
  // The object is recorded whatever happens to the figures, which are
  // measured again later when this update is cut.
  if (result == StoreResult::Done) ObjectRecorded();
  return result;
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
  return Recorded(Saved(record.SaveToCard(TokenRecords::kDODF, index, false, &token_, &fields.Value)));
}

StoreResult TokenStore::CreateCertificate(const CertificateFields& fields, const RecordChosen& chosen) {
  TokenCertificateClass record(Card());
  const uint8_t index = record.GetFreeIndex(TokenRecords::kCDF);
  if (!chosen(index)) return StoreResult::Stopped;
  const uint64_t sum = static_cast<uint64_t>(fields.Issuer.Length) + fields.Serial.Length + fields.Subject.Length + 6;
  if (sum >= 0x10000 || fields.Value.Length > kMaxMerged) return StoreResult::TooLarge;
  const uint32_t offset = record.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData);
  DataObjectType merged;
  if (!MergedCertificate(fields, &merged) || merged.Length > kMaxMerged) return StoreResult::TooLarge;
  DescribeCertificate(record, fields, offset, merged.Length);
  if (offset > kMaxMerged) return StoreResult::NoRoom;
  return Recorded(Saved(record.SaveToCard(TokenRecords::kCDF, index, false, &token_, &merged)));
}

StoreResult TokenStore::CreatePublicKey(const RsaKeyFields& fields, const RecordChosen& chosen) {
  Tavu5Class* card = Card();
  TokenKeyClass record(card);
  const uint8_t k = record.GetFreeIndex(TokenRecords::kPuKDF, 1);
  if (!chosen(k)) return StoreResult::Stopped;
  const KeyFileId file = TokenProfile::PublicKeyFile(k);
  if (WritePublicKeyFile(card, file, fields, false) != 1) return StoreResult::KeyFailed;
  card->ActivateFile(file.data());

  DescribeKey(record, fields, false, file);
  if (record.SaveToCard(TokenRecords::kPuKDF, k, false, &token_) != 1) return StoreResult::RecordFailed;
  return Recorded(StoreResult::Done);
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

  const KeyFileId publicFile = TokenProfile::PublicKeyFile(static_cast<unsigned>(k));
  const KeyFileId privateFile = TokenProfile::PrivateKeyFile(static_cast<unsigned>(k));
  // The link is written where the public key file exists; the private key
  // goes to the card either way.
  LinkKeyFiles(card, publicFile, privateFile, SizeUnit(fields));
  card->SelectFile(privateFile.data());
  if (WritePrivateKeyFile(card, privateFile, publicFile, fields, facade_.IsRX7(), false) != 1)
    return StoreResult::KeyFailed;
  card->ActivateFile(privateFile.data());

  DescribeKey(record, fields, true, privateFile);
  if (record.SaveToCard(TokenRecords::kPrKDF, k, false, &token_) != 1) return StoreResult::RecordFailed;
  return Recorded(StoreResult::Done);
}

// Both flag bytes of a secret key's directory record carry the flags.
TokenSecretKeyClass TokenStore::SecretKeyRecord(uint8_t k, const SecretKeyRecordFields& fields) {
  TokenSecretKeyClass record(nullptr);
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
  return record;
}

namespace {

// The key record of a secret key: key reference 80 | record, info 3 (counter
// and further byte present), further byte FF, usage counter FFFF.
int WriteSecretKey(Tavu5Class* card, uint8_t k, const SecretKeyRecordFields& fields, bool rx7) {
  return card->WriteKeyRecord(k, static_cast<uint8_t>(k | 0x80), 3, 0xFF, 0xFFFF, fields.Key, fields.KeyLength,
                              fields.Code, rx7);
}

}  // namespace

StoreResult TokenStore::CreateSecretKey(const SecretKeyRecordFields& fields, const RecordChosen& chosen) {
  Tavu5Class* card = Card();
  const uint8_t k = TokenSecretKeyClass(card).GetFreeIndex(TokenRecords::kSKDF, 1);
  if (!chosen(k)) return StoreResult::Stopped;
  TokenSecretKeyClass record = SecretKeyRecord(k, fields);
  record.pToken = card;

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
  return Recorded(StoreResult::Done);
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
  TokenSecretKeyClass record = SecretKeyRecord(k, fields);
  record.pToken = Card();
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

StoreResult TokenStore::RecordKeyPair(const RsaKeyFields& publicKey, const RsaKeyFields& privateKey, uint8_t record) {
  // A record without its bit is no object, so the pair appears whole or not
  // at all wherever the card is pulled.
  Tavu5Class* card = Card();
  const KeyFileId publicFile = TokenProfile::PublicKeyFile(record);
  const KeyFileId privateFile = TokenProfile::PrivateKeyFile(record);
  card->ActivateFile(publicFile.data());
  card->ActivateFile(privateFile.data());
  TokenKeyClass publicRecord(card);
  DescribeKey(publicRecord, publicKey, false, publicFile);
  TokenKeyClass privateRecord(card);
  DescribeKey(privateRecord, privateKey, true, privateFile);
  if (publicRecord.SaveToCard(TokenRecords::kPuKDF, record, true, &token_) != 1 ||
      privateRecord.SaveToCard(TokenRecords::kPrKDF, record, true, &token_) != 1 ||
      card->UpdateObjectRecordFlags({BitOf(TokenRecords::kPuKDF, record), BitOf(TokenRecords::kPrKDF, record)},
                                    true) != 1)
    return StoreResult::RecordFailed;
  return StoreResult::Done;
}

StoreResult TokenStore::ImportKeyPair(const RsaKeyFields& publicKey, const RsaKeyFields& privateKey,
                                      const CertificateFields& fields, const ImportFailed& failed) {
  Tavu5Class* card = Card();
  TokenCertificateClass certificate(card);
  TokenKeyClass publicRecord(card);
  TokenKeyClass privateRecord(card);
  const uint8_t k = certificate.GetFreeIndex(TokenRecords::kCDF);
  const uint8_t pair = FreeKeyPairRecord();
  if (k == 0 || pair == 0)
    // A card that stopped answering is not a full one.
    return facade_.LastReaderResult() != 0 ? StoreResult::RecordsUnreadable : StoreResult::NoFreeRecord;
  if (k > kLastRecord) return StoreResult::RecordsUnreadable;
  if (pair > TokenProfile::kLastKeyPair) return StoreResult::NoKeyFiles;
  DataObjectType merged;
  if (!MergedCertificate(fields, &merged)) return StoreResult::TooLarge;
  const uint32_t offset = certificate.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData);
  if (offset > kMaxMerged || offset + merged.Length > kMaxMerged) return StoreResult::NoRoom;
  // The certificate must fit in the rest of its data file before the key
  // pair goes to the card.
  Tavu5Class::FileInfoType dataFile;
  if (card->SelectFile(TokenRecords::kCertificateData, &dataFile) &&
      static_cast<unsigned long>(offset) + merged.Length > TokenRecords::FileSize(dataFile))
    return StoreResult::NoRoom;

  const KeyFileId publicFile = TokenProfile::PublicKeyFile(pair);
  const KeyFileId privateFile = TokenProfile::PrivateKeyFile(pair);
  const bool rx7 = facade_.IsRX7();
  struct {
    bool publicFile = false;
    bool publicRecord = false;
    bool privateFile = false;
    bool privateRecord = false;
    bool certificate = false;
  } written;
  // No bit names the records yet: emptying them, the certificate data and
  // the key material leaves the card as it was.
  auto takeBack = [&](ImportStep step, StoreResult result) {
    failed(step);
    if (written.certificate) {
      const std::vector<unsigned char> zeros(merged.Length, 0);
      if (card->SelectFile(TokenRecords::kCertificateData))
        card->WriteBinary(static_cast<uint16_t>(offset), zeros.size(), zeros.data());
      EmptyRecord(card, TokenRecords::kCDF, k);
    }
    if (written.publicRecord) EmptyRecord(card, TokenRecords::kPuKDF, pair);
    if (written.privateRecord) EmptyRecord(card, TokenRecords::kPrKDF, pair);
    // The key material must not stay in files that no record names.
    if (written.privateFile) WritePrivateKeyFile(card, privateFile, publicFile, privateKey, rx7, true);
    if (written.publicFile) WritePublicKeyFile(card, publicFile, publicKey, true);
    return result;
  };

  written.publicFile = true;
  if (WritePublicKeyFile(card, publicFile, publicKey, false) != 1)
    return takeBack(ImportStep::PublicKeyFile, StoreResult::KeyFailed);
  if (!LinkKeyFiles(card, publicFile, privateFile, SizeUnit(publicKey)))
    return takeBack(ImportStep::KeyFileLink, StoreResult::KeyFailed);
  written.privateFile = true;
  if (WritePrivateKeyFile(card, privateFile, publicFile, privateKey, rx7, false) != 1)
    return takeBack(ImportStep::PrivateKeyFile, StoreResult::KeyFailed);

  DescribeKey(publicRecord, publicKey, false, publicFile);
  written.publicRecord = true;
  if (publicRecord.SaveToCard(TokenRecords::kPuKDF, pair, true, &token_) != 1)
    return takeBack(ImportStep::PublicKeyRecord, StoreResult::RecordFailed);
  DescribeKey(privateRecord, privateKey, true, privateFile);
  written.privateRecord = true;
  if (privateRecord.SaveToCard(TokenRecords::kPrKDF, pair, true, &token_) != 1)
    return takeBack(ImportStep::PrivateKeyRecord, StoreResult::RecordFailed);
  DescribeCertificate(certificate, fields, offset, merged.Length);
  // The data may stand in the free part of the data file even when the
  // record fails.
  written.certificate = true;
  if (certificate.SaveToCard(TokenRecords::kCDF, k, true, &token_, &merged) != 1)
    return takeBack(ImportStep::CertificateRecord, StoreResult::RecordFailed);

  // The one write that makes the three records objects.
  card->ActivateFile(publicFile.data());
  card->ActivateFile(privateFile.data());
  if (card->UpdateObjectRecordFlags(
          {BitOf(TokenRecords::kCDF, k), BitOf(TokenRecords::kPuKDF, pair), BitOf(TokenRecords::kPrKDF, pair)},
          true) != 1)
    return takeBack(ImportStep::ObjectFlags, StoreResult::RecordFailed);
  return StoreResult::Done;
}
