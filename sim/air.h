// The shared air between simulated modules: each text Packet a station
// transmits occupies the channel for its air time and is then offered to
// every other station, unless it is lost.
//
// Air time: the Packet's bytes (header included), plus the sender's
// preamble when the Packet's preamble flag is set, at the bit rate. A
// station sends one Packet at a time; a Packet it transmits while its last
// is still on the air waits in its buffer and goes out right after it. The
// buffer holds a few Packets (AirSettings::buffer, the one on the air
// included): a station whose buffer is full takes no more from its PC
// until one has left (`has_room`), so nothing queues without bound.
//
// A Packet is lost for a receiver when
//   - collisions are on and its air time overlaps another station's Packet
//     (both are lost, for every receiver, as on a real channel);
//   - the receiver is off the air (held in reset or in a test mode) when
//     the Packet ends;
//   - a draw of the random source falls below the loss probability (each
//     receiver draws on its own);
//   - the receiver's buffer for its PC is full (its PC does not read).
//
// The air owns no clock and no randomness: both are handed in, so a run is
// repeated exactly by the same seed and the same times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/bytes.h"

namespace kov::sim {

inline constexpr std::uint32_t kDefaultAirRate = 9600;  // bits per second

// Numbers in [0, 1) for the loss draws.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double next_unit() = 0;
};

// A reproducible RandomSource: the same seed gives the same draws.
class SeededRandom : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  double next_unit() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

 private:
  std::mt19937_64 engine_;
};

// One station's side of the air.
class AirStation {
 public:
  virtual ~AirStation() = default;
  // Whether the station listens: not in reset, not in a test mode.
  virtual bool on_air() const = 0;
  // Preamble length in bytes, sent before a Packet with the preamble flag.
  virtual std::uint32_t preamble_bytes() const = 0;
  // A Packet that reached the station; false when the station has no room
  // for it, and it is lost.
  virtual bool receive(const Bytes& packet) = 0;
};

struct AirSettings {
  std::uint32_t bit_rate = kDefaultAirRate;
  double loss = 0.0;  // probability that a receiver misses a Packet
  bool collisions = true;
  std::size_t buffer = 4;  // Packets a station holds for the air, the one on it included
};

enum class AirOutcome { kDelivered, kCollision, kOffAir, kLoss, kReceiverFull };

// What became of one Packet at one receiver; a line of kovsim's air log.
struct AirReport {
  std::int32_t time_ms;  // when the Packet's air time ended
  int from;              // station numbers, from 1
  int to;
  std::size_t length;  // Packet bytes, header included
  AirOutcome outcome;
  int collided_with;           // the other sender, for kCollision
  std::int32_t waited_ms = 0;  // in the sender's buffer before its air time began
  std::size_t backlog = 0;     // the sender's Packets ahead of it then
};

struct AirCounters {
  std::uint64_t transmitted = 0;  // Packets put on the air
  std::uint64_t collided = 0;     // of them, lost in a collision
  std::uint64_t delivered = 0;    // receptions
  std::uint64_t lost_loss = 0;
  std::uint64_t lost_collision = 0;
  std::uint64_t lost_off_air = 0;
  std::uint64_t lost_full = 0;  // the receiver's buffer for its PC was full
  // Packets a station was handed while its buffer was full; its module
  // takes none then, so this stays 0 unless a caller ignores has_room.
  std::uint64_t dropped_full = 0;
};

// Microseconds `length` bytes and `preamble_bytes` take at `bit_rate`.
std::uint64_t air_time_us(std::size_t length, std::uint32_t preamble_bytes, std::uint32_t bit_rate);

// "delivered", "lost: collision with station 2", "lost: receiver off the
// air", "lost: random loss", "lost: receiver's buffer full".
std::string describe(const AirReport& report);

// One line of the air log: "t=12.345 from=1 to=2 length=6 delivered", the
// time in seconds of the air's clock; a Packet that waited in its
// sender's buffer ends with ", waited 46 ms behind 2".
std::string air_log_line(const AirReport& report);

// The settings as the air log's first line shows them, with the seed that
// repeats the run.
std::string describe(const AirSettings& settings, std::uint64_t seed);

// A Packet on the air, or just taken off it.
struct Transmission {
  int from;
  Bytes packet;
  std::int32_t start;
  std::int32_t end;
  int collided_with = 0;  // 0: none
  std::int32_t waited = 0;
  std::size_t backlog = 0;
};

class Air {
 public:
  // The clock and the random source must outlive the air.
  Air(platform::Clock& clock, RandomSource& random, AirSettings settings);

  // Adds a station, which must outlive the air; returns its number, from 1.
  int join(AirStation& station);

  // Station `from` puts `packet` on the air now, or when its own last
  // Packet has left the air. Dropped, and counted, when its buffer is full.
  void transmit(int from, Bytes packet);
  // Whether station `from` has room in its buffer for another Packet.
  bool has_room(int from) const;

  // Ends every Packet whose air time is over by now: hands it to the
  // stations that get it and reports what became of it at each.
  std::vector<AirReport> settle() { return hand_out(take_ended()); }

  // settle in its two halves, for stations served on other threads. The
  // first touches what transmit and has_room touch, and so is done under
  // whatever guards those; the second touches only the stations, the
  // random source and the counts of what ended and where it went, so that
  // it can run outside that guard, from one thread at a time, while each
  // station guards itself.
  struct Ended {  // the Packets whose air time is over, in the order they ended
    std::vector<Transmission> packets;
  };
  Ended take_ended();
  std::vector<AirReport> hand_out(Ended ended);

  // Whether a Packet is still on the air, and the clock time at which the
  // first one ends.
  bool busy() const { return !on_air_.empty(); }
  std::int32_t next_end() const;

  const AirSettings& settings() const { return settings_; }
  const AirCounters& counters() const { return counters_; }
  int stations() const { return static_cast<int>(stations_.size()); }

 private:
  std::int32_t air_time_ms(const Bytes& packet, const AirStation& sender) const;
  // When the station may start its next Packet: now, or when its last leaves.
  std::int32_t free_at(int from, std::int32_t now) const;
  std::size_t buffered(int from) const;
  void mark_collisions(Transmission& added);
  void finish(const Transmission& transmission, std::vector<AirReport>& reports);
  AirOutcome outcome_at(const Transmission& transmission, const AirStation& receiver);

  platform::Clock& clock_;
  RandomSource& random_;
  AirSettings settings_;
  std::vector<AirStation*> stations_;  // index = station number - 1
  std::vector<Transmission> on_air_;   // in the order they were put there
  AirCounters counters_;
};

}  // namespace kov::sim
