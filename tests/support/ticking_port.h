// Time that moves with the port accesses, as on hardware: a port that
// forwards to another and moves a fake clock on by 1 ms after every N reads,
// so that waits made of status reads also take time on the clock.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/port_io.h"
#include "tests/support/fake_clock.h"

namespace kov::testing {

// Thrown by a TickingPort once a run has used up its accesses.
struct AccessLimitExceeded : std::runtime_error {
  AccessLimitExceeded() : std::runtime_error("port access limit exceeded") {}
};

class TickingPort : public platform::PortIo {
 public:
  // `reads_per_ms` 0 leaves the clock alone.
  TickingPort(platform::PortIo& inner, testing::FakeClock& clock, std::uint32_t reads_per_ms)
      : inner_(inner), clock_(clock), reads_per_ms_(reads_per_ms) {}

  std::uint8_t read_port(std::uint16_t address) override {
    count_access();
    if (reads_per_ms_ != 0 && ++reads_ % reads_per_ms_ == 0) clock_.advance(1);
    return inner_.read_port(address);
  }
  void write_port(std::uint16_t address, std::uint8_t value) override {
    count_access();
    inner_.write_port(address, value);
  }
  std::uint32_t connection_losses() const override { return inner_.connection_losses(); }

  std::uint64_t reads() const { return reads_; }

  // Bounds what follows: past `accesses` more reads and writes, every
  // access throws AccessLimitExceeded, so that a run that would not end
  // fails at once. 0 lifts the bound.
  void limit_accesses(std::uint64_t accesses) { accesses_left_ = accesses; }

 private:
  platform::PortIo& inner_;
  testing::FakeClock& clock_;
  std::uint32_t reads_per_ms_;
  std::uint64_t reads_ = 0;
  std::uint64_t accesses_left_ = 0;

  void count_access() {
    if (accesses_left_ == 0) return;
    if (--accesses_left_ == 0) throw AccessLimitExceeded();
  }
};

}  // namespace kov::testing
