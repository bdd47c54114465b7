// An application wired to fakes, with helpers to type command lines and
// to read what was queued.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "console/virtual_console.h"
#include "tests/support/app_fakes.h"
#include "tests/support/counting_heap.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/queued_packets.h"

namespace kov::testing {

using app::Application;

class AppTest : public ::testing::Test {
 protected:
  // Types the line and Enter, then runs the command as the main loop does.
  std::int16_t command(const std::string& line) {
    for (unsigned char c : line) app.command_input().handle_key(c);
    app.command_input().handle_key(13);
    return app.commands().execute_command();
  }

  std::vector<Bytes> drain_queue() { return drain(app.link().tx_queue()); }

  ScriptedDriver driver;
  RecordingScreen screen;
  ScriptedKeyboard keyboard;
  platform::VirtualConsole console;
  testing::MemoryFileSystem files;
  testing::FakeClock clock{10000};
  kov::testing::CountingHeap heap;
  Application app{{driver, screen, keyboard, console, files, clock, heap, {}}};
};

// The 64 read requests of a memory display refresh.
inline std::vector<Bytes> all_reads() {
  std::vector<Bytes> reads;
  for (int address = 0; address < 64; ++address)
    reads.push_back({static_cast<std::uint8_t>(0x80 | address)});
  return reads;
}

inline std::vector<Bytes> concat(std::vector<Bytes> a, const std::vector<Bytes>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace kov::testing
