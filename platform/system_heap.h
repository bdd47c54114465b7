// The C++ heap behind the Heap interface.
#pragma once

#include <cstddef>

#include "platform/heap.h"

namespace kov::platform {

class SystemHeap : public Heap {
 public:
  void* allocate(std::size_t size) override;
  void release(void* block) override;
};

}  // namespace kov::platform
