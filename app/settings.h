// The settings of kov.dat: printer port, IRQ and colour, read once at
// start-up. The file is optional; every line that means nothing is ignored.
#pragma once

#include <cstdint>
#include <string>

#include "driver/driver_api.h"
#include "input/scanner.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "protocol/link_settings.h"

namespace kov::app {

inline constexpr const char* kConfigFileName = "kov.dat";

struct Settings {
  std::int16_t irq = 7;
  std::uint16_t port = platform::kFirstPrinterPort;
  std::int16_t colour = 1;  // 0: monochrome
};

// Reads the settings lines of kov.dat with the scanner; defaults stay where
// the file or a readable value is missing.
Settings load_config(input::Scanner& scanner, platform::FileSystem& files);

// Why kov_open refused the settings, naming the refused values and what is
// accepted.
platform::Error open_refusal(const Settings& settings, driver::DriverResult result);

}  // namespace kov::app
