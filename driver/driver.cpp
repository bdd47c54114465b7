#include "driver/driver.h"

#include <algorithm>
#include <utility>

#include "protocol/link_settings.h"
#include "protocol/lpt_registers.h"
#include "protocol/packet_format.h"

namespace kov::driver {

namespace {

namespace lpt = platform::lpt;

using platform::is_port_irq;
using platform::is_printer_port;
using platform::is_test_mode;
using platform::kPacketMax;
using platform::Packet;
using platform::received_packet_length;
using platform::sent_packet_length;

}  // namespace

Driver::Driver(platform::PortIo& port_io, platform::Clock& clock) : link_(port_io), clock_(clock) {}

void Driver::kov_init() {
  if (state_.initialised) return;
  state_ = State{};
  state_.initialised = true;
}

DriverResult Driver::kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) {
  if (!state_.initialised) return KOV_NOT_OPEN;
  DriverResult result = KOV_OK;
  if (!is_port_irq(irq) || !is_printer_port(port)) result = KOV_BAD_PARAM;
  if (!callback) result = KOV_NO_CALLBACK;
  if (result != KOV_OK) return result;

  link_.write_data(port, lpt::kDataReleased);
  link_.set_control(port, lpt::kControlIdle);
  clear_transfer_state();
  state_.callback = std::move(callback);
  state_.irq = irq;
  state_.port = port;
  state_.is_open = true;
  link_.set_control_bits(port, lpt::kIrqEnable);
  return KOV_OK;
}

void Driver::kov_close() {
  if (!state_.initialised || !state_.is_open) return;
  // Releasing the lines rewrites D0-D7: a Packet's last nibble must have
  // been taken first, or the module could read the released value.
  link_.link_await_last_nibble(state_.port);
  release_lines();
}

DriverResult Driver::kov_reset(std::int16_t mode) {
  ++state_.counters.reset_calls;
  if (!state_.initialised || !state_.is_open) return KOV_NOT_OPEN;
  release_lines();
  state_.test_mode = is_test_mode(mode) ? mode : -1;
  link_.link_reset_module(state_.port, state_.test_mode);
  state_.reset_done = true;
  state_.ready = true;
  // A module just reset has refused nothing yet: without a fresh count the
  // first request that meets its offer would be a fault again.
  link_.forget_faults();
  clear_transfer_state();
  link_.set_control_bits(state_.port, lpt::kIrqEnable);
  return KOV_OK;
}

DriverResult Driver::kov_send_pkt(const Packet& packet) {
  ++state_.counters.send_calls;
  if (const DriverResult refusal = transfer_refusal(); refusal != KOV_OK) return refusal;
  if (!state_.reset_done || state_.tx_busy) return KOV_BUSY;
  const int length = sent_packet_length(packet.bytes[0]);
  if (length == 0) return KOV_BAD_PARAM;

  std::copy_n(packet.bytes, length, state_.tx_buf);
  state_.tx_len = static_cast<std::int16_t>(length);
  state_.tx_index = 0;
  state_.tx_busy = true;
  state_.tx_losses = link_.connection_losses();
  switch (link_.link_request_send(state_.port)) {
    case kRequestAcknowledged:
      // A run that stops part-way is resumed by kov_poll, which holds it
      // to this Packet's own deadline, not to one an earlier Packet left.
      module_answered();
      tx_engine();
      return KOV_OK;
    case kRequestRaised:
      module_answered();
      return KOV_PENDING;
    default:
      // Unanswered, or LINK_FAULT: the link's count of failed tries says
      // nothing about time, and a module busy for a moment fails many
      // tries in a row. Only the clock decides that it has gone.
      clear_transmit_half();
      return refused_request();
  }
}

void Driver::start_send_deadline() {
  state_.send_deadline = platform::deadline_after(clock_.now_ms(), state_.send_timeout);
}

void Driver::module_answered() {
  state_.refusing = false;
  if (state_.tx_busy) start_send_deadline();
}

