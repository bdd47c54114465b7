// Small blocks from the heap; an allocation can fail.
#pragma once

#include <cstddef>

namespace kov::platform {

class Heap {
 public:
  virtual ~Heap() = default;
  // Returns a block of at least `size` bytes, or null when none is left.
  virtual void* allocate(std::size_t size) = 0;
  virtual void release(void* block) = 0;
};

}  // namespace kov::platform
