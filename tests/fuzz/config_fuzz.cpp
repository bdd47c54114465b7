// libFuzzer target: arbitrary kov.dat contents through the settings reader
// and the test list. Every setting the file gives is taken or ignored, and
// the test list never holds more names than it has room for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/application.h"
#include "app/settings.h"
#include "console/virtual_console.h"
#include "tests/support/app_fakes.h"
#include "tests/support/counting_heap.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kov::testing::MemoryFileSystem files;
  files.add(kov::app::kConfigFileName, std::string(reinterpret_cast<const char*>(data), size));

  kov::input::Scanner config_scanner;
  const kov::app::Settings settings = kov::app::load_config(config_scanner, files);
  (void)kov::app::open_refusal(settings, kov::driver::KOV_BAD_PARAM);

  kov::testing::ScriptedDriver driver;
  kov::testing::RecordingScreen screen;
  kov::testing::ScriptedKeyboard keyboard;
  kov::platform::VirtualConsole console;
  kov::testing::FakeClock clock(1000);
  kov::testing::CountingHeap heap;
  kov::app::Application app({driver, screen, keyboard, console, files, clock, heap, {}});
  app.file_sender().load_test_list();

  const kov::app::FileList& list = app.file_sender().file_list();
  if (list.count < 0 || list.count > kov::app::kFileListNames) std::abort();
  for (int i = 0; i < list.count; ++i)
    if (std::memchr(list.names[i], '\0', kov::app::kFileNameSize) == nullptr) std::abort();
  if (files.open_files() != 0) std::abort();
  // The list then runs through its names once or on repeat.
  for (int tick = 0; tick < 8; ++tick) {
    app.tick_timers();
    clock.advance(300);
  }
  if (files.open_files() != 0) std::abort();
  return 0;
}
