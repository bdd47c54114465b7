// The link service: every Packet kovdemo sends waits in the transmit queue
// until a pass of the service hands it to the driver, and every Packet the
// driver has received is shown: a memory reply in the memory display (the
// switches also kept for the write command), a text in the output window.
// It also refreshes the memory display and checks the link every 2 s.
#pragma once

#include <cstdint>

#include "app/tx_queue.h"
#include "driver/driver_api.h"
#include "platform/clock.h"
#include "platform/heap.h"
#include "screen/screen_api.h"

namespace kov::app {

// The echo of sent text as tx lines of the output window.
class ScreenTxEcho : public TxEcho {
 public:
  explicit ScreenTxEcho(screen::ScreenApi& screen) : screen_(screen) {}
  void show_sent_line(const char* line) override {
    screen_.show_message(line, screen::MessageKind::tx);
  }

 private:
  screen::ScreenApi& screen_;
};

class LinkService {
 public:
  LinkService(driver::DriverApi& driver, screen::ScreenApi& screen, platform::Heap& heap,
              platform::Clock& clock);
  LinkService(const LinkService&) = delete;
  LinkService& operator=(const LinkService&) = delete;

  // Passes of receive, poll and transmit, until the queue is empty or the
  // passes of one call are used up.
  void service_link();
  void handle_incoming_packet();
  // Hands the first queued Packet to the driver; returns the depth after.
  std::int16_t transmit_next();
  // The end of every transfer run, as the driver reports it.
  void on_driver_event(driver::DriverEvent event);
  // A reset emptied the driver's transmit half: nothing is in flight.
  void note_reset() { send_in_flight_ = false; }

  // Shows the link warning and, when the link is good, queues a read of the
  // switches (all 0) or of all 64 addresses while the memory display is on
  // (all not 0). 0 when nothing was queued.
  std::int16_t refresh_memory_display(std::int16_t all);
  // Queues a write of `value` to `address` as the module takes it: write
  // enable first, keeping the other switches as the module last reported
  // them, then the value. 0 when either could not be queued.
  std::int16_t queue_memory_write(std::int16_t address, std::int16_t value);
  // Checks the link once its 2 s are up.
  void link_check_tick();
  // Milliseconds until the next link check (0 once it is due).
  std::int32_t ms_until_link_check(std::int32_t now) const;

  // A new main-loop cycle: nothing received in it yet.
  void begin_cycle() { received_ = false; }
  // The end of a main-loop cycle: once a run of Packets dropped for a dead
  // link or a test mode has ended (the queue is empty, or the driver takes
  // Packets again), one error line says how many were not sent.
  void tell_dropped();
  // Whether this cycle received (or began receiving) a Packet, a send is
  // still in flight, or Packets wait: the cycle was not idle.
  bool had_work() const { return received_ || send_in_flight_ || queue_.tx_queue_depth() > 0; }

  std::uint8_t module_switches() const { return module_switches_; }
  TxQueue& tx_queue() { return queue_; }

 private:
  // Brings the link check forward when the driver has just lost the module.
  void check_soon_when_gone();
  void count_dropped(driver::DriverResult cause);

  driver::DriverApi& driver_;
  screen::ScreenApi& screen_;
  platform::Clock& clock_;
  ScreenTxEcho echo_;
  TxQueue queue_;
  std::uint8_t module_switches_ = 0;
  std::int32_t next_link_check_ = 0;
  bool received_ = false;
  bool send_in_flight_ = false;
  bool was_ready_ = true;  // the driver's ready flag at the end of the last service
  // Packets lost since the last telling (refused by the driver, or given
  // up with the link while it held them), the answer that lost the
  // latest, and whether the last send answer was a refusal.
  std::uint32_t dropped_ = 0;
  driver::DriverResult drop_cause_ = driver::KOV_OK;
  bool dropping_ = false;
};

}  // namespace kov::app
