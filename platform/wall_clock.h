// The time of day, for records that a person reads later (log files); the
// program's timers use the monotonic Clock instead.
#pragma once

#include <cstdint>

namespace kov::platform {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t unix_ms() = 0;
};

}  // namespace kov::platform
