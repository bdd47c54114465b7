/*
 * Runs the link service by polling: a round is begin_cycle followed by service_link, and what
 * arrives reaches this object through two hooks. tap_ copies text Packets into texts_ as they pass
 * from the driver, while screen_ stores memory replies in memory_ and marks them in replied_.
 * Queued writes and texts need rounds after them, so a caller follows queue_write or queue_text
 * with drain, serve_for or service_once. open has to succeed before any of this.
 */
#include "ctl/module_link.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "protocol/packet_format.h"

namespace kov::ctl {

using app::Settings;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_OK;
using platform::Packet;
namespace {

// The pause of a round that found nothing to do: short beside a Packet's
// air time, long enough not to keep a core busy.
constexpr int kIdlePauseMs = 1;

}  // namespace

DriverResult ModuleLink::TextTap::kov_receive_pkt(Packet& buffer, std::uint16_t& length) {
  const DriverResult result = inner_.kov_receive_pkt(buffer, length);
  if (result == KOV_OK && owner_.keep_texts_ && length > 0 &&
      !platform::is_memory_header(buffer.bytes[0])) {
    // The copy stops at kPacketMax whatever length the driver reports. The Packet itself goes on
    // to the link service unchanged.
    const int kept = std::min<int>(length, platform::kPacketMax);
    owner_.texts_.push_back({owner_.services_.wall_clock.unix_ms(), owner_.now_ms(),
                             std::vector<std::uint8_t>(buffer.bytes, buffer.bytes + kept)});
  }
  return result;
}

void ModuleLink::ReplyScreen::show_memory_cell(std::int16_t address, std::int16_t value) {
  if (!platform::is_memory_address(address)) return;
  owner_.memory_[address] = static_cast<std::uint8_t>(value);
  owner_.replied_.set(address);
}

// link_ is handed tap_ and screen_, and tap_ needs services_, so the members must stay declared in
// this order.
ModuleLink::ModuleLink(CtlServices services)
    : services_(std::move(services)),
      tap_(services_.driver, *this),
      screen_(*this),
      link_(tap_, screen_, services_.heap, services_.clock) {}

ModuleLink::~ModuleLink() {
  // open_ is set only once kov_open has succeeded, so a failed open is not closed here. The event
  // callback reaches link_ through this object, which is why the driver is closed while the
  // members still exist.
  link_.tx_queue().tx_queue_clear();
  if (open_) tap_.kov_close();
}

DriverResult ModuleLink::open(const Settings& settings) {
  tap_.kov_init();
  link_.tx_queue().tx_queue_init();
  const DriverResult opened =
      tap_.kov_open([this](driver::DriverEvent event) { link_.on_driver_event(event); },
                    settings.irq, settings.port);
  if (opened != KOV_OK) return opened;
  open_ = true;
  reset(-1);
  return opened;
}

void ModuleLink::reset(std::int16_t mode) {
  link_.tx_queue().tx_queue_clear();
  tap_.kov_reset(mode);
  link_.note_reset();
}

bool ModuleLink::ready() const {
  const DriverStatus now = status();
  return now.ready != 0 && now.test_mode == -1;
}

DriverStatus ModuleLink::status() const {
  DriverStatus status{};
  tap_.kov_get_status(status);
  return status;
}

std::optional<MemoryImage> ModuleLink::read_memory(int first, int last, std::int32_t timeout_ms) {
  for (int address = first; address <= last; ++address) {
    // Forgetting the earlier reply makes the wait below count only answers that come from now on.
    // The bitset throws on an address outside the memory.
    replied_.reset(address);
    if (!link_.tx_queue().queue_memory_request(static_cast<std::int16_t>(address), 0, 0))
      return std::nullopt;
  }
  const auto all_replied = [&] {
    for (int address = first; address <= last; ++address)
      if (!replied_.test(address)) return false;
    return true;
  };
  const std::int32_t deadline = platform::deadline_after(now_ms(), timeout_ms);
  while (!all_replied()) {
    // The replies are tested before the clock, so a last one that came in the final round still
    // counts.
    if (!ready() || platform::deadline_passed(now_ms(), deadline)) return std::nullopt;
    service_once();
  }
  // The whole image is returned, but only first to last is fresh; other cells hold an earlier
  // reply, or zero if none came.
  return memory_;
}

bool ModuleLink::queue_write(int address, std::uint8_t value) {
  return link_.queue_memory_write(static_cast<std::int16_t>(address), value) != 0;
}

bool ModuleLink::queue_text(const std::vector<std::uint8_t>& text, bool preamble) {
  // The queue takes a signed 16-bit length, so a text over 32767 bytes is refused rather than cut
  // short by the cast.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT16_MAX)) return false;
  return link_.tx_queue().queue_text(text.data(), static_cast<std::int16_t>(text.size()),
                                     preamble ? 1 : 0) != 0;
}

void ModuleLink::service_once() {
  link_.begin_cycle();
  link_.service_link();
  if (!link_.had_work() && services_.pause) services_.pause(kIdlePauseMs);
}

bool ModuleLink::drain(std::int32_t timeout_ms) {
  const std::int32_t deadline = platform::deadline_after(now_ms(), timeout_ms);
  for (;;) {
    link_.begin_cycle();
    link_.service_link();
    // Readiness comes first, so that a failed link with nothing to do is not taken for a finished
    // drain. The idle test precedes the deadline, so work that ends just in time still returns
    // true.
    if (!ready()) return false;
    if (!link_.had_work()) return true;
    if (platform::deadline_passed(now_ms(), deadline)) return false;
  }
}

void ModuleLink::serve_for(std::int32_t ms) {
  const std::int32_t deadline = platform::deadline_after(now_ms(), ms);
  while (!platform::deadline_passed(now_ms(), deadline) && !interrupted()) service_once();
}

std::optional<ReceivedText> ModuleLink::take_text() {
  if (texts_.empty()) return std::nullopt;
  ReceivedText text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

}  // namespace kov::ctl
