/*
 * Checks that the system heap gives usable blocks, and that the counting heap refuses allocations
 * on request and tracks the blocks not yet released.
 */
#include <gtest/gtest.h>

#include "platform/system_heap.h"
#include "tests/support/counting_heap.h"

namespace kov::testing {
namespace {

TEST(SystemHeapTest, HandsOutWritableBlocksAndTakesThemBack) {
  platform::SystemHeap heap;
  auto* block = static_cast<unsigned char*>(heap.allocate(28));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  // The last of the 28 bytes asked for.
  block[27] = 2;
  heap.release(block);
  heap.release(nullptr);
}

TEST(CountingHeapTest, ChosenAllocationFailsOnce) {
  CountingHeap heap;
  // Counted from 1 and used up by the failure: the third allocation works again.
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
  // Releasing null must not lower the count, or it would end at -1.
  heap.release(nullptr);
  EXPECT_EQ(heap.live_blocks(), 0);
}

TEST(CountingHeapTest, FailAllUntilSwitchedOff) {
  CountingHeap heap;
  heap.fail_all(true);
  EXPECT_EQ(heap.allocate(8), nullptr);
  heap.fail_all(false);
  void* block = heap.allocate(8);
  EXPECT_NE(block, nullptr);
  heap.release(block);
}

}  // namespace
}  // namespace kov::testing
