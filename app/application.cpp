#include "app/application.h"

#include <algorithm>
#include <utility>

namespace kov::app {

using driver::DriverEvent;
using driver::DriverResult;
using driver::KOV_OK;
namespace {

// The longest an idle cycle waits: the port has no interrupt, so the module
// is polled this often, and a Packet it offers shows within about as long.
constexpr std::int32_t kModulePollMs = 8;

}  // namespace

Application::Application(AppServices services)
    : driver_(services.driver),
      screen_(services.screen),
      keyboard_(services.keyboard),
      console_(services.console),
      clock_(services.clock),
      end_of_cycle_(std::move(services.end_of_cycle)),
      link_(services.driver, services.screen, services.heap, services.clock),
      input_(command_record_, scanner_, services.keyboard, *this),
      files_({link_, scanner_, services.screen, services.keyboard, services.files, services.clock,
              end_of_cycle_, [this] { return input_.keys_during_send(); }}),
      commands_({input_, scanner_, services.driver, services.screen, link_, files_}) {}

DriverResult Application::run(const Settings& settings) {
  driver_.kov_init();
  link_.tx_queue().tx_queue_init();
  screen_.screen_open(settings.colour);
  const DriverResult opened = driver_.kov_open(
      [this](DriverEvent event) { link_.on_driver_event(event); }, settings.irq, settings.port);
  if (opened == KOV_OK) {
    start_main_loop();
    while (run_cycle()) {
    }
  }
  screen_.screen_close();
  link_.tx_queue().tx_queue_clear();
  driver_.kov_close();
  return opened;
}

void Application::start_main_loop() {
  driver_.kov_reset(-1);
  screen_.show_mode_notice();
  link_.refresh_memory_display(1);
  if (end_of_cycle_) end_of_cycle_();
}

bool Application::run_cycle() {
  cycle_had_key_ = input_.key_waiting();
  link_.begin_cycle();
  if (!input_.poll_keyboard()) return false;
  if (!commands_.execute_command()) return false;
  link_.service_link();
  tick_timers();
  link_.tell_dropped();
  if (end_of_cycle_) end_of_cycle_();
  if (cycle_was_idle()) keyboard_.wait_for_key(idle_wait_ms());
  return true;
}

void Application::tick_timers() {
  link_.link_check_tick();
  files_.tick();
}

// Until the next duty of an idle loop: the next poll of the module, the
// link check or the next file of the list, whichever comes first.
int Application::idle_wait_ms() {
  const std::int32_t now = clock_.now_ms();
  const std::int32_t wait = std::min(kModulePollMs, link_.ms_until_link_check(now));
  return static_cast<int>(files_.ms_until_next_file(now, wait));
}

bool Application::cycle_was_idle() const {
  return !cycle_had_key_ && !link_.had_work() && input_.cmdline_ready() == 0;
}

}  // namespace kov::app
