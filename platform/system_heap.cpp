/*
 * Passes through to malloc and free, so exhausted memory yields null.
 */
#include "platform/system_heap.h"

#include <cstdlib>

namespace kov::platform {

void* SystemHeap::allocate(std::size_t size) {
  return std::malloc(size);
}

void SystemHeap::release(void* block) {
  std::free(block);
}

}  // namespace kov::platform
