// The Packet as the PC and the module frame it on the link, and as it goes
// on the air: a header byte and 0 to 27 further bytes.
//   Header bit 7 set: a memory Packet. Bits 0-5 are the address, bit 6 is
//   set for a write, whose value follows in a second byte; the module
//   answers a read with the same header and the value.
//   Header bit 7 clear: a text Packet. Bits 0-4 give its whole length,
//   header included (1 to 28); bit 5 asks for a preamble before it.
// Each byte crosses the printer port as two nibbles, the low one first.
// The driver, the transmit queue, the application, the simulated module,
// the air and the Packet log all read Packets through this one header.
#pragma once

#include <cstdint>

namespace kov::platform {

inline constexpr int kPacketMax = 28;
// The most text one Packet carries: everything but the header.
inline constexpr int kTextChunkMax = kPacketMax - 1;

struct Packet {
  std::uint8_t bytes[kPacketMax];
};

inline constexpr std::uint8_t kMemoryPacketBit = 0x80;
inline constexpr std::uint8_t kMemoryWriteBit = 0x40;
inline constexpr std::uint8_t kMemoryAddressField = 0x3F;
inline constexpr std::uint8_t kPreambleBit = 0x20;
inline constexpr std::uint8_t kTextLengthField = 0x1F;

// The module's memory: addresses 0 to 63. Address 0 holds the switches,
// whose write-enable bit must be set before any other address takes a write.
inline constexpr int kMemorySize = kMemoryAddressField + 1;
inline constexpr int kLastMemoryAddress = kMemoryAddressField;
inline constexpr std::uint8_t kSwitchesAddress = 0;
inline constexpr std::uint8_t kWriteEnable = 0x08;

constexpr bool is_memory_header(std::uint8_t header) {
  return (header & kMemoryPacketBit) != 0;
}
constexpr bool is_memory_write(std::uint8_t header) {
  return is_memory_header(header) && (header & kMemoryWriteBit) != 0;
}
constexpr std::uint8_t memory_address(std::uint8_t header) {
  return header & kMemoryAddressField;
}
constexpr bool is_memory_address(int address) {
  return address >= 0 && address <= kLastMemoryAddress;
}
// The header of a read (or a reply) and of a write of `address` (0-63).
constexpr std::uint8_t memory_read_header(int address) {
  return static_cast<std::uint8_t>(kMemoryPacketBit | (address & kMemoryAddressField));
}
constexpr std::uint8_t memory_write_header(int address) {
  return static_cast<std::uint8_t>(memory_read_header(address) | kMemoryWriteBit);
}

// The header of a text Packet carrying `text_length` bytes (1-27).
constexpr std::uint8_t text_header(int text_length, bool preamble) {
  const auto length = static_cast<std::uint8_t>((text_length + 1) & kTextLengthField);
  return preamble ? static_cast<std::uint8_t>(length | kPreambleBit) : length;
}
constexpr bool has_preamble(std::uint8_t header) {
  return !is_memory_header(header) && (header & kPreambleBit) != 0;
}
// A text header's length field as written: 0 to 31.
constexpr int text_length_field(std::uint8_t header) {
  return header & kTextLengthField;
}
// A text header's length, or 0 when it cannot be the length of a Packet:
// 0 (headers 0x00, 0x20, 0x40, 0x60) or 29 to 31.
constexpr int text_packet_length(std::uint8_t header) {
  const int length = text_length_field(header);
  return (length >= 1 && length <= kPacketMax) ? length : 0;
}
// Length of a Packet the PC sends, from its header; 0 if it has none.
constexpr int sent_packet_length(std::uint8_t header) {
  if (is_memory_header(header)) return is_memory_write(header) ? 2 : 1;
  return text_packet_length(header);
}
// Length of a Packet the module sends, from its header: a memory reply is
// always 2 bytes. 0 rejects the header.
constexpr int received_packet_length(std::uint8_t header) {
  if (is_memory_header(header)) return 2;
  return text_packet_length(header);
}

// The two halves of a byte on D0-D3, and the byte again from them; bits
// 4-7 of either data register value are not part of the nibble.
constexpr std::uint8_t low_nibble(std::uint8_t byte) {
  return byte & 0x0F;
}
constexpr std::uint8_t high_nibble(std::uint8_t byte) {
  return byte >> 4;
}
constexpr std::uint8_t join_nibbles(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint8_t>((low_nibble(high) << 4) | low_nibble(low));
}

}  // namespace kov::platform
