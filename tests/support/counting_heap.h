// A Heap for tests: the C++ heap, with the blocks it has handed out counted
// (and the most it held at once) and a chosen allocation, or all of them,
// made to fail.
#pragma once

#include <cstddef>

#include "platform/system_heap.h"

namespace kov::testing {

class CountingHeap : public platform::Heap {
 public:
  void* allocate(std::size_t size) override {
    if (fail_all_) return nullptr;
    if (fail_countdown_ > 0 && --fail_countdown_ == 0) return nullptr;
    void* block = heap_.allocate(size);
    if (block != nullptr && ++live_blocks_ > peak_blocks_) peak_blocks_ = live_blocks_;
    return block;
  }
  void release(void* block) override {
    if (block == nullptr) return;
    --live_blocks_;
    heap_.release(block);
  }
  // Makes the n-th allocation from now fail (1 = the next one); 0 disarms.
  void fail_allocation(long n) { fail_countdown_ = n; }
  // Makes every allocation from now on fail, or lets them succeed again.
  void fail_all(bool on) { fail_all_ = on; }
  long live_blocks() const { return live_blocks_; }
  long peak_blocks() const { return peak_blocks_; }

 private:
  platform::SystemHeap heap_;
  long fail_countdown_ = 0;
  bool fail_all_ = false;
  long live_blocks_ = 0;
  long peak_blocks_ = 0;
};

}  // namespace kov::testing
