#include "UserLogin.h"

#include <openssl/crypto.h>

#include "Debug.h"
#include "Reader.h"
#include "SessionToken.h"
#include "Tavu5Token.h"
#include "TokenInit.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

using flagsrecord::kPinCounter;

// The card version a log-in or key operation of the session saved, which
// spares a later facade of the session the card's version test; 0 for none.
uint16_t SavedVersion(const CK_SESSION_OBJECT& session) {
  return session.TokenVersion != CardVersions::kUnknown ? session.TokenVersion : 0;
}

bool CacheHolds(CPinCache& cache, const unsigned char* pin, CK_ULONG length, uint8_t reference) {
  if (cache.IsEmpty() || cache.Reference() != reference || cache.GetLength() != length) return false;
  CPinCache::Unmasked cached(cache);
  return CRYPTO_memcmp(cached.data(), pin, length) == 0;
}

}  // namespace

CK_RV CheckSessionsForLogin(CK_SESSION_OBJECT* session, CK_USER_TYPE userType, const char** reason) {
  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  // A log-in that another process ended is none to refuse this one for.
  if (slot < kMaxSlots && EndLogInChangedElsewhere(gTokenInfo[slot])) SettleSlotLogIn(slot);
  // Before the call answers that someone is logged in already, the card's
  // flags tell whether the log-in still stands: a process of another OS user
  // changes the PIN without touching this user's slot cache.
  if (slot < kMaxSlots && LogInOf(session->SessionInfo.state) != SlotLogIn::None) {
    { TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held, SavedVersion(*session)); }
    SettleSlotLogIn(slot);
  }
  for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next) {
    CK_SESSION_OBJECT* other = p->session;
    if (!other || other->SessionInfo.slotID != slot) continue;
    const CK_STATE state = other->SessionInfo.state;
    if (other == session &&
        (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS || state == CKS_RW_SO_FUNCTIONS)) {
      const bool already = (userType == CKU_USER && state != CKS_RW_SO_FUNCTIONS) ||
                           (userType == CKU_SO && state == CKS_RW_SO_FUNCTIONS);
      *reason = already ? "User Already Logged In" : "Another User Already Logged In";
      return already ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    if (userType == CKU_SO && !(other->SessionInfo.flags & CKF_RW_SESSION)) {
      *reason = "Security Officer cannot log-in when a Read-Only Session exists";
      return CKR_SESSION_READ_ONLY_EXISTS;
    }
  }
  return CKR_OK;
}

CK_RV VerifyLogin(CK_SESSION_OBJECT* session, CK_USER_TYPE userType, uint8_t reference, const unsigned char* pin,
                  CK_ULONG pinLength, const LoginTexts& texts, CK_RV (*failedVerify)(int verifyResult)) {
  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  CPinCache& cache = gPin[slot];
  CK_RV rv = CKR_OK;
  {
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held, SavedVersion(*session));
    session->TokenVersion = token.CardVersion;
    TokenStore store = access.Store();

    bool verified = false;
    if (store.ReadTokenInfoFlags()) {
      const uint8_t counter = token.TokenInfoFlags[kPinCounter];
      if (counter != token.PinChangeCounter) {
        token.PinVerified = 0;
        token.TokenAutoLoginOK = 0;
        token.PinChangeCounter = counter;
      } else if (token.PinVerified && CacheHolds(cache, pin, pinLength, reference)) {
        verified = true;
      }
    } else {
      token.PinVerified = 0;
      token.TokenAutoLoginOK = 0;
    }

    if (!verified) {
      const int result = store.VerifyPin(reference, pin, pinLength);
      if (access.Facade().LastReaderResult() != 0) {
        dc.LOG(texts.deviceErrorCode, static_cast<unsigned long>(access.Facade().LastReaderResult()));
        rv = CKR_DEVICE_ERROR;
      } else if (result >= 1) {
        verified = true;
      } else {
        if (result == -100) {
          dc.LOG(texts.pinLocked);
        } else if (result < 0) {
          dc.LOG(texts.pinIncorrect, static_cast<unsigned long>(-result));
        } else {
          dc.LOG(texts.deviceError);
        }
        rv = failedVerify(result);
      }
    }

    if (verified) {
      dc.LOG(texts.verifySuccess);
      // The slot shares who logged in; each session tells it in its own kind.
      if (userType == CKU_SO) {
        dc.LOG(texts.soSession);
      } else if (session->SessionInfo.flags & CKF_RW_SESSION) {
        dc.LOG(texts.userReadWrite);
      } else {
        dc.LOG(texts.userReadOnly);
      }
      SetSlotLogIn(slot, userType == CKU_SO ? SlotLogIn::SecurityOfficer : SlotLogIn::User);
    }
    // The cache remembers which PIN reference the PIN was typed for.
    cache.Assign(static_cast<unsigned int>(pinLength), pin, reference);
  }
  const bool ok = rv == CKR_OK;
  token.PinVerified = ok ? 1 : 0;
  token.TokenAutoLoginOK = ok ? 1 : 0;
  // The log-in was made on the card now in the slot and every session of the
  // slot carries it: a card change its facade found came before it, and the
  // sessions opened next share it.
  if (ok) {
    token.IsNewToken = 0;
    token.TakeSeenCard();
  }
  return rv;
}
