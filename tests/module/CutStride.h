// Which commands a removal sweep pulls the card at: each one in turn, or,
// with TAVU5_CUT_STRIDE=k in the environment, every k-th from the first and
// always the last (a cheaper run of the same sweep, as under the sanitizers).
#pragma once

#include <cstddef>
#include <cstdlib>

namespace cutstride {

inline size_t Stride() {
  const char* text = std::getenv("TAVU5_CUT_STRIDE");
  const long stride = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
  return stride > 1 ? static_cast<size_t>(stride) : 1;
}

// The command after cut n when the sweep ends at last.
inline size_t Next(size_t n, size_t last) {
  const size_t next = n + Stride();
  return n < last && next > last ? last : next;
}

}  // namespace cutstride
