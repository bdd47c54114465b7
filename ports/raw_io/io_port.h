// Raw I/O ports through ioperm and inb/outb. Reaches any address the
// permission was granted for, the ECP extended control register included.
// Needs root or CAP_SYS_RAWIO.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/port_io.h"

namespace kov::platform {

class IoPort : public PortIo {
 public:
  // Asks for access to the `count` addresses from `first`. On failure
  // returns null and sets `error` to one line naming the cause and the fix.
  static std::unique_ptr<IoPort> open(std::uint16_t first, std::uint16_t count, Error& error);

  // Gives the access back.
  ~IoPort() override;
  IoPort(const IoPort&) = delete;
  IoPort& operator=(const IoPort&) = delete;

  // Addresses outside the granted range read 0xFF and drop writes: an
  // inb/outb there would kill the program.
  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

 private:
  IoPort(std::uint16_t first, std::uint16_t count) : first_(first), count_(count) {}
  bool granted(std::uint16_t address) const {
    return static_cast<std::uint16_t>(address - first_) < count_;
  }

  std::uint16_t first_;
  std::uint16_t count_;
};

}  // namespace kov::platform
