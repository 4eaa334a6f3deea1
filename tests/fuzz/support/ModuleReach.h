// How far the module target's scenario got in its last run, for the programs
// that tell how far an input reaches (the seed maker and the reach check).
#pragma once

#include <p11-kit/pkcs11.h>

#include <optional>
#include <vector>

namespace fuzz {

// The modulus of the key pair the seed maker generates on each token.
constexpr CK_ULONG kSeedModulusBits = 1024;

struct ModuleReach {
  std::optional<CK_RV> login;        // C_Login's answer, once called
  std::vector<CK_RV> signInit;       // each C_SignInit's answer
  std::vector<CK_ULONG> signatures;  // the length of each signature made
};

const ModuleReach& LastModuleReach();

}  // namespace fuzz
