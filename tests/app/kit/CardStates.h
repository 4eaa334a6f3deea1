// Virtual cards prepared once per test run (the CTest fixture
// "app_card_states" runs tolmar-card-states inside the rig), for window
// tests and smoke tests that need a real token in a reader.
//
//   const kit::PreparedCard& card = kit::Card(kit::CardState::Token64ChangedPin);
//   rig.Insert(0, kit::CardState::Token64ChangedPin);     // RigWorld inserts a private copy
//   kit::CopyState(kit::CardState::Blank32, folder + "/blank.state");
//
// Tests that use them declare FIXTURES_REQUIRED app_card_states (the kit's
// CMake helper does). The states are never changed in place: tests work on
// copies. Both PINs of the tokens are below; the SO PIN is the same on all.
#pragma once

#include <string>

namespace kit {

enum class CardState {
  Token64ChangedPin,  // 64 KB token, User PIN changed from the default
  Token64DefaultPin,  // 64 KB token still on the default User PIN
  Token32,            // 32 KB token, User PIN changed
  Blank32,            // blank 32 KB card (no file structure)
  Token64WithP12,     // 64 KB token holding the certificate of P12File() with its key pair
};

struct PreparedCard {
  CardState state;
  const char* file;       // file name in the states folder
  unsigned cardClass;     // 0x9540 (64 KB) or 0x9520 (32 KB)
  const char* serial;     // 12 hex digits, as the card answers GET CARD INFO
  const char* label;      // token label; empty for the blank card
  const char* model;      // "TAVU5-64", "TAVU5-32"; empty for the blank card
  const char* userPin;    // current User PIN; empty for the blank card
};

constexpr const char* kSoPin = "87654321";
constexpr const char* kDefaultUserPin = "29470381";  // the settings' default User PIN value
constexpr const char* kChangedUserPin = "13572468";
constexpr const char* kP12Password = "Quenta-P12";
constexpr const char* kCertificateSubject = "Quenta Test Certificate";

const PreparedCard& Card(CardState state);
// Folder of the prepared states (TOLMAR_CARD_STATES, else the build tree's).
std::string CardStatesFolder();
// Path of the prepared state; the test fails when the fixture did not run.
std::string PreparedStateFile(CardState state);
// Copies the prepared state to `target` (a file the test may change).
void CopyState(CardState state, const std::string& target);
// The PKCS#12 file imported onto Token64WithP12, and its certificate (DER).
std::string P12File();
std::string CertificateFile();

}  // namespace kit
