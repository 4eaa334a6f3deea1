// Vendor token initialisation: the standard file creation driven by a full
// policy instead of the profile's fixed PIN values.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Debug.h"
#include "Tavu5Token/Layout.h"
#include "ModuleSettings.h"
#include "Reader.h"
#include "SecureBuffer.h"
#include "Tavu5TokenVexa.h"
#include "TokenState.h"

using namespace TokenProfile;

namespace {

constexpr size_t kMaxLabel = 256;
constexpr size_t kMinPin = 4;
// The entry's own limit on the User PIN length field.
constexpr CK_ULONG kMaxUserPinField = 16;
// (n << 4) | n must fit the limit byte.
constexpr CK_ULONG kMaxTryLimit = 15;

enum class Kind { k32, k64, RX7 };

struct Texts {
  const char* initEnter;
  const char* initError;
  const char* initOk;
  const char* initExit;
  const char* createEnter;
  const char* createOk;
  const char* createExit;
};

const Texts kTexts32 = {"Tavu5Token_32_Class::VexaInitToken - Enter.",
                        "Tavu5Token_32_Class::VexaInitToken(): Error...",
                        "Tavu5Token_32_Class::VexaInitToken(): OK...",
                        "Tavu5Token_32_Class::VexaInitToken() - Exit.",
                        "Tavu5Token_32_Class::VexaCreatePKCSFiles() - Enter",
                        "Tavu5Token_32_Class::VexaCreatePKCSFiles: OK..",
                        "Tavu5Token_32_Class::VexaCreatePKCSFiles() - Exit"};
const Texts kTexts64 = {"Tavu5Token_64_Class::VexaInitToken() - Enter.",
                        "Tavu5Token_64_Class::VexaInitToken(): Error...",
                        "Tavu5Token_64_Class::VexaInitToken(): OK...",
                        "Tavu5Token_64_Class::VexaInitToken() - Exit.",
                        "Tavu5Token_64_Class::VexaCreatePKCSFiles() - Enter",
                        "Tavu5Token_64_Class::VexaCreatePKCSFiles: OK..",
                        "Tavu5Token_64_Class::VexaCreatePKCSFiles() - Exit"};
const Texts kTextsRX7 = {"Tavu5Token_RX7_Class::VexaInitToken() - Enter.",
                         "Tavu5Token_RX7_Class::VexaInitToken(): Error...",
                         "Tavu5Token_RX7_Class::VexaInitToken: OK...",
                         "Tavu5Token_RX7_Class::VexaInitToken - Exit.",
                         "Tavu5TokenClass RX7 CreatePKCSFiles() - Enter",
                         "Tavu5TokenClass::CreatePKCSFiles: OK..",
                         "Tavu5TokenClass::CreatePKCSFiles() - Exit"};

Kind KindOf(const Tavu5TokenBaseClass& profile) {
  if (dynamic_cast<const Tavu5Token_RX7_Class*>(&profile)) return Kind::RX7;
  if (dynamic_cast<const Tavu5Token_64_Class*>(&profile)) return Kind::k64;
  return Kind::k32;
}
const Texts& TextsOf(Kind kind) {
  return kind == Kind::RX7 ? kTextsRX7 : (kind == Kind::k64 ? kTexts64 : kTexts32);
}

// The 32 KB vendor token has one more secret key record and one more
// symmetric key record than the standard one.
const FileRow* VendorTable32() {
  static const std::vector<FileRow> table = [] {
    std::vector<FileRow> rows;
    for (const FileRow* row = TokenProfile::kLayout32.Table;; ++row) {
      rows.push_back(*row);
      if (row->Info.FDB == 0xFF) break;
      if (Fid(row->Info) == 0x5152) rows.back().Info.SizeOrRecords[1] = 5;
      if (Fid(row->Info) == 0x4102) rows.back().Info.SizeOrRecords[1] = 6;
    }
    return rows;
  }();
  return table.data();
}

const Layout& LayoutOf(Kind kind) {
  return kind == Kind::RX7 ? TokenProfile::kLayoutRX7
                           : (kind == Kind::k64 ? TokenProfile::kLayout64 : TokenProfile::kLayout32);
}
const FileRow* TableOf(Kind kind) { return kind == Kind::k32 ? VendorTable32() : LayoutOf(kind).Table; }

uint8_t LimitByte(uint8_t tryLimit) { return static_cast<uint8_t>((tryLimit << 4) | tryLimit); }

void FillAuthObject(TokenAODClass& object, const Layout::Pin& pin, uint8_t minLength, uint8_t maxLength,
                    uint8_t tryLimit) {
  object.Label.Assign(static_cast<uint32_t>(std::strlen(pin.Label)),
                      reinterpret_cast<const unsigned char*>(pin.Label));
  object.ObjectFlags[0] = 0x07;
  object.ObjectFlags[1] = 0x80;
  object.AuthID.Assign(1, &pin.AuthID);
  std::memcpy(object.PinFlags, pin.PinFlags, 3);
  object.PinType = 1;
  object.MinLength = minLength;
  object.MaxLength = maxLength;
  object.StoredLength = 8;
  object.TryLimit = tryLimit;
}

size_t TextLength(const char* text) { return text ? strnlen(text, kMaxLabel) : 0; }

// The refusals that depend only on the profile's layout.
CK_RV CheckAgainstLayout(Kind kind, const char* label, size_t userPinLength, size_t soPinLength,
                         CK_ULONG userTries, CK_ULONG soTries) {
  const Layout& layout = LayoutOf(kind);
  if (userTries > kMaxTryLimit || soTries > kMaxTryLimit) return CKR_ARGUMENTS_BAD;
  if (TextLength(label) >= kMaxLabel) return CKR_ARGUMENTS_BAD;
  TokenCIAClass tokenInfo(nullptr);
  tokenInfo.Version[0] = layout.TokenInfoVersion;
  tokenInfo.Manufacturer.Assign(static_cast<uint32_t>(std::strlen(layout.Manufacturer)),
                                reinterpret_cast<const unsigned char*>(layout.Manufacturer));
  tokenInfo.Label.Assign(static_cast<uint32_t>(TextLength(label)), reinterpret_cast<const unsigned char*>(label));
  const uint64_t encoded = tokenInfo.EncodedLength();
  if (encoded == 0 || encoded > TableFileSize(TableOf(kind), 0x5032)) return CKR_ARGUMENTS_BAD;
  const size_t maxPin = layout.PinCopyLimit;
  for (size_t length : {userPinLength, soPinLength})
    if (length < kMinPin || length > maxPin) return CKR_PIN_LEN_RANGE;
  return CKR_OK;
}

}  // namespace

