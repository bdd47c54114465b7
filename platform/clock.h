// Milliseconds since program start as a signed 32-bit number, and the one
// wrap-safe way to work with deadlines on it; and a microsecond clock for
// stamping port accesses in a trace.
#pragma once

#include <cstdint>

namespace kov::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int32_t now_ms() = 0;
};

// Microseconds from a monotonic source; only differences mean anything.
class MicrosecondClock {
 public:
  virtual ~MicrosecondClock() = default;
  virtual std::uint64_t now_us() = 0;
};

// The clock value `ms` milliseconds after `now`. Computed in unsigned 32-bit
// arithmetic, so it wraps instead of overflowing past 2^31 ms.
constexpr std::int32_t deadline_after(std::int32_t now, std::uint32_t ms) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + ms);
}

// How many ms `later` comes after `earlier` (negative when before): their
// signed difference on the wrapping clock, right across the wrap as long as
// the two are less than 2^31 ms apart.
constexpr std::int32_t ms_after(std::int32_t later, std::int32_t earlier) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                   static_cast<std::uint32_t>(earlier));
}

// True once `now` is past `deadline`.
constexpr bool deadline_passed(std::int32_t now, std::int32_t deadline) {
  return ms_after(now, deadline) > 0;
}

// Milliseconds from `now` until `deadline` counts as passed (0 once it has).
constexpr std::int32_t ms_until_passed(std::int32_t now, std::int32_t deadline) {
  const std::int32_t left = ms_after(deadline, now);
  return left < 0 ? 0 : left + 1;
}

}  // namespace kov::platform
