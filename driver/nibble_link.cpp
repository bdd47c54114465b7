#include "driver/nibble_link.h"

#include <limits>

#include "driver/driver_api.h"
#include "protocol/link_settings.h"
#include "protocol/lpt_registers.h"

namespace kov::driver {

using namespace platform::lpt;
using platform::high_nibble;
using platform::is_test_mode;
using platform::join_nibbles;
using platform::low_nibble;

std::uint16_t NibbleLink::link_request_send(std::uint16_t port) {
  if (ctrl_shadow_ & kStrobe) {
    // Module lowers PAPER END: it acknowledges the request left standing.
    const bool acknowledged = wait_for(port, kPaperEnd, false);
    link_faults_ = 0;
    return acknowledged ? kRequestAcknowledged : kRequestUnanswered;
  }
  const bool raised = try_raise_request(port);
  const std::int16_t failures_before = link_faults_;
  // Held at its top so that an endless run of failures stays a fault.
  if (link_faults_ < std::numeric_limits<std::int16_t>::max()) ++link_faults_;
  if (raised) return kRequestRaised;
  return failures_before >= kLinkFaultCount ? LINK_FAULT : kRequestUnanswered;
}

bool NibbleLink::try_raise_request(std::uint16_t port) {
  for (int attempt = 0; attempt < kWaitReads; ++attempt) {
    if (!status_bit_set(port, kPaperEnd)) continue;  // PAPER END low: module not idle
    nibble_outstanding_ = false;                     // PAPER END high: the last nibble was taken
    set_control_bits(port, kStrobe);                 // PC raises STROBE: wants to send
    if (status_bit_set(port, kSelect)) {             // SELECT high: module is not offering
      link_faults_ = 0;
      return true;
    }
  }
  return false;
}

std::uint16_t NibbleLink::link_send_byte(std::uint8_t byte, std::uint16_t port) {
  SendProgress progress;
  return link_send_byte(byte, port, progress);
}

std::uint16_t NibbleLink::link_send_byte(std::uint8_t byte, std::uint16_t port,
                                         SendProgress& progress) {
  if (!progress.high_nibble_due) {
    if (!wait_for(port, kPaperEnd, false)) return kByteTimedOut;  // module lowers PAPER END: ready
    write_data(port, low_nibble(byte));
    clear_control_bits(port, kStrobe);  // PC lowers STROBE: nibble valid
    // From here on the module has the low nibble, whatever times out.
    progress.high_nibble_due = true;
    if (!wait_for(port, kPaperEnd, true)) return kByteTimedOut;   // module raises PAPER END: taken
    set_control_bits(port, kStrobe);                              // PC raises STROBE: next nibble
    if (!wait_for(port, kPaperEnd, false)) return kByteTimedOut;  // module lowers PAPER END: ready
  }
  write_data(port, high_nibble(byte));
  clear_control_bits(port, kStrobe);  // PC lowers STROBE: nibble valid
  progress.high_nibble_due = false;
  // The module's PAPER END for the high nibble is awaited by the next
  // request, or at close.
  nibble_outstanding_ = true;
  return kByteDone;
}

void NibbleLink::link_await_last_nibble(std::uint16_t port) {
  if (nibble_outstanding_ && wait_for(port, kPaperEnd, true)) nibble_outstanding_ = false;
}

std::uint16_t NibbleLink::link_data_offered(std::uint16_t port) {
  return status_bit_set(port, kSelect) ? kNothingOffered : kDataOffered;
}

std::uint16_t NibbleLink::link_receive_byte(std::uint8_t& byte, std::uint16_t port) {
  ReceiveProgress progress;
  return link_receive_byte(byte, port, progress);
}

std::uint16_t NibbleLink::link_receive_byte(std::uint8_t& byte, std::uint16_t port,
                                            ReceiveProgress& progress) {
  if (!progress.low_kept) {
    if (!receive_nibble(port, progress.auto_feed_raised, progress.low)) return kByteTimedOut;
    progress.low_kept = true;
  }
  std::uint8_t high = 0;
  if (!receive_nibble(port, progress.auto_feed_raised, high)) return kByteTimedOut;
  progress.low_kept = false;
  byte = join_nibbles(progress.low, high);
  return kByteDone;
}

bool NibbleLink::receive_nibble(std::uint16_t port, bool& auto_feed_raised, std::uint8_t& nibble) {
  if (!auto_feed_raised) {
    if (!wait_for(port, kSelect, false)) return false;  // module lowers SELECT: has a nibble
    set_control_bits(port, kAutoFeed);                  // PC raises AUTO FEED: ready
    auto_feed_raised = true;
  }
  if (!wait_for(port, kSelect, true)) return false;  // module raises SELECT: nibble on D0-D3
  nibble = low_nibble(port_io_.read_port(port + kDataRegister));
  clear_control_bits(port, kAutoFeed);  // PC lowers AUTO FEED: nibble read
  auto_feed_raised = false;
  return true;
}

void NibbleLink::link_reset_module(std::uint16_t port, std::int16_t mode) {
  // The reset discards whatever the module held.
  nibble_outstanding_ = false;
  clear_control_bits(port, kDirection);  // the PC drives the data lines
  const bool test_mode = is_test_mode(mode);
  std::uint8_t value = ctrl_shadow_;
  if (test_mode) {
    write_data(port, static_cast<std::uint8_t>(mode));
    value |= kStrobe;  // STROBE high at release: start in the test mode on D0-D3
  } else {
    value &= static_cast<std::uint8_t>(~kStrobe);
  }
  set_control(port, value & static_cast<std::uint8_t>(~kInit));  // INIT low: held in reset
  set_control(port, value | kInit);                    // INIT high at once: the reset is released
  if (!test_mode) set_control_bits(port, kDirection);  // data lines back to inputs
}

void NibbleLink::write_data(std::uint16_t port, std::uint8_t value) {
  port_io_.write_port(port + kDataRegister, value);
}

void NibbleLink::set_control(std::uint16_t port, std::uint8_t value) {
  ctrl_shadow_ = value;
  port_io_.write_port(port + kControlRegister, ctrl_shadow_);
}

void NibbleLink::set_control_bits(std::uint16_t port, std::uint8_t bits) {
  set_control(port, ctrl_shadow_ | bits);
}

void NibbleLink::clear_control_bits(std::uint16_t port, std::uint8_t bits) {
  set_control(port, ctrl_shadow_ & static_cast<std::uint8_t>(~bits));
}

bool NibbleLink::status_bit_set(std::uint16_t port, std::uint8_t bit) {
  return (port_io_.read_port(port + kStatusRegister) & bit) != 0;
}

bool NibbleLink::wait_for(std::uint16_t port, std::uint8_t bit, bool set) {
  for (int read = 0; read < kWaitReads; ++read)
    if (status_bit_set(port, bit) == set) return true;
  return false;
}

}  // namespace kov::driver
