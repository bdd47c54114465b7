// The whole program from start to exit on the virtual console, with the
// real driver and screen against the simulated module, keys typed on a
// keyboard that lets the fake clock run while the program is idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "app/application.h"
#include "driver/driver.h"
#include "platform/clocks.h"
#include "platform/console/virtual_console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "screen/screen_impl.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/ticking_port.h"

namespace kov::testing {
namespace {

// Keys that become available at given clock values; an idle wait moves
// the clock on by the time waited.
class TimedKeyboard : public platform::Keyboard {
 public:
  explicit TimedKeyboard(platform::FakeClock& clock) : clock_(clock) {}
  void at(std::int32_t ms, const std::string& codes) {
    for (unsigned char c : codes) keys_.push_back({ms, c});
  }
  bool key_waiting() override { return !keys_.empty() && clock_.now_ms() >= keys_.front().due; }
  std::uint8_t read_key() override {
    const std::uint8_t code = keys_.front().code;
    keys_.pop_front();
    return code;
  }
  void wait_for_key(int max_ms) override { clock_.advance(max_ms); }

 private:
  struct Key {
    std::int32_t due;
    std::uint8_t code;
  };
  platform::FakeClock& clock_;
  std::deque<Key> keys_;
};

// Forwards to the real driver and notes the calls that shape the start and
// the exit.
class JournalDriver : public DriverApi {
 public:
  JournalDriver(DriverApi& inner, std::vector<std::string>& journal)
      : inner_(inner), journal_(journal) {}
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
  DriverResult kov_send_pkt(const Packet& packet) override { return inner_.kov_send_pkt(packet); }
  DriverResult kov_poll() override { return inner_.kov_poll(); }
  DriverResult kov_receive_pkt(Packet& buffer, std::uint16_t& length) override {
    return inner_.kov_receive_pkt(buffer, length);
  }
  void kov_get_status(DriverStatus& status) const override { inner_.kov_get_status(status); }
  std::uint16_t kov_port() const override { return inner_.kov_port(); }

 private:
  DriverApi& inner_;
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

  platform::FakeClock clock{1};
  sim::SimModule module{clock};
  sim::SimPort port{module};
  Driver driver{port, clock};
  std::vector<std::string> journal;
  JournalDriver journal_driver{driver, journal};
  platform::VirtualConsole console;
  JournalScreen screen{console, journal};
  TimedKeyboard keyboard{clock};
  platform::MemoryFileSystem files;
  platform::SystemHeap heap;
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
  platform::FakeClock clock{1};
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
  platform::MemoryFileSystem files;
  platform::SystemHeap heap;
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

}  // namespace
}  // namespace kov::testing
