// Writing an imported key pair and certificate to the token. Everything that
// can refuse the import is checked before the first write. The key pair and
// the certificate become objects together, with one write of the object record
// flags after everything else: every write before it goes to room that no
// object holds, so wherever the card is pulled the import is on the token
// whole or not at all. A write refused with the card present takes back what
// the import wrote.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Debug.h"
#include "MyP12Class.h"
#include "Tavu5Token.h"
#include "Token.h"

namespace {

constexpr unsigned long kMaxMerged = 0xFFFF;
// Free-record results above this are errors of the search, not records.
constexpr uint8_t kLastRecord = 252;

std::string GeneratedLabel() {
  unsigned char random[8] = {};
  if (RAND_bytes(random, sizeof(random)) != 1) return {};
  std::string label = "TAVU5 Imported Certificate_";
  char hex[3];
  for (unsigned char byte : random) {
    std::snprintf(hex, sizeof(hex), "%02X", byte);
    label += hex;
  }
  return label;
}

// What the import has written so far, for taking it back.
struct Written {
  bool publicFile = false;
  bool publicRecord = false;
  bool privateFile = false;
  bool privateRecord = false;
  bool certificate = false;
};

// Empties a directory record that no object bit names.
void EmptyRecord(Tavu5Class* card, const unsigned char* directoryFid, uint8_t record) {
  Tavu5Class::FileInfoType fci;
  if (!card->SelectFile(directoryFid, &fci) || fci.SizeOrRecords[0] == 0) return;
  const std::vector<unsigned char> zeros(fci.SizeOrRecords[0], 0);
  card->WriteRecord(record, zeros.size(), zeros.data());
}

// The bit of a record in its directory's bitmap.
Tavu5Class::RecordBit BitOf(const unsigned char* directoryFid, uint8_t record) {
  return {static_cast<unsigned>(TokenRecords::BitmapOffset(directoryFid)), record};
}

}  // namespace

