// Writing an imported key pair and certificate to the token: the file's parts
// are checked and handed to the token store, which writes the key pair and the
// certificate as objects together, whole or not at all.
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Debug.h"
#include "MyP12Class.h"
#include "Tavu5Token.h"
#include "Token.h"
#include "TokenStore.h"

namespace {

// Certificate data are stored with 16-bit offsets, so the subject, issuer, serial, certificate and
// six more bytes must add up to no more than this before the store is asked.
constexpr unsigned long kMaxMerged = 0xFFFF;
// The import's keys can do whatever their kind allows.
constexpr uint8_t kPublicUsage = TokenRecords::kUseEncrypt | TokenRecords::kUseWrap | TokenRecords::kUseVerify |
                                 TokenRecords::kUseVerifyRecover;
// Only these usages are set in the private key's directory record; the public key gets the
// encrypting and verifying ones above.
constexpr uint8_t kPrivateUsage = TokenRecords::kUseDecrypt | TokenRecords::kUseSign |
                                  TokenRecords::kUseSignRecover | TokenRecords::kUseUnwrap;

// Eight random bytes become sixteen uppercase hex digits after the prefix, e.g. byte 0x0A adds
// "0A"; when RAND_bytes fails the answer is empty, and the certificate label then stays empty.
std::string GeneratedLabel() {
  unsigned char random[8] = {};
  if (RAND_bytes(random, sizeof(random)) != 1) return {};
  std::string label = "TAVU5 Imported Certificate_";
  // Two hex digits plus the terminating zero that snprintf writes.
  char hex[3];
  for (unsigned char byte : random) {
    std::snprintf(hex, sizeof(hex), "%02X", byte);
    label += hex;
  }
  return label;
}

// What the log says of a failed write, before the store takes the import
// back.
const char* FailureText(ImportStep step) {
  // ObjectFlags leaves the switch and shares the closing text, as does any value the cases do not
  // name.
  switch (step) {
    case ImportStep::PublicKeyFile: return "FAIL TO WRITE PUB FILE";
    case ImportStep::KeyFileLink: return "Fail to write public key header";
    case ImportStep::PrivateKeyFile: return "FAIL TO WRITE PRI FILE";
    case ImportStep::PublicKeyRecord: return "FAIL TO WRITE PUB RECORD";
    case ImportStep::PrivateKeyRecord: return "FAIL TO WRITE PRI RECORD";
    case ImportStep::CertificateRecord: return "Fail to WRITE CERT RECORD";
    case ImportStep::ObjectFlags: break;
  }
  return "Fail to record the objects";
}

}  // namespace

CK_RV MyP12Class::FileToCard(Tavu5TokenClass* facade, CTokenInfo* tokenInfo) {
  DebugClass& log = *pDebug;
  log.LOG("FileToCard(): Enter");
  Tavu5Class* card = facade ? facade->GetCard() : nullptr;
  Tavu5TokenBaseClass* profile = facade ? facade->GetToken() : nullptr;
  // Without a card, a profile or token state nothing can be written, so the import stops before
  // any part is checked.
  if (!card || !profile || !tokenInfo) return CKR_DEVICE_ERROR;
  P12Info& info = Info;

  // Every one of these parts is required; the first empty one ends the import with no card
  // command.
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
  // Each CRT component must be exactly half the modulus, e.g. a 256-byte modulus needs five
  // 128-byte parts; the exponent must be eight bytes because the memcpy below copies exactly
  // sizeof Exponent.
  const uint32_t half = modulusBytes / 2;
  if (!profile->IsPukSizeValid(modulusBytes) || info.PublicExponent.Length != 8 || info.Prime1.Length != half ||
      info.Prime2.Length != half || info.Exponent1.Length != half || info.Exponent2.Length != half ||
      info.Coefficient.Length != half) {
    log.LOG("ERROR key len invalid");
    return CKR_DEVICE_ERROR;
  }
  // The lengths are summed as unsigned long; a total over 0xFFFF answers CKR_DEVICE_MEMORY before
  // anything is written.
  if (static_cast<unsigned long>(info.Subject.Length) + info.Issuer.Length + info.SerialNumber.Length +
          info.Certificate.Length + 6 >
      kMaxMerged) {
    log.LOG("Error: Device Memory - Sum > 0xFFFF");
    return CKR_DEVICE_MEMORY;
  }
  if (info.Label.Length == 0) {
    const std::string label = GeneratedLabel();
    info.Label.Assign(static_cast<uint32_t>(label.size()), reinterpret_cast<const unsigned char*>(label.data()));
  }

  // The parts are kept least significant byte first; the three records share
  // the container name as their ID, and only the certificate has a label.
  RsaKeyFields publicKey;
  publicKey.ID = info.ContainerName;
  publicKey.ModulusBytes = modulusBytes;
  std::memcpy(publicKey.Exponent, info.PublicExponent.Value, sizeof(publicKey.Exponent));
  publicKey.Modulus = info.Modulus;
  publicKey.LeastSignificantFirst = true;
  publicKey.Usage = kPublicUsage;
  RsaKeyFields privateKey;
  privateKey.ID = info.ContainerName;
  privateKey.ModulusBytes = modulusBytes;
  // The buffer is sized for all five components, then filled P, Q, DP, DQ, QInv at offsets n *
  // half, the order RsaKeyFields expects.
  privateKey.CrtComponents.Assign(half * 5, nullptr);
  const DataObjectType* parts[5] = {&info.Prime1, &info.Prime2, &info.Exponent1, &info.Exponent2, &info.Coefficient};
  for (int n = 0; n < 5; ++n) std::memcpy(privateKey.CrtComponents.Value + n * half, parts[n]->Value, half);
  privateKey.LeastSignificantFirst = true;
  privateKey.Usage = kPrivateUsage;
  CertificateFields certificate;
  certificate.Label = info.Label;
  certificate.ID = info.ContainerName;
  certificate.Value = info.Certificate;
  certificate.Issuer = info.Issuer;
  certificate.Serial = info.SerialNumber;
  certificate.Subject = info.Subject;

  // The store works through the caller's facade and token state; the callback logs which write
  // failed before the store takes back what the import wrote.
  TokenStore store(*facade, *tokenInfo);
  const StoreResult result = store.ImportKeyPair(publicKey, privateKey, certificate,
                                                 [&log](ImportStep step) { log.LOG(FailureText(step)); });
  // Results found before any write map to device memory when space ran out and to device error
  // when records or key files are unusable.
  switch (result) {
    case StoreResult::Done:
      log.LOG("FileToCard(): Exit - CKR_OK");
      return CKR_OK;
    case StoreResult::RecordsUnreadable:
    case StoreResult::NoKeyFiles:
      log.LOG("FILE TO CARD : CKR_DEVICE_ERROR");
      return CKR_DEVICE_ERROR;
    case StoreResult::NoFreeRecord:
    case StoreResult::NoRoom:
      log.LOG("FILE TO CARD : CKR_DEVICE_MEMORY");
      return CKR_DEVICE_MEMORY;
    case StoreResult::TooLarge:
      log.LOG("Error: Device Memory - Sum > 0xFFFF");
      return CKR_DEVICE_MEMORY;
    // KeyFailed, RecordFailed and every other result come here, after the store has taken the
    // import back.
    default:
      log.LOG("FileToCard() - Exit: ERROR (CKR_DEVICE_ERROR)");
      return CKR_DEVICE_ERROR;
  }
}
