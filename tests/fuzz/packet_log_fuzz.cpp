// libFuzzer target: the Packet log's line format. Bytes 0-7 are the time in
// milliseconds since 1970 (kept within the years 0000-9999), byte 8 the
// direction, the rest a Packet of up to 28 bytes. Every line must be one
// line of six CSV fields from which the time, the direction and every byte
// of the Packet read back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/packet_log.h"
#include "protocol/packet_format.h"
#include "tests/fuzz/require.h"

namespace {

using kov::testing::require;

using kov::app::PacketDirection;

constexpr std::int64_t kFirstMs = -62167219200000;  // 0000-01-01T00:00:00.000Z
constexpr std::int64_t kLastMs = 253402300799999;   // 9999-12-31T23:59:59.999Z

// Days from 1970-01-01 to the date, proleptic Gregorian (the inverse of
// the log's own conversion, written the other way round: year by year
// from a 400-year cycle).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

int digits(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    require(i < text.size() && text[i] >= '0' && text[i] <= '9');
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::int64_t time_of(const std::string& field) {
  // YYYY-MM-DDTHH:MM:SS.mmmZ
  require(field.size() == 24 && field[4] == '-' && field[7] == '-' && field[10] == 'T' &&
          field[13] == ':' && field[16] == ':' && field[19] == '.' && field[23] == 'Z');
  const int month = digits(field, 5, 2);
  const int day = digits(field, 8, 2);
  require(month >= 1 && month <= 12 && day >= 1 && day <= 31);
  const std::int64_t days = days_from_civil(digits(field, 0, 4), month, day);
  return ((days * 24 + digits(field, 11, 2)) * 60 + digits(field, 14, 2)) * 60000 +
         digits(field, 17, 2) * 1000 + digits(field, 20, 3);
}

// The fields of a CSV line; a quoted field keeps its quotes, doubled
// quotes and all.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  require(!quoted);
  return fields;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  require(c >= 'A' && c <= 'F');
  return c - 'A' + 10;
}

std::vector<std::uint8_t> bytes_of(const std::string& field) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at < field.size(); at += 3) {
    require(at + 2 <= field.size() && (at + 2 == field.size() || field[at + 2] == ' '));
    bytes.push_back(
        static_cast<std::uint8_t>(hex_digit(field[at]) * 16 + hex_digit(field[at + 1])));
  }
  return bytes;
}

// The text field back to bytes: quotes off, doubled quotes single, \xNN.
std::vector<std::uint8_t> text_of(const std::string& field) {
  require(field.size() >= 2 && field.front() == '"' && field.back() == '"');
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 1; at + 1 < field.size(); ++at) {
    const char c = field[at];
    if (c == '"') {
      require(field[at + 1] == '"' && at + 2 < field.size());
      bytes.push_back('"');
      ++at;
    } else if (c == '\\') {
      require(at + 4 < field.size() && field[at + 1] == 'x');
      bytes.push_back(
          static_cast<std::uint8_t>(hex_digit(field[at + 2]) * 16 + hex_digit(field[at + 3])));
      at += 3;
    } else {
      require(c >= 0x20 && c <= 0x7E);
      bytes.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, sizeof raw);
  const std::int64_t span = kLastMs - kFirstMs + 1;
  const std::int64_t unix_ms = kFirstMs + static_cast<std::int64_t>(raw % span);
  const PacketDirection direction = data[8] & 1 ? PacketDirection::rx : PacketDirection::tx;
  const std::uint8_t* packet = data + 9;
  const int length = static_cast<int>(std::min<std::size_t>(size - 9, 28));

  const std::string line = kov::app::packet_log_line(unix_ms, direction, packet, length);
  require(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
  const std::vector<std::string> fields = fields_of(line);
  require(fields.size() == 6);
  require(time_of(fields[0]) == unix_ms);
  require(fields[1] == (direction == PacketDirection::tx ? "TX" : "RX"));
  const std::vector<std::uint8_t> sent(packet, packet + length);
  require(bytes_of(fields[4]) == sent);
  require(fields[3] == std::to_string(length));
  if (length == 0) {
    require(fields[2].empty() && fields[5].empty());
    return 0;
  }
  require(bytes_of(fields[2]) == std::vector<std::uint8_t>{packet[0]});
  if (kov::platform::is_memory_header(packet[0])) {
    require(fields[5].empty());
  } else {
    require(text_of(fields[5]) == std::vector<std::uint8_t>(packet + 1, packet + length));
  }
  return 0;
}
