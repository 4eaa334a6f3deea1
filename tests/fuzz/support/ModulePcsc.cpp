#include "ModulePcsc.h"

#include "Environment.h"
#include "TokenState.h"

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

void ForgetSlotState() {
  ForgetSlotCaches();
  gPin[0].Clear();
  gTokenInfo[0] = CTokenInfo{};
}

}  // namespace fuzz
