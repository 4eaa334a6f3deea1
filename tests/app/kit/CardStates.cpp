/*
 * Keeps one table row per prepared card state (file name, card class, serial, label, model and
 * current User PIN) and turns states into paths under a folder taken from TOLMAR_CARD_STATES or
 * the build-time default. PreparedStateFile checks for a "ready" marker in that folder before
 * returning a path. CopyState builds on it to give a test its own writable copy.
 */
#include "CardStates.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace kit {
namespace {

constexpr PreparedCard kCards[] = {
    {CardState::Token64ChangedPin, "token64-changed-pin.state", 0x9540, "0102030405C1", "Quenta Token 64", "TAVU5-64",
     kChangedUserPin},
    {CardState::Token64DefaultPin, "token64-default-pin.state", 0x9540, "0102030405C2", "Default PIN Token",
     "TAVU5-64", kDefaultUserPin},
    {CardState::Token32, "token32.state", 0x9520, "0102030405C3", "Quenta Token 32", "TAVU5-32", kChangedUserPin},
    {CardState::Blank32, "blank32.state", 0x9520, "0102030405C4", "", "", ""},
    {CardState::Token64WithP12, "token64-p12.state", 0x9540, "0102030405C5", "Certificate Token", "TAVU5-64",
     kChangedUserPin},
};

}  // namespace

const PreparedCard& Card(CardState state) {
  for (const PreparedCard& card : kCards)
    if (card.state == state) return card;
  // Every enumerator of CardState has a row, so this fallback to the first row is reached only by
  // a state without one.
  return kCards[0];
}

std::string CardStatesFolder() {
  const char* folder = std::getenv("TOLMAR_CARD_STATES");
  // An empty variable counts as unset: TOLMAR_CARD_STATES="" gives TOLMAR_KIT_CARD_STATES.
  return folder && *folder ? folder : TOLMAR_KIT_CARD_STATES;
}

std::string PreparedStateFile(CardState state) {
  const std::string file = CardStatesFolder() + "/" + Card(state).file;
  // EXPECT_TRUE rather than ASSERT: the test is marked failed but the path is still returned to
  // the caller.
  EXPECT_TRUE(std::filesystem::exists(CardStatesFolder() + "/ready"))
      << "no prepared card states in " << CardStatesFolder() << " (the app_card_states fixture did not run)";
  return file;
}

void CopyState(CardState state, const std::string& target) {
  std::filesystem::copy_file(PreparedStateFile(state), target, std::filesystem::copy_options::overwrite_existing);
  // Replaces the permissions with owner read and write, so the copy can be changed even when the
  // prepared state is read-only.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::string P12File() { return CardStatesFolder() + "/certificate.p12"; }

std::string CertificateFile() { return CardStatesFolder() + "/certificate.cer"; }

}  // namespace kit
