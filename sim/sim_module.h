// A model of the KOV module's side of the printer port link. It reacts only
// to the PC's register accesses (and reads the clock for its echo station),
// so a run is fully deterministic.
//
// PC to module, one nibble (STROBE against PAPER END):
//   STROBE 1 and the module not offering -> module lowers PAPER END (ready).
//   STROBE falls                          -> module reads D0-D3, raises PAPER END.
// Module to PC, one nibble (AUTO FEED against SELECT):
//   a Packet waiting and STROBE 0         -> module lowers SELECT (offer).
//   AUTO FEED rises                       -> module drives D0-D3, raises SELECT;
//                                            the nibble shows on the lines together
//                                            with SELECT, so a PC that reads them
//                                            before SELECT rises reads stale lines.
//   AUTO FEED falls                       -> module lowers SELECT for the next
//                                            nibble, or leaves it at 1 after the last.
// Low nibble first; Packets are framed by their header as the PC sends them.
// A request to send raised while the module offers is answered only after
// the offered Packet has been read; one raised for a new Packet while the
// module's buffer for the air is full (see set_air_room) is answered only
// once there is room, so the PC sees the module busy and loses nothing. INIT 0 holds the module in
// reset; when INIT rises with STROBE 1 and 0-8 on D0-D3 the module enters that test mode and leaves
// the link alone until the next reset.
//
// Every change of the module's lines (status, and the nibble it drives)
// shows at the next status read, or later with a latency or a stall set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "protocol/packet_format.h"
#include "sim/bytes.h"

namespace kov::sim {

inline constexpr std::uint8_t kPreambleAddress = 1;  // preamble length in bytes
inline constexpr std::uint32_t kEchoDelayMs = 250;
inline constexpr int kNormalMode = -1;
inline constexpr std::size_t kRecentKept = 256;
// Packets from the air the module holds for its PC; more are lost. Large:
// a PC over the bridge reads a few hundred Packets a second, slower than a
// fast air can bring them, and it may fall behind for a whole file; the
// bound only keeps a PC that never reads from growing kovsim without end.
inline constexpr std::size_t kPcBuffer = 16384;

// Where in a nibble's handshake a stall begins.
enum class StallAt {
  kNibbleEnd,  // after a nibble moved: the lines freeze between nibbles
  // After the module answered the PC's first step (AUTO FEED or STROBE
  // raised) but before that answer shows: a receive stops with AUTO FEED
  // raised, a send with STROBE raised and the module not yet ready.
  kMidNibble,
};

// Ways the module can stop answering.
enum class Silence {
  kNone,
  kPaperEndLow,  // PAPER END held at 0: a request to send is never possible
  kNoAnswer,     // PAPER END never lowered after a request: it is never acknowledged
};

// One write request the module received, and whether the WE rule let it apply.
struct MemoryWrite {
  std::uint8_t address;
  std::uint8_t value;
  bool applied;
  friend bool operator==(const MemoryWrite&, const MemoryWrite&) = default;
};

// The last kRecentKept items added, and how many were added in all.
template <typename T>
class RecentWindow {
 public:
  void add(T item) {
    if (items_.size() == kRecentKept) items_.pop_front();
    items_.push_back(std::move(item));
    ++total_;
  }
  std::vector<T> items() const { return {items_.begin(), items_.end()}; }
  std::uint64_t total() const { return total_; }

 private:
  std::deque<T> items_;
  std::uint64_t total_ = 0;
};

class SimModule {
 public:
  // The clock times the echo station; it must outlive the module.
  explicit SimModule(platform::Clock& clock);

  // The printer port registers as the PC sees them.
  std::uint8_t read_data();
  void write_data(std::uint8_t value);
  std::uint8_t read_status();
  std::uint8_t read_control() const { return control_; }
  void write_control(std::uint8_t value);

  // Settings; all may change at any time.
  void set_echo(bool on) { echo_on_ = on; }
  void set_echo_delay(std::uint32_t ms) { echo_delay_ms_ = ms; }
  // Every later change of the status lines shows only at the (reads + 1)th
  // status read after it; 21 or more is longer than any wait of the PC.
  void set_latency(std::uint32_t reads) { latency_ = reads; }
  // After every `after_nibbles` nibbles moved (either way) the status lines
  // freeze for `for_reads` status reads, between nibbles or in the middle
  // of the next one. 0 nibbles switches it off.
  void set_stall(std::uint32_t after_nibbles, std::uint32_t for_reads,
                 StallAt at = StallAt::kNibbleEnd);
  void set_silence(Silence silence) { silence_ = silence; }
  // Called with every text Packet the module puts on the air, for a shared
  // air between modules; may be empty.
  void set_transmitter(std::function<void(const Bytes&)> transmitter) {
    transmitter_ = std::move(transmitter);
  }
  // Whether the module's buffer for the air has room for another Packet;
  // while it has none a request to send a new Packet is not acknowledged.
  // Empty: always room.
  void set_air_room(std::function<bool()> has_room) { air_room_ = std::move(has_room); }

  // The PC's end of the link went away (a bridge client that left or was
  // dropped): a Packet half taken from it or half read by it is lost
  // whole, as in a reset, so that what the next PC sends or reads starts
  // at a header. Returns whether a Packet was cut.
  bool lose_pc();
  std::uint64_t packets_cut() const { return packets_cut_; }

