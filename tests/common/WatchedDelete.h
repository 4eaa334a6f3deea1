// The program's own operator new/delete, in a file of their own so the
// compiler never sees a replaced operator beside its callers (GCC would take
// the malloc inside operator new for a mismatch with delete at -O2).
//
// Operator delete copies a watched block just before freeing it, while it is
// still allocated: what a buffer left in memory it gave back.
#pragma once

#include <cstddef>

namespace watched {

constexpr std::size_t kMaxWatched = 64;

struct Watch {
  const void* block = nullptr;
  std::size_t size = 0;
  bool returned = false;
  unsigned char left[kMaxWatched] = {};
};

extern Watch watch;

}  // namespace watched
