/*
 * Checks deadline arithmetic on a signed 32-bit millisecond clock that wraps from INT32_MAX to
 * INT32_MIN, and that the fake clock wraps the same way.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/clock.h"
#include "tests/support/fake_clock.h"

namespace kov::platform {

using testing::FakeClock;
namespace {

// At INT32_MAX a deadline of INT32_MIN + 500 is still 501 ms ahead, although a plain comparison
// would call it passed.
TEST(DeadlineTest, PassedOnlyWhenClockIsGreater) {
  struct Case {
    const char* name;
    std::int32_t now;
    std::int32_t deadline;
    bool passed;
  } cases[] = {
      {"before", 999, 1000, false},
      {"at the deadline", 1000, 1000, false},
      {"one past", 1001, 1000, true},
      {"negative clock values", -5, -10, true},
      {"deadline beyond the wrap, clock before it", INT32_MAX, INT32_MIN + 500, false},
      {"deadline beyond the wrap, clock past it", INT32_MIN + 501, INT32_MIN + 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deadline_passed(c.now, c.deadline), c.passed);
  }
}

TEST(DeadlineTest, DeadlineAfterWrapsInsteadOfOverflowing) {
  // 10 ms reach INT32_MAX, one more reaches INT32_MIN, and 989 remain.
  EXPECT_EQ(deadline_after(INT32_MAX - 10, 1000), INT32_MIN + 989);
  EXPECT_EQ(deadline_after(5, 1000), 1005);
}

TEST(FakeClockTest, AdvancesAcrossTheWrap) {
  FakeClock clock(INT32_MAX);
  clock.advance(2);
  EXPECT_EQ(clock.now_ms(), INT32_MIN + 1);
}

}  // namespace
}  // namespace kov::platform