void CopyVexaPolicy(const CK_VEXA_TOKEN_INFO& info, Tavu5TokenBaseClass& profile) {
  profile.Label = info.pLabel;
  profile.UserPin = reinterpret_cast<char*>(info.pUserPin);
  profile.UserPinErrorLimit = static_cast<uint8_t>(info.ulUserPinErrorLimit);
  profile.UserPinMaxLen = static_cast<uint8_t>(info.ulUserPinMaxLen);
  profile.UserPinMinLen = static_cast<uint8_t>(info.ulUserPinMinLen);
  profile.SoPin = reinterpret_cast<char*>(info.pSoPin);
  profile.SoPinErrorLimit = static_cast<uint8_t>(info.ulSoPinErrorLimit);
  profile.SoPinMaxLen = static_cast<uint8_t>(info.ulSoPinMaxLen);
  profile.SoPinMinLen = static_cast<uint8_t>(info.ulSoPinMinLen);
  profile.MaxKeyPairs = static_cast<uint8_t>(info.ulMaxRsaKeyPairs);
}

CK_RV CheckVexaPolicy(const CK_VEXA_TOKEN_INFO* info, uint16_t cardVersion, bool rx7) {
  if (!info || !info->pUserPin || !info->pSoPin) return CKR_ARGUMENTS_BAD;
  const size_t userPin = TextLength(reinterpret_cast<const char*>(info->pUserPin));
  const size_t soPin = TextLength(reinterpret_cast<const char*>(info->pSoPin));
  if (info->ulUserPinLen > kMaxUserPinField || soPin < kMinPin) return CKR_ARGUMENTS_BAD;
  // A policy no PIN could ever meet: no tries at all, or a minimum length
  // above the maximum (both as the records hold them, one byte each).
  if (info->ulUserPinErrorLimit == 0 || info->ulSoPinErrorLimit == 0) return CKR_ARGUMENTS_BAD;
  if (static_cast<uint8_t>(info->ulUserPinMinLen) > static_cast<uint8_t>(info->ulUserPinMaxLen) ||
      static_cast<uint8_t>(info->ulSoPinMinLen) > static_cast<uint8_t>(info->ulSoPinMaxLen))
    return CKR_ARGUMENTS_BAD;
  if (((cardVersion >> 8) & 0x95) == 0) return CKR_DEVICE_ERROR;
  if (rx7 && cardVersion == TavuBaseClass::kVersion32K) return CKR_TOKEN_NOT_RECOGNIZED;
  // A 32-on-64 KB card is initialised as a 64 KB card.
  const Kind kind = rx7 ? Kind::RX7
                        : ((cardVersion == TavuBaseClass::kVersion64K ||
                            cardVersion == TavuBaseClass::kVersion32KOn64K)
                               ? Kind::k64
                               : Kind::k32);
  return CheckAgainstLayout(kind, info->pLabel, userPin, soPin, info->ulUserPinErrorLimit, info->ulSoPinErrorLimit);
}

