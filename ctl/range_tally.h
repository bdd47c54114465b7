// The book-keeping of a range test: the payload of each numbered Packet,
// and the matching of echoes against what was sent. A payload is the
// sequence number in six digits, a filler that follows from the number,
// and a check of the two; an echo that is not exactly the payload of some
// number sent is corrupted, one of a number already echoed a duplicate,
// one of a number lower than an echo already seen out of order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::ctl {

inline constexpr int kRangeSizeMin = 8;
inline constexpr int kRangeSizeMax = 27;  // one Packet
inline constexpr std::uint32_t kRangeCountMax = 999999;

// The text of Packet `sequence`, `size` bytes (kRangeSizeMin-kRangeSizeMax).
std::string range_payload(std::uint32_t sequence, int size);
// The sequence number whose payload `text` is, or nullopt.
std::optional<std::uint32_t> range_sequence(std::string_view text);

enum class EchoOutcome { kEchoed, kOutOfOrder, kDuplicate, kCorrupted };

struct RangeSummary {
  std::uint32_t sent = 0;
  std::uint32_t echoed = 0;
  std::uint32_t lost = 0;
  std::uint32_t duplicated = 0;
  std::uint32_t out_of_order = 0;
  std::uint32_t corrupted = 0;
  double loss_percent = 0;
  // Round trips in milliseconds over the echoed Packets; 0 without any.
  std::int32_t rtt_min = 0;
  std::int32_t rtt_median = 0;
  std::int32_t rtt_p95 = 0;
  std::int32_t rtt_max = 0;
  // Echoes that came later than the next Packet was sent.
  std::uint32_t longer_than_interval = 0;
};

class RangeTally {
 public:
  // Packet `sequence` went to the module at `ms`. Numbers go up from 0.
  void sent(std::uint32_t sequence, std::int32_t ms);
  // An echo came at `ms`.
  EchoOutcome echo(std::string_view text, std::int32_t ms);

  // Packets sent more than `timeout_ms` before `now` and not echoed.
  std::uint32_t overdue(std::int32_t now, std::int32_t timeout_ms) const;
  bool all_echoed() const { return summary_.echoed == packets_.size(); }
  std::uint32_t sent_count() const { return static_cast<std::uint32_t>(packets_.size()); }
  std::uint32_t echoed_count() const { return summary_.echoed; }
  std::optional<std::int32_t> last_round_trip() const { return last_rtt_; }

  // Everything counted so far, round trips weighed against the interval
  // between sends; what has no echo counts as lost.
  RangeSummary summary(std::int32_t interval_ms) const;
  // One CSV row per Packet, with its header line first:
  // sequence,sent_ms,echo_ms,round_trip_ms,outcome.
  std::string csv() const;

 private:
  struct Sent {
    std::int32_t sent_ms;
    std::optional<std::int32_t> echo_ms;
    bool out_of_order = false;
    std::uint32_t duplicates = 0;
  };
  std::vector<Sent> packets_;
  RangeSummary summary_;
  std::optional<std::uint32_t> highest_echoed_;
  std::optional<std::int32_t> last_rtt_;
};

// The table the range test ends with; `interval_ms` is the pause between
// sends, named in the note on collisions.
std::string range_table(const RangeSummary& summary, std::int32_t interval_ms);

}  // namespace kov::ctl
