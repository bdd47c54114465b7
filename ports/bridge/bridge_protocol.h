// The port bridge's wire format: one 4-byte request per port access, in
// program order. Byte 0 is 'I' (read) or 'O' (write), bytes 1-2 the I/O
// address low byte first, byte 3 the value written (0 for a read). A read
// is answered with one byte, the register's value; a write is not answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kov::platform::bridge {

inline constexpr std::uint8_t kRead = 'I';
inline constexpr std::uint8_t kWrite = 'O';
inline constexpr std::size_t kRequestSize = 4;

using Request = std::array<std::uint8_t, kRequestSize>;

constexpr Request make_request(std::uint8_t kind, std::uint16_t address, std::uint8_t value) {
  return {kind, static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
          value};
}

constexpr std::uint16_t request_address(const Request& request) {
  return static_cast<std::uint16_t>(request[1] | (request[2] << 8));
}

}  // namespace kov::platform::bridge