int VexaInitToken(Tavu5TokenBaseClass& profile, unsigned long slot, bool clearCard) {
  const Kind kind = KindOf(profile);
  const Texts& texts = TextsOf(kind);
  const Layout& layout = LayoutOf(kind);
  Tavu5Class* card = profile.Card;
  DebugClass& log = TokenRecords::LogOf(card);
  log.LOG(texts.initEnter);
  if (!card) return 0;
  if (((card->CardVersion >> 8) & 0x95) == 0) {
    log.LOG("Card is not TAVU5, Card is", static_cast<unsigned long>(card->CardVersion));
    return static_cast<int>(0xFFFFFFFF);
  }
  const size_t userPinLength = TextLength(profile.UserPin);
  const size_t soPinLength = TextLength(profile.SoPin);
  // Nothing may reach the card (file creation clears it first) for a policy
  // the token cannot hold.
  if (CheckAgainstLayout(kind, profile.Label, userPinLength, soPinLength, profile.UserPinErrorLimit,
                         profile.SoPinErrorLimit) != CKR_OK) {
    log.LOG(texts.initError);
    log.LOG(texts.initExit);
    return 0;
  }

  const uint64_t cap = kind == Kind::k32 ? 6 : 10;
  profile.CertificateFileSize = layout.CertificateFileSize;
  profile.KeyPairCount = profile.MaxKeyPairs <= cap ? profile.MaxKeyPairs : cap;
  if (layout.UsesDataObjectCount64) {
    profile.DataObjectCount64 = layout.DataObjectCount;
  } else {
    profile.DataObjectCount = layout.DataObjectCount;
  }

  TokenCIAClass tokenInfo(card);
  tokenInfo.Version[0] = layout.TokenInfoVersion;
  std::memcpy(tokenInfo.SerialNumber, layout.TokenSerial, 4);
  tokenInfo.TokenFlags[0] = 0x05;
  tokenInfo.TokenFlags[1] = 0x20;
  tokenInfo.Manufacturer.Assign(static_cast<uint32_t>(std::strlen(layout.Manufacturer)),
                                reinterpret_cast<const unsigned char*>(layout.Manufacturer));
  // The vendor initialisation writes the given label on every profile.
  tokenInfo.Label.Assign(static_cast<uint32_t>(TextLength(profile.Label)),
                         reinterpret_cast<const unsigned char*>(profile.Label));
  TokenDIRClass dir(card);
  dir.AID.Assign(16, reinterpret_cast<const unsigned char*>(layout.Aid));
  dir.Label.Assign(5, reinterpret_cast<const unsigned char*>("qVolt"));
  TokenAODClass soPinObject(card);
  TokenAODClass userPinObject(card);
  FillAuthObject(soPinObject, layout.So, profile.SoPinMinLen, profile.SoPinMaxLen, profile.SoPinErrorLimit);
  FillAuthObject(userPinObject, layout.User, profile.UserPinMinLen, profile.UserPinMaxLen,
                 profile.UserPinErrorLimit);
  if (kind == Kind::k64) {
    log.LOG("USER PIN Error Limit 3= ", static_cast<unsigned long>(profile.UserPinErrorLimit));
    log.LOG("SO PIN Error Limit 3= ", static_cast<unsigned long>(profile.SoPinErrorLimit));
  }
  profile.TokenInfoObject = &tokenInfo;
  profile.DirObject = &dir;
  profile.SoPinObject = &soPinObject;
  profile.UserPinObject = &userPinObject;

  DataObjectType soPin;
  soPin.Assign(static_cast<uint32_t>(soPinLength), reinterpret_cast<const unsigned char*>(profile.SoPin));
  DataObjectType userPin;
  userPin.Assign(static_cast<uint32_t>(userPinLength), reinterpret_cast<const unsigned char*>(profile.UserPin));

  const int result = VexaCreatePKCSFiles(profile, slot, clearCard, &soPin, &userPin);
  log.LOG(result < 0 ? texts.initError : texts.initOk);
  log.LOG(texts.initExit);
  if (soPin.Value) OPENSSL_cleanse(soPin.Value, soPin.Length);
  if (userPin.Value) OPENSSL_cleanse(userPin.Value, userPin.Length);
  profile.TokenInfoObject = nullptr;
  profile.DirObject = nullptr;
  profile.SoPinObject = nullptr;
  profile.UserPinObject = nullptr;
  return result;
}

