// Other processes on the token in a slot: a program of their own loads the
// token module afresh. What one sees of the token (tavu5-token-probe: the
// token information and the log-ins), and the output of any such program.
#pragma once

#include <p11-kit/pkcs11.h>

#include <ostream>
#include <string>
#include <vector>

namespace other {

struct View {
  // C_GetTokenInfo's answer; flags and label with CKR_OK.
  CK_RV info = CKR_GENERAL_ERROR;
  CK_FLAGS flags = 0;
  std::string label;
  // The user PIN the token took (empty: none of those tried).
  std::string userPin;
  // The answer of the user log-in with the last PIN tried.
  CK_RV user = CKR_GENERAL_ERROR;
  CK_RV so = CKR_GENERAL_ERROR;
  // The probe's own failure, empty when it ran.
  std::string failure;

  bool Initialised() const { return info == CKR_OK && (flags & CKF_TOKEN_INITIALIZED); }
};

std::ostream& operator<<(std::ostream& out, const View& view);

// Runs the probe on the slot with the module under test. The user PINs are
// tried in turn up to the first the token takes: give only PINs the token may
// hold, as a wrong one costs a try.
View Look(CK_SLOT_ID slot, const std::string& soPin, const std::vector<std::string>& userPins);

// Runs the program (args[0]) with the arguments and returns its output lines;
// *failure names what went wrong when it could not be run or did not end
// with status 0 (empty otherwise).
std::vector<std::string> Lines(const std::vector<std::string>& args, std::string* failure);

}  // namespace other
