// The slot cache's write state (the cache itself: SlotCache.h).
#pragma once

// Set by every cache write to whether the file could be written; the cache is
// read only while it is set, so a file left by another process is never
// trusted before this process has written it once.
extern bool IsWriteCacheOK;
