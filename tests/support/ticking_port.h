// Time that moves with the port accesses, as on hardware: a port that
// forwards to another and moves a fake clock on by 1 ms after every N reads,
// so that waits made of status reads also take time on the clock.
#pragma once

#include <cstdint>

#include "platform/port_io.h"
#include "tests/support/fake_clock.h"

namespace kov::testing {

class TickingPort : public platform::PortIo {
 public:
  // `reads_per_ms` 0 leaves the clock alone.
  TickingPort(platform::PortIo& inner, testing::FakeClock& clock, std::uint32_t reads_per_ms)
      : inner_(inner), clock_(clock), reads_per_ms_(reads_per_ms) {}

  std::uint8_t read_port(std::uint16_t address) override {
    if (reads_per_ms_ != 0 && ++reads_ % reads_per_ms_ == 0) clock_.advance(1);
    return inner_.read_port(address);
  }
  void write_port(std::uint16_t address, std::uint8_t value) override {
    inner_.write_port(address, value);
  }
  std::uint32_t connection_losses() const override { return inner_.connection_losses(); }

  std::uint64_t reads() const { return reads_; }

 private:
  platform::PortIo& inner_;
  testing::FakeClock& clock_;
  std::uint32_t reads_per_ms_;
  std::uint64_t reads_ = 0;
};

}  // namespace kov::testing
