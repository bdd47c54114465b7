// libFuzzer target: arbitrary bytes as kov.dat, as keys typed into the
// command line, as a file sent with the file command, and as Packets the
// module hands in. Whatever they hold, the program must neither crash nor
// overrun a buffer.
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

using kov::testing::ScriptedDriver;
using kov::testing::ScriptedKeyboard;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kov::testing::MemoryFileSystem files;
  files.add("kov.dat", bytes);
  files.add("f", bytes);
  kov::input::Scanner config_scanner;
  const kov::app::Settings settings = kov::app::load_config(config_scanner, files);
  (void)settings;

  ScriptedDriver driver;
  kov::platform::VirtualConsole console;
  kov::screen::Screen screen(console, bytes.substr(0, 60));
  ScriptedKeyboard keyboard;
  kov::testing::FakeClock clock(100000);
  kov::testing::CountingHeap heap;
  kov::app::Application app({driver, screen, keyboard, console, files, clock, heap, {}});
  screen.screen_open(1);
  driver.kov_reset(-1);

  // The same bytes as Packets from the module: each piece up to 28 bytes.
  for (std::size_t at = 0; at < size; at += 28)
    driver.incoming.push_back({data + at, data + std::min(size, at + 28)});
  // And as keys, with the file list pointed at the fuzzed file.
  keyboard.type("file 1 f\r");
  keyboard.type(bytes);
  keyboard.type("\rtest\r");
  for (int cycle = 0; cycle < 400 && app.run_cycle(); ++cycle) clock.advance(300);
  screen.screen_close();
  return 0;
}
