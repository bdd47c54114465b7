// The settings of kov.dat: printer port, IRQ and colour, read once at
// start-up. The file is optional; every line that means nothing is ignored.
#pragma once

#include <cstdint>
#include <string>

#include "driver/driver_api.h"
#include "input/scanner.h"
#include "platform/file_system.h"
#include "platform/link_settings.h"

namespace kov::app {

using driver::DriverResult;
using input::Scanner;

inline constexpr const char* kConfigFileName = "kov.dat";

struct Settings {
  std::int16_t irq = 7;
  std::uint16_t port = platform::kFirstPrinterPort;
  std::int16_t colour = 1;  // 0: monochrome
};

// Reads the settings lines of kov.dat with the scanner; defaults stay where
// the file or a readable value is missing.
Settings load_config(Scanner& scanner, platform::FileSystem& files);

// The stderr line for settings that kov_open refused, naming the refused
// values and what is accepted, starting with "program: ".
std::string open_refusal_message(const Settings& settings, DriverResult result,
                                 const char* program = "kovdemo");

}  // namespace kov::app
