/*
 * Turns addresses and bytes into the text kovctl shows, and the hexadecimal a user types back into
 * numbers. The functions keep no state; the constant name table is the only data here.
 */
#include "ctl/memory_map.h"

#include <cctype>
#include <cstdio>

namespace kov::ctl {
namespace {

constexpr const char* kSettingNames[kFirstEepromAddress] = {
    "Switches",   "Preamble",    "Wakeup",   "Sleep",    "TX>Rx delay", "RX power up",
    "TX backoff", "Slot number", "Reset",    "Reserved", "Reserved",    "Reserved",
    "Reserved",   "Reserved",    "Reserved", "Reserved"};

}  // namespace

const char* memory_name(int address) {
  return address >= 0 && address < kFirstEepromAddress ? kSettingNames[address] : "";
}

std::string address_label(int address) {
  char text[8];
  std::snprintf(text, sizeof text, "%02XH", static_cast<unsigned>(address) & 0xFF);
  return text;
}

std::string quoted(std::string_view text) {
  // Appended, not added up from a literal: GCC 12's -O3 warns on that.
  std::string word;
  word.reserve(text.size() + 2);
  word += '\'';
  word += text;
  word += '\'';
  return word;
}

std::optional<int> parse_hex_byte(std::string_view text) {
  // Prefix and suffix come off only while something is left behind them, so a bare "0x" or "H"
  // stays whole and fails the digit test. "0x0A", "0AH" and "A" all give 10; "00A" is refused for
  // its three digits.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.size() > 1 && (text.back() == 'H' || text.back() == 'h')) text.remove_suffix(1);
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return value;
}

}  // namespace kov::ctl
