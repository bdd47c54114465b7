#include "app/settings.h"

#include "protocol/link_settings.h"

#include <cstdio>
#include <memory>

namespace kov::app {

using driver::DriverResult;
using driver::KOV_BAD_PARAM;
using input::KeywordEntry;
using input::Scanner;
namespace {

enum ConfigKey : std::int16_t { kIrq = 1, kPort = 2, kColour = 3 };

constexpr KeywordEntry kConfigTable[] = {
    {"irq", kIrq},
    {"port", kPort},
    {"colour", kColour},
    {nullptr, 0},
};

void apply_setting_line(Scanner& scanner, Settings& settings) {
  const std::int16_t key = scanner.scan_keyword(kConfigTable);
  if (key == 0) return;
  scanner.scan_char('=');  // the "=" is optional
  std::int16_t value = 0;
  if (!scanner.scan_hex(value)) return;  // no digits: the setting stays
  switch (key) {
    case kIrq:
      settings.irq = value;
      break;
    case kPort:
      settings.port = static_cast<std::uint16_t>(value);
      break;
    case kColour:
      settings.colour = value;
      break;
  }
}

}  // namespace

Settings load_config(Scanner& scanner, platform::FileSystem& files) {
  Settings settings;
  std::unique_ptr<platform::TextFile> file = files.open_text(kConfigFileName);
  if (!file) return settings;
  char line[platform::kMaxLineChars + 1];
  while (file->read_line(line, sizeof line)) {
    scanner.scanner_load(line);
    apply_setting_line(scanner, settings);
  }
  return settings;
}

platform::Error open_refusal(const Settings& settings, DriverResult result) {
  const bool irq_ok = platform::is_port_irq(settings.irq);
  const bool port_ok = platform::is_printer_port(settings.port);
  char line[256];
  if (result != KOV_BAD_PARAM || (irq_ok && port_ok)) {
    std::snprintf(line, sizeof line, "the driver refused to open (result 0x%04X)",
                  static_cast<unsigned>(result));
    return {line, ""};
  }
  std::string message = "kov.dat gives";
  if (!port_ok) {
    std::snprintf(line, sizeof line,
                  " port %X, but the port must be 378 or 278 (hexadecimal without a prefix, so "
                  "port=0x378 reads as 0)",
                  static_cast<unsigned>(settings.port));
    message += line;
  }
  if (!irq_ok) {
    std::snprintf(line, sizeof line, "%s irq %X, but the IRQ must be 5 or 7",
                  port_ok ? "" : ", and",
                  static_cast<unsigned>(static_cast<std::uint16_t>(settings.irq)));
    message += line;
  }
  return {message, ""};
}

}  // namespace kov::app
