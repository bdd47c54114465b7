// A recording port with the module's side of the nibble link behind it:
// every access is recorded as by RecordingPort, writes move the module's
// handshake on, and status reads answer with PAPER END and SELECT as a
// module would. Small on purpose: it knows the handshakes, not Packets.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/driver/driver_rig.h"
#include "tests/support/recording_port.h"

namespace kov::testing {

using testing::RecordingPort;

class ModulePort : public testing::RecordingPort {
 public:
  explicit ModulePort(std::uint16_t base = kBase);

  void write_port(std::uint16_t address, std::uint8_t value) override;

  // Bytes the module offers the PC, sent as soon as STROBE is low.
  void offer(const std::vector<std::uint8_t>& bytes);
  // Stops reacting once this many more nibbles have crossed (either way);
  // the lines stay as they are until resume().
  void stall_after_nibbles(int nibbles) { stall_countdown_ = nibbles; }
  // Holds back the module's answer to the nibble after the next `nibbles`:
  // its PAPER END 1 for a nibble it takes, its SELECT 1 for AUTO FEED
  // raised. The module goes on inside, but status reads show the lines
  // from before the answer for `reads` reads, or until resume() with 0.
  void hold_answer_after_nibbles(int nibbles, int reads = 0);
  void resume() {
    stalled_ = false;
    holding_ = false;
  }

  // Bytes the module has taken from the PC, joined from its nibbles.
  const std::vector<std::uint8_t>& received() const { return received_; }
  // The module drove the data lines while the PC drove them too.
  bool contention() const { return contention_; }

 private:
  std::uint8_t answer(std::uint16_t address);
  std::uint8_t status();
  // PAPER END and SELECT as the module drives them now.
  std::uint8_t lines() const;
  void on_control(std::uint8_t control);
  void take_nibble();
  void count_nibble();
  // Called just before the module answers a nibble.
  void answering();
  bool offering() const { return offer_pos_ < offer_nibbles_.size(); }

  std::uint16_t base_;
  std::uint8_t control_ = 0;
  std::uint8_t data_ = 0xFF;
  bool paper_end_ = true;
  bool select_ = true;
  bool driving_ = false;
  std::vector<std::uint8_t> offer_nibbles_;
  std::size_t offer_pos_ = 0;
  bool offer_started_ = false;
  std::vector<std::uint8_t> taken_nibbles_;
  std::vector<std::uint8_t> received_;
  int stall_countdown_ = -1;
  bool stalled_ = false;
  int hold_countdown_ = -1;
  int hold_reads_ = 0;
  int hold_left_ = 0;
  bool holding_ = false;
  std::uint8_t held_status_ = 0;
  bool contention_ = false;
};

}  // namespace kov::testing
