/*
 * Polls the reader slots and keeps the slot records in step with the module. DecidePass compares
 * counts with the last pass, and ReadSlot builds a fresh record from slot and token info.
 * BuildRecords refills the array, carrying session, log-in flag and stored PIN from the previous
 * array by token serial number. The other helpers check whether a kept session is still logged in,
 * end log-ins, and compare a record with what the reader now holds. An hSession of 0 means no
 * session, and ending a log-in also wipes strUserPin.
 */
#include "MainWindowPolling.h"

#include <cstring>

#include <wx/intl.h>

#include "CommandFailure.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"
#include "TolmarFunction.h"

namespace tolmar::slots {

// With the same counts, CardsChanged when card events were reported and there is at least one
// slot, else NoChange. With different counts, NoReader when no slot is left, else Changed; 2 slots
// and 1 token against 2 and 0 gives Changed.
PassOutcome DecidePass(CK_ULONG slots, CK_ULONG tokens, CK_ULONG knownSlots, CK_ULONG knownTokens,
                       bool cardEvents) {
  if (slots == knownSlots && tokens == knownTokens)
    return cardEvents && slots != 0 ? PassOutcome::CardsChanged : PassOutcome::NoChange;
  return slots == 0 ? PassOutcome::NoReader : PassOutcome::Changed;
}

// Only records with a session are checked. A status that cannot be read, or one that reports no
// verified PIN, closes the session and wipes the PIN.
void CheckKeptSessions(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM* records) {
  for (int i = 0; i < kMaxSlotRecords; ++i) {
    STRUCT_TOLMAR_TREE_ITEM& record = records[i];
    if (record.hSession == 0) continue;
    CK_BYTE verified = 0;
    const CK_RV rv = cryptoki.GetPinVerificationStatus(record.hSession, &verified);
    if (rv != CKR_OK || verified == 0) {
      record.bIsLoggedIn = false;
      TolmarFunction::WipeString(record.strUserPin);
      cryptoki.CloseSession(record.hSession);
      record.hSession = 0;
    } else {
      record.bIsLoggedIn = true;
    }
  }
}

STRUCT_TOLMAR_TREE_ITEM ReadSlot(Tavu5Cryptoki& cryptoki, CK_SLOT_ID slot) {
  STRUCT_TOLMAR_TREE_ITEM record;
  record.ulSlotID = slot;
  const CK_RV slotRv = cryptoki.GetSlotInfo(slot, &record.sSlotInfo);
  // Token info is not read after a slot info failure; the code is shown as 8 hex digits of its low
  // 32 bits.
  if (slotRv != CKR_OK) {
    record.rvSlotInfo = slotRv;
    record.intSlotState = kSlotUnknown;
    record.strSlotState =
        wxString::Format(_("C_GetSlotInfo Error %08X"), static_cast<unsigned>(slotRv & 0xFFFFFFFFUL));
    return record;
  }
  CK_RV tokenRv = CKR_TOKEN_NOT_PRESENT;
  // tokenRv stays CKR_TOKEN_NOT_PRESENT here, so bIsUserPinToBeChanged ends false.
  if (!(record.sSlotInfo.flags & CKF_TOKEN_PRESENT)) {
    record.intSlotState = kSlotNoCard;
    // TRANSLATORS: state of a reader slot, shown in the slot tree.
    record.strSlotState = _("No Card Present");
  } else {
    record.bIsTokenPresent = true;
    record.bIsTokenSupported = true;
    tokenRv = cryptoki.GetTokenInfo(slot, &record.sTokenInfo);
    dc.LOG("ON POLL SERIAL NUMBER", SerialText(record.sTokenInfo), true);
    if (tokenRv == CKR_OK) {
      record.intSlotState = kSlotCardPresent;
      // TRANSLATORS: state of a reader slot, shown in the slot tree.
      record.strSlotState = _("Card Present");
    } else if (tokenRv == CKR_TOKEN_NOT_RECOGNIZED) {
      record.rvTokenInfo = tokenRv;
      record.intSlotState = kSlotCardPresent;
      record.strSlotState = "Card is Present";
    } else {
      record.rvTokenInfo = tokenRv;
      record.intSlotState = kSlotUnknown;
      record.strSlotState = wxString::Format(_("Error %08X"), static_cast<unsigned>(tokenRv & 0xFFFFFFFFUL));
    }
  }
  dc.LOG("pTempTreeItem[a].sSlotInfo.flags", record.sSlotInfo.flags, false, true);
  record.bIsUserPinToBeChanged =
      tokenRv == CKR_OK && (record.sTokenInfo.flags & CKF_USER_PIN_TO_BE_CHANGED) != 0;
  return record;
}

// Throws ModuleFailure when the status cannot be read; true when the PIN is no longer verified.
bool IsAutoLoggedOut(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& context) {
  CK_BYTE verified = 0;
  const CK_RV rv = cryptoki.GetPinVerificationStatus(session, &verified);
  if (rv != CKR_OK) throw ModuleFailure(rv, context);
  return verified == 0;
}

void CheckLoggedIn(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& context) {
  if (IsAutoLoggedOut(cryptoki, session, context)) throw AutomaticLogOut(context);
}

// Any other status error counts as still logged in.
bool IsLogInOver(Tavu5Cryptoki& cryptoki, const STRUCT_TOLMAR_TREE_ITEM& record) {
  CK_BYTE verified = 0;
  const CK_RV rv = cryptoki.GetPinVerificationStatus(record.hSession, &verified);
  return EndsLogIn(rv) || (rv == CKR_OK && verified == 0);
}

// The handle is cleared on a successful close, or when the result is one EndsLogIn accepts; any
// other failure keeps it. Returns whether the log-in was already gone.
bool CloseRecordSession(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record) {
  if (record.hSession == 0) return false;
  const CK_RV rv = cryptoki.CloseSession(record.hSession);
  const bool gone = EndsLogIn(rv);
  if (rv == CKR_OK || gone) record.hSession = 0;
  return gone;
}

// LogOut runs only for a logged-in session, and its result is not used; the flag and PIN are
// cleared in every case.
bool EndLogIn(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record) {
  if (record.hSession != 0 && record.bIsLoggedIn) cryptoki.LogOut(record.hSession);
  const bool gone = CloseRecordSession(cryptoki, record);
  record.bIsLoggedIn = false;
  TolmarFunction::WipeString(record.strUserPin);
  return gone;
}

// Keeps the tree item, session, log-in flag and PIN across the re-read; the PIN is swapped rather
// than copied.
void ReadSlotAgain(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record) {
  STRUCT_TOLMAR_TREE_ITEM fresh = ReadSlot(cryptoki, record.ulSlotID);
  fresh.idTreeItem = record.idTreeItem;
  fresh.hSession = record.hSession;
  fresh.bIsLoggedIn = record.bIsLoggedIn;
  fresh.strUserPin.swap(record.strUserPin);
  record = fresh;
}

// Only results that EndsLogIn accepts count as gone; other errors count as present.
bool IsSessionGone(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info{};
  return EndsLogIn(cryptoki.GetSessionInfo(session, &info));
}

namespace {

// Slot info is not compared; the label is compared byte for byte over its full fixed width.
bool SameToken(const STRUCT_TOLMAR_TREE_ITEM& a, const STRUCT_TOLMAR_TREE_ITEM& b) {
  return a.bIsTokenPresent == b.bIsTokenPresent && a.intSlotState == b.intSlotState &&
         a.rvTokenInfo == b.rvTokenInfo &&
         SameSerial(a.sTokenInfo, b.sTokenInfo) &&
         std::memcmp(a.sTokenInfo.label, b.sTokenInfo.label, sizeof a.sTokenInfo.label) == 0;
}

}  // namespace

// With a session, only a gone session changes anything: the log-in is ended and the slot re-read,
// giving LogInOver if it was logged in, else TokenChanged. Without one, the slot is re-read only
// when readToken is set and the state is not kSlotStateReset.
SecondLook LookAgain(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, bool readToken) {
  if (record.hSession != 0) {
    if (!IsSessionGone(cryptoki, record.hSession)) return SecondLook::Unchanged;
    const bool loggedIn = record.bIsLoggedIn;
    EndLogIn(cryptoki, record);
    ReadSlotAgain(cryptoki, record);
    return loggedIn ? SecondLook::LogInOver : SecondLook::TokenChanged;
  }
  if (!readToken || record.intSlotState == kSlotStateReset) return SecondLook::Unchanged;
  STRUCT_TOLMAR_TREE_ITEM fresh = ReadSlot(cryptoki, record.ulSlotID);
  if (SameToken(fresh, record)) return SecondLook::Unchanged;
  fresh.idTreeItem = record.idTreeItem;
  record = fresh;
  return SecondLook::TokenChanged;
}

// Reads without changing the record; TakeCardLook applies the result.
CardLook LookAtCard(Tavu5Cryptoki& cryptoki, const STRUCT_TOLMAR_TREE_ITEM& record) {
  CardLook look;
  look.sessionGone = record.hSession != 0 && IsSessionGone(cryptoki, record.hSession);
  look.inReader = ReadSlot(cryptoki, record.ulSlotID);
  look.changed = look.sessionGone || !SameToken(look.inReader, record);
  return look;
}

bool TakeCardLook(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, const CardLook& look) {
  const bool loggedIn = record.bIsLoggedIn;
  // A session still open is one on the card that went.
  EndLogIn(cryptoki, record);
  // hSession is whatever EndLogIn left: 0 after a successful or gone close, else the old handle.
  STRUCT_TOLMAR_TREE_ITEM inReader = look.inReader;
  inReader.idTreeItem = record.idTreeItem;
  inReader.hSession = record.hSession;
  record = inReader;
  return loggedIn;
}

// On a serial match the session is kept. Otherwise it is closed, and otherToken is set with CKR_OK
// when another token, readable or unrecognised, sits in the slot. Other failures return the token
// info error with otherToken false.
CK_RV OpenSessionOnNamedToken(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, bool& otherToken) {
  otherToken = false;
  CK_SESSION_HANDLE session = 0;
  CK_RV rv = cryptoki.OpenSession(record.ulSlotID, &session);
  if (rv != CKR_OK) return rv;
  CK_TOKEN_INFO inReader{};
  rv = cryptoki.GetTokenInfo(record.ulSlotID, &inReader);
  if (rv == CKR_OK && SameSerial(inReader, record.sTokenInfo)) {
    record.hSession = session;
    return CKR_OK;
  }
  cryptoki.CloseSession(session);
  otherToken = rv == CKR_OK || rv == CKR_TOKEN_NOT_RECOGNIZED;
  return otherToken ? CKR_OK : rv;
}

bool HasSerial(const STRUCT_TOLMAR_TREE_ITEM& record) {
  return record.bIsTokenPresent && record.rvSlotInfo == CKR_OK && record.rvTokenInfo == CKR_OK &&
         record.intSlotState == kSlotCardPresent;
}

// The first old record with the same serial, or -1 when there is none or this record has no
// serial.
int FindCarriedRecord(const STRUCT_TOLMAR_TREE_ITEM& record, const STRUCT_TOLMAR_TREE_ITEM* old) {
  if (!HasSerial(record)) return -1;
  for (int b = 0; b < kMaxSlotRecords; ++b) {
    if (!HasSerial(old[b])) continue;
    dc.LOG("ON POLL SERIAL NUMBER CMP", SerialText(record.sTokenInfo) + " " + SerialText(old[b].sTokenInfo), true);
    if (SameSerial(record.sTokenInfo, old[b].sTokenInfo)) return b;
  }
  return -1;
}

void CarryOver(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, const STRUCT_TOLMAR_TREE_ITEM& old) {
  record.bIsLoggedIn = old.bIsLoggedIn;
  record.hSession = old.hSession;
  record.strUserPin = old.strUserPin;
  // Only a logged-in token is logged in again on its new slot; a token that
  // was not keeps no session (the session check closed it).
  if (old.ulSlotID == record.ulSlotID || !old.bIsLoggedIn) return;
  cryptoki.CloseSession(old.hSession);
  record.hSession = 0;
  // A new session is opened on the new slot, and the stored PIN is decrypted for the log-in; the
  // plain copy is wiped afterwards.
  cryptoki.OpenSession(record.ulSlotID, &record.hSession);
  wxString pin = TolmarFunction::EncryptDecryptString(record.strUserPin);
  cryptoki.LogIn(CKU_USER, record.hSession, pin);
  TolmarFunction::WipeString(pin);
}

RebuildResult BuildRecords(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM* records,
                           const STRUCT_TOLMAR_TREE_ITEM* old, CK_ULONG pollSlotCount) {
  RebuildResult result;
  result.slotList.assign(pollSlotCount, 0);
  CK_ULONG count = pollSlotCount;
  // The buffer has room for pollSlotCount entries; a failure returns an empty list with the
  // module's code.
  result.rv = cryptoki.GetSlotList(CK_FALSE, result.slotList.data(), &count);
  if (result.rv != CKR_OK) {
    result.slotList.clear();
    return result;
  }
  // The list is capped at pollSlotCount, and recordCount at kMaxSlotRecords. With 20 slots, only
  // the first kMaxSlotRecords entries are filled and carried over; the array entries past
  // recordCount are not written.
  result.slotList.resize(count < pollSlotCount ? count : pollSlotCount);
  if (result.slotList.size() > static_cast<size_t>(kMaxSlotRecords))
    dc.LOG("Slots beyond the 16th are not shown: ", result.slotList.size(), false, true);
  result.recordCount = result.slotList.size() < static_cast<size_t>(kMaxSlotRecords) ? result.slotList.size()
                                                                                     : kMaxSlotRecords;
  for (size_t a = 0; a < result.recordCount; ++a) {
    STRUCT_TOLMAR_TREE_ITEM fresh = ReadSlot(cryptoki, result.slotList[a]);
    const int b = FindCarriedRecord(fresh, old);
    if (b >= 0) CarryOver(cryptoki, fresh, old[b]);
    records[a] = fresh;
  }
  return result;
}

}  // namespace tolmar::slots
