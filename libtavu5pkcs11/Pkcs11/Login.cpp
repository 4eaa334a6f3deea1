// C_Login and C_Logout. The log-in state is held per slot (PinVerified,
// TokenAutoLoginOK) and every session of the slot shows the same state.
#include <openssl/crypto.h>

#include <cstring>

#include "Debug.h"
#include "EntryFrame.h"
#include "Export.h"
#include "Reader.h"
#include "Session.h"
#include "Tavu5Token.h"
#include "TokenState.h"

namespace {

// PIN reference passed to VerifyPIN and stored with the cached PIN: 0x01 for the security officer,
// 0x81 for the user.
constexpr uint8_t kSoReference = 0x01;
constexpr uint8_t kUserReference = 0x81;
// Index into TokenInfoFlags of the byte that is compared with the PinChangeCounter kept for the
// slot.
constexpr unsigned kPinChangeCounter = 19;

// True only when the slot's cache holds a PIN of the same reference and length whose bytes equal
// the typed ones. CRYPTO_memcmp takes the same time wherever the bytes differ, and the unmasked
// view lives only while this function runs.
bool CacheHolds(CPinCache& cache, const unsigned char* pin, CK_ULONG length, uint8_t reference) {
  if (cache.IsEmpty() || cache.Reference() != reference || cache.GetLength() != length) return false;
  CPinCache::Unmasked cached(cache);
  return CRYPTO_memcmp(cached.data(), pin, length) == 0;
}

}  // namespace

extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return RunEntry("C_Login", ExitStyle::Colon, [&](EntryFrame& f) {
    f.Param("hSession", hSession);
    f.Param("userType", userType);
    if (!pReaderClass) return f.NotInitialized();
    CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
    if (!session) return f.Error(CKR_SESSION_HANDLE_INVALID, "Session Handle Invalid");
    uint8_t reference;
    if (userType == CKU_SO) {
      reference = kSoReference;
    } else if (userType == CKU_USER) {
      reference = kUserReference;
    } else {
      return f.Error(CKR_USER_TYPE_INVALID, "Invalid User Type");
    }

    const CK_SLOT_ID slot = session->SessionInfo.slotID;
    // Walks every session of the slot. For the calling session when it is already logged in, the
    // answer depends on who holds the log-in: a user after an SO, or an SO after a user, gives
    // CKR_USER_ANOTHER_ALREADY_LOGGED_IN, and the same type twice gives
    // CKR_USER_ALREADY_LOGGED_IN.
    for (CK_SESSION_NODE* p = pSessionList->head; p; p = p->next) {
      CK_SESSION_OBJECT* other = p->session;
      if (!other || other->SessionInfo.slotID != slot) continue;
      const CK_STATE state = other->SessionInfo.state;
      if (other == session && (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS ||
                               state == CKS_RW_SO_FUNCTIONS)) {
        if (userType == CKU_USER && state == CKS_RW_SO_FUNCTIONS)
          return f.Error(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "Another User Already Logged In");
        if (userType == CKU_USER || state == CKS_RW_SO_FUNCTIONS)
          return f.Error(CKR_USER_ALREADY_LOGGED_IN, "User Already Logged In");
        return f.Error(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "Another User Already Logged In");
      }
      // An SO log-in is refused while any session of the slot is read-only, this one included.
      if (userType == CKU_SO && !(other->SessionInfo.flags & CKF_RW_SESSION))
        return f.Error(CKR_SESSION_READ_ONLY_EXISTS,
                       "Security Officer cannot log-in when a Read-Only Session exists");
    }
    // Checked after the session rules, so a session that is already logged in reports its state
    // even when the PIN argument is bad.
    if (!pPin || ulPinLen == 0) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
    // The PIN must fit the cache that keeps it.
    if (ulPinLen > CPinCache::kPadSize) return f.Error(CKR_PIN_LEN_RANGE, "PIN Length range error");

    CTokenInfo& token = gTokenInfo[slot];
    CPinCache& cache = gPin[slot];
    CK_RV rv = CKR_OK;
    {
      // The block bounds the facade's life, so the facade is gone before the slot flags are
      // written below.
      Tavu5TokenClass facade(pReaderClass, session->cardHandle.Handle(), &dc, &token,
                             Tavu5TokenClass::kModeTransaction, &cache);
      session->TokenVersion = token.CardVersion;
      Tavu5Class* card = facade.GetCard();

      bool verified = false;
      // When the flags can be read, a changed PIN change counter ends the slot's log-in and the
      // new value is stored. With an unchanged counter, a slot already verified whose cache holds
      // this same PIN and reference skips the card check. If the flags cannot be read, the log-in
      // is dropped and the card is asked.
      if (card->GetTokenInfoFlags()) {
        const uint8_t counter = token.TokenInfoFlags[kPinChangeCounter];
        if (counter != token.PinChangeCounter) {
          token.PinVerified = 0;
          token.TokenAutoLoginOK = 0;
          token.PinChangeCounter = counter;
        } else if (token.PinVerified && CacheHolds(cache, pPin, ulPinLen, reference)) {
          verified = true;
        }
      } else {
        token.PinVerified = 0;
        token.TokenAutoLoginOK = 0;
      }

      if (!verified) {
        // The reader's last result is checked first: any nonzero value is a device error, whatever
        // VerifyPIN returned. Otherwise 1 or more is success and -100 means locked. Other negative
        // values carry the retries left, so -2 gives CKR_PIN_INCORRECT with 2 retries logged. A
        // result of 0 counts as a device error.
        const int result = card->VerifyPIN(reference, pPin, ulPinLen);
        if (pReaderClass->LastResult != 0) {
          dc.LOG("C_Login() - ERROR: Device Error, Error code = ", static_cast<unsigned long>(pReaderClass->LastResult));
          rv = CKR_DEVICE_ERROR;
        } else if (result >= 1) {
          verified = true;
        } else if (result == -100) {
          dc.LOG("C_Login() - ERROR: Pin is Locked");
          rv = CKR_PIN_LOCKED;
        } else if (result < 0) {
          dc.LOG("C_Login() - ERROR: Pin Incorrect, Retries Left = ", static_cast<unsigned long>(-result));
          rv = CKR_PIN_INCORRECT;
        } else {
          dc.LOG("C_Login() - ERROR: Device Error");
          rv = CKR_DEVICE_ERROR;
        }
      }

      // A success, whether from the card or the cache, moves every session of the slot to the new
      // state. The SO is always read-write; for the user, the state follows this session's
      // read-write flag.
      if (verified) {
        dc.LOG("C_Login() - VerifyPIN  Success");
        CK_STATE state;
        if (userType == CKU_SO) {
          state = CKS_RW_SO_FUNCTIONS;
          dc.LOG("C_Login() - Security Officer in a Read/Write Session");
        } else if (session->SessionInfo.flags & CKF_RW_SESSION) {
          state = CKS_RW_USER_FUNCTIONS;
          dc.LOG("C_Login() - User logged-in in a Read-Write Session");
        } else {
          state = CKS_RO_USER_FUNCTIONS;
          dc.LOG("C_Login() - User logged-in in a Read-Only Session");
        }
        SetSlotSessionState(slot, state);
      }
      // The cache remembers which PIN reference the PIN was typed for.
      cache.Assign(static_cast<unsigned int>(ulPinLen), pPin, reference);
    }
    // Any failure clears both flags of the slot, so the next C_Login is checked by the card again.
    if (rv != CKR_OK) {
      token.PinVerified = 0;
      token.TokenAutoLoginOK = 0;
      return f.Error(rv, "Error Code");
    }
    token.PinVerified = 1;
    token.TokenAutoLoginOK = 1;
    return f.Ok();
  });
}

// Only the calling session's state is checked. HEC_Logout ends the log-in, and a failure there
// returns before the slot flags and the cached PIN are touched.
extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return RunEntry("C_Logout", ExitStyle::Colon, [&](EntryFrame& f) {
    f.Param("hSession", hSession);
    if (!pReaderClass) return f.NotInitialized();
    CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
    if (!session) return f.Error(CKR_SESSION_HANDLE_INVALID, "Session Handle Invalid");
    const CK_STATE state = session->SessionInfo.state;
    if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RW_PUBLIC_SESSION)
      return f.Error(CKR_USER_NOT_LOGGED_IN, "User not Logged In");
    const CK_RV rv = HEC_Logout(hSession);
    if (rv != CKR_OK) return f.Error(rv, "User not Logged In");
    // The log-in ends here: nothing later may present the PIN again.
    const CK_SLOT_ID slot = session->SessionInfo.slotID;
    // With the flags and the cache cleared, the next C_Login verifies on the card instead of
    // matching the cache.
    gTokenInfo[slot].PinVerified = 0;
    gTokenInfo[slot].TokenAutoLoginOK = 0;
    gPin[slot].Clear();
    return f.Ok();
  });
}
