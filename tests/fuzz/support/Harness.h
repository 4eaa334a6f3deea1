// What the fuzz targets share: the scenarios they run over a fake reader (one
// per target, registered by name so that the seed maker can run them over the
// virtual card), a card object bound to the fake reader, and the checks that
// stop a run when the code under test breaks a promise of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeReader.h"
#include "Reader.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"
#include "TokenState.h"

namespace fuzz {

// The User PIN that the standard initialisation writes (the seed tokens keep
// it).
constexpr char kUserPin[] = "29470381";

// A scenario drives the code under test; every card command it makes is
// answered by the reader.
using Scenario = void (*)(FakeReader& reader);

struct Target {
  std::string name;
  Scenario scenario;
};

std::vector<Target>& Targets();

struct Registration {
  Registration(const char* name, Scenario scenario) { Targets().push_back({name, scenario}); }
};

// Registers the file's scenario under the target's name.
#define TAVU5_FUZZ_SCENARIO(name, function) static ::fuzz::Registration fuzzRegistration_##function(name, function)

// A promise of the code under test that does not hold: the run stops with a
// report (libFuzzer then keeps the input).
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// The reader layer on the fake reader, connected to its card, and the card
// object of the size that the card's version answer names (the first answer).
class CardSession {
 public:
  explicit CardSession(FakeReader& pcsc);
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  Tavu5Class& Card() { return *card_; }
  // DF 4100 and VERIFY of the User PIN that the standard initialisation
  // writes, as the module's log-in leaves the card before any write.
  void LogIn();
  // The 64 KB card object, or null for a 32 KB card.
  Tavu5_64_Class* Card64() { return card_ == &card64_ ? &card64_ : nullptr; }
  CTokenInfo& Token() { return token_; }

 private:
  ReaderClass reader_;
  CPinCache cache_;
  CTokenInfo token_;
  Tavu5_32_Class card32_;
  Tavu5_64_Class card64_;
  Tavu5Class* card_ = &card32_;
};

}  // namespace fuzz
