#include "app/link_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/packet_format.h"

namespace kov::app {

using driver::DriverApi;
using driver::DriverEvent;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_BUSY;
using driver::KOV_NO_PACKET;
using driver::KOV_NOT_READY;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_TEST_MODE;
using driver::KOV_TX_DONE;
using driver::KOV_TX_FAILED;
using platform::kPacketMax;
using platform::Packet;
using screen::MessageKind;
using screen::ScreenApi;
namespace {

// Passes of receive, poll and transmit in one call of service_link; bounds
// how long a cycle spends on the link before the keyboard is looked at.
constexpr int kLinkPasses = 10;

constexpr std::uint32_t kLinkCheckMs = 2000;

}  // namespace

LinkService::LinkService(DriverApi& driver, ScreenApi& screen, platform::Heap& heap,
                         platform::Clock& clock)
    : driver_(driver), screen_(screen), clock_(clock), echo_(screen), queue_(heap, echo_) {}

void LinkService::service_link() {
  for (int pass = 0; pass < kLinkPasses; ++pass) {
    handle_incoming_packet();
    if (driver_.kov_poll() == KOV_NOT_READY && send_in_flight_) {
      // The driver gave up on the Packet it held: lost with the link.
      send_in_flight_ = false;
      count_dropped(KOV_NOT_READY);
    }
    if (transmit_next() == 0) break;
  }
  check_soon_when_gone();
}

// A module the driver has just found gone is shown by a link check made at
// once, not up to a whole interval later.
void LinkService::check_soon_when_gone() {
  DriverStatus status{};
  driver_.kov_get_status(status);
  const bool ready = status.ready != 0;
  const bool just_gone = was_ready_ && !ready;
  was_ready_ = ready;
  if (!just_gone) return;
  refresh_memory_display(0);
  next_link_check_ = platform::deadline_after(clock_.now_ms(), kLinkCheckMs);
}

void LinkService::handle_incoming_packet() {
  Packet packet{};
  std::uint16_t length = 0;
  const DriverResult result = driver_.kov_receive_pkt(packet, length);
  if (result == KOV_NO_PACKET) received_ = true;  // a Packet is arriving
  if (result != KOV_OK) return;
  received_ = true;
  const std::uint8_t header = packet.bytes[0];
  if (platform::is_memory_header(header)) {
    const std::int16_t address = platform::memory_address(header);
    const std::uint8_t value = packet.bytes[1];
    if (address == platform::kSwitchesAddress) module_switches_ = value;
    screen_.show_memory_cell(address, value);
    return;
  }
  char text[kPacketMax] = {};
  const int text_length = length > 1 ? std::min<int>(length - 1, kPacketMax - 1) : 0;
  std::memcpy(text, packet.bytes + 1, text_length);
  text[text_length] = '\0';
  screen_.show_message(text, MessageKind::rx);
}

std::int16_t LinkService::transmit_next() {
  if (queue_.tx_queue_depth() > 0) {
    const DriverResult result = driver_.kov_send_pkt(*queue_.tx_queue_head());
    if (result == KOV_PENDING) send_in_flight_ = true;
    if (result != KOV_BUSY) queue_.tx_queue_drop_head();
    // Nothing is held back for a dead link, but the loss is counted.
    dropping_ = result != KOV_OK && result != KOV_PENDING && result != KOV_BUSY;
    if (dropping_) count_dropped(result);
  }
  return queue_.tx_queue_depth();
}

void LinkService::count_dropped(DriverResult cause) {
  ++dropped_;
  drop_cause_ = cause;
}

void LinkService::tell_dropped() {
  if (dropped_ == 0 || (dropping_ && queue_.tx_queue_depth() > 0)) return;
  char message[64];
  std::snprintf(message, sizeof message, "%lu %s not sent: %s",
                static_cast<unsigned long>(dropped_), dropped_ == 1 ? "Packet" : "Packets",
                drop_cause_ == KOV_TEST_MODE ? "test mode" : "link down");
  screen_.show_message(message, MessageKind::error);
  dropped_ = 0;
}

// The program shows nothing for the end of a transfer run; it only notes
// that a pending send has gone out, so that an idle cycle knows it may wait.
void LinkService::on_driver_event(DriverEvent event) {
  if (event == KOV_TX_DONE) send_in_flight_ = false;
  if (event == KOV_TX_FAILED) send_in_flight_ = true;
}

std::int16_t LinkService::refresh_memory_display(std::int16_t all) {
  DriverStatus status{};
  driver_.kov_get_status(status);
  const bool link_good = status.ready != 0 && status.test_mode == -1;
  screen_.show_link_warning(link_good ? 1 : 0);
  if (all && !screen_.memory_display_on()) return 0;
  if (!link_good) return 0;
  if (!all) {
    queue_.queue_memory_request(platform::kSwitchesAddress, 0, 0);
    return 1;
  }
  for (std::int16_t address = 0; address <= platform::kLastMemoryAddress; ++address)
    if (!queue_.queue_memory_request(address, 0, 0)) return 0;
  return 1;
}

std::int16_t LinkService::queue_memory_write(std::int16_t address, std::int16_t value) {
  if (!queue_.queue_memory_request(platform::kSwitchesAddress,
                                   module_switches_ | platform::kWriteEnable, 1))
    return 0;
  return queue_.queue_memory_request(address, value, 1);
}

void LinkService::link_check_tick() {
  if (!platform::deadline_passed(clock_.now_ms(), next_link_check_)) return;
  refresh_memory_display(0);
  next_link_check_ = platform::deadline_after(clock_.now_ms(), kLinkCheckMs);
}

std::int32_t LinkService::ms_until_link_check(std::int32_t now) const {
  return platform::ms_until_passed(now, next_link_check_);
}

}  // namespace kov::app
