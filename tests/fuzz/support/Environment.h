// The private folder of a fuzz program (made before any static object).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Switches the log on or off for an input: on for one input in 64 (by the
// sum of its bytes, so that a run of one input does the same again), always
// with TAVU5_FUZZ_LOG=1, never with TAVU5_FUZZ_LOG=0. The log costs most of
// the time of a run.
void ChooseLog(const uint8_t* data, size_t size);

// Removes the slot cache files, so that every input starts from none.
void ForgetSlotCaches();

}  // namespace fuzz
