// What the driver tests share: the registers of the port they use, the
// status values a module drives, and a driver on a test port that keeps the
// events it reports.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "protocol/lpt_registers.h"
#include "tests/support/fake_clock.h"

namespace kov::testing {

using driver::Driver;
using driver::DriverCallback;
using driver::DriverEvent;
using driver::DriverStatus;

inline constexpr std::uint16_t kBase = 0x378;
inline constexpr std::uint16_t kData = kBase + platform::lpt::kDataRegister;
inline constexpr std::uint16_t kStatus = kBase + platform::lpt::kStatusRegister;
inline constexpr std::uint16_t kControl = kBase + platform::lpt::kControlRegister;

// Status values as the module drives them.
inline constexpr std::uint8_t kIdle = platform::lpt::kPaperEnd | platform::lpt::kSelect;  // 0x30
inline constexpr std::uint8_t kReady = platform::lpt::kSelect;       // PAPER END 0, SELECT 1
inline constexpr std::uint8_t kOffering = platform::lpt::kPaperEnd;  // PAPER END 1, SELECT 0
inline constexpr std::uint8_t kNothingAtAll = 0x00;                  // PAPER END 0, SELECT 0

// A driver on a fresh `Port` and a fake clock, neither initialised nor open.
template <class Port>
struct DriverOn {
  DriverCallback recorder() {
    return [this](DriverEvent event) { events.push_back(event); };
  }
  DriverStatus status() const {
    DriverStatus status{};
    driver.kov_get_status(status);
    return status;
  }

  Port port;
  testing::FakeClock clock;
  Driver driver{port, clock};
  std::vector<DriverEvent> events;
};

}  // namespace kov::testing
