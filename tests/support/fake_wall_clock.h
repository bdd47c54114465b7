// A time of day that moves only when told to.
#pragma once

#include <cstdint>

#include "platform/wall_clock.h"
#include "tests/support/fake_wall_clock.h"

namespace kov::testing {

class FakeWallClock : public platform::WallClock {
 public:
  explicit FakeWallClock(std::int64_t ms = 0) : ms_(ms) {}
  std::int64_t unix_ms() override { return ms_; }
  void set(std::int64_t ms) { ms_ = ms; }

 private:
  std::int64_t ms_;
};

}  // namespace kov::testing
