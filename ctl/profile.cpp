/*
 * Converts between a memory image and profile text, and works out which bytes a load has to write.
 * parse_profile goes line by line, handing load-acting lines to parse_acting_list and the others
 * to parse_byte_line, and stops at the first that fails. plan_load compares the parsed values with
 * the module's current bytes, and change_line words a difference for display. The module and the
 * file are left to the caller, who reads the memory beforehand and does the writing.
 */
#include "ctl/profile.h"

#include <cctype>
#include <cstdio>

#include "protocol/packet_format.h"

namespace kov::ctl {
namespace {

constexpr std::string_view kLoadActingKey = "load-acting";

// Each line must begin with "#", or parse_profile would try to read it as data, the sample
// load-acting line included.
constexpr const char* kProfileHelp =
    "# One \"ADDR = VALUE\" line per byte, both hexadecimal; \"#\" starts a comment.\n"
    "# Edit a value, or delete its line to leave that byte as the module has it.\n"
    "# kovctl load writes only the bytes that differ, then reads them back.\n"
    "# The bytes marked \"acting\" (00H Switches, which also holds write enable,\n"
    "# 08H Reset and the reserved 09H-0FH) may make the module act when written,\n"
    "# so they are saved for the record but loaded only when named: on the\n"
    "# command line (kovctl load --load-acting 08,0A FILE) or in a line here\n"
    "# such as \"load-acting = 08 0A\".\n";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Only the line is lowered, so `key` must be given in lower case. The character after the key may
// not be a letter or digit: "Load-Acting=08" matches, "load-acting2" does not.
bool starts_with_key(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != key[i]) return false;
  return line.size() == key.size() || !std::isalnum(static_cast<unsigned char>(line[key.size()]));
}

// One "ADDR = VALUE" line into the profile; false with `message` set.
bool parse_byte_line(std::string_view line, Profile& profile, std::string& message) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    message = quoted(line) + " is not an \"ADDR = VALUE\" line";
    return false;
  }
  const std::string_view address_text = trimmed(line.substr(0, equals));
  const std::string_view value_text = trimmed(line.substr(equals + 1));
  const std::optional<int> address = parse_hex_byte(address_text);
  if (!address || !platform::is_memory_address(*address)) {
    message = quoted(address_text) + " is not a memory address (00 to 3F)";
    return false;
  }
  const std::optional<int> value = parse_hex_byte(value_text);
  if (!value) {
    message = quoted(value_text) + " is not a byte value (00 to FF)";
    return false;
  }
  // The test is on the parsed address, so "0A" and "0x0A" count as the same byte.
  if (profile.values[*address]) {
    message = address_label(*address) + " is given twice";
    return false;
  }
  profile.values[*address] = static_cast<std::uint8_t>(*value);
  return true;
}

}  // namespace

std::string format_profile(const MemoryImage& memory, std::string_view saved_at) {
  std::string text = "# KOV module memory profile, saved by kovctl at " + std::string(saved_at) +
                     "\n" + kProfileHelp;
  for (int address = 0; address < platform::kMemorySize; ++address) {
    if (address == 0) text += "\n# Settings\n";
    if (address == kFirstEepromAddress) text += "\n# User EEPROM, rows of eight\n";
    char line[64];
    std::snprintf(line, sizeof line, "%02X = %02X", address, memory[address]);
    text += line;
    if (address < kFirstEepromAddress) {
      text += std::string("    # ") + memory_name(address);
      if (is_acting_address(address)) text += " (acting)";
    }
    text += "\n";
  }
  return text;
}

// Adds to `addresses` without clearing it, so several load-acting lines in a profile accumulate.
// Names before a refused word stay set.
bool parse_acting_list(std::string_view text, AddressSet& addresses, std::string& error) {
  std::size_t start = 0;
  bool any = false;
  // `end` becomes the text's size when no separator is left, which puts `start` one past it and
  // ends the loop. In "08, 0A" the words are "08", an empty one between comma and blank, which is
  // skipped, and "0A".
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    const std::optional<int> address = parse_hex_byte(word);
    if (!address || !is_acting_address(*address)) {
      error = quoted(word) + " is not an acting byte (00 or 08 to 0F)";
      return false;
    }
    addresses.set(*address);
    any = true;
  }
  if (!any) error = "no acting byte named (use 00 or 08 to 0F, separated by commas)";
  return any;
}

std::optional<Profile> parse_profile(std::string_view text, ProfileError& error) {
  Profile profile;
  int line_number = 0;
  bool any_byte = false;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The comment goes before the blanks, so "05 = 14    # RX power up" comes down to "05 = 14".
    // Trimming also drops the carriage return of a CRLF line.
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::string message;
    bool ok = false;
    if (starts_with_key(line, kLoadActingKey)) {
      std::string_view list = trimmed(line.substr(kLoadActingKey.size()));
      // The equals sign is optional: "load-acting 08" reads the same as "load-acting = 08".
      if (!list.empty() && list.front() == '=') list.remove_prefix(1);
      ok = parse_acting_list(list, profile.load_acting, message);
    } else {
      ok = parse_byte_line(line, profile, message);
      any_byte = any_byte || ok;
    }
    if (!ok) {
      error = {line_number, message};
      return std::nullopt;
    }
  }
  // Load-acting lines do not count as bytes, so a profile made of them alone is refused. The error
  // then carries the number of the last line, or 0 for an empty text.
  if (!any_byte) {
    error = {line_number, "the profile gives no byte (lines such as \"01 = 10\")"};
    return std::nullopt;
  }
  return profile;
}

// With a module all zero, a profile giving 00 = 01, 08 = 05 and 10 = FF, and only 00 in
// `load_acting`, the plan is 10H, then 00H; 08H is left out because nobody named it.
std::vector<MemoryChange> plan_load(const Profile& profile, const MemoryImage& current,
                                    const AddressSet& load_acting) {
  std::vector<MemoryChange> changes;
  const auto consider = [&](int address) {
    const std::optional<std::uint8_t>& wanted = profile.values[address];
    // A byte that already matches is left alone even when it is an acting byte and named, so
    // loading the same profile again does not set it off.
    if (!wanted || *wanted == current[address]) return;
    if (is_acting_address(address) && !load_acting.test(address)) return;
    changes.push_back({address, current[address], *wanted});
  };
  for (int address = 1; address < platform::kMemorySize; ++address) consider(address);
  consider(platform::kSwitchesAddress);
  return changes;
}

std::string change_line(const MemoryChange& change) {
  std::string name = memory_name(change.address);
  // memory_name gives an empty string from 10H up, which would leave bare parentheses in the line.
  if (name.empty()) name = "user EEPROM";
  char values[32];
  std::snprintf(values, sizeof values, ": %02X -> %02X", change.from, change.to);
  return address_label(change.address) + " (" + name + ")" + values;
}

}  // namespace kov::ctl
