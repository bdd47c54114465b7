#include "fake_module.h"

#include "protocol/lpt_registers.h"

namespace kov::testing {

using testing::RecordingPort;

using namespace platform::lpt;

ModulePort::ModulePort(std::uint16_t base) : base_(base) {
  set_responder([this](std::uint16_t address) { return answer(address); });
}

void ModulePort::write_port(std::uint16_t address, std::uint8_t value) {
  RecordingPort::write_port(address, value);
  if (address == base_ + kDataRegister) data_ = value;
  if (address == base_ + kControlRegister) on_control(value);
}

void ModulePort::offer(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t byte : bytes) {
    offer_nibbles_.push_back(byte & 0x0F);
    offer_nibbles_.push_back(byte >> 4);
  }
}

void ModulePort::hold_answer_after_nibbles(int nibbles, int reads) {
  hold_countdown_ = nibbles;
  hold_reads_ = reads;
}

std::uint8_t ModulePort::answer(std::uint16_t address) {
  if (address == base_ + kStatusRegister) return status();
  // Bits 4-7 float high: the PC must drop them.
  if (address == base_ + kDataRegister && driving_) return 0xF0 | offer_nibbles_[offer_pos_];
  return 0xFF;
}

std::uint8_t ModulePort::status() {
  if (!stalled_) {
    // Ready for a nibble; a request waits while a Packet is being offered.
    if ((control_ & kStrobe) && paper_end_ && !offering()) paper_end_ = false;
    // Offer the next nibble; the first of an offer only while STROBE is low.
    const bool may_offer = offer_started_ || !(control_ & kStrobe);
    if (offering() && !driving_ && !(control_ & kAutoFeed) && may_offer) {
      select_ = false;
      offer_started_ = true;
    }
  }
  if (!holding_) return lines();
  if (hold_left_ > 0 && --hold_left_ == 0) holding_ = false;
  return held_status_;
}

std::uint8_t ModulePort::lines() const {
  // Bits other than SELECT and PAPER END are set, so the PC must mask them.
  return static_cast<std::uint8_t>(0xCF | (paper_end_ ? kPaperEnd : 0) | (select_ ? kSelect : 0));
}

void ModulePort::on_control(std::uint8_t control) {
  const std::uint8_t rose = control & ~control_;
  const std::uint8_t fell = control_ & ~control;
  control_ = control;
  if (stalled_) return;
  if ((fell & kStrobe) && !paper_end_) take_nibble();
  if ((rose & kAutoFeed) && !select_ && offering()) {
    // AUTO FEED rose: drive the nibble, raise SELECT.
    if (!(control & kDirection)) contention_ = true;
    answering();
    driving_ = true;
    select_ = true;
  }
  if ((fell & kAutoFeed) && driving_) {
    // AUTO FEED fell: the PC has the nibble.
    driving_ = false;
    ++offer_pos_;
    offer_started_ = offering();
    count_nibble();
  }
}

void ModulePort::take_nibble() {
  // STROBE fell while ready: read D0-D3, raise PAPER END.
  taken_nibbles_.push_back(data_ & 0x0F);
  const std::size_t count = taken_nibbles_.size();
  if (count % 2 == 0)
    received_.push_back(
        static_cast<std::uint8_t>(taken_nibbles_[count - 1] << 4 | taken_nibbles_[count - 2]));
  answering();
  paper_end_ = true;
  count_nibble();
}

void ModulePort::count_nibble() {
  if (stall_countdown_ > 0 && --stall_countdown_ == 0) stalled_ = true;
  if (hold_countdown_ > 0) --hold_countdown_;
}

void ModulePort::answering() {
  if (hold_countdown_ != 0) return;
  hold_countdown_ = -1;
  held_status_ = lines();
  holding_ = true;
  hold_left_ = hold_reads_;
}

}  // namespace kov::testing
