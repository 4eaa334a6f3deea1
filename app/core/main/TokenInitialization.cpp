/*
 * Gathers the token initialisation policy from the settings, packs label, PINs and policy into the
 * module's init structure, and runs the initialisation on a slot. Any session the window holds is
 * closed first. Before each call to InitializeToken, the card in the slot is checked by serial
 * number against the token the form was opened for. An existing session on the slot is answered by
 * closing all of the slot's sessions and making a second checked try. The result names the step
 * that failed, and the text functions turn it into status lines.
 */
#include "TokenInitialization.h"

#include <wx/intl.h>

#include "CommandFailure.h"
#include "PkcsModule.h"
#include "SlotRecord.h"
#include "Tavu5Cryptoki.h"
#include "TolmarException.h"
#include "TolmarSettings.h"

namespace tolmar::init {

// The nine keys of one PIN's policy; `Who` is User or So.
#define TOLMAR_PIN_SETTINGS_OF(s, Who)                                                                         \
  STRUCT_PIN_SETTINGS {                                                                                        \
    s.GetInt##Who##PinType(), s.GetInt##Who##PinErrorLimit(), s.GetStrDefault##Who##PinValue(),               \
        s.GetInt##Who##PinMinLen(), s.GetInt##Who##PinMaxLen(), s.GetBoolRandom##Who##PinUseNumbers(),        \
        s.GetBoolRandom##Who##PinUseUppercaseLetters(), s.GetBoolRandom##Who##PinUseLowercaseLetters(),      \
        s.GetBoolRandom##Who##PinUseSymbols()                                                                 \
  }

// The macro fills STRUCT_PIN_SETTINGS by position, so its nine getters must stay in the struct's
// field order.
STRUCT_PIN_SETTINGS UserPinSettings(const TolmarSettings& settings) { return TOLMAR_PIN_SETTINGS_OF(settings, User); }

STRUCT_PIN_SETTINGS SoPinSettings(const TolmarSettings& settings) { return TOLMAR_PIN_SETTINGS_OF(settings, So); }

#undef TOLMAR_PIN_SETTINGS_OF

InitPolicy ReadInitPolicy(const TolmarSettings& s) {
  InitPolicy policy;
  policy.label = s.GetStrTokenLabel();
  policy.appendSerial = s.GetBoolAppendSerialNumberToLabel();
  // Brace initialisation is positional: error limit, maximum and minimum must follow the field
  // order of the PIN policy type.
  policy.user = {s.GetIntUserPinErrorLimit(), s.GetIntUserPinMaxLen(), s.GetIntUserPinMinLen()};
  policy.so = {s.GetIntSoPinErrorLimit(), s.GetIntSoPinMaxLen(), s.GetIntSoPinMinLen()};
  policy.maxRsaKeyPairs = s.GetIntMaxRsaKeyPairs();
  return policy;
}

wxString TokenLabel(const InitPolicy& policy, const CK_TOKEN_INFO& token) {
  if (!policy.appendSerial) return policy.label;
  // E.g. label "Card" and serial text "0042" give "Card_0042".
  return policy.label + "_" + slots::SerialText(token);
}

// The init structure points into this object's own label and PIN buffers, so those pointers are
// valid only while this object lives, and Fill's writes reach the module through them.
InitRecord::InitRecord() {
  m_info.pLabel = m_label;
  m_info.pUserPin = m_userPin.data();
  m_info.pSoPin = m_soPin.data();
}

bool InitRecord::Fill(const wxString& label, const wxString& userPin, const wxString& soPin,
                      const InitPolicy& policy, bool clearCard) {
  // If either PIN fails ToLowBytes, the function returns false before the label, lengths and
  // limits are written.
  if (!PkcsModule::ToLowBytes(userPin, m_userPin) || !PkcsModule::ToLowBytes(soPin, m_soPin)) return false;
  // The label is cut to kLabelSize characters, and each character keeps only its low byte, e.g.
  // U+00E9 gives 0xE9; bytes past the label's length are not written here.
  const size_t labelLength = label.length() < kLabelSize ? label.length() : kLabelSize;
  for (size_t i = 0; i < labelLength; ++i)
    m_label[i] = static_cast<char>(static_cast<unsigned>(label[i].GetValue()) & 0xFF);
  // Each int setting widened to its 8-byte field.
  const auto widen = [](int value) { return static_cast<CK_ULONG>(static_cast<long>(value)); };
  m_info.ulUserPinLen = userPin.length();
  m_info.ulUserPinErrorLimit = widen(policy.user.errorLimit);
  m_info.ulUserPinMaxLen = widen(policy.user.maxLen);
  m_info.ulUserPinMinLen = widen(policy.user.minLen);
  m_info.ulSoPinLen = soPin.length();
  m_info.ulSoPinErrorLimit = widen(policy.so.errorLimit);
  m_info.ulSoPinMaxLen = widen(policy.so.maxLen);
  m_info.ulSoPinMinLen = widen(policy.so.minLen);
  m_info.ulMaxRsaKeyPairs = widen(policy.maxRsaKeyPairs);
  m_info.IsClearCardEnabled = clearCard ? 1 : 0;
  return true;
}

namespace {

// What the slot holds, by the serial number its token information gives (a
// blank card's too): the card the form was opened for, another card (or
// none, or one the module cannot read as a token), or no answer to tell.
enum class InSlot { Named, Other, Unread };

// rv keeps GetTokenInfo's result on every path, so an Unread answer reports that code and not the
// slot query's.
InSlot CardInSlot(Tavu5Cryptoki& cryptoki, CK_SLOT_ID slot, const CK_TOKEN_INFO& named, CK_RV& rv) {
  CK_TOKEN_INFO inSlot{};
  rv = cryptoki.GetTokenInfo(slot, &inSlot);
  switch (rv) {
    case CKR_OK:
      return slots::SameSerial(inSlot, named) ? InSlot::Named : InSlot::Other;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
      return InSlot::Other;
    default: {
      // The module may answer an empty reader with a device error: the
      // slot tells.
      CK_SLOT_INFO slotInfo{};
      const bool empty = cryptoki.GetSlotInfo(slot, &slotInfo) == CKR_OK && (slotInfo.flags & CKF_TOKEN_PRESENT) == 0;
      return empty ? InSlot::Other : InSlot::Unread;
    }
  }
}

}  // namespace

Outcome Run(Tavu5Cryptoki& cryptoki, CK_SLOT_ID slot, CK_SESSION_HANDLE session, const CK_TOKEN_INFO& named,
            const InitRecord& record) {
  if (session != 0) {
    // A session gone with its card (0xB3 among them) counts as closed.
    const CK_RV rv = cryptoki.CloseSession(session);
    // A failed close returns before the card is read or written; this is the only return whose
    // third field is false.
    if (rv != CKR_OK && !EndsLogIn(rv)) return {Failure::CloseSession, rv, false};
  }
  // The check goes right before each initialisation: a card put in since
  // the form was opened is never written to.
  CK_RV rv = CKR_OK;
  Failure stop = Failure::None;
  // rv and stop are shared with the returns below. A false result means the card check stopped the
  // run: stop is CardChanged for another card or none, and Initialize for an answer that could not
  // be read.
  const auto initialise = [&] {
    const InSlot inSlot = CardInSlot(cryptoki, slot, named, rv);
    if (inSlot != InSlot::Named) {
      stop = inSlot == InSlot::Other ? Failure::CardChanged : Failure::Initialize;
      return false;
    }
    rv = cryptoki.InitializeToken(0, slot, record.Info());
    return true;
  };
  if (!initialise()) return {stop, rv, true};
  // Only one retry is made: a second CKR_SESSION_EXISTS falls through to the Initialize failure
  // below.
  if (rv == CKR_SESSION_EXISTS) {
    const CK_RV closed = cryptoki.CloseAllSessions(slot);
    if (closed != CKR_OK) return {Failure::CloseAllSessions, closed, true};
    if (!initialise()) return {stop, rv, true};
  }
  if (rv != CKR_OK) return {Failure::Initialize, rv, true};
  return {Failure::None, CKR_OK, true};
}

wxString SuccessText(bool reinitialise) {
  return reinitialise ? _("Token has been re-initialized successfully.") : _("Token has been initialized successfully.");
}

wxString FailureText(const Outcome& outcome, bool reinitialise, bool wasLoggedIn) {
  // A changed card is reported as a cancelled run, not as an error.
  if (outcome.failure == Failure::CardChanged) return CancelText(reinitialise, wasLoggedIn);
  // Only the session close tells the two roads apart.
  const wxString context = outcome.failure == Failure::CloseSession && reinitialise
                               ? _("Failed to re-initialize token.")
                               : _("Failed to initialize token.");
  return CryptokiException::GetErrDescription(outcome.rv, context);
}

wxString CancelText(bool reinitialise, bool wasLoggedIn) {
  wxString text = reinitialise ? _("Token has not been re-initialized because operation was cancelled.")
                               : _("Token has not been initialized because operation was cancelled.");
  // E.g. a cancelled re-initialisation of a logged-in token gives both sentences joined by one
  // space.
  if (wasLoggedIn) text += " " + _("Token has been automatically logged out.");
  return text;
}

SoLogIn ClassifySoLogIn(CK_RV rv) {
  if (rv == CKR_OK) return SoLogIn::Verified;
  if (rv == CKR_USER_ANOTHER_ALREADY_LOGGED_IN) return SoLogIn::AnotherLoggedIn;
  // The same tries-left range, 1 to 14, as the token commands' PIN answers; another user already
  // logged in is told apart before it.
  if ((rv >= 1 && rv <= 14) || rv == CKR_PIN_INCORRECT) return SoLogIn::WrongPin;
  if (rv == CKR_PIN_LOCKED) return SoLogIn::Locked;
  return SoLogIn::Failed;
}

}  // namespace tolmar::init
