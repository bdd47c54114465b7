#include "sim/sim_module.h"

#include <cstddef>
#include <utility>

#include "protocol/link_settings.h"
#include "protocol/lpt_registers.h"

namespace kov::sim {
namespace {

namespace lpt = platform::lpt;

using platform::high_nibble;
using platform::is_memory_header;
using platform::kMemorySize;
using platform::kSwitchesAddress;
using platform::kWriteEnable;
using platform::low_nibble;

// Status bits the module does not drive read as on an idle printer port:
// nACK, nERROR and the reserved bits high.
constexpr std::uint8_t kUndrivenStatus = 0x4F;

// The length of a Packet from the PC by its header, as the PC frames it:
// the length field as written, even past the longest Packet. A text length
// of 0 cannot be, so such a header stands alone.
std::size_t framed_length(std::uint8_t header) {
  if (is_memory_header(header)) return platform::sent_packet_length(header);
  const int length = platform::text_length_field(header);
  return length == 0 ? 1 : static_cast<std::size_t>(length);
}

bool is_valid_text(std::uint8_t header) {
  return !is_memory_header(header) && platform::text_packet_length(header) != 0;
}

// The nibble `index` of a unit offered to the PC, low nibble of each byte first.
std::uint8_t nibble_of(const Bytes& bytes, std::size_t index) {
  std::uint8_t byte = bytes[index / 2];
  return (index % 2 == 0) ? low_nibble(byte) : high_nibble(byte);
}

// `now` has reached `due`: the module treats "after 250 ms" as at 250 ms.
bool reached(std::int32_t now, std::int32_t due) {
  return !platform::deadline_passed(due, now);
}

constexpr std::array<std::uint8_t, kMemorySize> default_memory() {
  std::array<std::uint8_t, kMemorySize> memory{};
  constexpr std::uint8_t kFirst[] = {0x00, 0x10, 0x05, 0x00, 0x02, 0x04, 0x08, 0x00};
  for (int i = 0; i < kMemorySize; ++i) {
    if (i < 8) {
      memory[i] = kFirst[i];
    } else {
      memory[i] = i < 0x10 ? 0x00 : 0xFF;
    }
  }
  return memory;
}

}  // namespace

SimModule::SimModule(platform::Clock& clock)
    : clock_(clock), memory_(default_memory()), shown_(module_lines()), last_published_(shown_) {}

void SimModule::set_stall(std::uint32_t after_nibbles, std::uint32_t for_reads, StallAt at) {
  stall_after_ = after_nibbles;
  stall_reads_ = for_reads;
  stall_at_ = at;
  nibbles_since_stall_ = 0;
}

void SimModule::offer(Bytes bytes) {
  if (bytes.empty()) return;
  outgoing_.push_back(std::move(bytes));
  settle();
}

std::uint8_t SimModule::read_data() {
  return data_lines();
}

void SimModule::write_data(std::uint8_t value) {
  pc_data_ = value;
}

std::uint8_t SimModule::read_status() {
  release_due_echoes();
  settle();
  if (stall_left_ > 0) {
    --stall_left_;
  } else {
    while (!changes_.empty() && changes_.front().reads_left == 0) {
      shown_ = changes_.front().lines;
      changes_.pop_front();
    }
    for (auto& change : changes_) --change.reads_left;
  }
  if (silence_ == Silence::kPaperEndLow) return shown_.status & ~lpt::kPaperEnd;
  return shown_.status;
}

void SimModule::write_control(std::uint8_t value) {
  std::uint8_t before = control_;
  control_ = value;
  if (!line(lpt::kInit)) {
    hold_in_reset();
    return;
  }
  if (!(before & lpt::kInit)) leave_reset();
  if (link_in_use()) {
    std::uint8_t fell = before & ~value;
    std::uint8_t rose = value & ~before;
    if (fell & lpt::kStrobe) strobe_fell();
    if (rose & lpt::kAutoFeed) auto_feed_rose();
    if (fell & lpt::kAutoFeed) auto_feed_fell();
    settle();
  }
  note_contention();
}

std::uint8_t SimModule::data_lines() const {
  if (pc_drives_data()) return pc_data_;
  // The module drives only D0-D3; the rest float high.
  return shown_.driving ? (0xF0 | shown_.nibble) : 0xFF;
}

bool SimModule::pc_drives_data() const {
  return !line(lpt::kDirection);
}

bool SimModule::link_in_use() const {
  return !in_reset_ && test_mode_ == kNormalMode && silence_ == Silence::kNone;
}

void SimModule::hold_in_reset() {
  in_reset_ = true;
  test_mode_ = kNormalMode;
  forget_transfers();
  paper_end_ = true;
  select_ = true;
  driving_ = false;
  contended_ = false;
  stall_left_ = 0;
  publish_now();
}

bool SimModule::forget_transfers() {
  const bool cut = (offering_ && offer_nibble_ > 0) || !inbound_.empty() || have_low_nibble_;
  // A unit partly read is forgotten; one not yet started stays queued.
  if (offering_ && offer_nibble_ > 0) outgoing_.pop_front();
  offering_ = false;
  offer_nibble_ = 0;
  inbound_.clear();
  have_low_nibble_ = false;
  return cut;
}

bool SimModule::lose_pc() {
  const bool cut = forget_transfers();
  if (cut) ++packets_cut_;
  // No PC holds STROBE or AUTO FEED now, so that the next one's lines, as
  // it shows them, make no edge that would move a nibble.
  control_ &= static_cast<std::uint8_t>(~(lpt::kStrobe | lpt::kAutoFeed));
  // The lines as between Packets: ready to offer again from a header.
  paper_end_ = true;
  select_ = true;
  driving_ = false;
  publish_now();
  settle();
  return cut;
}

void SimModule::leave_reset() {
  in_reset_ = false;
  std::uint8_t mode = low_nibble(data_lines());
  if (line(lpt::kStrobe) && platform::is_test_mode(mode)) test_mode_ = mode;
}

void SimModule::strobe_fell() {
  // Only a nibble the module said it was ready for is taken.
  if (paper_end_) return;
  take_nibble(low_nibble(data_lines()));
  paper_end_ = true;  // taken
  publish();
  count_nibble();
}

void SimModule::auto_feed_rose() {
  if (!offering_ || select_) return;
  drive_nibble_ = nibble_of(outgoing_.front(), offer_nibble_);
  driving_ = true;
  select_ = true;  // the nibble is on D0-D3
  publish();
  if (stall_at_ == StallAt::kMidNibble) stall_step();
}

void SimModule::auto_feed_fell() {
  if (!driving_) return;
  driving_ = false;
  ++offer_nibble_;
  if (offer_nibble_ < outgoing_.front().size() * 2) {
    select_ = false;  // the next nibble is waiting
  } else {
    outgoing_.pop_front();  // the whole unit was read; SELECT stays 1
    offering_ = false;
    offer_nibble_ = 0;
  }
  publish();
  count_nibble();
}

void SimModule::settle() {
  if (!link_in_use()) return;
  bool changed = false;
  const bool receiving = !inbound_.empty() || have_low_nibble_;
  const bool room = receiving || !air_room_ || air_room_();
  if (line(lpt::kStrobe) && !offering_ && paper_end_ && room) {
    paper_end_ = false;  // ready for the PC's nibble
    changed = true;
    if (stall_at_ == StallAt::kMidNibble) {
      publish();
      stall_step();
    }
  }
  if (!line(lpt::kStrobe) && paper_end_ && !offering_ && !receiving && !outgoing_.empty()) {
    offering_ = true;
    offer_nibble_ = 0;
    select_ = false;  // a Packet for the PC
    changed = true;
  }
  if (changed) publish();
}

void SimModule::take_nibble(std::uint8_t nibble) {
  if (!have_low_nibble_) {
    low_nibble_ = nibble;
    have_low_nibble_ = true;
    return;
  }
  have_low_nibble_ = false;
  inbound_.push_back(platform::join_nibbles(low_nibble_, nibble));
  if (inbound_.size() < framed_length(inbound_.front())) return;
  Bytes packet;
  packet.swap(inbound_);
  deliver(packet);
}

void SimModule::deliver(const Bytes& packet) {
  if (delivery_listener_) delivery_listener_(packet);
  received_.add(packet);
  std::uint8_t header = packet.front();
  if (is_memory_header(header)) {
    std::uint8_t address = platform::memory_address(header);
    if (platform::is_memory_write(header)) {
      write_memory(address, packet[1]);
    } else {
      outgoing_.push_back({platform::memory_read_header(address), memory_[address]});
    }
    return;
  }
  // Only a text of a length that can be goes on the air.
  if (!is_valid_text(header)) return;
  texts_.add(packet);
  if (transmitter_) transmitter_(packet);
  if (echo_on_)
    echoes_.push_back({platform::deadline_after(clock_.now_ms(), echo_delay_ms_), packet});
}

void SimModule::write_memory(std::uint8_t address, std::uint8_t value) {
  bool applied = address == kSwitchesAddress || (memory_[kSwitchesAddress] & kWriteEnable);
  if (applied) {
    memory_[address] = value;
    // Each write enable covers one write beyond the switches register.
    if (address != kSwitchesAddress) memory_[kSwitchesAddress] &= ~kWriteEnable;
  }
  memory_writes_.add({address, value, applied});
}

void SimModule::release_due_echoes() {
  std::int32_t now = clock_.now_ms();
  while (!echoes_.empty() && reached(now, echoes_.front().due)) {
    outgoing_.push_back(std::move(echoes_.front().packet));
    echoes_.pop_front();
  }
}

void SimModule::count_nibble() {
  ++nibbles_moved_;
  if (stall_at_ == StallAt::kNibbleEnd) stall_step();
}

void SimModule::stall_step() {
  if (stall_after_ == 0) return;
  if (++nibbles_since_stall_ < stall_after_) return;
  nibbles_since_stall_ = 0;
  stall_left_ = stall_reads_;
}

void SimModule::note_contention() {
  bool contended = driving_ && pc_drives_data();
  if (contended && !contended_) ++contention_faults_;
  contended_ = contended;
}

std::uint8_t SimModule::module_status() const {
  return kUndrivenStatus | (paper_end_ ? lpt::kPaperEnd : 0) | (select_ ? lpt::kSelect : 0);
}

SimModule::ShownLines SimModule::module_lines() const {
  return {module_status(), driving_, drive_nibble_};
}

void SimModule::publish() {
  const ShownLines lines = module_lines();
  if (lines == last_published_) return;
  last_published_ = lines;
  changes_.push_back({lines, latency_});
}

void SimModule::publish_now() {
  changes_.clear();
  shown_ = last_published_ = module_lines();
}

}  // namespace kov::sim
