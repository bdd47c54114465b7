// The settings of kov.dat: printer port, IRQ and colour, read once at
// start-up. The file is optional; every line that means nothing is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// What reading kov.dat found, for the bring-up check: whether there was a
// file, and the lines that look like settings but are not read as such.
struct ConfigReport {
  bool found = false;
  std::vector<std::string> warnings;  // "line 3: ..."
};

// Reads the settings lines of kov.dat with the scanner; defaults stay where
// the file or a readable value is missing. With a report, also says what
// was found, without changing what is read.
Settings load_config(input::Scanner& scanner, platform::FileSystem& files,
                     ConfigReport* report = nullptr);

// Why kov_open refused the settings, naming the refused values and what is
// accepted.
platform::Error open_refusal(const Settings& settings, driver::DriverResult result);

}  // namespace kov::app
