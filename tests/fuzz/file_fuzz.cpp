// libFuzzer target: arbitrary file contents through send_file: lines of any
// length, NUL bytes, lone and paired carriage returns. The file is closed,
// every Packet queued goes out well formed, and no block is left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/application.h"
#include "console/virtual_console.h"
#include "tests/support/app_fakes.h"
#include "tests/support/counting_heap.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kov::testing::MemoryFileSystem files;
  files.add("f", std::string(reinterpret_cast<const char*>(data), size));
  kov::testing::ScriptedDriver driver;
  driver.send_result = kov::driver::KOV_OK;
  kov::testing::RecordingScreen screen;
  kov::testing::ScriptedKeyboard keyboard;
  kov::platform::VirtualConsole console;
  kov::testing::FakeClock clock(1000);
  kov::testing::CountingHeap heap;
  {
    kov::app::Application app({driver, screen, keyboard, console, files, clock, heap, {}});
    if (app.file_sender().send_file("f") != 1) std::abort();
    if (files.open_files() != 0) std::abort();
    while (app.link().tx_queue().tx_queue_depth() > 0) app.link().service_link();
  }
  std::size_t payload = 0;
  for (const auto& packet : driver.sent) {
    const std::size_t length = packet.front() & 0x1F;
    if (packet.front() & 0x80 || length < 2 || length > 28 || packet.size() != length) std::abort();
    payload += length - 1;
  }
  if (payload > size) std::abort();  // nothing sent that the file did not hold
  if (heap.live_blocks() != 0) std::abort();
  return 0;
}
