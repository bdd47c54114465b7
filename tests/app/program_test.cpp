// The whole program from start to exit on the virtual console, with the
// real driver and screen against the simulated module, keys typed on a
// keyboard that lets the fake clock run while the program is idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "console/virtual_console.h"
#include "driver/driver.h"
#include "driver/forwarding_driver.h"
#include "screen/screen.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "terminal/cp437.h"
#include "tests/support/counting_heap.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/ticking_port.h"

namespace kov::testing {

using app::Application;
using app::Settings;
using driver::Driver;
using driver::DriverApi;
using driver::DriverCallback;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_BAD_PARAM;
using driver::KOV_OK;
using platform::Packet;
using screen::Screen;
namespace {

// The longest a test may keep the main loop running, in real time.
constexpr auto kMainLoopDeadline = std::chrono::seconds(10);

// Keys that become available at given clock values; an idle wait moves
// the clock on by the time waited. A main loop still running at the
// deadline is a fault: the keyboard then throws, which ends the test.
class TimedKeyboard : public platform::Keyboard {
 public:
  explicit TimedKeyboard(testing::FakeClock& clock) : clock_(clock) {}
  void at(std::int32_t ms, const std::string& codes) {
    for (unsigned char c : codes) keys_.push_back({ms, c});
  }
  // For a long run: the deadline from now.
  void allow(std::chrono::seconds run_time) {
    deadline_ = std::chrono::steady_clock::now() + run_time;
  }
  bool key_waiting() override {
    if (std::chrono::steady_clock::now() > deadline_)
      throw std::runtime_error("the main loop was still running at its deadline");
    // Only an idle wait moves the clock, so a loop that never waits would
    // spin until the deadline; it fails at once with the likely cause.
    if (++cycles_without_wait_ > kCyclesWithoutWait)
      throw std::runtime_error(
          "the main loop never went idle: some work it counts never ends (a send left in "
          "flight, a receive that is never over, a queue that does not drain)");
    return !keys_.empty() && clock_.now_ms() >= keys_.front().due;
  }
  std::uint8_t read_key() override {
    const std::uint8_t code = keys_.front().code;
    keys_.pop_front();
    return code;
  }
  void wait_for_key(int max_ms) override {
    cycles_without_wait_ = 0;
    clock_.advance(max_ms);
  }

 private:
  struct Key {
    std::int32_t due;
    std::uint8_t code;
  };
  static constexpr int kCyclesWithoutWait = 1000000;
  testing::FakeClock& clock_;
  std::deque<Key> keys_;
  int cycles_without_wait_ = 0;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + kMainLoopDeadline;
};

// Forwards to the real driver and notes the calls that shape the start and
// the exit.
class JournalDriver : public driver::ForwardingDriver {
 public:
  JournalDriver(DriverApi& inner, std::vector<std::string>& journal)
      : ForwardingDriver(inner), journal_(journal) {}
  void kov_init() override {
    journal_.push_back("kov_init");
    inner_.kov_init();
  }
  DriverResult kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) override {
    journal_.push_back("kov_open");
    return inner_.kov_open(std::move(callback), irq, port);
  }
  void kov_close() override {
    journal_.push_back("kov_close");
    inner_.kov_close();
  }
  DriverResult kov_reset(std::int16_t mode) override {
    journal_.push_back("kov_reset " + std::to_string(mode));
    return inner_.kov_reset(mode);
  }

 private:
  std::vector<std::string>& journal_;
};

class JournalScreen : public Screen {
 public:
  JournalScreen(platform::TextConsole& console, std::vector<std::string>& journal)
      : Screen(console, "simulated module"), journal_(journal) {}
  void screen_open(std::int16_t colour) override {
    journal_.push_back("screen_open");
    Screen::screen_open(colour);
  }
  void screen_close() override {
    journal_.push_back("screen_close");
    Screen::screen_close();
  }
  void show_mode_notice() override {
    journal_.push_back("show_mode_notice");
    Screen::show_mode_notice();
  }

 private:
  std::vector<std::string>& journal_;
};

// The resident set of this process in bytes, from /proc/self/statm.
long resident_bytes() {
  long pages_total = 0;
  long pages_resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(statm);
  return read == 2 ? pages_resident * 4096 : -1;
}

// AddressSanitizer holds freed memory back in its quarantine, so the
// resident set says nothing about leaks under it.
constexpr bool kResidentSetMeaningful =
#if defined(__SANITIZE_ADDRESS__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

std::string screen_row(const platform::VirtualConsole& console, int row) {
  std::string text;
  for (int column = 1; column <= platform::kConsoleColumns; ++column)
    text.push_back(static_cast<char>(console.cell(row, column).code));
  return text;
}

class ProgramTest : public ::testing::Test {
 protected:
  // Runs the program until it ends; keeps the output window as the last
  // cycle showed it.
  DriverResult run(const Settings& settings) {
    Application app({journal_driver, screen, keyboard, console, files, clock, heap,
                     [this] { last_output = output_rows(); }});
    return app.run(settings);
  }

