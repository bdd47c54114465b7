#include "platform/system_heap.h"

#include <cstdlib>

namespace kov::platform {

void* SystemHeap::allocate(std::size_t size) {
  if (fail_all_) return nullptr;
  if (fail_countdown_ > 0 && --fail_countdown_ == 0) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) ++live_blocks_;
  return block;
}

void SystemHeap::release(void* block) {
  if (block == nullptr) return;
  --live_blocks_;
  std::free(block);
}

}  // namespace kov::platform
