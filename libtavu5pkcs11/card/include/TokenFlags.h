// The slot cache's write state (the cache itself: SlotCache.h), and the
// flags records' change counters.
#pragma once

#include <cstdint>

#include "TokenState.h"

// Set by every cache write to whether the file could be written; the cache is
// read only while it is set, so a file left by another process is never
// trusted before this process has written it once.
extern bool IsWriteCacheOK;

namespace FlagsCounters {

// Where a blank card's initialisation starts the counters: nothing is known
// of a token before it.
constexpr ChangeCounters kFirst{1, 0, 1};

// The counters of the 40 bytes of records 1 and 2.
ChangeCounters Of(const uint8_t* records);
// Each counter moved on once, as a write of its record moves it: the record 1
// counters go from 255 to 1, the record 2 counter from 254 to 1 (and from FF,
// "bitmaps unknown", to 00).
ChangeCounters MovedOn(const ChangeCounters& counters);

}  // namespace FlagsCounters
