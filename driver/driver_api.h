// The controller driver: the only code that touches the printer port. It
// moves Packets of at most 28 bytes between the application and the KOV
// module over the nibble link and keeps the statistics the status command
// shows. Every transfer is polled inside kov_send_pkt, kov_poll or
// kov_receive_pkt; every wait is a bounded count of status reads.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/port_io.h"
#include "protocol/packet_format.h"

namespace kov::driver {

// Milliseconds the module has to answer: to acknowledge a raised request
// to send or take the next byte of one, and to let one of a run of refused
// requests rise. Past it without an answer the module is not ready.
inline constexpr std::uint16_t kSendTimeoutMs = 1000;

using DriverResult = std::uint16_t;
inline constexpr DriverResult KOV_OK = 0x0000;
inline constexpr DriverResult KOV_PENDING = 0x0002;
inline constexpr DriverResult KOV_NOT_READY = 0x0003;
inline constexpr DriverResult KOV_BUSY = 0x0004;
inline constexpr DriverResult KOV_NOT_OPEN = 0x0005;
inline constexpr DriverResult KOV_TEST_MODE = 0x0006;
// From kov_open: IRQ not 5 or 7, or port not 0x378 or 0x278. From
// kov_send_pkt: a text header whose length field is 0 or 29-31; nothing is
// copied or sent.
inline constexpr DriverResult KOV_BAD_PARAM = 0x2000;
inline constexpr DriverResult KOV_NO_CALLBACK = 0x2002;
inline constexpr DriverResult KOV_NO_PACKET = 0x4001;
// Result of the nibble link only; kov_send_pkt never returns it.
inline constexpr DriverResult LINK_FAULT = 0x1004;

using DriverEvent = std::uint16_t;
inline constexpr DriverEvent KOV_TX_DONE = 1;
inline constexpr DriverEvent KOV_TX_FAILED = 2;
inline constexpr DriverEvent KOV_RX_DONE = 3;
inline constexpr DriverEvent KOV_RX_FAILED = 4;

// Called synchronously at the end of every transfer run that had something
// to transfer. An empty callback counts as absent.
using DriverCallback = std::function<void(DriverEvent)>;

struct DriverStatus {
  std::uint16_t port;
  std::int16_t irq;
  std::int16_t test_mode;
  std::uint16_t ready;
  std::uint32_t reset_calls;
  std::uint32_t send_calls;
  std::uint32_t receive_calls;
  std::uint32_t tx_interrupts;
  std::uint32_t tx_pkts_out;
  std::uint32_t tx_pkts_bad;
  std::uint32_t tx_bytes_sent;
  std::uint32_t rx_interrupts;
  std::uint32_t rx_pkts_in;
  std::uint32_t rx_pkts_bad;
  std::uint32_t rx_bytes_in;
};

// The operations every caller of the driver uses; the application depends
// on this interface so that its tests can hand in a scripted driver.
class DriverApi {
 public:
  virtual ~DriverApi() = default;
  virtual void kov_init() = 0;
  virtual DriverResult kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) = 0;
  virtual void kov_close() = 0;
  virtual DriverResult kov_reset(std::int16_t mode) = 0;
  virtual DriverResult kov_send_pkt(const platform::Packet& packet) = 0;
  virtual DriverResult kov_poll() = 0;
  // On KOV_OK copies the whole Packet into `buffer` and its length into
  // `length`; otherwise leaves both as they were.
  virtual DriverResult kov_receive_pkt(platform::Packet& buffer, std::uint16_t& length) = 0;
  virtual void kov_get_status(DriverStatus& status) const = 0;
  virtual std::uint16_t kov_port() const = 0;
};

}  // namespace kov::driver
