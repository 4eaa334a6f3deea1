// Standard token initialisation: a cleared card becomes a PKCS#11 token with
// the caller's PIN as SO PIN and the default User PIN, table-driven from the
// profile's layout.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Debug.h"
#include "Tavu5Token/Layout.h"
#include "ModuleSettings.h"
#include "SecureBuffer.h"
#include "Tavu5Token.h"
#include "TokenState.h"

using namespace TokenProfile;

namespace {

// The label is NUL-terminated text; anything this long cannot fit a TokenInfo
// file and is refused below.
constexpr size_t kMaxLabel = 256;
// The minimum length every authentication object of the profiles states.
constexpr uint8_t kMinPinLength = 4;

void FillAuthObject(TokenAODClass& object, const Layout::Pin& pin) {
  object.Label.Assign(static_cast<uint32_t>(std::strlen(pin.Label)),
                      reinterpret_cast<const unsigned char*>(pin.Label));
  object.ObjectFlags[0] = 0x07;
  object.ObjectFlags[1] = 0x80;
  object.AuthID.Assign(1, &pin.AuthID);
  std::memcpy(object.PinFlags, pin.PinFlags, 3);
  object.PinType = 1;
  object.MinLength = kMinPinLength;
  object.MaxLength = pin.MaxLength;
  object.StoredLength = 8;
  object.TryLimit = pin.TryLimit;
}

}  // namespace

int Tavu5TokenBaseClass::StandardInitToken(const Layout& layout, unsigned long slot, const char* label,
                                           const unsigned char* pin, uint8_t pinLength) {
  DebugClass& log = Log();
  log.LOG(layout.InitEnterLine);
  if (!Card) return 0;
  if (((Card->CardVersion >> 8) & 0x95) == 0) {
    log.LOG("Card is not TAVU5, Card is", static_cast<unsigned long>(Card->CardVersion));
    return static_cast<int>(0xFFFFFFFF);
  }
  CertificateFileSize = layout.CertificateFileSize;
  KeyPairCount = layout.KeyPairCount;
  if (layout.UsesDataObjectCount64) {
    DataObjectCount64 = layout.DataObjectCount;
  } else {
    DataObjectCount = layout.DataObjectCount;
  }

  TokenCIAClass tokenInfo(Card);
  tokenInfo.Version[0] = layout.TokenInfoVersion;
  std::memcpy(tokenInfo.SerialNumber, layout.TokenSerial, 4);
  tokenInfo.TokenFlags[0] = 0x05;
  tokenInfo.TokenFlags[1] = 0x20;
  tokenInfo.Manufacturer.Assign(static_cast<uint32_t>(std::strlen(layout.Manufacturer)),
                                reinterpret_cast<const unsigned char*>(layout.Manufacturer));
  const char* labelText = layout.FixedLabel ? layout.FixedLabel : (label ? label : "");
  tokenInfo.Label.Assign(static_cast<uint32_t>(strnlen(labelText, kMaxLabel)),
                         reinterpret_cast<const unsigned char*>(labelText));
  TokenDIRClass dir(Card);
  dir.AID.Assign(16, reinterpret_cast<const unsigned char*>(layout.Aid));
  dir.Label.Assign(5, reinterpret_cast<const unsigned char*>("qVolt"));
  TokenAODClass soPinObject(Card);
  TokenAODClass userPinObject(Card);
  FillAuthObject(soPinObject, layout.So);
  FillAuthObject(userPinObject, layout.User);

  // Everything that must fit is checked before the card is touched.
  const char* refused = nullptr;
  if (tokenInfo.EncodedLength() == 0 || tokenInfo.EncodedLength() > TableFileSize(layout.Table, 0x5032)) {
    refused = "Tavu5Class::InitToken(): Error... label does not fit the TokenInfo file";
  } else if ((pinLength > 0 && !pin) || pinLength < kMinPinLength || pinLength > layout.So.MaxLength) {
    refused = "Tavu5Class::InitToken(): Error... PIN length outside the PIN record";
  }
  if (refused) {
    log.LOG(refused);
    log.LOG("Tavu5Class::InitToken() - Exit.");
    return 0;
  }

  TokenInfoObject = &tokenInfo;
  DirObject = &dir;
  SoPinObject = &soPinObject;
  UserPinObject = &userPinObject;

  DataObjectType soPin;
  soPin.Assign(pinLength, pin);
  std::string defaultPin = ModuleSettings::DefaultUserPin();
  DataObjectType userPin;
  // A PIN longer than the default one gets the whole default PIN.
  userPin.Assign(static_cast<uint32_t>(std::min<size_t>(pinLength, defaultPin.size())),
                 reinterpret_cast<const unsigned char*>(defaultPin.data()));
  OPENSSL_cleanse(defaultPin.data(), defaultPin.size());

  const int result = CreatePKCSFiles(slot, true, &soPin, &userPin);
  log.LOG(result < 0 ? "Tavu5Class::InitToken(): Error..." : "Tavu5Class::InitToken(): OK...");
  log.LOG("Tavu5Class::InitToken() - Exit.");
  TokenInfoObject = nullptr;
  DirObject = nullptr;
  SoPinObject = nullptr;
  UserPinObject = nullptr;
  return result;
}

