// The controller driver: the nine kov_ operations over the nibble link, the
// two transfer engines and the driver's whole state, for one port.
#pragma once

#include <cstdint>

#include "driver/driver_api.h"
#include "driver/nibble_link.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "protocol/packet_format.h"

namespace kov::testing {
class DriverProbe;
}

namespace kov::driver {

class Driver : public DriverApi {
 public:
  Driver(platform::PortIo& port_io, platform::Clock& clock);

  void kov_init() override;
  DriverResult kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) override;
  void kov_close() override;
  DriverResult kov_reset(std::int16_t mode) override;
  // Also KOV_BAD_PARAM, before anything is copied, for a text header whose
  // length field is 0 or above 28: such a Packet has no length that fits.
  DriverResult kov_send_pkt(const platform::Packet& packet) override;
  DriverResult kov_poll() override;
  DriverResult kov_receive_pkt(platform::Packet& buffer, std::uint16_t& length) override;
  void kov_get_status(DriverStatus& status) const override;
  std::uint16_t kov_port() const override { return state_.port; }

  // The tests read the state through their probe (tests/support); the
  // driver itself offers no view of it beyond the status snapshot.
  friend class testing::DriverProbe;

 private:
  // Everything kov_init sets back; the link's shadow and fault count live
  // in the link and survive it.
  struct State {
    bool initialised = false;
    bool is_open = false;
    std::uint16_t port = 0xFFFF;
    std::int16_t irq = -1;
    DriverCallback callback;
    std::int16_t test_mode = -1;
    bool reset_done = false;
    bool ready = true;
    std::uint16_t send_timeout = kSendTimeoutMs;
    std::int32_t send_deadline = 0;
    // A run of refused requests to send (none acknowledged, none raised)
    // is going on, and when the module's time to answer one of them ends.
    bool refusing = false;
    std::int32_t refusal_deadline = 0;
    std::uint8_t tx_buf[platform::kPacketMax] = {};
    std::int16_t tx_len = 0;
    std::int16_t tx_index = 0;
    bool tx_busy = false;
    SendProgress tx_progress;     // within the byte at tx_index
    std::uint32_t tx_losses = 0;  // the port's connection losses when the Packet began
    std::uint8_t rx_buf[platform::kPacketMax] = {};
    std::int16_t rx_len = 0;
    std::int16_t rx_index = 0;
    bool rx_complete = false;
    ReceiveProgress rx_progress;  // within the byte at rx_index
    std::uint32_t rx_losses = 0;
    DriverStatus counters = {};  // only its eleven counters are used
  };

  // The refusal of kov_send_pkt, kov_poll and kov_receive_pkt in the
  // closed, test-mode and not-ready states, or KOV_OK.
  DriverResult transfer_refusal() const;
  // D 0xFF, C 0x34, C 0x24: what close and reset leave on the lines first.
  void release_lines();
  void clear_transfer_state();
  void clear_transmit_half();
  void clear_receive_half();
  void report(DriverEvent event);
  // The pending Packet's time for the module to take it, from now.
  void start_send_deadline();
  // The answer to a send whose request the module did not take.
  DriverResult refused_request();
  // The module took a request or moved a byte: it is alive, so a run of
  // refusals ends and a pending send gets its full time again.
  void module_answered();

  // Sends what is left of the pending Packet; a run that times out keeps
  // tx_index and tx_progress where it stopped, for the next run.
  void tx_engine();
  // Sends bytes from tx_index: true once the last one is out, false when a
  // wait times out.
  bool send_remaining_bytes();
  // Receives what is left of the Packet being received, unless a whole one
  // is still held.
  void rx_engine();
  void receive_run();
  // Whether the port lost its connection since `losses` were counted: the
  // transfer begun then went partly nowhere, and is dropped whole rather
  // than finished with what a floating bus showed.
  bool cut_since(std::uint32_t losses) const { return link_.connection_losses() != losses; }
  void drop_cut_send();
  void drop_cut_receive();
  // One status read: whether the module shows what the receive waits for.
  bool receive_may_go_on();

  NibbleLink link_;
  platform::Clock& clock_;
  State state_;
};

}  // namespace kov::driver
