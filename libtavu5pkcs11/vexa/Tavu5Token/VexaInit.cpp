// Vendor token initialisation: the initialisation body of the token profiles
// driven by a full policy instead of the profile's fixed PIN values.
#include <optional>
#include <string>
#include <vector>

#include "Debug.h"
#include "Reader.h"
#include "Tavu5.h"
#include "Tavu5Token/Initialisation.h"
#include "Tavu5Token/Layout.h"
#include "Tavu5TokenVexa.h"
#include "TokenState.h"

using namespace TokenProfile;

namespace {

// The entry's own limit on the User PIN length field.
constexpr CK_ULONG kMaxUserPinField = 16;
// (n << 4) | n must fit the limit byte.
constexpr CK_ULONG kMaxTryLimit = 15;

enum class Kind { k32, k64, RX7 };

const InitTexts kTexts32 = {"Tavu5Token_32_Class::VexaInitToken - Enter.",
                            "Tavu5Token_32_Class::VexaInitToken(): Error...",
                            "Tavu5Token_32_Class::VexaInitToken(): OK...",
                            "Tavu5Token_32_Class::VexaInitToken() - Exit.",
                            "Tavu5Token_32_Class::VexaCreatePKCSFiles() - Enter",
                            "Tavu5Token_32_Class::VexaCreatePKCSFiles: OK..",
                            "Tavu5Token_32_Class::VexaCreatePKCSFiles() - Exit",
                            nullptr,
                            nullptr};
const InitTexts kTexts64 = {"Tavu5Token_64_Class::VexaInitToken() - Enter.",
                            "Tavu5Token_64_Class::VexaInitToken(): Error...",
                            "Tavu5Token_64_Class::VexaInitToken(): OK...",
                            "Tavu5Token_64_Class::VexaInitToken() - Exit.",
                            "Tavu5Token_64_Class::VexaCreatePKCSFiles() - Enter",
                            "Tavu5Token_64_Class::VexaCreatePKCSFiles: OK..",
                            "Tavu5Token_64_Class::VexaCreatePKCSFiles() - Exit",
                            "USER PIN Error Limit 3= ",
                            "SO PIN Error Limit 3= "};
const InitTexts kTextsRX7 = {"Tavu5Token_RX7_Class::VexaInitToken() - Enter.",
                             "Tavu5Token_RX7_Class::VexaInitToken(): Error...",
                             "Tavu5Token_RX7_Class::VexaInitToken: OK...",
                             "Tavu5Token_RX7_Class::VexaInitToken - Exit.",
                             "Tavu5TokenClass RX7 CreatePKCSFiles() - Enter",
                             "Tavu5TokenClass::CreatePKCSFiles: OK..",
                             "Tavu5TokenClass::CreatePKCSFiles() - Exit",
                             nullptr,
                             nullptr};

Kind KindOf(const Tavu5TokenBaseClass& profile) {
  if (dynamic_cast<const Tavu5Token_RX7_Class*>(&profile)) return Kind::RX7;
  if (dynamic_cast<const Tavu5Token_64_Class*>(&profile)) return Kind::k64;
  return Kind::k32;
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

// The vendor form of a profile: its layout, the vendor table, the vendor log
// lines, and PIN limit bytes from the policy's try limits.
InitPlan PlanOf(Kind kind) {
  switch (kind) {
    case Kind::k32: return {TokenProfile::kLayout32, VendorTable32(), kTexts32, true};
    case Kind::k64: return {TokenProfile::kLayout64, TokenProfile::kLayout64.Table, kTexts64, true};
    case Kind::RX7: break;
  }
  return {TokenProfile::kLayoutRX7, TokenProfile::kLayoutRX7.Table, kTextsRX7, true};
}

// The refusals that depend only on the profile's layout.
CK_RV CheckAgainstLayout(Kind kind, const char* label, size_t userPinLength, size_t soPinLength,
                         CK_ULONG userTries, CK_ULONG soTries) {
  const InitPlan plan = PlanOf(kind);
  if (userTries > kMaxTryLimit || soTries > kMaxTryLimit) return CKR_ARGUMENTS_BAD;
  if (LabelLength(label) >= kMaxLabel) return CKR_ARGUMENTS_BAD;
  if (!TokenInfoFits(plan.Profile, plan.Table, label)) return CKR_ARGUMENTS_BAD;
  const size_t maxPin = plan.Profile.PinCopyLimit;
  for (size_t length : {userPinLength, soPinLength})
    if (length < kMinPinLength || length > maxPin) return CKR_PIN_LEN_RANGE;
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
  const size_t userPin = LabelLength(reinterpret_cast<const char*>(info->pUserPin));
  const size_t soPin = LabelLength(reinterpret_cast<const char*>(info->pSoPin));
  if (info->ulUserPinLen > kMaxUserPinField || soPin < kMinPinLength) return CKR_ARGUMENTS_BAD;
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
  const size_t userPinLength = LabelLength(profile.UserPin);
  const size_t soPinLength = LabelLength(profile.SoPin);
  const bool refused = CheckAgainstLayout(kind, profile.Label, userPinLength, soPinLength, profile.UserPinErrorLimit,
                                          profile.SoPinErrorLimit) != CKR_OK;
  const InitPlan plan = PlanOf(kind);
  const uint64_t cap = kind == Kind::k32 ? 6 : 10;

  DataObjectType soPin;
  soPin.Assign(static_cast<uint32_t>(soPinLength), reinterpret_cast<const unsigned char*>(profile.SoPin));
  DataObjectType userPin;
  userPin.Assign(static_cast<uint32_t>(userPinLength), reinterpret_cast<const unsigned char*>(profile.UserPin));
  // The vendor initialisation writes the given label on every profile.
  const InitValues values = {refused ? plan.Texts.InitError : nullptr,
                             profile.Label,
                             profile.MaxKeyPairs <= cap ? profile.MaxKeyPairs : cap,
                             {profile.SoPinMinLen, profile.SoPinMaxLen, profile.SoPinErrorLimit},
                             {profile.UserPinMinLen, profile.UserPinMaxLen, profile.UserPinErrorLimit},
                             &soPin,
                             &userPin};
  return InitialiseProfile(profile, plan, values, slot, clearCard, &VexaCreatePKCSFiles);
}

int VexaCreatePKCSFiles(Tavu5TokenBaseClass& profile, unsigned long slot, bool clearCard, DataObjectType* soPin,
                        DataObjectType* userPin) {
  return CreateProfileFiles(profile, PlanOf(KindOf(profile)), slot, clearCard, soPin, userPin);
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
  ReplaceToken(facade, *tokenInfo);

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
  bool complete = false;
  if (rx7) {
    Tavu5Token_RX7_Class profileRX7(*profile);
    result = VexaInitToken(profileRX7, slot, info->IsClearCardEnabled != 0);
    complete = profileRX7.InitialisationComplete;
  } else {
    result = VexaInitToken(*profile, slot, info->IsClearCardEnabled != 0);
    complete = profile->InitialisationComplete;
  }
  // The answer says whether the card holds the whole new token.
  if (result <= 0 || !complete) {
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
  // The PINs on the card are new: nothing cached may be presented again. The
  // card holds the whole new token, also when it goes while it is read back.
  cache.Clear();
  ReopenAfterInit(connection, token, 0);
  return {};
}