  std::string output_rows() {
    std::string rows;
    for (int row = 20; row <= 23; ++row) rows += screen_row(console, row) + "\n";
    return rows;
  }

  testing::FakeClock clock{1};
  sim::SimModule module{clock};
  sim::SimPort port{module};
  Driver driver{port, clock};
  std::vector<std::string> journal;
  JournalDriver journal_driver{driver, journal};
  platform::VirtualConsole console;
  JournalScreen screen{console, journal};
  TimedKeyboard keyboard{clock};
  testing::MemoryFileSystem files;
  kov::testing::CountingHeap heap;
  std::string last_output;
};

TEST_F(ProgramTest, SendHelloSeeItsEchoAndLeaveWithF3) {
  keyboard.at(100, "s hello\r");
  keyboard.at(1000, std::string("\0\x3d", 2));  // F3
  EXPECT_EQ(run(Settings{}), KOV_OK);

  const std::vector<std::string> expected = {
      "kov_init",         "screen_open",  "kov_open",  "kov_reset -1",
      "show_mode_notice", "screen_close", "kov_close",
  };
  EXPECT_EQ(journal, expected);
  ASSERT_FALSE(module.texts().empty());
  EXPECT_EQ(module.texts().front(), (sim::Bytes{0x06, 'h', 'e', 'l', 'l', 'o'}));
  // The TX echo, then the RX line of the echo station's answer.
  EXPECT_NE(last_output.find("\xbaTX> SEND hello"), std::string::npos) << last_output;
  EXPECT_NE(last_output.find("RX> hello"), std::string::npos) << last_output;
  // The module's memory came back into the memory display.
  EXPECT_EQ(heap.live_blocks(), 0);
  // The console was given back blank.
  EXPECT_EQ(screen_row(console, 2), std::string(80, ' '));
}

TEST_F(ProgramTest, ExitCommandEndsTheLoopAndEmptiesTheQueue) {
  keyboard.at(10, "x\r");
  EXPECT_EQ(run(Settings{}), KOV_OK);
  EXPECT_EQ(journal.back(), "kov_close");
  EXPECT_EQ(heap.live_blocks(), 0);
}

TEST_F(ProgramTest, RefusedSettingsSkipTheMainLoop) {
  const Settings bad_port{7, 0, 1};
  EXPECT_EQ(run(bad_port), KOV_BAD_PARAM);
  const std::vector<std::string> expected = {"kov_init", "screen_open", "kov_open", "screen_close",
                                             "kov_close"};
  EXPECT_EQ(journal, expected);
}

TEST_F(ProgramTest, MemoryDisplayFillsFromTheModule) {
  std::string shown;
  keyboard.at(200, std::string("\0\x3d", 2));
  Application app({journal_driver, screen, keyboard, console, files, clock, heap,
                   [this, &shown] { shown = screen_row(console, 9); }});
  app.run(Settings{});
  // (01H) Preamble defaults to 0x10, the EEPROM row 20 to 0xFF.
  EXPECT_EQ(shown.substr(2, 47), "(01H) Preamble    : 10 \xb3 (09H) Reserved   : 00 ");
  EXPECT_EQ(shown.substr(51, 26), "20 FF FF FF FF FF FF FF FF");
}

// The whole program on a module that pauses a little longer than one wait
// every 3 nibbles, on a clock that moves 1 ms every 5 port reads: a line
// typed every second and a memory refresh ('u') every 3 s for two minutes.
// Every line reaches the air and the warning is never shown.
TEST(ProgramOnAPausingModule, EveryTypedLineGoesOutAndTheWarningNeverShows) {
  testing::FakeClock clock{1};
  sim::SimModule module{clock};
  module.set_echo(false);
  module.set_stall(3, 22);
  sim::SimPort sim_port{module};
  TickingPort port{sim_port, clock, 5};
  Driver driver{port, clock};
  platform::VirtualConsole console;
  class WarningScreen : public Screen {
   public:
    using Screen::Screen;
    void show_link_warning(std::int16_t answering) override {
      if (!answering) ++warnings;
      Screen::show_link_warning(answering);
    }
    int warnings = 0;
  } screen{console, "simulated module"};
  TimedKeyboard keyboard{clock};
  testing::MemoryFileSystem files;
  kov::testing::CountingHeap heap;
  std::vector<sim::Bytes> typed;
  for (int second = 1; second <= 120; ++second) {
    const std::string text = "line " + std::to_string(second);
    keyboard.at(second * 1000, "s " + text + "\r");
    if (second % 3 == 0) keyboard.at(second * 1000 + 500, "u\r");
    sim::Bytes packet(text.size() + 1);
    packet[0] = static_cast<std::uint8_t>(packet.size());
    std::copy(text.begin(), text.end(), packet.begin() + 1);
    typed.push_back(packet);
  }
  keyboard.at(125000, std::string("\0\x3d", 2));  // F3
  Application app({driver, screen, keyboard, console, files, clock, heap, {}});
  EXPECT_EQ(app.run(Settings{}), KOV_OK);

  EXPECT_EQ(screen.warnings, 0);
  EXPECT_EQ(module.texts(), typed);
  DriverStatus status{};
  driver.kov_get_status(status);
  EXPECT_GT(status.tx_pkts_bad, 0u) << "the pauses cut runs off";
}

// One code point in UTF-8.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The console's characters as the terminal shows them, one line per row,
// without trailing blanks.
std::string screen_picture(const platform::VirtualConsole& console) {
  std::string picture;
  for (int row = 1; row <= platform::kConsoleRows; ++row) {
    std::string line;
    for (int column = 1; column <= platform::kConsoleColumns; ++column) {
      const char32_t c = platform::cp437_to_unicode(console.cell(row, column).code);
      line += utf8(c == 0xA0 ? U' ' : c);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    picture += line + "\n";
  }
  return picture;
}

// The picture block of README.md: the lines between the marker comment and
// the end of the code block that follows it.
std::string readme_picture(const std::string& readme) {
  const std::string marker =
      "<!-- screen picture: written by ProgramTest.ReadmePicture -->\n```text\n";
  const std::size_t start = readme.find(marker);
  if (start == std::string::npos) return "(no picture block in README.md)";
  const std::size_t body = start + marker.size();
  const std::size_t end = readme.find("```\n", body);
  return readme.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

// The picture of the screen in README.md is this run's screen: started,
// "s hello" sent and its echo received, the memory display filled.
TEST_F(ProgramTest, ReadmePictureIsTheScreenOfASendAndItsEcho) {
  std::string shown;
  keyboard.at(100, "s hello\r");
  keyboard.at(1000, std::string("\0\x3d", 2));  // F3
  Application app({journal_driver, screen, keyboard, console, files, clock, heap,
                   [this, &shown] { shown = screen_picture(console); }});
  ASSERT_EQ(app.run(Settings{}), KOV_OK);
  std::ifstream file(KOV_README_PATH);
  std::stringstream readme;
  readme << file.rdbuf();
  EXPECT_EQ(readme_picture(readme.str()), shown)
      << "Put this screen into README.md, between the marker and the end of its block:\n"
      << shown;
}

// A file sent on repeat every quarter second for an hour of the clock: the
// module counts every Packet but keeps only a window of them, so memory
// stays where it was after the first minutes.
TEST_F(ProgramTest, FileOnRepeatForAnHourKeepsMemoryFlat) {
  constexpr std::int32_t kMinute = 60 * 1000;
  files.add("f", "the first line of the file\nand its second line, a little longer\nthird\n");
  keyboard.at(10, "file 1 f\r");
  keyboard.at(60 * kMinute, std::string("\0\x3d", 2));  // F3
  keyboard.allow(std::chrono::seconds(45));             // under the sanitizers it takes ~10 s
  long after_warm_up = 0;
  long largest = 0;
  std::int32_t next_sample = 10 * kMinute;
  Application app({journal_driver, screen, keyboard, console, files, clock, heap, [&] {
                     if (clock.now_ms() < next_sample) return;
                     next_sample += kMinute;
                     const long resident = resident_bytes();
                     if (after_warm_up == 0) after_warm_up = resident;
                     largest = std::max(largest, resident);
                   }});
  EXPECT_EQ(app.run(Settings{}), KOV_OK);

  EXPECT_GT(module.texts_sent(), 3u * 4 * 3600 * 9 / 10) << "the file went out all the hour";
  EXPECT_LE(module.received().size(), sim::kRecentKept);
  EXPECT_LE(module.texts().size(), sim::kRecentKept);
  EXPECT_EQ(heap.live_blocks(), 0);
  if (kResidentSetMeaningful) {
    ASSERT_GT(after_warm_up, 0);
    EXPECT_LT(largest - after_warm_up, 1024 * 1024)
        << "resident memory grew from " << after_warm_up << " to " << largest << " bytes";
  }
}

}  // namespace
}  // namespace kov::testing
