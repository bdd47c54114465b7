/*
 * Makes the numbered payloads of a range test, recognises their echoes and keeps the score. A
 * payload follows entirely from its sequence number and size, so an echo is checked by building
 * the payload again. The caller reports a send through sent and a received text through echo, with
 * times from the same clock, since a round trip is their difference. Echo counters grow as texts
 * arrive, while losses and percentiles are worked out from packets_ when asked for, so a summary
 * can be taken in the middle of a run.
 */
#include "ctl/range_tally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kov::ctl {
namespace {

constexpr int kSequenceDigits = 6;
constexpr int kCheckDigits = 2;

// A byte over the sequence digits and the filler: any one changed byte
// changes it.
std::uint8_t check_of(std::string_view text) {
  std::uint8_t check = 0x5A;
  // Rotates left by one, then mixes in the character: 0x5A becomes 0xB4, and with '0' (0x30) 0x84.
  // Both steps can be undone, so a difference in one character is never lost in the later ones.
  for (const char c : text) check = static_cast<std::uint8_t>((check << 1 | check >> 7) ^ c);
  return check;
}

std::int32_t percentile(const std::vector<std::int32_t>& sorted, double fraction) {
  // Nearest rank: the smallest value with at least `fraction` of them at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * sorted.size()));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

std::string range_payload(std::uint32_t sequence, int size) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06u", sequence % 1000000);
  std::string text = digits;
  // Size 16 leaves 8 filler letters. Sequence 1 starts them at 'b', giving "000001bcdefghi" and
  // then the two check digits.
  const int filler = size - kSequenceDigits - kCheckDigits;
  for (int i = 0; i < filler; ++i) text += static_cast<char>('a' + (sequence + i) % 26);
  char check[4];
  std::snprintf(check, sizeof check, "%02X", check_of(text));
  return text + check;
}

std::optional<std::uint32_t> range_sequence(std::string_view text) {
  // kRangeSizeMin must not fall below the six digits, which the loop reads without a length test
  // of its own.
  if (text.size() < static_cast<std::size_t>(kRangeSizeMin) ||
      text.size() > static_cast<std::size_t>(kRangeSizeMax))
    return std::nullopt;
  std::uint32_t sequence = 0;
  for (int i = 0; i < kSequenceDigits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    sequence = sequence * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  // Comparing the whole text catches a damaged filler letter or check digit as well as a number
  // that was misread.
  if (range_payload(sequence, static_cast<int>(text.size())) != text) return std::nullopt;
  return sequence;
}

// The sequence number doubles as the index into packets_, which is how echo finds the time of
// sending.
void RangeTally::sent(std::uint32_t sequence, std::int32_t ms) {
  if (sequence != packets_.size()) return;  // numbers go up from 0 without a gap
  packets_.push_back({ms, std::nullopt});
}

// With 0 to 3 sent and echoes coming as 0, 2, 1, 2, the outcomes are echoed, echoed, out of order,
// duplicate. An echo out of order still counts as echoed, and a corrupted one leaves its Packet
// unanswered.
EchoOutcome RangeTally::echo(std::string_view text, std::int32_t ms) {
  const std::optional<std::uint32_t> sequence = range_sequence(text);
  if (!sequence || *sequence >= packets_.size()) {
    ++summary_.corrupted;
    return EchoOutcome::kCorrupted;
  }
  Sent& packet = packets_[*sequence];
  // Only the first echo sets the time, so a repeat does not stretch the round trip.
  if (packet.echo_ms) {
    ++packet.duplicates;
    ++summary_.duplicated;
    return EchoOutcome::kDuplicate;
  }
  packet.echo_ms = ms;
  last_rtt_ = ms - packet.sent_ms;
  ++summary_.echoed;
  if (highest_echoed_ && *sequence < *highest_echoed_) {
    packet.out_of_order = true;
    ++summary_.out_of_order;
    return EchoOutcome::kOutOfOrder;
  }
  highest_echoed_ = *sequence;
  return EchoOutcome::kEchoed;
}

// Counted afresh on each call, so a Packet whose echo comes late drops out again. One exactly
// `timeout_ms` old is not yet overdue.
std::uint32_t RangeTally::overdue(std::int32_t now, std::int32_t timeout_ms) const {
  std::uint32_t count = 0;
  for (const Sent& packet : packets_)
    if (!packet.echo_ms && now - packet.sent_ms > timeout_ms) ++count;
  return count;
}

RangeSummary RangeTally::summary(std::int32_t interval_ms) const {
  RangeSummary summary = summary_;
  summary.sent = sent_count();
  // Packets still waiting for their echo count as lost here. 8 sent and 6 echoed make 2 lost, 25.0
  // %.
  summary.lost = summary.sent - summary.echoed;
  summary.loss_percent = summary.sent == 0 ? 0.0 : 100.0 * summary.lost / summary.sent;
  std::vector<std::int32_t> trips;
  for (const Sent& packet : packets_)
    if (packet.echo_ms) trips.push_back(*packet.echo_ms - packet.sent_ms);
  for (const std::int32_t trip : trips)
    if (trip > interval_ms) ++summary.longer_than_interval;
  if (!trips.empty()) {
    std::sort(trips.begin(), trips.end());
    summary.rtt_min = trips.front();
    summary.rtt_median = percentile(trips, 0.5);
    summary.rtt_p95 = percentile(trips, 0.95);
    summary.rtt_max = trips.back();
  }
  return summary;
}

std::string RangeTally::csv() const {
  std::string text = "sequence,sent_ms,echo_ms,round_trip_ms,outcome\n";
  // Times are written relative to the first send, so the first row starts at 0.
  const std::int32_t start = packets_.empty() ? 0 : packets_.front().sent_ms;
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    const Sent& packet = packets_[i];
    char row[96];
    if (!packet.echo_ms) {
      std::snprintf(row, sizeof row, "%zu,%d,,,lost\n", i, packet.sent_ms - start);
    } else {
      // One label per row: a Packet both duplicated and out of order shows as duplicated, so
      // counting rows need not give the summary's figures.
      const char* outcome = packet.duplicates > 0 ? "duplicated"
                            : packet.out_of_order ? "out-of-order"
                                                  : "echoed";
      std::snprintf(row, sizeof row, "%zu,%d,%d,%d,%s\n", i, packet.sent_ms - start,
                    *packet.echo_ms - start, *packet.echo_ms - packet.sent_ms, outcome);
    }
    text += row;
  }
  return text;
}

// `interval_ms` must be the value given to summary, since the note prints it beside a count made
// against it.
std::string range_table(const RangeSummary& s, std::int32_t interval_ms) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "sent          %u\n"
                "echoed        %u\n"
                "lost          %u\n"
                "duplicated    %u\n"
                "out of order  %u\n"
                "corrupted     %u\n"
                "loss          %.1f %%\n"
                "round trip    min %d ms, median %d ms, p95 %d ms, max %d ms\n",
                s.sent, s.echoed, s.lost, s.duplicated, s.out_of_order, s.corrupted, s.loss_percent,
                s.rtt_min, s.rtt_median, s.rtt_p95, s.rtt_max);
  std::string table = text;
  // A Packet sent while the echo of the one before is still on its way
  // meets it on the air: with collisions, both are lost. Those lost leave
  // no round trip, so any trip longer than the interval is a warning.
  if (s.longer_than_interval > 0)
    table += "note          round trips longer than the interval (" + std::to_string(interval_ms) +
             " ms): " + std::to_string(s.longer_than_interval) +
             "; a Packet sent then can collide on the air with the echo before it, and a "
             "collision loses both\n";
  return table;
}

}  // namespace kov::ctl