  // Called with every Packet framed from the PC's bytes, before the module
  // acts on it; for checks that follow a stream longer than the module's
  // own record of it.
  void set_delivery_listener(std::function<void(const Bytes&)> listener) {
    delivery_listener_ = std::move(listener);
  }

  // Offers `bytes` to the PC as one unit, after anything already queued.
  // They need not form a valid Packet: a bad header or a Packet shorter
  // than its header says is offered as given.
  void offer(Bytes bytes);

  // What the module has seen, for tests and the kovsim log. A module may
  // run for days, so it counts everything but keeps only the most recent
  // kRecentKept of each kind, oldest first.
  int test_mode() const { return test_mode_; }  // kNormalMode or 0-8
  bool in_reset() const { return in_reset_; }
  // Whether the module uses its radio: neither in reset nor in a test mode.
  bool on_air() const { return !in_reset_ && test_mode_ == kNormalMode; }
  // The Packets framed from the PC's bytes.
  std::vector<Bytes> received() const { return received_.items(); }
  std::uint64_t packets_received() const { return received_.total(); }
  // The text Packets (header and text) that went on the air.
  std::vector<Bytes> texts() const { return texts_.items(); }
  std::uint64_t texts_sent() const { return texts_.total(); }
  std::vector<MemoryWrite> memory_writes() const { return memory_writes_.items(); }
  std::uint64_t memory_writes_seen() const { return memory_writes_.total(); }
  std::uint8_t memory(std::uint8_t address) const {
    return memory_[address % platform::kMemorySize];
  }
  // Units waiting to be offered, the one being offered included; echoes
  // not yet due are not counted.
  std::size_t offers_waiting() const { return outgoing_.size(); }
  std::size_t echoes_waiting() const { return echoes_.size(); }
  // Times the module drove the data lines while the PC drove them too.
  std::size_t contention_faults() const { return contention_faults_; }
  std::uint64_t nibbles_moved() const { return nibbles_moved_; }

 private:
  struct Echo {
    std::int32_t due;
    Bytes packet;
  };
  // The module's lines as the PC sees them: the status register and what
  // the module drives on D0-D3.
  struct ShownLines {
    std::uint8_t status;
    bool driving;
    std::uint8_t nibble;
    friend bool operator==(const ShownLines&, const ShownLines&) = default;
  };
  struct LineChange {
    ShownLines lines;
    std::uint32_t reads_left;
  };

  // The data lines as a read of the data register finds them.
  std::uint8_t data_lines() const;
  bool pc_drives_data() const;
  bool line(std::uint8_t bit) const { return (control_ & bit) != 0; }
  bool link_in_use() const;

  void hold_in_reset();
  // Forgets a transfer in progress either way; whether there was one.
  bool forget_transfers();
  void leave_reset();
  void strobe_fell();
  void auto_feed_rose();
  void auto_feed_fell();
  // The reactions that depend on line levels rather than edges: getting
  // ready for a nibble, starting an offer.
  void settle();
  void take_nibble(std::uint8_t nibble);
  void deliver(const Bytes& packet);
  void write_memory(std::uint8_t address, std::uint8_t value);
  void release_due_echoes();
  void count_nibble();
  // Counts a step toward the next stall, which it starts when due.
  void stall_step();
  void note_contention();

  std::uint8_t module_status() const;
  ShownLines module_lines() const;
  // Queues the module's current lines for the PC to see after the latency.
  void publish();
  // Shows the module's lines at once, as after a reset.
  void publish_now();

  platform::Clock& clock_;

  // The PC's lines. Control 0 at power-up: INIT low, held in reset.
  std::uint8_t control_ = 0;
  std::uint8_t pc_data_ = 0xFF;

  // The module's lines.
  bool paper_end_ = true;
  bool select_ = true;
  bool driving_ = false;
  std::uint8_t drive_nibble_ = 0;

  bool in_reset_ = true;
  int test_mode_ = kNormalMode;

  // PC to module: the Packet being framed and the low nibble of its next byte.
  Bytes inbound_;
  bool have_low_nibble_ = false;
  std::uint8_t low_nibble_ = 0;

  // Module to PC: the unit at the front is the one offered; `offer_nibble_`
  // counts its nibbles already read.
  std::deque<Bytes> outgoing_;
  bool offering_ = false;
  std::size_t offer_nibble_ = 0;

  std::function<void(const Bytes&)> transmitter_;
  std::function<bool()> air_room_;
  std::uint64_t packets_cut_ = 0;
  std::deque<Echo> echoes_;
  bool echo_on_ = true;
  std::uint32_t echo_delay_ms_ = kEchoDelayMs;

  std::array<std::uint8_t, platform::kMemorySize> memory_;

  // What the PC sees of the module's lines, and the changes still on the way.
  ShownLines shown_;
  ShownLines last_published_;
  std::deque<LineChange> changes_;
  std::uint32_t latency_ = 0;
  std::uint32_t stall_after_ = 0;
  std::uint32_t stall_reads_ = 0;
  std::uint32_t nibbles_since_stall_ = 0;
  std::uint32_t stall_left_ = 0;
  StallAt stall_at_ = StallAt::kNibbleEnd;
  Silence silence_ = Silence::kNone;

  std::function<void(const Bytes&)> delivery_listener_;
  RecentWindow<Bytes> received_;
  RecentWindow<Bytes> texts_;
  RecentWindow<MemoryWrite> memory_writes_;
  std::size_t contention_faults_ = 0;
  bool contended_ = false;
  std::uint64_t nibbles_moved_ = 0;
};

}  // namespace kov::sim
