// The initialisation body shared by the standard and the vendor
// initialisations: a cleared card becomes a PKCS#11 token, table-driven from
// the plan's layout.
#include "Tavu5Token/Initialisation.h"

#include <openssl/crypto.h>

#include <cstring>

#include "Debug.h"
#include "ModuleSettings.h"
#include "SecureBuffer.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5Token/KeyFiles.h"
#include "TokenState.h"

namespace TokenProfile {

namespace {

// Fills the token information from the layout and the label. It runs both on a card-less object,
// to measure the encoding in TokenInfoFits, and on the object that InitialiseProfile saves, so
// both see the same bytes. The manufacturer length comes from strlen, so any padding in the
// layout's string is encoded as well.
void FillTokenInfo(TokenCIAClass& tokenInfo, const Layout& layout, const char* label) {
  tokenInfo.Version[0] = layout.TokenInfoVersion;
  std::memcpy(tokenInfo.SerialNumber, layout.TokenSerial, 4);
  tokenInfo.TokenFlags[0] = 0x05;
  tokenInfo.TokenFlags[1] = 0x20;
  tokenInfo.Manufacturer.Assign(static_cast<uint32_t>(std::strlen(layout.Manufacturer)),
                                reinterpret_cast<const unsigned char*>(layout.Manufacturer));
  tokenInfo.Label.Assign(static_cast<uint32_t>(LabelLength(label)), reinterpret_cast<const unsigned char*>(label));
}

// The label, AuthID and PIN flags come from the layout. The length bounds and try limit come from
// the caller's policy. The PIN type and stored length of 8 are the same for every profile.
void FillAuthObject(TokenAODClass& object, const Layout::Pin& pin, const PinPolicy& policy) {
  object.Label.Assign(static_cast<uint32_t>(std::strlen(pin.Label)),
                      reinterpret_cast<const unsigned char*>(pin.Label));
  object.ObjectFlags[0] = 0x07;
  object.ObjectFlags[1] = 0x80;
  object.AuthID.Assign(1, &pin.AuthID);
  std::memcpy(object.PinFlags, pin.PinFlags, 3);
  object.PinType = 1;
  object.MinLength = policy.MinLength;
  object.MaxLength = policy.MaxLength;
  object.StoredLength = 8;
  object.TryLimit = policy.TryLimit;
}

// When the layout asks for it, the try limit fills both nibbles (a try limit of 5 gives 0x55).
// Otherwise the layout's fixed byte is used.
uint8_t LimitByte(const InitPlan& plan, const TokenAODClass& object) {
  if (!plan.LimitFromTryLimits) return plan.Profile.PinLimitByte;
  return static_cast<uint8_t>((object.TryLimit << 4) | object.TryLimit);
}

// 81, limit byte, (64 KB: length,) PIN into the selected PIN file; the
// record is a secret and kept out of the log.
int WritePinRecord(Tavu5Class& card, DebugClass& log, const Layout& layout, uint8_t limit,
                   const DataObjectType& pin) {
  // The secret scope lasts until after WriteRecord, so the command carrying the PIN is not logged.
  // Callers treat only a return of 1 as success.
  SecureBuffer record(PinRecordLength(layout, pin));
  FillPinRecord(layout, limit, pin, record);
  DebugClass::SecretScope secret(log);
  return card.WriteRecord(1, record.size(), record.data());
}

}  // namespace

// A null label counts as empty. A label with no terminator within kMaxLabel is cut at kMaxLabel
// characters.
size_t LabelLength(const char* label) { return label ? strnlen(label, kMaxLabel) : 0; }

// Encodes the token information without a card, so an oversized label is refused before anything
// is sent. Zero from EncodedLength counts as failure, and the limit is the table's size for file
// 0x5032.
bool TokenInfoFits(const Layout& layout, const FileRow* table, const char* label) {
  TokenCIAClass tokenInfo(nullptr);
  FillTokenInfo(tokenInfo, layout, label);
  const uint64_t encoded = tokenInfo.EncodedLength();
  return encoded != 0 && encoded <= TableFileSize(table, 0x5032);
}

// The token information, DIR and PIN objects live on this stack frame. The profile points at them
// only while create runs and is cleared before return, so no pointer outlives them.
int InitialiseProfile(Tavu5TokenBaseClass& profile, const InitPlan& plan, const InitValues& values,
                      unsigned long slot, bool clearCard, CreateStep create) {
  const Layout& layout = plan.Profile;
  const InitTexts& texts = plan.Texts;
  Tavu5Class* card = profile.Card;
  DebugClass& log = TokenRecords::LogOf(card);
  log.LOG(texts.InitEnter);
  if (!card) return 0;
  // Only the high byte of the version is tested. The return value is distinct from the 0 of the
  // other refusals.
  if (((card->CardVersion >> 8) & 0x95) == 0) {
    log.LOG("Card is not TAVU5, Card is", static_cast<unsigned long>(card->CardVersion));
    return static_cast<int>(0xFFFFFFFF);
  }
  // Nothing may reach the card (file creation clears it first) for values
  // the token cannot hold.
  if (values.Refusal) {
    log.LOG(values.Refusal);
    log.LOG(texts.InitExit);
    return 0;
  }

  // These counts may be zero here; CreateProfileFiles replaces a zero with the layout's own value.
  profile.CertificateFileSize = layout.CertificateFileSize;
  profile.KeyPairCount = values.KeyPairCount;
  if (layout.UsesDataObjectCount64) {
    profile.DataObjectCount64 = layout.DataObjectCount;
  } else {
    profile.DataObjectCount = layout.DataObjectCount;
  }

  TokenCIAClass tokenInfo(card);
  FillTokenInfo(tokenInfo, layout, values.Label);
  TokenDIRClass dir(card);
  dir.AID.Assign(16, reinterpret_cast<const unsigned char*>(layout.Aid));
  dir.Label.Assign(5, reinterpret_cast<const unsigned char*>("qVolt"));
  TokenAODClass soPinObject(card);
  TokenAODClass userPinObject(card);
  FillAuthObject(soPinObject, layout.So, values.So);
  FillAuthObject(userPinObject, layout.User, values.User);
  if (texts.UserTriesLine) log.LOG(texts.UserTriesLine, static_cast<unsigned long>(values.User.TryLimit));
  if (texts.SoTriesLine) log.LOG(texts.SoTriesLine, static_cast<unsigned long>(values.So.TryLimit));
  profile.TokenInfoObject = &tokenInfo;
  profile.DirObject = &dir;
  profile.SoPinObject = &soPinObject;
  profile.UserPinObject = &userPinObject;

  // A result of 0 is logged as success, because only a negative result logs the error text.
  const int result = create(profile, slot, clearCard, values.SoPin, values.UserPin);
  log.LOG(result < 0 ? texts.InitError : texts.InitOk);
  log.LOG(texts.InitExit);
  profile.TokenInfoObject = nullptr;
  profile.DirObject = nullptr;
  profile.SoPinObject = nullptr;
  profile.UserPinObject = nullptr;
  return result;
}

// Returns 0 when nothing reached the card, the negated count of created files when creation
// stopped partway, and the positive count of completed steps at the end. If the very first file
// fails, -0 equals the early-refusal 0.
int CreateProfileFiles(Tavu5TokenBaseClass& profile, const InitPlan& plan, unsigned long slot, bool clearCard,
                       DataObjectType* soPin, DataObjectType* userPin) {
  const Layout& layout = plan.Profile;
  const char* exitLine = plan.Texts.CreateExit;
  Tavu5Class* card = profile.Card;
  DebugClass& log = TokenRecords::LogOf(card);
  log.LOG(plan.Texts.CreateEnter);
  if (!card || !profile.TokenInfoObject || !profile.DirObject || !profile.SoPinObject || !profile.UserPinObject ||
      !soPin || !userPin) {
    log.LOG(exitLine);
    return 0;
  }
  // The references write the layout fallbacks back into the profile, so later steps and the caller
  // see the values actually used.
  uint64_t& keyPairs = profile.KeyPairCount;
  if (keyPairs == 0) keyPairs = layout.KeyPairCount;
  uint64_t& dataObjects = layout.UsesDataObjectCount64 ? profile.DataObjectCount64 : profile.DataObjectCount;
  if (dataObjects == 0) dataObjects = layout.DataObjectCount;
  uint64_t& certificateSize = profile.CertificateFileSize;
  if (certificateSize == 0) certificateSize = layout.CertificateFileSize;
  // Record counts and sizes go to the card as one and two bytes.
  if (keyPairs > 15 || dataObjects > 254 || certificateSize > 0xFFFF) {
    log.LOG(exitLine);
    return 0;
  }

  // RunPatch is given the clear request before any file is created; a nonzero answer means nothing
  // was created, so 0 is returned.
  profile.InitialisationComplete = false;
  if (card->RunPatch(static_cast<int>(slot), clearCard) != 0) {
    log.LOG(exitLine);
    return 0;
  }

  int created = 0;
  // Rows are created in table order up to the FDB 0xFF sentinel. The MF and DF therefore exist
  // before the files the table lists under them.
  for (const FileRow* row = plan.Table; row->Info.FDB != 0xFF; ++row) {
    Tavu5Class::FileInfoType info = row->Info;
    switch (row->Fill) {
      // A row with a record count of 0 takes the requested count; for example, three key pairs
      // give file 0x5150 three records. A certificate size of 16384 is written as bytes 0x40 and
      // 0x00.
      case Filled::KeyPairRecords: info.SizeOrRecords[1] = static_cast<uint8_t>(keyPairs); break;
      case Filled::DataObjectRecords: info.SizeOrRecords[1] = static_cast<uint8_t>(dataObjects); break;
      case Filled::CertificateSize:
        info.SizeOrRecords[0] = static_cast<uint8_t>(certificateSize >> 8);
        info.SizeOrRecords[1] = static_cast<uint8_t>(certificateSize);
        break;
      case Filled::None: break;
    }
    // If the third row fails, two files were created and -2 is returned.
    if (!card->CreateFile(&info)) {
      log.LOG(exitLine);
      return -created;
    }
    ++created;
    // The counters go on the card as soon as it has a flags file: an
    // initialisation cut from here on leaves them for the next one to carry
    // on, in whichever process.
    if (Fid(info) == 0x4129) profile.StartFlagsFile();
  }
  // Each pair adds a public and a private key file built from the layout's templates. Pair 1 gets
  // SFI 0x11 when the layout asks for one SFI per pair.
  for (unsigned k = 1; k <= keyPairs; ++k) {
    Tavu5Class::FileInfoType pair[2] = {layout.PublicKeyFile, layout.PrivateKeyFile};
    std::memcpy(pair[0].FID, PublicKeyFile(k).data(), 2);
    std::memcpy(pair[1].FID, PrivateKeyFile(k).data(), 2);
    for (auto& info : pair) {
      if (layout.KeyFileSfiPerPair) info.SFI = static_cast<uint8_t>(0x10 + k);
      if (!card->CreateFile(&info)) {
        log.LOG(exitLine);
        return -created;
      }
      ++created;
    }
  }
  // Activation results here are not checked and do not change the count.
  if (layout.ActivateKeyFiles) {
    for (unsigned k = 1; k <= keyPairs; ++k) {
      card->ActivateFile(PublicKeyFile(k).data());
      card->ActivateFile(PrivateKeyFile(k).data());
    }
  }

  if (!card->SelectFile(kMF)) return -created;
  // An SO PIN file that cannot be selected is passed over without failing; only a write that was
  // attempted and did not return 1 stops initialisation.
  if (card->SelectFile(kSoPinFile) &&
      WritePinRecord(*card, log, layout, LimitByte(plan, *profile.SoPinObject), *soPin) != 1)
    return -created;
  // The key is wiped whether or not the write succeeded, before the result is checked.
  if (layout.WritesKeyRecord && card->SelectFile(kMfKeyFile)) {
    unsigned char key[ModuleSettings::kSecureMessagingKeySize];
    ModuleSettings::SecureMessagingKey(key);
    const int written = card->WriteKeyRecord(1, 0x81, 3, 0xFF, 0xFFFF, key, sizeof(key), 4, false);
    OPENSSL_cleanse(key, sizeof(key));
    if (written != 1) return -created;
  }
  if (card->SelectFile(kMfSeFile) && card->WriteRecord(1, layout.MfSe.Length, layout.MfSe.Bytes) != 1)
    return -created;

  // From here on, the count also includes saved objects and activations, and any failure returns
  // that count negated.
  int count = created;
  count += profile.DirObject->SaveToCard() == 1 ? 1 : 0;
  if (!card->SelectFile(kDF)) return -count;
  count += profile.TokenInfoObject->SaveToCard() == 1 ? 1 : 0;
  // The User PIN record and the security environments count for nothing.
  if (card->SelectFile(kUserPinFile))
    WritePinRecord(*card, log, layout, LimitByte(plan, *profile.UserPinObject), *userPin);
  // Each of the four records is zero-padded to kSeRecordLength. Their write results are not
  // counted.
  if (card->SelectFile(kDfSeFile)) {
    for (int r = 0; r < 4; ++r) {
      unsigned char record[kSeRecordLength] = {};
      std::memcpy(record, layout.DfSe[r].Bytes, layout.DfSe[r].Length);
      card->WriteRecord(static_cast<uint8_t>(r + 1), sizeof(record), record);
    }
  }
  // The first size byte of a record file is its record length, as Records in the layout sets it.
  // The User PIN object goes to record 2 and the SO PIN object to record 1.
  Tavu5Class::FileInfoType aodf;
  if (card->SelectFile(TokenRecords::kAODF, &aodf)) {
    count += profile.UserPinObject->SaveToCard(2, aodf.SizeOrRecords[0]) == 1 ? 1 : 0;
    count += profile.SoPinObject->SaveToCard(1, aodf.SizeOrRecords[0]) == 1 ? 1 : 0;
  }
  // The flag is set after the DF's own row is handled, so only the rows after 0x4100 are activated
  // here.
  bool afterDf = false;
  for (const FileRow* row = plan.Table; row->Info.FDB != 0xFF; ++row) {
    if (afterDf) count += card->ActivateFile(row->Info.FID) == 1 ? 1 : 0;
    if (Fid(row->Info) == 0x4100) afterDf = true;
  }
  profile.InitializeFile4129(slot);
  // The counters that StartFlagsFile began are dropped once file 0x4129 has been initialised.
  if (card->pTokenInfo) card->pTokenInfo->NewTokenCounters.reset();
  // The MF is selected again because the final activations address files that sit under it.
  card->SelectFile(kMF);
  static const unsigned char kLastActivated[4][2] = {{0x2F, 0x00}, {0x41, 0x00}, {0x00, 0x03}, {0x00, 0x01}};
  // After the loop, activated holds the result of only the last file in the list.
  bool activated = false;
  for (const auto& fid : kLastActivated) {
    activated = card->ActivateFile(fid) == 1;
    count += activated ? 1 : 0;
  }
  // The SO PIN file goes last: a card that took it took every command before,
  // and until it does, every process reads the card as holding no token
  // (Tavu5TokenBaseClass::IsInitialisationFinished).
  profile.InitialisationComplete = activated;
  log.LOG(plan.Texts.CreateOk);
  log.LOG(exitLine);
  return count;
}

}  // namespace TokenProfile
