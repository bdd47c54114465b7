// The module as kovctl drives it: kovdemo's link service and transmit
// queue over the driver, run without a screen. Memory replies land in a
// copy of the module's memory, received texts in a queue the commands take
// them from. Every wait is bounded by the clock and paces itself with the
// pause handed in, so a command neither spins nor blocks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/link_service.h"
#include "app/settings.h"
#include "ctl/memory_map.h"
#include "driver/driver_api.h"
#include "driver/forwarding_driver.h"
#include "platform/clock.h"
#include "platform/heap.h"
#include "platform/wall_clock.h"
#include "protocol/packet_format.h"
#include "screen/screen_api.h"

namespace kov::ctl {

// Everything kovctl reaches outside itself, handed in.
struct CtlServices {
  driver::DriverApi& driver;
  platform::Heap& heap;
  platform::Clock& clock;
  platform::WallClock& wall_clock;
  // Gives the processor away for about `ms` milliseconds while nothing is
  // to be done; a test's version moves its clock instead.
  std::function<void(int ms)> pause;
  // True once the user asked to stop (SIGINT); may be empty.
  std::function<bool()> interrupted;
};

// A text Packet the module handed over.
struct ReceivedText {
  std::int64_t unix_ms;
  std::int32_t clock_ms;
  std::vector<std::uint8_t> bytes;  // header and text
};

class ModuleLink {
 public:
  explicit ModuleLink(CtlServices services);
  ~ModuleLink();
  ModuleLink(const ModuleLink&) = delete;
  ModuleLink& operator=(const ModuleLink&) = delete;

  // Opens the driver with the settings and resets the module into normal
  // operation, as kovdemo does at start. Returns kov_open's result.
  driver::DriverResult open(const app::Settings& settings);
  // Resets the module, into a test mode 0-8 or normal operation (-1).
  void reset(std::int16_t mode);

  // Whether the driver still counts the module as ready in normal mode.
  bool ready() const;
  driver::DriverStatus status() const;
  bool interrupted() const { return services_.interrupted && services_.interrupted(); }
  std::int32_t now_ms() { return services_.clock.now_ms(); }
  std::int64_t unix_ms() { return services_.wall_clock.unix_ms(); }

  // Reads the addresses from `first` to `last`; the values, or nullopt when
  // a reply has not come within `timeout_ms`.
  std::optional<MemoryImage> read_memory(int first, int last, std::int32_t timeout_ms);
  // Queues a write as kovdemo's write command does. False when the queue
  // could not take it.
  bool queue_write(int address, std::uint8_t value);
  // Queues a text, cut into Packets. False when it could not all be queued.
  bool queue_text(const std::vector<std::uint8_t>& text, bool preamble);
  std::int16_t queue_depth() { return link_.tx_queue().tx_queue_depth(); }

  // One round of the link service; pauses when it found nothing to do.
  void service_once();
  // Serves the link until everything queued has gone and the last send is
  // done, the link fails or `timeout_ms` runs out; true when all went.
  bool drain(std::int32_t timeout_ms);
  // Serves the link for `ms` milliseconds.
  void serve_for(std::int32_t ms);

  // Whether received texts are kept for take_text; off, they are passed
  // over, so that a command that does not read them keeps its memory flat.
  void keep_texts(bool on) { keep_texts_ = on; }
  // The oldest text received and not yet taken.
  std::optional<ReceivedText> take_text();

 private:
  // Stands between the link service and the driver and keeps every text
  // Packet the driver hands over, with the time it came.
  class TextTap : public driver::ForwardingDriver {
   public:
    TextTap(driver::DriverApi& inner, ModuleLink& owner) : ForwardingDriver(inner), owner_(owner) {}
    driver::DriverResult kov_receive_pkt(platform::Packet& buffer, std::uint16_t& length) override;

   private:
    ModuleLink& owner_;
  };

  // What the link service shows: memory replies are kept, the rest (the
  // echo of sent text, the link warning) has no place without a screen.
  class ReplyScreen : public screen::ScreenApi {
   public:
    explicit ReplyScreen(ModuleLink& owner) : owner_(owner) {}
    void screen_open(std::int16_t) override {}
    void screen_close() override {}
    std::int16_t toggle_memory_display() override { return 0; }
    std::int16_t memory_display_on() const override { return 0; }
    void show_message(const char*, screen::MessageKind) override {}
    void draw_command_window() override {}
    void echo_command_key(std::int16_t) override {}
    void show_link_warning(std::int16_t) override {}
    void clear_output_window() override {}
    void show_mode_notice() override {}
    void show_memory_cell(std::int16_t address, std::int16_t value) override;

   private:
    ModuleLink& owner_;
  };

  CtlServices services_;
  TextTap tap_;
  ReplyScreen screen_;
  app::LinkService link_;
  bool open_ = false;
  bool keep_texts_ = false;
  MemoryImage memory_{};
  AddressSet replied_;
  std::deque<ReceivedText> texts_;
};

}  // namespace kov::ctl
