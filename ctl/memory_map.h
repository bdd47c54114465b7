// The module's memory as kovctl presents it: the sixteen named setting
// bytes 00H-0FH and the user EEPROM 10H-3FH, in rows of eight. Which bytes
// may act when written (rather than only store) is kept here too, since
// both the profile and the read command name them.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/packet_format.h"

namespace kov::ctl {

using MemoryImage = std::array<std::uint8_t, platform::kMemorySize>;
using AddressSet = std::bitset<platform::kMemorySize>;

inline constexpr int kFirstEepromAddress = 0x10;
inline constexpr int kEepromRowBytes = 8;

// The setting's name ("Switches", "Reserved"), or "" for the user EEPROM.
const char* memory_name(int address);

// 00H Switches (which also holds write enable), 08H Reset and the reserved
// 09H-0FH: writing them may make the module do something, so a profile
// loads them only when the user names them.
constexpr bool is_acting_address(int address) {
  return address == platform::kSwitchesAddress || (address >= 0x08 && address <= 0x0F);
}

// A whole hexadecimal number of at most two digits, optionally written
// with a 0x prefix or an H suffix ("0A", "0x0A", "0AH"), as addresses
// and values are written on the command line and in a profile.
std::optional<int> parse_hex_byte(std::string_view text);

// 'text', the way kovctl's messages quote what they refuse.
std::string quoted(std::string_view text);

// "0AH", the way the memory display writes an address.
std::string address_label(int address);

}  // namespace kov::ctl
