#include "app/application.h"

#include <algorithm>
#include <cstring>

namespace kov {
namespace {

// Passes of receive, poll and transmit in one call of service_link; bounds
// how long a cycle spends on the link before the keyboard is looked at.
constexpr int kLinkPasses = 10;

// The longest an idle cycle waits: the port has no interrupt, so the module
// is polled this often, and a Packet it offers shows within about as long.
constexpr std::int32_t kModulePollMs = 8;

// Milliseconds until a deadline counts as passed (0 once it has).
std::int32_t ms_until_passed(std::int32_t now, std::int32_t deadline) {
  const auto left = static_cast<std::int32_t>(static_cast<std::uint32_t>(deadline) -
                                              static_cast<std::uint32_t>(now));
  return left < 0 ? 0 : left + 1;
}

}  // namespace

Application::Application(AppServices services)
    : driver_(services.driver),
      screen_(services.screen),
      keyboard_(services.keyboard),
      console_(services.console),
      files_(services.files),
      clock_(services.clock),
      end_of_cycle_(std::move(services.end_of_cycle)),
      queue_(services.heap, services.screen),
      input_(command_record_, scanner_, services.keyboard, *this) {}

DriverResult Application::run(const Settings& settings) {
  driver_.kov_init();
  queue_.tx_queue_init();
  screen_.screen_open(settings.colour);
  const DriverResult opened = driver_.kov_open(
      [this](DriverEvent event) { driver_event_callback(event); }, settings.irq, settings.port);
  if (opened == KOV_OK) run_main_loop();
  screen_.screen_close();
  queue_.tx_queue_clear();
  driver_.kov_close();
  return opened;
}

void Application::run_main_loop() {
  start_main_loop();
  while (run_cycle()) {
  }
}

void Application::start_main_loop() {
  driver_.kov_reset(-1);
  screen_.show_mode_notice();
  refresh_memory_display(1);
  if (end_of_cycle_) end_of_cycle_();
}

bool Application::run_cycle() {
  cycle_had_key_ = keyboard_.key_waiting();
  cycle_received_ = false;
  if (!input_.poll_keyboard()) return false;
  if (!execute_command()) return false;
  service_link();
  file_repeat_tick();
  if (end_of_cycle_) end_of_cycle_();
  if (cycle_was_idle()) keyboard_.wait_for_key(idle_wait_ms());
  return true;
}

// Until the next duty of an idle loop: the next poll of the module, the
// link check or the next file of the list, whichever comes first.
int Application::idle_wait_ms() {
  const std::int32_t now = clock_.now_ms();
  std::int32_t wait = std::min(kModulePollMs, ms_until_passed(now, next_link_check_));
  if (file_list_.count > 0) {
    wait =
        file_list_.next_send_set ? std::min(wait, ms_until_passed(now, file_list_.next_send)) : 0;
  }
  return static_cast<int>(wait);
}

bool Application::cycle_was_idle() const {
  return !cycle_had_key_ && !cycle_received_ && !send_in_flight_ && queue_.tx_queue_depth() == 0 &&
         input_.cmdline_ready() == 0;
}

void Application::service_link() {
  for (int pass = 0; pass < kLinkPasses; ++pass) {
    handle_incoming_packet();
    if (driver_.kov_poll() == KOV_NOT_READY) send_in_flight_ = false;
    if (transmit_next() == 0) break;
  }
}

void Application::handle_incoming_packet() {
  Packet packet{};
  std::uint16_t length = 0;
  const DriverResult result = driver_.kov_receive_pkt(packet, length);
  if (result == KOV_NO_PACKET) cycle_received_ = true;  // a Packet is arriving
  if (result != KOV_OK) return;
  cycle_received_ = true;
  const std::uint8_t header = packet.bytes[0];
  if (platform::is_memory_header(header)) {
    const std::int16_t address = platform::memory_address(header);
    const std::uint8_t value = packet.bytes[1];
    if (address == 0) module_switches_ = value;
    screen_.show_memory_cell(address, value);
    return;
  }
  char text[kPacketMax] = {};
  const int text_length = length > 1 ? std::min<int>(length - 1, kPacketMax - 1) : 0;
  std::memcpy(text, packet.bytes + 1, text_length);
  text[text_length] = '\0';
  screen_.show_message(text, MessageKind::rx);
}

std::int16_t Application::transmit_next() {
  if (queue_.tx_queue_depth() > 0) {
    const DriverResult result = driver_.kov_send_pkt(*queue_.tx_queue_head());
    if (result == KOV_PENDING) send_in_flight_ = true;
    if (result != KOV_BUSY) queue_.tx_queue_drop_head();
  }
  return queue_.tx_queue_depth();
}

// The driver reports the end of every transfer run here. The program shows
// nothing for it; it only notes that a pending send has gone out, so that
// an idle cycle knows it may wait.
void Application::driver_event_callback(DriverEvent event) {
  if (event == KOV_TX_DONE) send_in_flight_ = false;
  if (event == KOV_TX_FAILED) send_in_flight_ = true;
}

}  // namespace kov
