// The system's time of day behind the WallClock interface.
#pragma once

#include <cstdint>

#include "platform/wall_clock.h"

namespace kov::platform {

class SystemWallClock : public WallClock {
 public:
  std::int64_t unix_ms() override;
};

}  // namespace kov::platform
