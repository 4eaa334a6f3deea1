/*
 * Replaces global operator new and both forms of operator delete; every delete first hands its
 * block to Observe, which copies a watched block's bytes before free gives it back.
 */
#include "WatchedDelete.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace watched {

Watch watch;

namespace {

void Observe(void* block) noexcept {
  // Fires once per watch: clearing block stops any later free from matching.
  if (block == nullptr || block != watch.block) return;
  std::memcpy(watch.left, block, watch.size);
  watch.returned = true;
  watch.block = nullptr;
}

}  // namespace
}  // namespace watched

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  watched::Observe(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  watched::Observe(block);
  std::free(block);
}