int VexaCreatePKCSFiles(Tavu5TokenBaseClass& profile, unsigned long slot, bool clearCard, DataObjectType* soPin,
                        DataObjectType* userPin) {
  const Kind kind = KindOf(profile);
  const Texts& texts = TextsOf(kind);
  const Layout& layout = LayoutOf(kind);
  const FileRow* table = TableOf(kind);
  Tavu5Class* card = profile.Card;
  DebugClass& log = TokenRecords::LogOf(card);
  log.LOG(texts.createEnter);
  if (!card || !profile.TokenInfoObject || !profile.DirObject || !profile.SoPinObject || !profile.UserPinObject ||
      !soPin || !userPin) {
    log.LOG(texts.createExit);
    return 0;
  }
  uint64_t& keyPairs = profile.KeyPairCount;
  if (keyPairs == 0) keyPairs = layout.KeyPairCount;
  uint64_t& dataObjects = layout.UsesDataObjectCount64 ? profile.DataObjectCount64 : profile.DataObjectCount;
  if (dataObjects == 0) dataObjects = layout.DataObjectCount;
  if (profile.CertificateFileSize == 0) profile.CertificateFileSize = layout.CertificateFileSize;
  if (keyPairs > 15 || dataObjects > 254 || profile.CertificateFileSize > 0xFFFF) {
    log.LOG(texts.createExit);
    return 0;
  }
  profile.InitialisationComplete = false;
  if (card->RunPatch(static_cast<int>(slot), clearCard) != 0) {
    log.LOG(texts.createExit);
    return 0;
  }

  int created = 0;
  for (const FileRow* row = table; row->Info.FDB != 0xFF; ++row) {
    Tavu5Class::FileInfoType info = row->Info;
    switch (row->Fill) {
      case Filled::KeyPairRecords: info.SizeOrRecords[1] = static_cast<uint8_t>(keyPairs); break;
      case Filled::DataObjectRecords: info.SizeOrRecords[1] = static_cast<uint8_t>(dataObjects); break;
      case Filled::CertificateSize:
        info.SizeOrRecords[0] = static_cast<uint8_t>(profile.CertificateFileSize >> 8);
        info.SizeOrRecords[1] = static_cast<uint8_t>(profile.CertificateFileSize);
        break;
      case Filled::None: break;
    }
    if (!card->CreateFile(&info)) {
      log.LOG(texts.createExit);
      return -created;
    }
    // From the first file made on, the card holds no token until the last
    // activation. Before it, a card pulled or refusing the clear still holds
    // its old token, or none at all once cleared.
    if (created++ == 0 && card->pTokenInfo) card->pTokenInfo->BeginInitialisation();
  }
  for (uint64_t k = 1; k <= keyPairs; ++k) {
    Tavu5Class::FileInfoType pair[2] = {layout.PublicKeyFile, layout.PrivateKeyFile};
    pair[0].FID[1] = static_cast<uint8_t>(0x30 + k);
    pair[1].FID[1] = static_cast<uint8_t>(0xF0 + k);
    for (auto& info : pair) {
      if (layout.KeyFileSfiPerPair) info.SFI = static_cast<uint8_t>(0x10 + k);
      if (!card->CreateFile(&info)) {
        log.LOG(texts.createExit);
        return -created;
      }
      ++created;
    }
  }
  if (layout.ActivateKeyFiles) {
    for (uint64_t k = 1; k <= keyPairs; ++k) {
      const unsigned char publicFid[2] = {0x41, static_cast<unsigned char>(0x30 + k)};
      const unsigned char privateFid[2] = {0x41, static_cast<unsigned char>(0xF0 + k)};
      card->ActivateFile(publicFid);
      card->ActivateFile(privateFid);
    }
  }

  if (!card->SelectFile(kMF)) return -created;
  if (card->SelectFile(kSoPinFile)) {
    SecureBuffer record(PinRecordLength(layout, *soPin));
    FillPinRecord(layout, LimitByte(profile.SoPinObject->TryLimit), *soPin, record);
    DebugClass::SecretScope secret(log);
    if (card->WriteRecord(1, record.size(), record.data()) != 1) return -created;
  }
  if (layout.WritesKeyRecord && card->SelectFile(kMfKeyFile)) {
    unsigned char key[ModuleSettings::kSecureMessagingKeySize];
    ModuleSettings::SecureMessagingKey(key);
    const int written = card->WriteKeyRecord(1, 0x81, 3, 0xFF, 0xFFFF, key, sizeof(key), 4, false);
    OPENSSL_cleanse(key, sizeof(key));
    if (written != 1) return -created;
  }
  if (card->SelectFile(kMfSeFile) && card->WriteRecord(1, layout.MfSe.Length, layout.MfSe.Bytes) != 1)
    return -created;

  int count = created;
  count += profile.DirObject->SaveToCard() == 1 ? 1 : 0;
  if (!card->SelectFile(kDF)) return -count;
  count += profile.TokenInfoObject->SaveToCard() == 1 ? 1 : 0;
  if (card->SelectFile(kUserPinFile)) {
    SecureBuffer record(PinRecordLength(layout, *userPin));
    FillPinRecord(layout, LimitByte(profile.UserPinObject->TryLimit), *userPin, record);
    DebugClass::SecretScope secret(log);
    card->WriteRecord(1, record.size(), record.data());
  }
  if (card->SelectFile(kDfSeFile)) {
    for (int r = 0; r < 4; ++r) {
      unsigned char record[kSeRecordLength] = {};
      std::memcpy(record, layout.DfSe[r].Bytes, layout.DfSe[r].Length);
      card->WriteRecord(static_cast<uint8_t>(r + 1), sizeof(record), record);
    }
  }
  Tavu5Class::FileInfoType aodf;
  if (card->SelectFile(TokenRecords::kAODF, &aodf)) {
    count += profile.UserPinObject->SaveToCard(2, aodf.SizeOrRecords[0]) == 1 ? 1 : 0;
    count += profile.SoPinObject->SaveToCard(1, aodf.SizeOrRecords[0]) == 1 ? 1 : 0;
  }
  bool afterDf = false;
  for (const FileRow* row = table; row->Info.FDB != 0xFF; ++row) {
    if (afterDf) count += card->ActivateFile(row->Info.FID) == 1 ? 1 : 0;
    if (Fid(row->Info) == 0x4100) afterDf = true;
  }
  profile.InitializeFile4129(slot);
  card->SelectFile(kMF);
  static const unsigned char kLastActivated[4][2] = {{0x2F, 0x00}, {0x41, 0x00}, {0x00, 0x03}, {0x00, 0x01}};
  bool activated = false;
  for (const auto& fid : kLastActivated) {
    activated = card->ActivateFile(fid) == 1;
    count += activated ? 1 : 0;
  }
  // The SO PIN file goes last: a card that took it took every command before.
  profile.InitialisationComplete = activated;
  if (activated && card->pTokenInfo) card->pTokenInfo->InitialisationFinished();
  log.LOG(texts.createOk);
  log.LOG(texts.createExit);
  return count;
}

