/*
 * Reports the steady-clock time elapsed since construction, cut down to whole milliseconds or
 * microseconds.
 */
#include "platform/monotonic_clock.h"

#include <cstdint>

namespace kov::platform {

std::int32_t MonotonicClock::now_ms() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Keeps the low 32 bits, so 2^31 ms reads as -2^31.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

std::uint64_t MonotonicClock::now_us() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace kov::platform
