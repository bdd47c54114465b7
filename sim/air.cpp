/*
 * Keeps the Packets under way in one list, on_air_, and works out their fate in two stages.
 * transmit fixes a Packet's start, end, wait and collision partner as it enters the list.
 * take_ended later removes those whose end has passed, and hand_out decides receiver by receiver
 * what became of each, updating the counters and building one report per receiver. Time moves on
 * only through the clock handed in, so nothing is delivered until the caller settles, and an ended
 * Packet still fills its sender's buffer until then.
 */
#include "sim/air.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "protocol/packet_format.h"

namespace kov::sim {
namespace {

// Both comparisons are strict, so Packets that merely touch do not collide: 0-5 and 5-9 are clear
// of each other, 0-5 and 4-9 overlap.
bool overlap(std::int32_t start_a, std::int32_t end_a, std::int32_t start_b, std::int32_t end_b) {
  return platform::ms_after(end_b, start_a) > 0 && platform::ms_after(end_a, start_b) > 0;
}

// The flag sits in the first byte, so an empty Packet has to be ruled out before packet[0] is
// read.
bool has_preamble(const Bytes& packet) {
  return !packet.empty() && platform::has_preamble(packet[0]);
}

}  // namespace

std::uint64_t air_time_us(std::size_t length, std::uint32_t preamble_bytes,
                          std::uint32_t bit_rate) {
  // Six bytes plus a preamble of four make 80 bits; at 9600 bit/s that is 8333.3 us, returned as
  // 8334.
  const std::uint64_t bits = (static_cast<std::uint64_t>(length) + preamble_bytes) * 8;
  // A bit rate of 0 counts as 1, which keeps the division below defined.
  const std::uint64_t rate = std::max<std::uint32_t>(bit_rate, 1);
  return (bits * 1'000'000 + rate - 1) / rate;  // rounded up: a Packet is never shorter
}

std::string describe(const AirReport& report) {
  switch (report.outcome) {
    case AirOutcome::kDelivered:
      return "delivered";
    case AirOutcome::kCollision:
      return "lost: collision with station " + std::to_string(report.collided_with);
    case AirOutcome::kOffAir:
      return "lost: receiver off the air";
    case AirOutcome::kLoss:
      return "lost: random loss";
    case AirOutcome::kReceiverFull:
      return "lost: receiver's buffer full";
  }
  return "lost";
}

std::string air_log_line(const AirReport& report) {
  const std::uint32_t ms = static_cast<std::uint32_t>(report.time_ms);
  char time[24];
  std::snprintf(time, sizeof time, "t=%u.%03u", ms / 1000, ms % 1000);
  return std::string(time) + " from=" + std::to_string(report.from) +
         " to=" + std::to_string(report.to) + " length=" + std::to_string(report.length) + " " +
         describe(report) +
         (report.waited_ms > 0 ? ", waited " + std::to_string(report.waited_ms) + " ms behind " +
                                     std::to_string(report.backlog)
                               : std::string());
}

std::string describe(const AirSettings& settings, std::uint64_t seed) {
  char loss[32];
  // %g prints 0.1 as "0.1", where std::to_string would give "0.100000".
  std::snprintf(loss, sizeof loss, "%g", settings.loss);
  return "air: " + std::to_string(settings.bit_rate) + " bit/s, loss " + loss + ", seed " +
         std::to_string(seed) + ", collisions " + (settings.collisions ? "on" : "off");
}

Air::Air(platform::Clock& clock, RandomSource& random, AirSettings settings)
    : clock_(clock), random_(random), settings_(settings) {}

int Air::join(AirStation& station) {
  stations_.push_back(&station);
  return static_cast<int>(stations_.size());
}

std::int32_t Air::air_time_ms(const Bytes& packet, const AirStation& sender) const {
  const std::uint32_t preamble = has_preamble(packet) ? sender.preamble_bytes() : 0;
  const std::uint64_t us = air_time_us(packet.size(), preamble, settings_.bit_rate);
  // Whole milliseconds of the clock, at least one, so that two Packets
  // sent at the same moment always overlap.
  return static_cast<std::int32_t>(std::max<std::uint64_t>((us + 999) / 1000, 1));
}

// Finds the latest end among the station's own Packets, or now if none ends later. With now at 100
// and own Packets ending at 105 and 110, the next one starts at 110.
std::int32_t Air::free_at(int from, std::int32_t now) const {
  std::int32_t start = now;
  for (const Transmission& t : on_air_) {
    if (t.from == from && platform::ms_after(t.end, start) > 0) start = t.end;
  }
  return start;
}

std::size_t Air::buffered(int from) const {
  return static_cast<std::size_t>(std::count_if(
      on_air_.begin(), on_air_.end(), [from](const Transmission& t) { return t.from == from; }));
}

bool Air::has_room(int from) const {
  // A buffer setting of 0 counts as 1; otherwise no station could ever send.
  return buffered(from) < std::max<std::size_t>(settings_.buffer, 1);
}

void Air::transmit(int from, Bytes packet) {
  if (from < 1 || from > stations() || packet.empty()) return;
  if (!has_room(from)) {
    ++counters_.dropped_full;
    return;
  }
  const std::int32_t now = clock_.now_ms();
  const std::int32_t start = free_at(from, now);
  // The air time must be taken before the Packet is moved into the Transmission below. Station
  // numbers start at 1, hence the index from - 1.
  const std::int32_t length = air_time_ms(packet, *stations_[from - 1]);
  Transmission added{from, std::move(packet), start, platform::deadline_after(start, length)};
  added.waited = platform::ms_after(start, now);
  // Counted before the push_back, so the Packet is not part of its own backlog.
  added.backlog = buffered(from);
  if (settings_.collisions) mark_collisions(added);
  on_air_.push_back(std::move(added));
}

void Air::mark_collisions(Transmission& added) {
  for (Transmission& other : on_air_) {
    // A station's own Packets follow one another and cannot collide, so they are skipped.
    if (other.from == added.from || !overlap(other.start, other.end, added.start, added.end))
      continue;
    // The first partner found is kept. With station 1 on the air 0-10, station 2 5-15 and station
    // 3 12-20, added in that order, station 2 keeps 1 and station 3 records 2.
    if (other.collided_with == 0) other.collided_with = added.from;
    if (added.collided_with == 0) added.collided_with = other.from;
  }
}

Air::Ended Air::take_ended() {
  const std::int32_t now = clock_.now_ms();
  std::vector<Transmission> ended;
  auto still_on = [&](const Transmission& t) { return platform::ms_after(t.end, now) > 0; };
  // The Packets still on the air stay in front in their old order. Dropping the ended ones loses
  // no collision, since a later Packet starts no earlier than now.
  auto split = std::stable_partition(on_air_.begin(), on_air_.end(), still_on);
  std::move(split, on_air_.end(), std::back_inserter(ended));
  on_air_.erase(split, on_air_.end());
  // on_air_ is in order of transmission, not of ending: a long Packet may precede a short one that
  // ends first. Packets ending together keep their order.
  std::stable_sort(ended.begin(), ended.end(), [](const Transmission& a, const Transmission& b) {
    return platform::ms_after(a.end, b.end) < 0;
  });
  return {std::move(ended)};
}

std::vector<AirReport> Air::hand_out(Ended ended) {
  std::vector<AirReport> reports;
  for (const Transmission& t : ended.packets) finish(t, reports);
  return reports;
}

std::int32_t Air::next_end() const {
  // With nothing on the air the answer is the present time, so callers that need a real end ask
  // busy first.
  std::int32_t first = on_air_.empty() ? clock_.now_ms() : on_air_.front().end;
  for (const Transmission& t : on_air_) {
    if (platform::ms_after(t.end, first) < 0) first = t.end;
  }
  return first;
}

void Air::finish(const Transmission& transmission, std::vector<AirReport>& reports) {
  ++counters_.transmitted;
  if (transmission.collided_with != 0) ++counters_.collided;
  for (int to = 1; to <= stations(); ++to) {
    if (to == transmission.from) continue;
    AirStation& receiver = *stations_[to - 1];
    AirOutcome outcome = outcome_at(transmission, receiver);
    // receive is called only for a Packet that got this far. outcome_at has already counted it as
    // delivered, so a refusal takes that back and counts lost_full instead.
    if (outcome == AirOutcome::kDelivered && !receiver.receive(transmission.packet)) {
      --counters_.delivered;
      ++counters_.lost_full;
      outcome = AirOutcome::kReceiverFull;
    }
    reports.push_back({transmission.end, transmission.from, to, transmission.packet.size(), outcome,
                       transmission.collided_with, transmission.waited, transmission.backlog});
  }
}

// The first cause that applies is the one counted, in the order collision, off the air, random
// loss.
AirOutcome Air::outcome_at(const Transmission& transmission, const AirStation& receiver) {
  if (transmission.collided_with != 0) {
    ++counters_.lost_collision;
    return AirOutcome::kCollision;
  }
  if (!receiver.on_air()) {
    ++counters_.lost_off_air;
    return AirOutcome::kOffAir;
  }
  // The draw comes last and is skipped when loss is 0, so the random sequence advances only for
  // receivers that could still get the Packet. Reordering these checks would change what a given
  // seed reproduces.
  if (settings_.loss > 0.0 && random_.next_unit() < settings_.loss) {
    ++counters_.lost_loss;
    return AirOutcome::kLoss;
  }
  ++counters_.delivered;
  return AirOutcome::kDelivered;
}

}  // namespace kov::sim
