// The C++ heap behind the Heap interface.
#pragma once

#include "platform/heap.h"
#include "platform/system_heap.h"

namespace kov::platform {

// The C++ heap. Tests can make a chosen allocation fail.
class SystemHeap : public Heap {
 public:
  void* allocate(std::size_t size) override;
  void release(void* block) override;
  // Makes the n-th allocation from now fail (1 = the next one); 0 disarms.
  void fail_allocation(long n) { fail_countdown_ = n; }
  // Makes every allocation from now on fail, or lets them succeed again.
  void fail_all(bool on) { fail_all_ = on; }
  long live_blocks() const { return live_blocks_; }

 private:
  long fail_countdown_ = 0;
  bool fail_all_ = false;
  long live_blocks_ = 0;
};

}  // namespace kov::platform
