#include "app/settings.h"

#include "protocol/link_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The text without its blanks at either end, in single quotes. Built by
// appending: GCC 12's Release build warns falsely on a C string plus a
// temporary string.
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += trimmed(text);
  out += "'";
  return out;
}

// A line whose first word, not a setting's keyword, is followed by "=":
// meant as a setting (a misspelt keyword, "color" for "colour") but only a
// comment to the reader.
bool looks_like_a_setting(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  const std::size_t word_start = at;
  while (at < line.size() && std::isalpha(static_cast<unsigned char>(line[at]))) ++at;
  if (at == word_start) return false;
  std::string word(line.substr(word_start, at - word_start));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "file") return false;  // the test list's lines
  at = line.find_first_not_of(" \t", at);
  return at != std::string_view::npos && line[at] == '=';
}

// Reads one line into the settings; returns a warning for a line that
// looks like a setting but is not read as one, or that is read only in
// part, else an empty string.
std::string apply_setting_line(Scanner& scanner, Settings& settings) {
  const std::string_view text = scanner.line().text;
  const std::int16_t key = scanner.scan_keyword(kConfigTable);
  if (key == 0) {
    if (!looks_like_a_setting(text)) return "";
    return quoted(text) + " is not read: the settings are port, irq and colour";
  }
  scanner.scan_char('=');  // the "=" is optional
  std::int16_t value = 0;
  if (!scanner.scan_hex(value))  // no digits: the setting stays
    return quoted(text) + " has no value in hexadecimal digits, so it is not read";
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
  const std::size_t end = static_cast<std::size_t>(scanner.line().position);
  const std::string rest = trimmed(text.substr(std::min(end, text.size())));
  if (rest.empty()) return "";
  std::string warning = "only ";
  warning += quoted(text.substr(0, end));
  warning += " is read, not the rest, ";
  warning += quoted(rest);
  warning += " (one setting per line; values are hexadecimal digits without a prefix)";
  return warning;
}

}  // namespace

Settings load_config(Scanner& scanner, platform::FileSystem& files, ConfigReport* report) {
  Settings settings;
  std::unique_ptr<platform::TextFile> file = files.open_text(kConfigFileName);
  if (!file) return settings;
  if (report) report->found = true;
  char line[platform::kMaxLineChars + 1];
  for (int number = 1; file->read_line(line, sizeof line); ++number) {
    scanner.scanner_load(line);
    const std::string warning = apply_setting_line(scanner, settings);
    if (report && !warning.empty())
      report->warnings.push_back("line " + std::to_string(number) + ": " + warning);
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
