/*
 * Reads the system clock, cut to whole milliseconds; the result can jump backwards when the clock
 * is set.
 */
#include "platform/system_wall_clock.h"

#include <chrono>
#include <cstdint>

namespace kov::platform {

std::int64_t SystemWallClock::unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace kov::platform
