// The token initialisation without windows: the PIN policies and the label
// taken from the settings, the initialisation argument with the buffers it
// points to, the module calls the worker thread makes, and the texts that
// report the outcome.
#pragma once

#include <memory>

#include <VexaPkcs11.h>
#include <wx/string.h>

#include "PinSettings.h"
#include "SecureBuffer.h"

class Tavu5Cryptoki;
class TolmarSettings;

namespace tolmar::init {

// The dialog's policy record of each PIN, from the settings.
STRUCT_PIN_SETTINGS UserPinSettings(const TolmarSettings& settings);
STRUCT_PIN_SETTINGS SoPinSettings(const TolmarSettings& settings);

struct PinLimits {
  int errorLimit = 0;
  int maxLen = 0;
  int minLen = 0;
};

// What the initialisation sends besides the PINs, read from the settings
// when the initialisation starts (not from the dialog).
struct InitPolicy {
  wxString label;             // StrTokenLabel
  bool appendSerial = false;  // BoolAppendSerialNumberToLabel
  PinLimits user;
  PinLimits so;
  int maxRsaKeyPairs = 0;
};
InitPolicy ReadInitPolicy(const TolmarSettings& settings);

// The label sent: the setting, then "_" and the token's serial number when
// the setting asks for it.
wxString TokenLabel(const InitPolicy& policy, const CK_TOKEN_INFO& token);

// CK_VEXA_TOKEN_INFO with the buffers it points to: the label in 32 bytes
// and a terminating zero, each PIN in 16 bytes; one byte per character, the
// low 8 bits of its code. PIN buffers are wiped when the record goes.
class InitRecord {
 public:
  static constexpr size_t kLabelSize = 32;
  static constexpr size_t kPinSize = 16;

  InitRecord();
  InitRecord(const InitRecord&) = delete;
  InitRecord& operator=(const InitRecord&) = delete;

  // False when a PIN is longer than its buffer: a PIN is never cut. A label
  // longer than its buffer is cut to 32 characters.
  bool Fill(const wxString& label, const wxString& userPin, const wxString& soPin, const InitPolicy& policy,
            bool clearCard);
  const CK_VEXA_TOKEN_INFO& Info() const { return m_info; }

 private:
  char m_label[kLabelSize + 1] = {};
  SecureBuffer m_userPin{kPinSize};
  SecureBuffer m_soPin{kPinSize};
  CK_VEXA_TOKEN_INFO m_info{};
};

// Where the worker's calls stopped.
enum class Failure {
  None,
  CloseSession,      // closing the slot's session failed (not 0xB3)
  CloseAllSessions,  // after 0xB6, closing every session of the slot failed
  Initialize,        // the initialisation itself failed
  CardChanged,       // another card, or none, is in the slot: nothing was written
};

struct Outcome {
  Failure failure = Failure::None;
  CK_RV rv = CKR_OK;
  bool sessionClosed = false;  // the record's session handle is to be cleared
};

// The worker thread's part, module calls only: closes the slot's session
// (one gone with its card, 0xB3 among the answers, counts as closed), initialises the token with the
// standard profile, and on 0xB6 closes every session of the slot and tries
// once more. Right before each initialisation the card in the slot is
// asked for its serial number: a card other than `named` (the token the
// form was opened for), or none, ends the run with CardChanged before
// anything is written.
Outcome Run(Tavu5Cryptoki& cryptoki, CK_SLOT_ID slot, CK_SESSION_HANDLE session, const CK_TOKEN_INFO& named,
            const InitRecord& record);

// "Token has been (re-)initialized successfully."
wxString SuccessText(bool reinitialise);
// The failure's error text with its context; a card changed under the form
// ends as the form's cancellation does (CancelText).
wxString FailureText(const Outcome& outcome, bool reinitialise, bool wasLoggedIn);
// The initialisation dialog cancelled, with the log-out line when the User
// had been logged in.
wxString CancelText(bool reinitialise, bool wasLoggedIn);

// The answer of the SO log-in of the re-initialisation check.
enum class SoLogIn {
  Verified,         // 0
  AnotherLoggedIn,  // 0x104: the User is logged in; log out and try again
  WrongPin,         // 1 to 14 tries left, or 0xA0
  Locked,           // 0xA4
  Failed,           // anything else, 0x100 included
};
SoLogIn ClassifySoLogIn(CK_RV rv);

}  // namespace tolmar::init