int Tavu5TokenBaseClass::StandardCreatePKCSFiles(const Layout& layout, unsigned long slot, bool clearCard,
                                                 DataObjectType* soPin, DataObjectType* userPin) {
  DebugClass& log = Log();
  log.LOG(layout.EnterLine);
  const char* exitLine = "Tavu5TokenClass::CreatePKCSFiles() - Exit";
  if (!Card || !TokenInfoObject || !DirObject || !SoPinObject || !UserPinObject || !soPin || !userPin) {
    log.LOG(exitLine);
    return 0;
  }
  if (KeyPairCount == 0) KeyPairCount = layout.KeyPairCount;
  uint64_t& dataObjects = layout.UsesDataObjectCount64 ? DataObjectCount64 : DataObjectCount;
  if (dataObjects == 0) dataObjects = layout.DataObjectCount;
  if (CertificateFileSize == 0) CertificateFileSize = layout.CertificateFileSize;
  // Record counts and sizes go to the card as one and two bytes.
  if (KeyPairCount > 15 || dataObjects > 254 || CertificateFileSize > 0xFFFF) {
    log.LOG(exitLine);
    return 0;
  }

  InitialisationComplete = false;
  if (Card->RunPatch(static_cast<int>(slot), clearCard) != 0) {
    log.LOG(exitLine);
    return 0;
  }

  int created = 0;
  for (const FileRow* row = layout.Table; row->Info.FDB != 0xFF; ++row) {
    Tavu5Class::FileInfoType info = row->Info;
    switch (row->Fill) {
      case Filled::KeyPairRecords: info.SizeOrRecords[1] = static_cast<uint8_t>(KeyPairCount); break;
      case Filled::DataObjectRecords: info.SizeOrRecords[1] = static_cast<uint8_t>(dataObjects); break;
      case Filled::CertificateSize:
        info.SizeOrRecords[0] = static_cast<uint8_t>(CertificateFileSize >> 8);
        info.SizeOrRecords[1] = static_cast<uint8_t>(CertificateFileSize);
        break;
      case Filled::None: break;
    }
    if (!Card->CreateFile(&info)) {
      log.LOG(exitLine);
      return -created;
    }
    // From the first file made on, the card holds no token until the last
    // activation. Before it, a card pulled or refusing the clear still holds
    // its old token, or none at all once cleared.
    if (created++ == 0 && Card->pTokenInfo) Card->pTokenInfo->BeginInitialisation();
  }
  for (uint64_t k = 1; k <= KeyPairCount; ++k) {
    Tavu5Class::FileInfoType pair[2] = {layout.PublicKeyFile, layout.PrivateKeyFile};
    pair[0].FID[1] = static_cast<uint8_t>(0x30 + k);
    pair[1].FID[1] = static_cast<uint8_t>(0xF0 + k);
    for (auto& info : pair) {
      if (layout.KeyFileSfiPerPair) info.SFI = static_cast<uint8_t>(0x10 + k);
      if (!Card->CreateFile(&info)) {
        log.LOG(exitLine);
        return -created;
      }
      ++created;
    }
  }
  if (layout.ActivateKeyFiles) {
    for (uint64_t k = 1; k <= KeyPairCount; ++k) {
      const unsigned char publicFid[2] = {0x41, static_cast<unsigned char>(0x30 + k)};
      const unsigned char privateFid[2] = {0x41, static_cast<unsigned char>(0xF0 + k)};
      Card->ActivateFile(publicFid);
      Card->ActivateFile(privateFid);
    }
  }

  if (!Card->SelectFile(kMF)) return -created;
  if (Card->SelectFile(kSoPinFile)) {
    SecureBuffer record(PinRecordLength(layout, *soPin));
    FillPinRecord(layout, layout.PinLimitByte, *soPin, record);
    DebugClass::SecretScope secret(log);
    if (Card->WriteRecord(1, record.size(), record.data()) != 1) return -created;
  }
  if (layout.WritesKeyRecord && Card->SelectFile(kMfKeyFile)) {
    unsigned char key[ModuleSettings::kSecureMessagingKeySize];
    ModuleSettings::SecureMessagingKey(key);
    const int written = Card->WriteKeyRecord(1, 0x81, 3, 0xFF, 0xFFFF, key, sizeof(key), 4, false);
    OPENSSL_cleanse(key, sizeof(key));
    if (written != 1) return -created;
  }
  if (Card->SelectFile(kMfSeFile) && Card->WriteRecord(1, layout.MfSe.Length, layout.MfSe.Bytes) != 1)
    return -created;

  int count = created;
  count += DirObject->SaveToCard() == 1 ? 1 : 0;
  if (!Card->SelectFile(kDF)) return -count;
  count += TokenInfoObject->SaveToCard() == 1 ? 1 : 0;
  if (Card->SelectFile(kUserPinFile)) {
    SecureBuffer record(PinRecordLength(layout, *userPin));
    FillPinRecord(layout, layout.PinLimitByte, *userPin, record);
    DebugClass::SecretScope secret(log);
    Card->WriteRecord(1, record.size(), record.data());
  }
  if (Card->SelectFile(kDfSeFile)) {
    for (int r = 0; r < 4; ++r) {
      unsigned char record[kSeRecordLength] = {};
      std::memcpy(record, layout.DfSe[r].Bytes, layout.DfSe[r].Length);
      Card->WriteRecord(static_cast<uint8_t>(r + 1), sizeof(record), record);
    }
  }
  Tavu5Class::FileInfoType aodf;
  if (Card->SelectFile(TokenRecords::kAODF, &aodf)) {
    count += UserPinObject->SaveToCard(2, aodf.SizeOrRecords[0]) == 1 ? 1 : 0;
    count += SoPinObject->SaveToCard(1, aodf.SizeOrRecords[0]) == 1 ? 1 : 0;
  }
  bool afterDf = false;
  for (const FileRow* row = layout.Table; row->Info.FDB != 0xFF; ++row) {
    if (afterDf) count += Card->ActivateFile(row->Info.FID) == 1 ? 1 : 0;
    if (Fid(row->Info) == 0x4100) afterDf = true;
  }
  InitializeFile4129(slot);
  Card->SelectFile(kMF);
  static const unsigned char kLastActivated[4][2] = {{0x2F, 0x00}, {0x41, 0x00}, {0x00, 0x03}, {0x00, 0x01}};
  bool activated = false;
  for (const auto& fid : kLastActivated) {
    activated = Card->ActivateFile(fid) == 1;
    count += activated ? 1 : 0;
  }
  // The SO PIN file goes last: a card that took it took every command before.
  InitialisationComplete = activated;
  if (activated && Card->pTokenInfo) Card->pTokenInfo->InitialisationFinished();
  log.LOG("Tavu5TokenClass::CreatePKCSFiles: OK..");
  log.LOG(exitLine);
  return count;
}