// A refused send is offered again by the caller. The first refusal of a run
// gives the module the send time-out to take a request; only once that has
// passed with every request refused is the module gone. A request left
// standing (STROBE raised while the module offered data) is answered not
// ready; one the module never let rise (PAPER END held at 0) is the link
// fault, whose Packet is discarded as done.
DriverResult Driver::refused_request() {
  const std::int32_t now = clock_.now_ms();
  if (!state_.refusing) {
    state_.refusing = true;
    state_.refusal_deadline = platform::deadline_after(now, state_.send_timeout);
    return KOV_BUSY;
  }
  if (!platform::deadline_passed(now, state_.refusal_deadline)) return KOV_BUSY;
  state_.refusing = false;
  state_.ready = false;
  return (link_.ctrl_shadow() & lpt::kStrobe) ? KOV_NOT_READY : KOV_OK;
}

DriverResult Driver::kov_poll() {
  if (const DriverResult refusal = transfer_refusal(); refusal != KOV_OK) return refusal;
  if (!state_.tx_busy) return KOV_OK;
  if (cut_since(state_.tx_losses)) {
    const bool begun = state_.tx_index > 0 || state_.tx_progress.high_nibble_due;
    if (begun) {
      drop_cut_send();
      return KOV_OK;
    }
    // Nothing went out yet: the request is raised again, and the Packet's
    // deadline still runs, so a module that has gone is still found not
    // ready in time.
    link_.clear_control_bits(state_.port, lpt::kStrobe);
    state_.tx_losses = link_.connection_losses();
  }
  // Only an acknowledgement is an answer here: lines left floating high
  // would let a fresh request rise as well as a module would.
  if (link_.link_request_send(state_.port) == kRequestAcknowledged) {
    module_answered();
    tx_engine();
    return KOV_OK;
  }
  if (platform::deadline_passed(clock_.now_ms(), state_.send_deadline)) {
    state_.ready = false;
    return KOV_NOT_READY;
  }
  return KOV_OK;
}

DriverResult Driver::kov_receive_pkt(Packet& buffer, std::uint16_t& length) {
  ++state_.counters.receive_calls;
  if (const DriverResult refusal = transfer_refusal(); refusal != KOV_OK) return refusal;
  if (!receive_may_go_on()) return KOV_BUSY;
  rx_engine();
  if (!state_.reset_done || !state_.rx_complete) return KOV_NO_PACKET;

  std::copy_n(state_.rx_buf, state_.rx_len, buffer.bytes);
  length = static_cast<std::uint16_t>(state_.rx_len);
  clear_receive_half();
  return KOV_OK;
}

// A receive stopped with AUTO FEED raised goes on once the module shows
// its nibble (SELECT 1); it must not wait for an offer, which the module
// makes only after that nibble has been read. Otherwise an offer (SELECT
// 0) starts a Packet or continues one, also at its high nibble.
bool Driver::receive_may_go_on() {
  const bool select_high = link_.link_data_offered(state_.port) == kNothingOffered;
  return state_.rx_progress.auto_feed_raised ? select_high : !select_high;
}

void Driver::kov_get_status(DriverStatus& status) const {
  status = state_.counters;
  status.port = state_.port;
  status.irq = state_.irq;
  status.test_mode = state_.test_mode;
  status.ready = state_.ready ? 1 : 0;
}

DriverResult Driver::transfer_refusal() const {
  if (!state_.initialised || !state_.is_open) return KOV_NOT_OPEN;
  if (state_.test_mode != -1) return KOV_TEST_MODE;
  if (!state_.ready) return KOV_NOT_READY;
  return KOV_OK;
}

void Driver::release_lines() {
  link_.write_data(state_.port, lpt::kDataReleased);
  link_.set_control(state_.port, lpt::kControlIdle);
  link_.set_control(state_.port, lpt::kControlQuiet);
}

void Driver::clear_transfer_state() {
  // Open and reset both lower STROBE: no request is refused yet.
  state_.refusing = false;
  clear_transmit_half();
  clear_receive_half();
}

void Driver::clear_transmit_half() {
  state_.tx_buf[0] = 0;
  state_.tx_len = 0;
  state_.tx_index = 0;
  state_.tx_busy = false;
  state_.tx_progress = {};
}

