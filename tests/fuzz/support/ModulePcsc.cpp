#include "ModulePcsc.h"

#include "Environment.h"
#include "Harness.h"
#include "Session.h"

namespace {

fuzz::FakeReader* gReader = nullptr;

// A reader without a card, for a C_Initialize before any input.
fuzz::FakeReader& Empty() {
  static fuzz::FakeReader empty(nullptr, 0);
  return empty;
}

}  // namespace

PcscApi& SystemPcsc() { return gReader ? *gReader : Empty(); }

namespace fuzz {

void UseReader(FakeReader* reader) { gReader = reader; }

void StartNewProcess() {
  ForgetSlotCaches();
  FUZZ_CHECK(ForgetProcessState());
}

}  // namespace fuzz
