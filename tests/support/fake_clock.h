// Clocks for tests: one that moves only when told to, and a microsecond
// clock that moves with every read.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kov::testing {

// A clock that moves only when told to.
class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(std::int32_t start = 0) : now_(start) {}
  std::int32_t now_ms() override { return now_; }
  void set(std::int32_t ms) { now_ = ms; }
  void advance(std::uint32_t ms) { now_ = platform::deadline_after(now_, ms); }

 private:
  std::int32_t now_;
};

// A microsecond clock that moves by `step` each time it is read, as time
// moves with the port accesses on hardware; it can also be moved by hand.
class FakeMicrosecondClock : public platform::MicrosecondClock {
 public:
  explicit FakeMicrosecondClock(std::uint64_t step = 0) : step_(step) {}
  std::uint64_t now_us() override { return now_ += step_; }
  void advance(std::uint64_t us) { now_ += us; }

 private:
  std::uint64_t step_;
  std::uint64_t now_ = 0;
};

}  // namespace kov::testing