CK_RV MyP12Class::FileToCard(Tavu5TokenClass* facade, CTokenInfo* tokenInfo) {
  DebugClass& log = *pDebug;
  log.LOG("FileToCard(): Enter");
  Tavu5Class* card = facade ? facade->GetCard() : nullptr;
  Tavu5TokenBaseClass* profile = facade ? facade->GetToken() : nullptr;
  if (!card || !profile) return CKR_DEVICE_ERROR;
  P12Info& info = Info;

  const DataObjectType* needed[] = {&info.Certificate, &info.ContainerName, &info.Modulus,  &info.PublicExponent,
                                    &info.Prime1,      &info.Prime2,        &info.Exponent1, &info.Exponent2,
                                    &info.Coefficient};
  for (const DataObjectType* part : needed) {
    if (part->Length == 0) {
      log.LOG("Error: Attribute Value missing");
      return CKR_DEVICE_ERROR;
    }
  }
  const uint32_t modulusBytes = info.Modulus.Length;
  const uint32_t half = modulusBytes / 2;
  if (!profile->IsPukSizeValid(modulusBytes) || info.PublicExponent.Length != 8 || info.Prime1.Length != half ||
      info.Prime2.Length != half || info.Exponent1.Length != half || info.Exponent2.Length != half ||
      info.Coefficient.Length != half) {
    log.LOG("ERROR key len invalid");
    return CKR_DEVICE_ERROR;
  }
  if (static_cast<unsigned long>(info.Subject.Length) + info.Issuer.Length + info.SerialNumber.Length +
          info.Certificate.Length + 6 >
      kMaxMerged) {
    log.LOG("Error: Device Memory - Sum > 0xFFFF");
    return CKR_DEVICE_MEMORY;
  }

  TokenCertificateClass certificate(card);
  TokenKeyClass publicKey(card);
  TokenKeyClass privateKey(card);
  const uint8_t k = certificate.GetFreeIndex(TokenRecords::kCDF);
  const uint8_t j = publicKey.GetFreeIndex(TokenRecords::kPuKDF, 1);
  const uint8_t i = privateKey.GetFreeIndex(TokenRecords::kPrKDF, 1);
  if (k == 0 || j == 0 || i == 0) {
    // A card that stopped answering is not a full one.
    if (facade->LastReaderResult() != 0) {
      log.LOG("FILE TO CARD : CKR_DEVICE_ERROR");
      return CKR_DEVICE_ERROR;
    }
    log.LOG("FILE TO CARD : CKR_DEVICE_MEMORY");
    return CKR_DEVICE_MEMORY;
  }
  // Record numbers name key files 41 3j and 41 Fi: at most 15 pairs.
  if (k > kLastRecord || j > 0x0F || i > 0x0F) {
    log.LOG("FILE TO CARD : CKR_DEVICE_ERROR");
    return CKR_DEVICE_ERROR;
  }
  if (info.Label.Length == 0) {
    const std::string label = GeneratedLabel();
    info.Label.Assign(static_cast<uint32_t>(label.size()), reinterpret_cast<const unsigned char*>(label.data()));
  }
  DataObjectType merged;
  if (!TokenCertificateClass::MergeCertificateData(&merged, &info.Certificate, &info.Issuer, &info.SerialNumber,
                                                   &info.Subject)) {
    log.LOG("Error: Device Memory - Sum > 0xFFFF");
    return CKR_DEVICE_MEMORY;
  }
  const uint32_t offset = certificate.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData);
  if (offset > kMaxMerged || offset + merged.Length > kMaxMerged) {
    log.LOG("FILE TO CARD : CKR_DEVICE_MEMORY");
    return CKR_DEVICE_MEMORY;
  }
  // The certificate must fit in the rest of its data file before the key
  // pair goes to the card.
  Tavu5Class::FileInfoType dataFile;
  if (card->SelectFile(TokenRecords::kCertificateData, &dataFile) &&
      static_cast<unsigned long>(offset) + merged.Length > TokenRecords::FileSize(dataFile)) {
    log.LOG("FILE TO CARD : CKR_DEVICE_MEMORY");
    return CKR_DEVICE_MEMORY;
  }

  const uint8_t unit = static_cast<uint8_t>(modulusBytes / 16);
  const unsigned char publicFid[2] = {0x41, static_cast<unsigned char>(0x30 + j)};
  const unsigned char privateFid[2] = {0x41, static_cast<unsigned char>(0xF0 + i)};
  const uint8_t secure = facade->IsRX7() ? 1 : 0;
  const unsigned char modulusLength[2] = {static_cast<unsigned char>((modulusBytes * 8) >> 8),
                                          static_cast<unsigned char>(modulusBytes * 8)};
  Written written;

  // The key data of both files; components least significant byte first.
  auto publicData = [&](Tavu5Class::KeyDataType& key, bool zero) {
    key.KeyType = 0;
    key.SizeUnit = unit;
    key.HeaderInfo = 0;
    if (!zero) std::memcpy(key.Public.E, info.PublicExponent.Value, 8);
    key.Public.N.Assign(modulusBytes, zero ? nullptr : info.Modulus.Value);
  };
  auto privateData = [&](Tavu5Class::KeyDataType& key, bool zero) {
    key.KeyType = 5;
    key.SizeUnit = unit;
    key.LinkedFID[0] = publicFid[0];
    key.LinkedFID[1] = publicFid[1];
    key.HeaderInfo = 3;
    if (!zero) std::memcpy(key.Public.E, info.PublicExponent.Value, 8);
    key.Public.N.Assign(modulusBytes, zero ? nullptr : info.Modulus.Value);
    key.PrivateCRT.CRT.Assign(half * 5, nullptr);
    if (!zero) {
      const DataObjectType* parts[5] = {&info.Prime1, &info.Prime2, &info.Exponent1, &info.Exponent2,
                                        &info.Coefficient};
      for (int n = 0; n < 5; ++n) std::memcpy(key.PrivateCRT.CRT.Value + n * half, parts[n]->Value, half);
    }
    key.SetCRTPointers();
  };

  // No bit names the records yet: emptying them, the certificate data and
  // the key material leaves the card as it was.
  auto removal = [&](const char* reason) -> CK_RV {
    log.LOG(reason);
    if (written.certificate) {
      std::vector<unsigned char> zeros(merged.Length, 0);
      if (card->SelectFile(TokenRecords::kCertificateData))
        card->WriteBinary(static_cast<uint16_t>(offset), zeros.size(), zeros.data());
      EmptyRecord(card, TokenRecords::kCDF, k);
    }
    if (written.publicRecord) EmptyRecord(card, TokenRecords::kPuKDF, j);
    if (written.privateRecord) EmptyRecord(card, TokenRecords::kPrKDF, i);
    // The key material must not stay in files that no record names.
    if (written.privateFile) {
      Tavu5Class::KeyDataType zero;
      privateData(zero, true);
      card->WritePukRecord(privateFid, &zero, secure, true);
    }
    if (written.publicFile) {
      Tavu5Class::KeyDataType zero;
      publicData(zero, true);
      card->WritePukRecord(publicFid, &zero, 0, true);
    }
    log.LOG("FileToCard() - Exit: ERROR (CKR_DEVICE_ERROR)");
    return CKR_DEVICE_ERROR;
  };

  {
    Tavu5Class::KeyDataType key;
    publicData(key, false);
    written.publicFile = true;
    if (card->WritePukRecord(publicFid, &key, 0, true) != 1) return removal("FAIL TO WRITE PUB FILE");
  }
  // The public key file names its private partner.
  const unsigned char link[5] = {0x00, unit, privateFid[0], privateFid[1], 0x00};
  if (!card->SelectFile(publicFid) || card->PutKey(0, sizeof(link), link, false) != 1)
    return removal("Fail to write public key header");
  {
    Tavu5Class::KeyDataType key;
    privateData(key, false);
    written.privateFile = true;
    const int result = card->WritePukRecord(privateFid, &key, secure, true);
    if (result != 1) return removal("FAIL TO WRITE PRI FILE");
  }

  publicKey.ObjectFlags[0] = 6;
  publicKey.ObjectFlags[1] = 0x40;
  publicKey.ID.Assign(info.ContainerName.Length, info.ContainerName.Value);
  publicKey.KeyUsage[0] = 0x00;
  publicKey.KeyUsage[1] = 0x8B;
  publicKey.KeyPath[0] = publicFid[0];
  publicKey.KeyPath[1] = publicFid[1];
  std::memcpy(publicKey.ModulusLength, modulusLength, 2);
  written.publicRecord = true;
  if (publicKey.SaveToCard(TokenRecords::kPuKDF, j, true, tokenInfo) != 1) return removal("FAIL TO WRITE PUB RECORD");

  privateKey.ObjectFlags[0] = 6;
  privateKey.ObjectFlags[1] = 0xC0;
  privateKey.ID.Assign(info.ContainerName.Length, info.ContainerName.Value);
  privateKey.KeyUsage[0] = 0x02;
  privateKey.KeyUsage[1] = 0x74;
  privateKey.KeyPath[0] = privateFid[0];
  privateKey.KeyPath[1] = privateFid[1];
  std::memcpy(privateKey.ModulusLength, modulusLength, 2);
  written.privateRecord = true;
  if (privateKey.SaveToCard(TokenRecords::kPrKDF, i, true, tokenInfo) != 1)
    return removal("FAIL TO WRITE PRI RECORD");

  certificate.ObjectFlags[0] = 6;
  certificate.ObjectFlags[1] = 0x40;
  certificate.Label.Assign(info.Label.Length, info.Label.Value);
  certificate.ID.Assign(info.ContainerName.Length, info.ContainerName.Value);
  certificate.DataFID[0] = TokenRecords::kCertificateData[0];
  certificate.DataFID[1] = TokenRecords::kCertificateData[1];
  certificate.DataOffset[0] = static_cast<uint8_t>(offset >> 8);
  certificate.DataOffset[1] = static_cast<uint8_t>(offset);
  certificate.DataLength[0] = static_cast<uint8_t>(merged.Length >> 8);
  certificate.DataLength[1] = static_cast<uint8_t>(merged.Length);
  // The data may stand in the free part of 4110 even when the record fails.
  written.certificate = true;
  if (certificate.SaveToCard(TokenRecords::kCDF, k, true, tokenInfo, &merged) != 1)
    return removal("Fail to WRITE CERT RECORD");

  // The one write that makes the three records objects.
  card->ActivateFile(publicFid);
  card->ActivateFile(privateFid);
  if (card->UpdateObjectRecordFlags(
          {BitOf(TokenRecords::kCDF, k), BitOf(TokenRecords::kPuKDF, j), BitOf(TokenRecords::kPrKDF, i)}, true) != 1)
    return removal("Fail to record the objects");
  log.LOG("FileToCard(): Exit - CKR_OK");
  return CKR_OK;
}
