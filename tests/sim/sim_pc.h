// The PC's side of the nibble handshakes written out register by register,
// so that the simulated module can be tested without the driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/lpt_registers.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/fake_clock.h"

namespace kov::testing {

namespace lpt = platform::lpt;

inline constexpr std::uint16_t kBase = 0x378;

// A fresh module on a fake clock, with the PC's handshakes.
class SimBench {
 public:
  std::uint8_t status() { return port_.read_port(kBase + lpt::kStatusRegister); }
  bool paper_end() { return (status() & lpt::kPaperEnd) != 0; }
  bool select() { return (status() & lpt::kSelect) != 0; }
  std::uint8_t data() { return port_.read_port(kBase + lpt::kDataRegister); }
  void write_data(std::uint8_t value) { port_.write_port(kBase + lpt::kDataRegister, value); }
  void control(std::uint8_t value) {
    control_ = value;
    port_.write_port(kBase + lpt::kControlRegister, value);
  }
  void set_bits(std::uint8_t bits) { control(control_ | bits); }
  void clear_bits(std::uint8_t bits) { control(control_ & ~bits); }

  // The control writes of a normal reset, ending with the lines released.
  void reset_normal() {
    control(0x04);
    control(0x00);
    control(0x04);
    control(0x34);
  }
  // The writes of a reset into test mode `mode` (0-8 selects one).
  void reset_with_mode(std::uint8_t mode) {
    control(0x04);
    write_data(mode);
    control(0x01);
    control(0x05);
    control(0x15);
  }

  // Sends one byte, low nibble first, checking every answer of the module.
  void send_byte(std::uint8_t byte) {
    clear_bits(lpt::kDirection);
    for (std::uint8_t nibble : {std::uint8_t(byte & 0x0F), std::uint8_t(byte >> 4)}) {
      set_bits(lpt::kStrobe);
      ASSERT_FALSE(paper_end()) << "module not ready for the nibble";
      write_data(nibble);
      clear_bits(lpt::kStrobe);
      ASSERT_TRUE(paper_end()) << "module did not take the nibble";
    }
  }
  void send(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) send_byte(byte);
  }

  // Receives one byte the module offers, checking every step.
  std::uint8_t receive_byte() {
    set_bits(lpt::kDirection);
    std::uint8_t nibbles[2] = {};
    for (std::uint8_t& nibble : nibbles) {
      EXPECT_FALSE(select()) << "module offers no nibble";
      set_bits(lpt::kAutoFeed);
      EXPECT_TRUE(select()) << "module did not put the nibble out";
      nibble = data() & 0x0F;
      clear_bits(lpt::kAutoFeed);
    }
    return static_cast<std::uint8_t>(nibbles[0] | (nibbles[1] << 4));
  }
  std::vector<std::uint8_t> receive(std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(receive_byte());
    return bytes;
  }

  kov::testing::FakeClock clock_;
  sim::SimModule module_{clock_};
  sim::SimPort port_{module_, kBase};
  std::uint8_t control_ = 0;
};

class SimPcTest : public ::testing::Test, public SimBench {};

}  // namespace kov::testing