int Tavu5Token_32_Class::InitToken(unsigned long slot, const char* label, const unsigned char* pin,
                                   uint8_t pinLength) {
  return StandardInitToken(TokenProfile::kLayout32, slot, label, pin, pinLength);
}
int Tavu5Token_32_Class::CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin,
                                         DataObjectType* userPin) {
  return StandardCreatePKCSFiles(TokenProfile::kLayout32, slot, clearCard, soPin, userPin);
}
int Tavu5Token_64_Class::InitToken(unsigned long slot, const char* label, const unsigned char* pin,
                                   uint8_t pinLength) {
  return StandardInitToken(TokenProfile::kLayout64, slot, label, pin, pinLength);
}
int Tavu5Token_64_Class::CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin,
                                         DataObjectType* userPin) {
  return StandardCreatePKCSFiles(TokenProfile::kLayout64, slot, clearCard, soPin, userPin);
}
int Tavu5Token_RX7_Class::InitToken(unsigned long slot, const char* label, const unsigned char* pin,
                                    uint8_t pinLength) {
  return StandardInitToken(TokenProfile::kLayoutRX7, slot, label, pin, pinLength);
}
int Tavu5Token_RX7_Class::CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin,
                                          DataObjectType* userPin) {
  return StandardCreatePKCSFiles(TokenProfile::kLayoutRX7, slot, clearCard, soPin, userPin);
}
