// A port that forwards to another and counts every access, for figures of
// the accesses a transfer costs.
#pragma once

#include <cstdint>

#include "platform/port_io.h"

namespace kov::testing {

class CountingPort : public platform::PortIo {
 public:
  explicit CountingPort(platform::PortIo& inner) : inner_(inner) {}
  std::uint8_t read_port(std::uint16_t address) override {
    ++accesses;
    return inner_.read_port(address);
  }
  void write_port(std::uint16_t address, std::uint8_t value) override {
    ++accesses;
    inner_.write_port(address, value);
  }
  std::uint32_t connection_losses() const override { return inner_.connection_losses(); }
  long accesses = 0;

 private:
  platform::PortIo& inner_;
};

}  // namespace kov::testing
