#include <gtest/gtest.h>

#include "platform/system_heap.h"

namespace kov::platform {
namespace {

TEST(SystemHeapTest, ChosenAllocationFailsOnce) {
  SystemHeap heap;
  heap.fail_allocation(2);
  void* first = heap.allocate(28);
  void* second = heap.allocate(28);
  void* third = heap.allocate(28);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(heap.live_blocks(), 2);
  heap.release(first);
  heap.release(third);
  heap.release(nullptr);
  EXPECT_EQ(heap.live_blocks(), 0);
}

TEST(SystemHeapTest, FailAllUntilSwitchedOff) {
  SystemHeap heap;
  heap.fail_all(true);
  EXPECT_EQ(heap.allocate(8), nullptr);
  heap.fail_all(false);
  void* block = heap.allocate(8);
  EXPECT_NE(block, nullptr);
  heap.release(block);
}

}  // namespace
}  // namespace kov::platform
