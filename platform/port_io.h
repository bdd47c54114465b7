// Byte access to absolute I/O addresses: the printer port registers
// (base + 0..2) and the ECP extended control register (base + 0x402).
#pragma once

#include <cstdint>

namespace kov::platform {

class PortIo {
 public:
  virtual ~PortIo() = default;
  // Reads one byte from the I/O address.
  virtual std::uint8_t read_port(std::uint16_t address) = 0;
  // Writes one byte to the I/O address.
  virtual void write_port(std::uint16_t address, std::uint8_t value) = 0;
  // How many times the port has lost its connection to the module since it
  // was opened. Accesses around a loss went nowhere, so a transfer that
  // spans one is incomplete however its lines looked. A port wired to the
  // lines never loses it.
  virtual std::uint32_t connection_losses() const { return 0; }
};

}  // namespace kov::platform