CK_RV RunVexaInit(Tavu5TokenClass& facade, CardConnection& connection, CTokenInfo* tokenInfo,
                  bool rx7, const CK_VEXA_TOKEN_INFO* info, const char** reason) {
  const char* ignored = nullptr;
  const char*& text = reason ? *reason : ignored;
  Tavu5Class* card = facade.GetCard();
  Tavu5TokenBaseClass* profile = facade.GetToken();
  const unsigned long slot = connection.Slot();
  if (!connection.Reader() || !tokenInfo || !card || !profile) {
    text = "Device Error ";
    return CKR_DEVICE_ERROR;
  }
  DebugClass& log = TokenRecords::LogOf(card);
  if (card->SelectFile(kMF) == 1) log.LOG("C_VEXA_InitToken(): Master File already exists!");
  const uint16_t version = card->CardVersion;

  // Every refusal comes before the clear-card check, which clears the card.
  const CK_RV refused = CheckVexaPolicy(info, version, rx7);
  if (refused != CKR_OK) {
    switch (refused) {
      case CKR_TOKEN_NOT_RECOGNIZED: text = "C_VEXA_InitToken only accepts TAVU5-64K type "; break;
      case CKR_PIN_LEN_RANGE: text = "PIN Length range error "; break;
      case CKR_DEVICE_ERROR: text = "Device Error "; break;
      default: text = "PIN Length range error "; break;
    }
    return refused;
  }
  card->SelectFile(kMF);
  if (card->CheckClearCard() != 0) {
    text = "Clear Card is Disabled ";
    return static_cast<CK_RV>(-1);
  }
  tokenInfo->ReloadObjects = 1;
  tokenInfo->IsTokenInfoDirty = 1;

  // A 32-on-64 KB card is cleared and reopened as a 64 KB card.
  std::optional<Tavu5TokenClass> second;
  if (rx7) log.LOG("C_VEXA_InitToken: rx7flag");
  if (version == TavuBaseClass::kVersion32KOn64K) {
    log.LOG("C_VEXA_InitToken: TAVU5_32on64K type");
    card->ClearCard(true, false);
    if (connection.Reconnect() == 0) {
      text = "Device Error ";
      return CKR_DEVICE_ERROR;
    }
    tokenInfo->CardVersion = TavuBaseClass::kVersionUnknown;
    tokenInfo->RX7Mode = 0xFF;
    second.emplace(connection, &log, tokenInfo, Tavu5TokenClass::Transaction::None,
                   TavuBaseClass::kVersion64K);
    profile = second->GetToken();
  } else if (!rx7) {
    log.LOG("C_VEXA_InitToken: TAVU5 32k /64k type");
  }
  CopyVexaPolicy(*info, *profile);

  int result = 0;
  if (rx7) {
    Tavu5Token_RX7_Class profileRX7(*profile);
    result = VexaInitToken(profileRX7, slot, info->IsClearCardEnabled != 0);
  } else {
    result = VexaInitToken(*profile, slot, info->IsClearCardEnabled != 0);
  }
  if (result <= 0) {
    text = "Device Error ";
    return CKR_DEVICE_ERROR;
  }
  text = "";
  return CKR_OK;
}

namespace {

// Texts of the initialisation's helpers end with a blank; the frame adds one.
std::string Reason(const char* text) {
  std::string reason = text ? text : "";
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return reason;
}

}  // namespace

InitOutcome InitialiseVexaToken(CardConnection& connection, CTokenInfo& token, CPinCache& cache,
                                const SessionsOpen& sessionsOpen, bool rx7, const CK_VEXA_TOKEN_INFO* info) {
  CK_RV rv;
  const char* reason = nullptr;
  {
    Tavu5TokenClass facade(connection, &dc, &token, Tavu5TokenClass::Transaction::None);
    if (sessionsOpen()) return {CKR_SESSION_EXISTS, "Session Exists"};
    rv = RunVexaInit(facade, connection, &token, rx7, info, &reason);
    // Clearing and file creation reconnect the card.
    connection.Follow();
  }
  if (rv != CKR_OK) {
    token.ReloadObjects = 1;
    token.IsTokenInfoDirty = 1;
    return {rv, Reason(reason)};
  }
  // The PINs on the card are new: nothing cached may be presented again.
  cache.Clear();
  if (!ReopenAfterInit(connection, token, 0)) return {CKR_DEVICE_ERROR, "SelectFile 4100 Error"};
  return {};
}
