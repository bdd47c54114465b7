// The Packet log (KOV_LOG): one CSV line for every Packet that crosses the
// port, for study after a run. Columns:
//   time       ISO 8601 UTC with milliseconds, 2026-12-24T12:42:46.123Z
//   direction  TX (PC to module) or RX (module to PC)
//   header     the header byte, two hex digits
//   length     the Packet's bytes, header included
//   bytes      every byte in hex, separated by spaces
//   text       for a text Packet, the bytes after the header, quoted as CSV
//              quotes (a quote doubled); bytes outside printable ASCII and
//              the backslash are written \xNN, so a line stays one line
// Memory requests and replies are logged too, with the text column empty.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "driver/driver_api.h"
#include "driver/forwarding_driver.h"
#include "platform/error.h"
#include "platform/line_sink.h"
#include "platform/wall_clock.h"
#include "protocol/packet_format.h"

namespace kov::app {

inline constexpr const char* kPacketLogHeader = "time,direction,header,length,bytes,text";

enum class PacketDirection { tx, rx };

// 2026-12-24T12:42:46.123Z for milliseconds since 1970 (UTC).
std::string iso8601_utc(std::int64_t unix_ms);

// The bytes as printable ASCII: bytes outside it and the backslash are
// written \xNN, so the text stays one line and can be read back.
std::string escaped_text(const std::uint8_t* bytes, int length);

// One CSV line for the Packet's first `length` bytes, without the line feed.
std::string packet_log_line(std::int64_t unix_ms, PacketDirection direction,
                            const std::uint8_t* bytes, int length);

// The output window's line when the log at `path` stopped for `cause`.
std::string packet_log_stopped_message(const std::string& path, const std::string& cause);
// What the program says at its end when `count` Packets were not logged.
platform::Error packets_not_logged_error(const std::string& path, const std::string& cause,
                                         std::uint64_t count);

class PacketLog {
 public:
  // Writes to `sink` with times from `clock`; both must outlive the log.
  // The header line goes before the first Packet's unless the sink already
  // holds lines.
  PacketLog(platform::LineSink& sink, platform::WallClock& clock, bool write_header);
  // Called once, with the cause, when the first line cannot be written.
  // From then on nothing more is written: each later Packet is counted.
  void set_failure_listener(std::function<void(const std::string& cause)> listener);
  void log(PacketDirection direction, const std::uint8_t* bytes, int length);

  // Why the log stopped, once a line could not be written.
  const platform::WriteFailure& failure() const { return failure_; }
  // The Packets not logged since then, the one whose line failed included.
  std::uint64_t packets_not_logged() const { return not_logged_; }

 private:
  void write(std::string_view line);

  platform::LineSink& sink_;
  platform::WallClock& clock_;
  bool header_due_;
  std::function<void(const std::string&)> on_failure_;
  platform::WriteFailure failure_;
  std::uint64_t not_logged_ = 0;
};

// The driver with every Packet that crosses the port written to a log: a
// sent Packet when its last byte has gone (KOV_TX_DONE), a received one
// when kov_receive_pkt hands it over. Everything else passes through
// unchanged.
class LoggedDriver : public driver::ForwardingDriver {
 public:
  // Both must outlive this driver.
  LoggedDriver(driver::DriverApi& inner, PacketLog& log) : ForwardingDriver(inner), log_(log) {}

  driver::DriverResult kov_open(driver::DriverCallback callback, std::int16_t irq,
                                std::uint16_t port) override;
  driver::DriverResult kov_send_pkt(const platform::Packet& packet) override;
  driver::DriverResult kov_receive_pkt(platform::Packet& buffer, std::uint16_t& length) override;

 private:
  void on_event(driver::DriverEvent event);

  PacketLog& log_;
  // The Packet of the kov_send_pkt call under way, until it is sent.
  std::optional<platform::Packet> offered_;
  // The Packet the driver holds after that call, until kov_poll sends it.
  // A later accepted Packet replaces it: the driver then holds that one.
  std::optional<platform::Packet> in_flight_;
};

}  // namespace kov::app
