// The libFuzzer entry of a target with one scenario: the input answers the
// scenario's card commands.
#include <cstddef>
#include <cstdint>

#include "Environment.h"
#include "Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& targets = fuzz::Targets();
  FUZZ_CHECK(targets.size() == 1);
  fuzz::ForgetSlotCaches();
  fuzz::ChooseLog(data, size);
  fuzz::FakeReader reader(data, size);
  targets.front().scenario(reader);
  return 0;
}
