// Other processes on the token in a slot, each a program of its own that
// loads the token module. What one sees of the token (tavu5-token-probe: the
// token information, the objects and the log-ins), run afresh for one look or
// staying loaded (logged in, holding the handles it listed) while the test
// changes the token under it; and the output of any such program.
#pragma once

#include <p11-kit/pkcs11.h>
#include <sys/types.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace other {

struct View {
  // C_GetTokenInfo's answer; flags, label and memory figures with CKR_OK.
  CK_RV info = CKR_GENERAL_ERROR;
  CK_FLAGS flags = 0;
  std::string label;
  std::string memory;
  // The state of a new session, and what its search answered and listed
  // (labels, sorted, joined by '|').
  CK_STATE state = ~CK_STATE{0};
  std::string objects;
  // The user PIN the token took (empty: none of those tried).
  std::string userPin;
  // The answer of the user log-in with the last PIN tried, and every PIN
  // tried with its answer ("PIN 0xRV", joined by '|').
  CK_RV user = CKR_GENERAL_ERROR;
  std::string tries;
  // What a search listed after the user log-in (empty without one).
  std::string objectsUser;
  CK_RV so = CKR_GENERAL_ERROR;
  // A process that stayed loaded: its log-in before, and what the handles it
  // listed then answer now (one answer each, blank-separated).
  CK_RV login = CKR_GENERAL_ERROR;
  std::string held;
  // Its C_InitToken's answer.
  CK_RV init = CKR_GENERAL_ERROR;
  // Its signature with the key it holds (hex), and the answer.
  CK_RV sign = CKR_GENERAL_ERROR;
  std::string signature;
  // The probe's own failure, empty when it ran.
  std::string failure;

  bool Initialised() const { return info == CKR_OK && (flags & CKF_TOKEN_INITIALIZED); }
};

std::ostream& operator<<(std::ostream& out, const View& view);

// Runs the probe afresh on the slot with the module under test. The user
// PINs are tried in turn up to the first the token takes: give only PINs the
// token may hold, as a wrong one costs a try.
View Look(CK_SLOT_ID slot, const std::string& soPin, const std::vector<std::string>& userPins);

// Runs the program (args[0]) with the arguments and returns its output lines;
// *failure names what went wrong when it could not be run or did not end
// with status 0 (empty otherwise).
std::vector<std::string> Lines(const std::vector<std::string>& args, std::string* failure);

// A program (args[0]) that stays loaded until the object goes: it takes one
// command a line on its input and answers with lines up to "end"; "quit" ends
// it, and one that hangs then is ended after ten seconds. `name` names it in
// Failure().
class Staying {
 public:
  Staying(const std::vector<std::string>& args, std::string name);
  ~Staying();
  Staying(const Staying&) = delete;
  Staying& operator=(const Staying&) = delete;

  // The command's answer lines into `lines`; false when the program could
  // not be started or is gone (the lines it gave before are kept).
  bool Ask(const std::string& command, std::vector<std::string>* lines);
  // What went wrong, empty while nothing did.
  const std::string& Failure() const { return failure_; }

 private:
  std::string name_;
  pid_t child_ = -1;
  FILE* in_ = nullptr;   // its input
  FILE* out_ = nullptr;  // its output
  std::string failure_;
};

// A process that loaded the module before the test changes the token, and
// stays loaded until the object goes.
class Stayed {
 public:
  explicit Stayed(CK_SLOT_ID slot);

  // Logs the user in, lists the objects (kept by handle) and keeps the
  // session: its log-in stays.
  View Start(const std::string& userPin);
  // Token information, a new session's state and search, and the kept handles.
  View Look();
  // The log-ins as Look (the function) tries them, after a log-out when a new
  // session is still the user's. Adds to `view`.
  void Logins(const std::string& soPin, const std::vector<std::string>& userPins, View* view);
  // C_InitToken with the SO PIN and the label (one word).
  CK_RV InitToken(const std::string& soPin, const std::string& label);
  // Logs the user in on a read/write session that stays open, and keeps the
  // first private key it finds there (the answer in `login`).
  View Hold(const std::string& userPin);
  // Signs the text (one word, CKM_SHA256_RSA_PKCS) with the kept key in the
  // kept session: `sign` and `signature`.
  View Sign(const std::string& text);

 private:
  void Ask(const std::string& command, View* view);

  Staying probe_;
};

}  // namespace other
