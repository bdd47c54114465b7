/*
 * Logs the Packets that pass through a wrapped driver as CSV lines with a UTC time. LoggedDriver
 * forwards each call to the inner driver: a received Packet is logged as soon as the call returns
 * KOV_OK, but a sent one only when KOV_TX_DONE arrives, so a copy is kept until then. PacketLog
 * puts a header line first if one is due, then turns each Packet into a line for the sink. After
 * the first failed write it writes nothing more and only counts the Packets it could not log.
 */
#include "app/packet_log.h"

#include <cstdio>
#include <utility>

#include "protocol/packet_format.h"

namespace kov::app {

using driver::DriverCallback;
using driver::DriverEvent;
using driver::DriverResult;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_TX_DONE;
using platform::Packet;
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// The proleptic Gregorian date `days` after 1970-01-01 (H. Hinnant's
// days-to-civil algorithm, in 400-year eras of 146097 days).
CivilDate civil_from_days(std::int64_t days) {
  // Years are counted from March here, so the leap day is the last day of a year. Day 0 becomes
  // 719468: era 4, year 369 of it, day 306, month index 10, which comes out as 1970-01-01.
  days += 719468;  // from 0000-03-01
  // Division truncates toward zero, so a negative count is shifted first to round down: -1 gives
  // era -1, not 0, and day_of_era stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const unsigned month =
      static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string hex_byte(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// The text bytes as one CSV field that stays on one line.
std::string quoted_text(const std::uint8_t* bytes, int length) {
  std::string field = "\"";
  for (const char c : escaped_text(bytes, length)) {
    if (c == '"') field += '"';  // a quote doubled
    field += c;
  }
  return field + "\"";
}

}  // namespace

std::string escaped_text(const std::uint8_t* bytes, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    const std::uint8_t byte = bytes[i];
    // The backslash is escaped too, as \x5C, so a \x in the log can't be mistaken for text that
    // was sent.
    if (byte < 0x20 || byte > 0x7E || byte == '\\')
      text += "\\x" + hex_byte(byte);
    else
      text += static_cast<char>(byte);
  }
  return text;
}

std::string iso8601_utc(std::int64_t unix_ms) {
  std::int64_t days = unix_ms / kMsPerDay;
  std::int64_t ms_of_day = unix_ms % kMsPerDay;
  // A time before 1970 leaves a negative remainder, so a day is borrowed: -1 ms becomes
  // 23:59:59.999 on 1969-12-31.
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(ms_of_day / 3'600'000), static_cast<int>(ms_of_day / 60'000 % 60),
                static_cast<int>(ms_of_day / 1000 % 60), static_cast<int>(ms_of_day % 1000));
  return text;
}

std::string packet_log_line(std::int64_t unix_ms, PacketDirection direction,
                            const std::uint8_t* bytes, int length) {
  std::string line = iso8601_utc(unix_ms);
  line += direction == PacketDirection::tx ? ",TX," : ",RX,";
  line += length > 0 ? hex_byte(bytes[0]) : "";
  // Appended piece by piece: GCC 12 at -O3 takes a C string plus a
  // temporary string for an overlapping copy (-Wrestrict).
  line += ',';
  line += std::to_string(length);
  line += ',';
  for (int i = 0; i < length; ++i) {
    if (i > 0) line += ' ';
    line += hex_byte(bytes[i]);
  }
  line += ',';
  // A memory Packet leaves this last field empty, while a text Packet without text gets a pair of
  // quotes.
  if (length > 0 && !platform::is_memory_header(bytes[0]))
    line += quoted_text(bytes + 1, length - 1);
  return line;
}

std::string packet_log_stopped_message(const std::string& path, const std::string& cause) {
  return "Packet log " + path + ": " + cause + "; Packets are no longer logged";
}

platform::Error packets_not_logged_error(const std::string& path, const std::string& cause,
                                         std::uint64_t count) {
  return {std::to_string(count) + (count == 1 ? " Packet was" : " Packets were") +
              " not logged to " + path + ": " + cause,
          "set KOV_LOG to a file that can be written"};
}

PacketLog::PacketLog(platform::LineSink& sink, platform::WallClock& clock, bool write_header)
    : sink_(sink), clock_(clock), header_due_(write_header) {}

void PacketLog::set_failure_listener(std::function<void(const std::string& cause)> listener) {
  on_failure_ = std::move(listener);
}

void PacketLog::log(PacketDirection direction, const std::uint8_t* bytes, int length) {
  if (!failure_ && header_due_) {
    header_due_ = false;
    write(kPacketLogHeader);
  }
  // The header write above may just have failed, so failure_ is tested again, and the Packet is
  // then counted below.
  if (!failure_) write(packet_log_line(clock_.unix_ms(), direction, bytes, length));
  if (failure_) ++not_logged_;
}

void PacketLog::write(std::string_view line) {
  failure_ = sink_.write_line(line);
  // Runs at most once, because log() stops calling write() after a failure.
  if (failure_ && on_failure_) on_failure_(*failure_);
}

DriverResult LoggedDriver::kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) {
  // An absent callback stays absent, so that the driver still refuses it.
  if (callback) {
    callback = [this, inner = std::move(callback)](DriverEvent event) {
      on_event(event);
      inner(event);
    };
  }
  return inner_.kov_open(std::move(callback), irq, port);
}

DriverResult LoggedDriver::kov_send_pkt(const Packet& packet) {
  // Set before the call because the driver may report KOV_TX_DONE from inside it. on_event then
  // logs and clears the copy, so it isn't also kept as in flight.
  offered_ = packet;
  const DriverResult result = inner_.kov_send_pkt(packet);
  // Accepted but not sent whole yet: kov_poll finishes it later.
  if (offered_ && (result == KOV_OK || result == KOV_PENDING)) in_flight_ = offered_;
  offered_.reset();
  return result;
}

DriverResult LoggedDriver::kov_receive_pkt(Packet& buffer, std::uint16_t& length) {
  const DriverResult result = inner_.kov_receive_pkt(buffer, length);
  if (result == KOV_OK) log_.log(PacketDirection::rx, buffer.bytes, length);
  return result;
}

void LoggedDriver::on_event(DriverEvent event) {
  if (event != KOV_TX_DONE) return;
  // The driver runs a transfer only for the Packet it holds: the one being
  // offered now, or else the one it accepted earlier.
  std::optional<Packet>& sent = offered_ ? offered_ : in_flight_;
  if (!sent) return;
  log_.log(PacketDirection::tx, sent->bytes, platform::sent_packet_length(sent->bytes[0]));
  sent.reset();
}

}  // namespace kov::app
