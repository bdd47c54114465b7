// libFuzzer target: the air between simulated modules, driven by the input.
// Its first bytes choose the settings, the stations and the start of the
// clock (near the wrap, too); the rest is a script of transmissions, clock
// steps, settles, stations going on and off the air and preamble lengths,
// and the loss draws. Whatever the script, every Packet put on the air ends
// exactly once, with one report for every other station; a Packet a report
// calls delivered is the one that station receives; a sender's Packets end
// in the order sent; and the counters add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/air.h"
#include "tests/fuzz/require.h"
#include "tests/support/fake_clock.h"

namespace {

using kov::testing::require;

using kov::sim::AirOutcome;
using kov::sim::AirReport;
using kov::sim::Bytes;

// The input read front to back; 0 once it is used up.
class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u16() { return byte() | (static_cast<std::uint32_t>(byte()) << 8); }
  std::uint32_t u32() { return u16() | (u16() << 16); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class ScriptedRandom : public kov::sim::RandomSource {
 public:
  explicit ScriptedRandom(Script& script) : script_(script) {}
  double next_unit() override { return script_.byte() / 256.0; }

 private:
  Script& script_;
};

struct Received {
  int to;
  Bytes packet;
};

class Station : public kov::sim::AirStation {
 public:
  Station(int number, std::vector<Received>& log) : number_(number), log_(log) {}
  bool on_air() const override { return on_air_; }
  std::uint32_t preamble_bytes() const override { return preamble_; }
  bool receive(const Bytes& packet) override {
    if (full_) return false;
    log_.push_back({number_, packet});
    return true;
  }

  bool on_air_ = true;
  bool full_ = false;  // its buffer for its PC
  std::uint32_t preamble_ = 10;

 private:
  int number_;
  std::vector<Received>& log_;
};

// What the script put on the air and has not yet seen end, per sender.
struct Tracker {
  std::vector<std::deque<Bytes>> waiting;  // index = station number - 1
  std::vector<std::int32_t> last_end;
  std::vector<bool> ended_any;
  std::size_t received_checked = 0;
  std::uint64_t finished = 0;
  std::uint64_t receptions = 0;
};

// Checks one settle's reports: grouped per ended Packet, one per other
// station, in the order each sender sent.
void check_reports(const std::vector<AirReport>& reports, int stations, Tracker& tracker,
                   const std::vector<Received>& received) {
  for (std::size_t at = 0; at < reports.size(); at += static_cast<std::size_t>(stations - 1)) {
    const AirReport& first = reports[at];
    require(first.from >= 1 && first.from <= stations);
    auto& waiting = tracker.waiting[first.from - 1];
    require(!waiting.empty());
    const Bytes packet = waiting.front();
    waiting.pop_front();
    if (tracker.ended_any[first.from - 1])
      require(kov::platform::ms_after(first.time_ms, tracker.last_end[first.from - 1]) >= 0);
    tracker.ended_any[first.from - 1] = true;
    tracker.last_end[first.from - 1] = first.time_ms;
    ++tracker.finished;
    int to_expected = 1;
    for (int k = 0; k < stations - 1; ++k, ++to_expected) {
      require(at + k < reports.size());
      const AirReport& report = reports[at + k];
      if (to_expected == first.from) ++to_expected;
      require(report.from == first.from && report.to == to_expected);
      require(report.time_ms == first.time_ms && report.length == packet.size());
      // A collision loses the Packet for everyone, or for no one.
      require((report.outcome == AirOutcome::kCollision) ==
              (first.outcome == AirOutcome::kCollision));
      if (report.outcome == AirOutcome::kCollision)
        require(report.collided_with >= 1 && report.collided_with <= stations &&
                report.collided_with != report.from);
      if (report.outcome == AirOutcome::kDelivered) {
        require(tracker.received_checked < received.size());
        const Received& got = received[tracker.received_checked++];
        require(got.to == report.to && got.packet == packet);
      }
      const std::string line = kov::sim::air_log_line(report);
      require(!line.empty() && line.find('\n') == std::string::npos);
      ++tracker.receptions;
    }
  }
  require(tracker.received_checked == received.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  kov::sim::AirSettings settings;
  const std::uint8_t choice = script.byte();
  const std::uint32_t rates[] = {1, 300, 9600, 115200, 1'000'000'000};
  settings.bit_rate = rates[choice % 5];
  settings.collisions = (choice & 0x08) == 0;
  const std::uint8_t loss = script.byte();
  settings.loss = loss >= 0xF0 ? 1.0 : loss / 256.0;
  const int stations = 2 + script.byte() % 3;
  kov::testing::FakeClock clock(static_cast<std::int32_t>(script.u32()));
  ScriptedRandom random(script);
  kov::sim::Air air(clock, random, settings);

  std::vector<Received> received;
  std::vector<Station> members;
  members.reserve(static_cast<std::size_t>(stations));
  for (int n = 1; n <= stations; ++n) members.emplace_back(n, received);
  for (Station& station : members) require(air.join(station) >= 1);
  require(air.stations() == stations);

  Tracker tracker;
  tracker.waiting.resize(static_cast<std::size_t>(stations));
  tracker.last_end.resize(static_cast<std::size_t>(stations));
  tracker.ended_any.resize(static_cast<std::size_t>(stations));
  std::uint64_t transmitted = 0;
  std::uint64_t refused = 0;
  for (int step = 0; step < 2000 && !script.done(); ++step) {
    const std::uint8_t op = script.byte();
    const int station = 1 + (op >> 3) % stations;
    switch (op & 0x07) {
      case 0:
      case 1: {
        Bytes packet(1 + script.byte() % 28);
        for (std::uint8_t& b : packet) b = script.byte();
        // A station whose buffer for the air is full takes nothing more.
        if (air.has_room(station)) {
          tracker.waiting[station - 1].push_back(packet);
          ++transmitted;
        } else {
          ++refused;
        }
        air.transmit(station, packet);
        break;
      }
      case 2:
        clock.advance(script.u16());
        break;
      case 3:
      case 4:
        check_reports(air.settle(), stations, tracker, received);
        break;
      case 5:
        if (op & 0x40) {
          members[station - 1].full_ = !members[station - 1].full_;
        } else {
          members[station - 1].on_air_ = !members[station - 1].on_air_;
        }
        break;
      case 6:
        members[station - 1].preamble_ = script.byte();
        break;
      default:
        air.transmit(0, {0x02, 'x'});  // no such station: nothing goes on the air
        air.transmit(station, {});     // nothing to send
        break;
    }
  }
  // Let everything end.
  for (int step = 0; step < 100000 && air.busy(); ++step) {
    const std::int32_t wait = kov::platform::ms_after(air.next_end(), clock.now_ms());
    clock.advance(wait > 0 ? static_cast<std::uint32_t>(wait) : 1);
    check_reports(air.settle(), stations, tracker, received);
  }
  require(!air.busy());
  for (const auto& waiting : tracker.waiting) require(waiting.empty());
  const kov::sim::AirCounters& c = air.counters();
  require(c.transmitted == transmitted && tracker.finished == transmitted);
  require(c.collided <= c.transmitted);
  require(c.dropped_full == refused);
  require(c.delivered + c.lost_loss + c.lost_collision + c.lost_off_air + c.lost_full ==
          tracker.receptions);
  require(tracker.receptions == transmitted * static_cast<std::uint64_t>(stations - 1));
  require(c.delivered == received.size());
  return 0;
}