void Driver::clear_receive_half() {
  state_.rx_buf[0] = 0;
  state_.rx_len = 0;
  state_.rx_index = 0;
  state_.rx_complete = false;
  state_.rx_progress = {};
}

void Driver::report(DriverEvent event) {
  if (state_.callback) state_.callback(event);
}

void Driver::tx_engine() {
  DriverStatus& counters = state_.counters;
  ++counters.tx_interrupts;
  if (!state_.tx_busy) return;
  if (cut_since(state_.tx_losses)) return drop_cut_send();
  link_.clear_control_bits(state_.port, lpt::kDirection);  // the PC drives the data lines

  const bool sent = send_remaining_bytes();
  if (cut_since(state_.tx_losses)) return drop_cut_send();
  if (sent) {
    state_.tx_busy = false;
    ++counters.tx_pkts_out;
  } else {
    ++counters.tx_pkts_bad;
  }
  report(sent ? KOV_TX_DONE : KOV_TX_FAILED);
}

bool Driver::send_remaining_bytes() {
  for (;;) {
    const std::uint8_t byte = state_.tx_buf[state_.tx_index];
    if (link_.link_send_byte(byte, state_.port, state_.tx_progress) != kByteDone) return false;
    module_answered();
    if (++state_.tx_index >= state_.tx_len) return true;
    // Waits for the module to take the high nibble and raises STROBE for
    // the next byte. Without that answer the next byte must not start: its
    // first wait would pass on the stale PAPER END 0 and its STROBE would
    // not fall, so the module would miss its low nibble. The run stops
    // instead, and the request of the next kov_poll waits properly.
    const bool raised = link_.link_request_send(state_.port) == kRequestRaised;
    ++state_.counters.tx_bytes_sent;
    if (!raised) return false;
  }
}

// Lowers the line the cut transfer left raised, so that the next one
// starts with a fresh edge; the module forgot its half of it.
void Driver::drop_cut_send() {
  link_.clear_control_bits(state_.port, lpt::kStrobe);
  clear_transmit_half();
  ++state_.counters.tx_pkts_bad;
  report(KOV_TX_FAILED);
}

void Driver::drop_cut_receive() {
  link_.clear_control_bits(state_.port, lpt::kAutoFeed);
  clear_receive_half();
  ++state_.counters.rx_pkts_bad;
  report(KOV_RX_FAILED);
}

void Driver::rx_engine() {
  ++state_.counters.rx_interrupts;
  link_.clear_control_bits(state_.port, lpt::kIrqEnable);
  if (!state_.rx_complete) receive_run();
  link_.set_control_bits(state_.port, lpt::kIrqEnable);
}

void Driver::receive_run() {
  DriverStatus& counters = state_.counters;
  link_.set_control_bits(state_.port, lpt::kDirection);  // the module drives the data lines
  const ReceiveProgress& progress = state_.rx_progress;
  if (state_.rx_index == 0 && !progress.low_kept && !progress.auto_feed_raised)
    state_.rx_losses = link_.connection_losses();  // a new Packet begins

  bool whole = false;
  std::uint8_t byte = 0;
  while (link_.link_receive_byte(byte, state_.port, state_.rx_progress) == kByteDone) {
    module_answered();
    state_.rx_buf[state_.rx_index++] = byte;
    if (state_.rx_index == 1) {
      const int length = received_packet_length(byte);
      if (length == 0) {
        // Not kept: the next run starts a fresh Packet at its header.
        clear_receive_half();
        break;
      }
      state_.rx_len = static_cast<std::int16_t>(length);
    }
    ++counters.rx_bytes_in;
    if (state_.rx_len <= state_.rx_index) {
      whole = true;
      break;
    }
  }
  if (cut_since(state_.rx_losses)) return drop_cut_receive();
  if (whole) {
    state_.rx_complete = true;
    ++counters.rx_pkts_in;
  } else {
    ++counters.rx_pkts_bad;
  }
  report(whole ? KOV_RX_DONE : KOV_RX_FAILED);
}

}  // namespace kov::driver
