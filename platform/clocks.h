// The clocks behind the Clock interface: the real monotonic clock and a
// settable one for tests.
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace kov::platform {

// Milliseconds since construction, from the monotonic clock, as a signed
// 32-bit number that wraps after 2^32 ms; and microseconds since
// construction from the same clock.
class MonotonicClock : public Clock, public MicrosecondClock {
 public:
  MonotonicClock() : start_(std::chrono::steady_clock::now()) {}
  std::int32_t now_ms() override;
  std::uint64_t now_us() override;

 private:
  std::chrono::steady_clock::time_point start_;
};

// A clock that moves only when told to.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int32_t start = 0) : now_(start) {}
  std::int32_t now_ms() override { return now_; }
  void set(std::int32_t ms) { now_ = ms; }
  void advance(std::uint32_t ms) { now_ = deadline_after(now_, ms); }

 private:
  std::int32_t now_;
};

// A microsecond clock that moves by `step` each time it is read, as time
// moves with the port accesses on hardware; it can also be moved by hand.
class FakeMicrosecondClock : public MicrosecondClock {
 public:
  explicit FakeMicrosecondClock(std::uint64_t step = 0) : step_(step) {}
  std::uint64_t now_us() override { return now_ += step_; }
  void advance(std::uint64_t us) { now_ += us; }

 private:
  std::uint64_t step_;
  std::uint64_t now_ = 0;
};

}  // namespace kov::platform
