// libFuzzer target: the whole program fed from one input, split into four
// parts: kov.dat, a file sent with the file command, Packets the module
// hands in (28 bytes each), and the keys typed, which take the rest (so
// long command lines are the rest of a long input). The first three end at
// a backslash and one other byte (a doubled backslash is one backslash),
// as libFuzzer's FuzzedDataProvider reads strings. Whatever they hold, the
// program must neither crash nor overrun a buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/application.h"
#include "console/virtual_console.h"
#include "screen/screen.h"
#include "tests/support/app_fakes.h"
#include "tests/support/counting_heap.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_file_system.h"

namespace {

using kov::testing::ScriptedKeyboard;

// Time moves with the link, 1 ms a poll, so that a long send looks at the
// keys typed meanwhile as it does on a port.
class TickingDriver : public kov::testing::ScriptedDriver {
 public:
  explicit TickingDriver(kov::testing::FakeClock& clock) : clock_(clock) {}
  kov::driver::DriverResult kov_poll() override {
    clock_.advance(1);
    return ScriptedDriver::kov_poll();
  }

 private:
  kov::testing::FakeClock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string kov_dat = input.ConsumeRandomLengthString(1024);
  const std::string file = input.ConsumeRandomLengthString(8192);
  const std::string packets = input.ConsumeRandomLengthString(2048);
  const std::string keys = input.ConsumeRemainingBytesAsString();

  kov::testing::MemoryFileSystem files;
  files.add("kov.dat", kov_dat);
  files.add("f", file);
  kov::input::Scanner config_scanner;
  const kov::app::Settings settings = kov::app::load_config(config_scanner, files);
  (void)settings;

  kov::testing::FakeClock clock(100000);
  TickingDriver driver(clock);
  kov::platform::VirtualConsole console;
  kov::screen::Screen screen(console, kov_dat.substr(0, 60));
  ScriptedKeyboard keyboard;
  kov::testing::CountingHeap heap;
  kov::app::Application app({driver, screen, keyboard, console, files, clock, heap, {}});
  screen.screen_open(1);
  driver.kov_reset(-1);

  for (std::size_t at = 0; at < packets.size(); at += 28) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packets.data());
    driver.incoming.push_back({bytes + at, bytes + std::min(packets.size(), at + 28)});
  }
  // The fuzzed file once, then the keys, then the test list of kov.dat.
  keyboard.type("file f\r");
  keyboard.type(keys);
  keyboard.type("\rtest\r");
  // One key a cycle: as many cycles as keys, and some for what they
  // started; the clock moves on so that delays and link checks come due.
  const std::size_t cycles = std::min<std::size_t>(keys.size() + 64, 6000);
  for (std::size_t cycle = 0; cycle < cycles && app.run_cycle(); ++cycle)
    clock.advance(cycle % 16 == 15 ? 2100 : 20);
  screen.screen_close();
  return 0;
}
