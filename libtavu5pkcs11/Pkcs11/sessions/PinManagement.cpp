// C_InitPIN (the SO sets the User PIN) and C_SetPIN (a logged-in user or SO
// changes their own PIN).
#include <openssl/crypto.h>

#include <string>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "ModuleSettings.h"
#include "Reader.h"
#include "Session.h"
#include "SessionLookup.h"
#include "Tavu5Token.h"
#include "TokenState.h"

namespace {

constexpr uint8_t kSoReference = 0x01;
constexpr uint8_t kUserReference = 0x81;
constexpr unsigned char kUserPinFile[2] = {0x41, 0x01};

// The default User PIN text, wiped when it goes.
class DefaultPin {
 public:
  DefaultPin() : text_(ModuleSettings::DefaultUserPin()) {}
  ~DefaultPin() { OPENSSL_cleanse(&text_[0], text_.size()); }
  DefaultPin(const DefaultPin&) = delete;
  DefaultPin& operator=(const DefaultPin&) = delete;
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(text_.data()); }
  unsigned long size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace

CK_RV entries::C_InitPIN(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kSessionOnly, &session); rv != CKR_OK) return rv;
  if (!pPin || ulPinLen == 0) return f.Error(CKR_PIN_INVALID, "Pin Invalid");
  if (session->SessionInfo.state != CKS_RW_SO_FUNCTIONS)
    return f.Error(CKR_USER_NOT_LOGGED_IN, "R/W Security Officer not logged in");

  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  CPinCache& cache = gPin[slot];
  Tavu5TokenClass facade(pReaderClass, session->cardHandle.Handle(), &dc, &token,
                         Tavu5TokenClass::kModeTransaction, &cache, session->TokenVersion);
  Tavu5Class* card = facade.GetCard();
  if (token.CardVersion == TavuBaseClass::kVersion64K) {
    if (ulPinLen < 4 || ulPinLen > 8) return f.Error(CKR_PIN_LEN_RANGE, " TAVU5_64K Pin Len Range Error");
  } else if (ulPinLen < 4 || ulPinLen > 16) {
    return f.Error(CKR_PIN_LEN_RANGE, " TAVU5_32K Pin Len Range Error");
  }
  const uint8_t limit = facade.IsRX7() ? 0x55 : 0x88;
  const auto length = static_cast<uint8_t>(ulPinLen);

  int changed;
  {
    DefaultPin initial;
    changed = card->ChangeCode(kUserReference, initial.data(), initial.size(), pPin, ulPinLen);
  }
  if (changed != 1) {
    if (!card->SelectFile(kUserPinFile)) return f.Error(CKR_DEVICE_ERROR, "Device Error");
    dc.LOG("Verifying PIN");
    // Only the SO PIN typed at the SO log-in may be presented to the SO PIN.
    if (cache.IsEmpty() || cache.Reference() != kSoReference ||
        card->VerifyPIN(kSoReference, &cache, cache.GetLength()) != 1)
      return f.Error(CKR_DEVICE_ERROR, "Failed to Verify SO");
    if (card->WritePinRecord(1, kUserReference, limit, pPin, length, 0, nullptr, 0) == 0)
      return f.Error(CKR_DEVICE_ERROR, "Failed to change the PIN");
  }

  Tavu5Class::FileInfoType aodf;
  if (card->SelectFile(TokenRecords::kAODF, &aodf)) {
    TokenAODClass user(card);
    if (user.LoadFromCard(2, aodf.SizeOrRecords[0]) == 1 && user.IsPINDefault()) {
      user.SetPINInit(true);
      user.SaveToCard(2, aodf.SizeOrRecords[0]);
    }
  }
  return f.Ok();
}

CK_RV entries::C_SetPIN(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                        CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kSessionOnly, &session); rv != CKR_OK) return rv;
  if (!pOldPin || !pNewPin) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");

  uint8_t reference;
  int record;
  switch (session->SessionInfo.state) {
    case CKS_RO_PUBLIC_SESSION:
    case CKS_RO_USER_FUNCTIONS:
      return f.Error(CKR_SESSION_READ_ONLY, "The current session is Read-Only");
    case CKS_RW_SO_FUNCTIONS:
      reference = kSoReference;
      record = 1;
      break;
    case CKS_RW_PUBLIC_SESSION:
    case CKS_RW_USER_FUNCTIONS:
      reference = kUserReference;
      record = 2;
      break;
    default:
      return f.Error(CKR_DEVICE_ERROR, "Session state invalid");
  }
  const char* rangeText = record == 1 ? "TAVU5 SO Pin Len Range Error" : "TAVU5 User Pin Len Range Error";
  // The new PIN must fit the cache that keeps it, and lengths go to the card as one byte.
  if (ulNewLen > CPinCache::kPadSize || ulOldLen > 0xFF) return f.Error(CKR_PIN_LEN_RANGE, rangeText);

  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  CPinCache& cache = gPin[slot];
  Tavu5TokenClass facade(pReaderClass, session->cardHandle.Handle(), &dc, &token,
                         Tavu5TokenClass::kModeTransaction, &cache, session->TokenVersion);
  Tavu5Class* card = facade.GetCard();

  Tavu5Class::FileInfoType aodf;
  TokenAODClass pinRecord(card);
  const bool haveAodf = card->SelectFile(TokenRecords::kAODF, &aodf) != 0;
  if (haveAodf && pinRecord.LoadFromCard(record, aodf.SizeOrRecords[0]) == 1) {
    auto inRange = [&](CK_ULONG length) {
      return length >= pinRecord.GetPINMinLen() && length <= pinRecord.GetPINMaxLen();
    };
    if (!inRange(ulOldLen) || !inRange(ulNewLen)) return f.Error(CKR_PIN_LEN_RANGE, rangeText);
  }

  const int result = card->ChangeCode(reference, pOldPin, ulOldLen, pNewPin, ulNewLen);
  if (result == -2) return f.Error(CKR_PIN_INCORRECT, "Pin Incorrect");
  if (result == -1) return f.Error(CKR_PIN_LOCKED, "Pin Locked");
  if (result != 1) return f.Error(CKR_DEVICE_ERROR, "Device Error");

  dc.LOG("gPIN updated..");
  // Other processes drop their verified state when they see the counter move.
  card->UpdateTokenInfoFlags(2, nullptr);
  cache.Assign(static_cast<unsigned int>(ulNewLen), pNewPin, reference);
  if (haveAodf && pinRecord.IsPINDefault() && card->SelectFile(TokenRecords::kAODF, &aodf)) {
    pinRecord.SetPINInit(false);
    pinRecord.SaveToCard(record, aodf.SizeOrRecords[0]);
  }
  token.PinVerified = 0;
  token.TokenAutoLoginOK = 0;
  return f.Ok();
}
