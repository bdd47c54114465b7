// The lowest layer of the driver: single bytes over the printer port, four
// bits at a time on D0-D3, each nibble framed by a four-phase handshake.
//
// PC to module (STROBE against PAPER END), one nibble:
//   1. PC raises STROBE: it wants to hand over a nibble.
//   2. Module lowers PAPER END: it is ready.
//   3. PC puts the nibble on D0-D3 and lowers STROBE.
//   4. Module reads the nibble and raises PAPER END.
// Module to PC (AUTO FEED against SELECT), one nibble:
//   1. Module lowers SELECT: it has a nibble to give.
//   2. PC raises AUTO FEED: it is ready.
//   3. Module puts the nibble on D0-D3 and raises SELECT.
//   4. PC reads the nibble and lowers AUTO FEED.
// Low nibble first in both directions. Every wait is a bounded count of
// status reads, never a clock, so no operation blocks for long. A wait that
// times out leaves the lines as they are; ctrl_shadow records them.
#pragma once

#include <cstdint>

#include "platform/port_io.h"

namespace kov::driver {

// Results of link_request_send (LINK_FAULT, from driver_api.h, is the fourth).
inline constexpr std::uint16_t kRequestAcknowledged = 0;  // a standing request was answered
inline constexpr std::uint16_t kRequestRaised = 2;        // raised, the module is not sending
inline constexpr std::uint16_t kRequestUnanswered = 4;

// Results of link_send_byte and link_receive_byte.
inline constexpr std::uint16_t kByteDone = 0;
inline constexpr std::uint16_t kByteTimedOut = 1;

// Results of link_data_offered.
inline constexpr std::uint16_t kDataOffered = 0;
inline constexpr std::uint16_t kNothingOffered = 4;

// Status reads per wait: a first read and 20 more.
inline constexpr int kWaitReads = 21;
// Failed requests to send in a row (counted in link_faults) after which the
// next failure is a LINK_FAULT. A count of tries is no time: the driver
// declares the module gone only by its clock.
inline constexpr std::int16_t kLinkFaultCount = 20;

// How far a byte got when a wait inside it timed out. The driver keeps it
// with the transfer and hands it back to the next call, which goes on from
// the step that timed out: starting the byte over would give the module a
// nibble twice (sending) or read one nibble as two (receiving).
struct SendProgress {
  // The low nibble went out (STROBE fell after the module was ready for
  // it); only the high nibble is left.
  bool high_nibble_due = false;
};
struct ReceiveProgress {
  bool low_kept = false;  // the low nibble has been read into `low`
  std::uint8_t low = 0;
  // AUTO FEED is up: the module's next nibble is awaited on the data lines.
  bool auto_feed_raised = false;
};

class NibbleLink {
 public:
  explicit NibbleLink(platform::PortIo& port_io) : port_io_(port_io) {}

  // Opens a Packet: raises STROBE when the module is idle and not offering
  // data (kRequestRaised), or, with STROBE still standing from an earlier
  // call, waits for the module's acknowledgement (kRequestAcknowledged).
  // kRequestUnanswered when neither comes; LINK_FAULT once too many
  // requests in a row have failed.
  std::uint16_t link_request_send(std::uint16_t port);
  // Sends one byte, low nibble first; does not wait for the module to take
  // the high nibble. kByteDone or kByteTimedOut.
  std::uint16_t link_send_byte(std::uint8_t byte, std::uint16_t port);
  // The same, going on from `progress`. With the high nibble due it only
  // puts that out, so it must follow an acknowledged request: STROBE
  // raised and PAPER END 0.
  std::uint16_t link_send_byte(std::uint8_t byte, std::uint16_t port, SendProgress& progress);
  // One status read: kDataOffered while the module holds SELECT low.
  std::uint16_t link_data_offered(std::uint16_t port);
  // Receives one byte, low nibble first; `byte` is written only on kByteDone.
  std::uint16_t link_receive_byte(std::uint8_t& byte, std::uint16_t port);
  // The same, going on from `progress`.
  std::uint16_t link_receive_byte(std::uint8_t& byte, std::uint16_t port,
                                  ReceiveProgress& progress);
  // Waits, as any handshake step does, for the module to take the last
  // nibble sent (PAPER END 1): the data lines must hold it until then.
  // Nothing to wait for when no nibble is outstanding.
  void link_await_last_nibble(std::uint16_t port);
  // Pulses INIT. With a mode of 0 to 8 leaves the mode on D0-D3, STROBE set
  // and the PC driving the data lines; any other mode is a normal reset.
  void link_reset_module(std::uint16_t port, std::int16_t mode);

  void write_data(std::uint16_t port, std::uint8_t value);
  // Every control change goes through the shadow, which is then written
  // whole, so the shadow always equals the last value written.
  void set_control(std::uint16_t port, std::uint8_t value);
  void set_control_bits(std::uint16_t port, std::uint8_t bits);
  void clear_control_bits(std::uint16_t port, std::uint8_t bits);

  // Starts the count of failed requests afresh, as at program start.
  void forget_faults() { link_faults_ = 0; }

  std::uint8_t ctrl_shadow() const { return ctrl_shadow_; }
  std::int16_t link_faults() const { return link_faults_; }
  std::uint32_t connection_losses() const { return port_io_.connection_losses(); }

 private:
  bool status_bit_set(std::uint16_t port, std::uint8_t bit);
  // Reads the status register until `bit` shows `set`, at most kWaitReads times.
  bool wait_for(std::uint16_t port, std::uint8_t bit, bool set);
  // Up to kWaitReads tries to raise STROBE while PAPER END is 1 and SELECT
  // stays 1; STROBE, once raised, stays raised.
  bool try_raise_request(std::uint16_t port);
  // One nibble from the module; skips the offer and AUTO FEED when
  // `auto_feed_raised` says an earlier call got that far.
  bool receive_nibble(std::uint16_t port, bool& auto_feed_raised, std::uint8_t& nibble);

  platform::PortIo& port_io_;
  std::uint8_t ctrl_shadow_ = 0;
  std::int16_t link_faults_ = 0;
  // A high nibble went out and the module's PAPER END 1 for it has not
  // been seen yet.
  bool nibble_outstanding_ = false;
};

}  // namespace kov::driver
