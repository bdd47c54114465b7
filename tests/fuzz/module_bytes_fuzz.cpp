// libFuzzer target: the status and data lines of the printer port as the
// module drives them, taken from the fuzz input one read at a time, through
// the real driver's receive engine and the application's handling of what
// arrives. Whatever the lines do, a Packet handed out fits its buffer and
// every receive call returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/application.h"
#include "console/virtual_console.h"
#include "driver/driver.h"
#include "platform/port_io.h"
#include "screen/screen.h"
#include "tests/support/app_fakes.h"
#include "tests/support/counting_heap.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_file_system.h"

namespace {

// Every read answers the next fuzz byte (the floating bus once they are
// used up); every access moves the clock, as on hardware.
class FuzzedPort : public kov::platform::PortIo {
 public:
  FuzzedPort(const std::uint8_t* data, std::size_t size, kov::testing::FakeClock& clock)
      : data_(data), size_(size), clock_(clock) {}
  std::uint8_t read_port(std::uint16_t) override {
    tick();
    return at_ < size_ ? data_[at_++] : 0xFF;
  }
  void write_port(std::uint16_t, std::uint8_t) override { tick(); }
  bool used_up() const { return at_ >= size_; }

 private:
  void tick() {
    if (++accesses_ % 4 == 0) clock_.advance(1);
  }
  const std::uint8_t* data_;
  std::size_t size_;
  kov::testing::FakeClock& clock_;
  std::size_t at_ = 0;
  unsigned accesses_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kov::testing::FakeClock clock(1000);
  FuzzedPort port(data, size, clock);
  kov::driver::Driver driver(port, clock);
  kov::platform::VirtualConsole console;
  kov::screen::Screen screen(console, "fuzzed module");
  kov::testing::ScriptedKeyboard keyboard;
  kov::testing::MemoryFileSystem files;
  kov::testing::CountingHeap heap;
  kov::app::Application app({driver, screen, keyboard, console, files, clock, heap, {}});

  driver.kov_init();
  if (driver.kov_open([](kov::driver::DriverEvent) {}, 7, 0x378) != kov::driver::KOV_OK)
    std::abort();
  screen.screen_open(1);
  driver.kov_reset(-1);
  // Half the calls go straight to the driver to check what it hands out,
  // half through the application as the main loop makes them.
  for (int call = 0; call < 2000 && !port.used_up(); ++call) {
    if (call % 2 == 0) {
      app.link().handle_incoming_packet();
      continue;
    }
    kov::platform::Packet packet{};
    std::uint16_t length = 0xBEEF;
    const kov::driver::DriverResult result = driver.kov_receive_pkt(packet, length);
    if (result == kov::driver::KOV_OK && (length < 1 || length > kov::platform::kPacketMax))
      std::abort();
    if (result != kov::driver::KOV_OK && length != 0xBEEF) std::abort();
  }
  screen.screen_close();
  driver.kov_close();
  return 0;
}
