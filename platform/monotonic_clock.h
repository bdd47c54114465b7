// The real clock behind the Clock and MicrosecondClock interfaces.
#pragma once

#include <chrono>
#include <cstdint>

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

}  // namespace kov::platform
