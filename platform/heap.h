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
