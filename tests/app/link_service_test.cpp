#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "screen/screen.h"
#include "tests/app/app_fixture.h"

namespace kov::testing {

using driver::DriverResult;
using driver::KOV_BUSY;
using driver::KOV_NOT_READY;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_TEST_MODE;
using screen::MessageKind;
namespace {

using LinkServiceTest = AppTest;

TEST_F(LinkServiceTest, PassCounts) {
  const struct {
    const char* name;
    DriverResult send_result;
    int queued;
    int calls;
    int polls;
    int left;
  } cases[] = {
      {"empty queue: one pass", KOV_PENDING, 0, 1, 1, 0},
      {"busy driver: ten passes, head stays", KOV_BUSY, 3, 1, 10, 3},
      {"link down: one Packet dropped per pass", KOV_NOT_READY, 25, 3, 25, 0},
      {"test mode drops too", KOV_TEST_MODE, 4, 1, 4, 0},
      {"accepted Packets leave the queue", KOV_PENDING, 2, 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver.polls = 0;
    driver.send_result = c.send_result;
    for (int i = 0; i < c.queued; ++i) app.link().tx_queue().queue_memory_request(i % 64, 0, 0);
    for (int i = 0; i < c.calls; ++i) app.link().service_link();
    EXPECT_EQ(driver.polls, c.polls);
    EXPECT_EQ(app.link().tx_queue().tx_queue_depth(), c.left);
    drain_queue();
  }
}

TEST_F(LinkServiceTest, BusyDriverIsOfferedTheSameHeadEachPass) {
  driver.send_result = KOV_BUSY;
  app.link().tx_queue().queue_memory_request(1, 0, 0);
  app.link().tx_queue().queue_memory_request(2, 0, 0);
  app.link().service_link();
  EXPECT_EQ(driver.status.send_calls, 10u);
  driver.send_result = KOV_PENDING;
  app.link().service_link();
  EXPECT_EQ(driver.sent, (std::vector<Bytes>{{0x81}, {0x82}}));
}

TEST_F(LinkServiceTest, MemoryRepliesGoToTheDisplay) {
  driver.incoming = {{0x85, 0x12}, {0xC0, 0x5A}, {0x80, 0xA5}};
  app.link().handle_incoming_packet();
  EXPECT_EQ(app.link().module_switches(), 0);
  app.link().handle_incoming_packet();  // bit 6 is not looked at
  EXPECT_EQ(app.link().module_switches(), 0x5A);
  app.link().handle_incoming_packet();
  EXPECT_EQ(app.link().module_switches(), 0xA5);
  using Cell = std::pair<std::int16_t, std::int16_t>;
  EXPECT_EQ(screen.memory_cells, (std::vector<Cell>{{5, 0x12}, {0, 0x5A}, {0, 0xA5}}));
  EXPECT_TRUE(screen.messages.empty());
}

TEST_F(LinkServiceTest, TextsGoToTheRxSide) {
  Bytes longest = {0x1C};
  for (int i = 0; i < 27; ++i) longest.push_back('a' + i % 26);
  driver.incoming = {{0x01}, {0x26, 'h', 'e', 'l', 'l', 'o'}, {0x03, 'a', 0, 'b'}, longest};
  for (int i = 0; i < 4; ++i) app.link().handle_incoming_packet();
  const std::vector<ShownMessage> expected = {
      {"", MessageKind::rx},
      {"hello", MessageKind::rx},
      {"a", MessageKind::rx},  // shown up to its first 0 byte
      {"abcdefghijklmnopqrstuvwxyza", MessageKind::rx},
  };
  EXPECT_EQ(screen.messages, expected);
}

// Every control byte a module sends inside a text lands on the screen as
// its character, on the RX line's own row: the layout never moves. A 0 byte
// ends the text shown.
TEST(ReceivedControlBytes, ShowAsCharactersOnTheRxRowAndMoveNothing) {
  std::vector<std::uint8_t> controls;
  for (int byte = 0x00; byte <= 0x1F; ++byte) controls.push_back(static_cast<std::uint8_t>(byte));
  controls.push_back(0x7F);
  for (const std::uint8_t control : controls) {
    SCOPED_TRACE(static_cast<int>(control));
    ScriptedDriver driver;
    platform::VirtualConsole console;
    screen::Screen screen(console, "sim");
    kov::testing::CountingHeap heap;
    testing::FakeClock clock{0};
    app::LinkService link(driver, screen, heap, clock);
    screen.screen_open(1);
    screen.show_message("earlier", MessageKind::tx);
    screen.echo_command_key('s');
    auto cells = [&] {
      std::vector<platform::Cell> all;
      for (int row = 1; row <= platform::kConsoleRows; ++row)
        for (int column = 1; column <= platform::kConsoleColumns; ++column)
          all.push_back(console.cell(row, column));
      return all;
    };
    auto at = [](std::vector<platform::Cell>& all, int row, int column) -> platform::Cell& {
      return all[(row - 1) * platform::kConsoleColumns + column - 1];
    };
    std::vector<platform::Cell> expected = cells();
    // The output window (rows 20-23, columns 2-79) scrolls up one row; the
    // new bottom row holds the RX line alone.
    for (int row = 20; row < 23; ++row)
      for (int column = 2; column <= 79; ++column)
        at(expected, row, column) = at(expected, row + 1, column);
    const platform::Cell blank = at(expected, 23, 79);
    for (int column = 2; column <= 79; ++column) at(expected, 23, column) = blank;
    const std::string shown =
        control == 0 ? std::string("RX> a") : std::string("RX> a") + char(control) + "b";
    for (std::size_t i = 0; i < shown.size(); ++i) {
      platform::Cell& cell = at(expected, 23, 41 + static_cast<int>(i));
      cell.code = static_cast<std::uint8_t>(shown[i]);
      cell.foreground = 11;  // RX colours
      cell.background = 1;
    }
    const int cursor_row = console.screen_cursor_row();
    const int cursor_column = console.screen_cursor_column();

    driver.incoming = {{0x04, 'a', control, 'b'}};
    link.handle_incoming_packet();
    std::vector<platform::Cell> found = cells();
    const auto first_wrong = std::mismatch(found.begin(), found.end(), expected.begin()).first;
    if (first_wrong != found.end()) {
      const auto index = first_wrong - found.begin();
      ADD_FAILURE() << "first wrong cell at row " << index / platform::kConsoleColumns + 1
                    << " column " << index % platform::kConsoleColumns + 1 << ": code "
                    << int(first_wrong->code) << " where "
                    << int(expected[static_cast<std::size_t>(index)].code) << " belongs";
    }
    EXPECT_EQ(console.screen_cursor_row(), cursor_row);
    EXPECT_EQ(console.screen_cursor_column(), cursor_column);
  }
}

// Packets dropped for a dead link or a test mode are told: one error line
// once the run of drops has ended, never one per Packet, never while the
// drops go on.
TEST_F(LinkServiceTest, DroppedPacketsAreToldOnceTheDropsEnd) {
  const auto errors = [this] {
    std::vector<std::string> found;
    for (const ShownMessage& m : screen.messages)
      if (m.kind == MessageKind::error) found.push_back(m.text);
    return found;
  };
  const auto queue = [this](int count) {
    for (int i = 0; i < count; ++i) app.link().tx_queue().queue_memory_request(i % 64, 0, 0);
  };
  driver.status.ready = 0;  // so that no link check queues reads
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> told;
  } cases[] = {
      {"nothing dropped", [&] { queue(3); }, {}},
      {"a text sent in a test mode",
       [&] {
         driver.send_result = KOV_TEST_MODE;
         command("s hello");
       },
       {"1 Packet not sent: test mode"}},
      {"25 dropped over three cycles, told after the last",
       [&] {
         driver.send_result = KOV_NOT_READY;
         queue(25);
         app.run_cycle();
         app.run_cycle();
         EXPECT_TRUE(errors().empty()) << "told while the drops went on";
       },
       {"25 Packets not sent: link down"}},
      {"a Packet the driver held when the link went",
       [&] {
         driver.send_completes = false;
         command("s hi");
         app.run_cycle();
         driver.poll_result = KOV_NOT_READY;
         driver.send_result = KOV_NOT_READY;
         queue(1);
       },
       {"2 Packets not sent: link down"}},
      {"the link back while Packets wait",
       [&] {
         driver.send_result = KOV_NOT_READY;
         queue(2);
         app.link().service_link();
         driver.send_result = KOV_BUSY;
         queue(1);
       },
       {"2 Packets not sent: link down"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver.send_result = KOV_PENDING;
    driver.poll_result = KOV_OK;
    driver.send_completes = true;
    screen.messages.clear();
    c.arrange();
    app.run_cycle();
    app.run_cycle();
    EXPECT_EQ(errors(), c.told);
    drain_queue();
    app.run_cycle();
  }
}

// A driver that reports a Packet of no bytes at all: an empty rx line, and
// nothing read from before the buffer.
TEST_F(LinkServiceTest, ATextOfNoBytesShowsAnEmptyLine) {
  driver.incoming = {{}};
  app.link().handle_incoming_packet();
  EXPECT_EQ(screen.messages, (std::vector<ShownMessage>{{"", MessageKind::rx}}));
}

TEST_F(LinkServiceTest, NothingOfferedShowsNothing) {
  app.link().handle_incoming_packet();
  EXPECT_TRUE(screen.messages.empty());
  EXPECT_TRUE(screen.memory_cells.empty());
}

}  // namespace
}  // namespace kov::testing

namespace kov::testing {
namespace {

using IdleWaitTest = AppTest;

TEST_F(IdleWaitTest, OnlyACycleWithNothingToDoWaits) {
  driver.send_result = KOV_OK;  // every Packet goes out within its send call
  app.start_main_loop();
  // The start-up reads, in a bounded number of cycles.
  for (int cycle = 0; cycle < 1000 && app.link().tx_queue().tx_queue_depth() > 0; ++cycle)
    app.run_cycle();
  ASSERT_EQ(app.link().tx_queue().tx_queue_depth(), 0);
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool waits;
  } cases[] = {
      {"nothing to do", [] {}, true},
      {"a key", [this] { keyboard.type("a"); }, false},
      {"a key held back during a send",
       [this] {
         keyboard.type("a");
         app.command_input().keys_during_send();
       },
       false},
      {"a Packet received",
       [this] {
         driver.incoming.push_back({0x02, 'x'});
       },
       false},
      {"a Packet arriving, not yet whole",
       [this] { driver.nothing_received = driver::KOV_NO_PACKET; }, false},
      {"Packets still queued",
       [this] {
         driver.send_result = KOV_BUSY;
         app.link().tx_queue().queue_memory_request(1, 0, 0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    keyboard.idle_waits = 0;
    app.run_cycle();
    EXPECT_EQ(keyboard.idle_waits, c.waits ? 1 : 0);
    driver.nothing_received = KOV_BUSY;
  }
}

// A send in flight keeps the loop busy until it ends: sent, or given up by
// the driver (its poll answers not ready). Then the loop is idle again and
// waits, instead of spinning for as long as the module is gone.
TEST_F(IdleWaitTest, ALoopWaitsAgainOnceASendHasGoneOut) {
  // As the program opens the driver: its events go to the link service.
  driver.kov_open([this](driver::DriverEvent event) { app.link().on_driver_event(event); }, 7,
                  0x378);
  driver.send_result = KOV_OK;
  app.start_main_loop();
  for (int cycle = 0; cycle < 1000 && app.link().tx_queue().tx_queue_depth() > 0; ++cycle)
    app.run_cycle();
  driver.send_result = KOV_PENDING;
  app.link().tx_queue().queue_memory_request(1, 0, 0);
  keyboard.idle_waits = 0;
  app.run_cycle();  // handed over, and sent at the next poll
  app.run_cycle();
  EXPECT_EQ(keyboard.idle_waits, 1) << "the send went out: nothing is in flight";
}

TEST_F(IdleWaitTest, ALoopWaitsAgainOnceASendHasTimedOut) {
  driver.send_result = KOV_OK;
  app.start_main_loop();
  for (int cycle = 0; cycle < 1000 && app.link().tx_queue().tx_queue_depth() > 0; ++cycle)
    app.run_cycle();
  ASSERT_EQ(app.link().tx_queue().tx_queue_depth(), 0);
  driver.send_result = KOV_PENDING;
  driver.send_completes = false;
  app.link().tx_queue().queue_memory_request(1, 0, 0);
  const auto waits_of_a_cycle = [this] {
    keyboard.idle_waits = 0;
    app.run_cycle();
    return keyboard.idle_waits;
  };
  EXPECT_EQ(waits_of_a_cycle(), 0) << "the send is in flight";
  EXPECT_EQ(waits_of_a_cycle(), 0) << "still in flight";
  driver.poll_result = KOV_NOT_READY;
  driver.status.ready = 0;
  EXPECT_EQ(waits_of_a_cycle(), 1) << "the send has timed out: nothing is in flight";
  EXPECT_EQ(waits_of_a_cycle(), 1);
}

// The warning shows in the cycle the driver finds the module gone, not at
// the next link check up to two seconds later; and it is shown once.
TEST_F(IdleWaitTest, AModuleFoundGoneIsShownAtOnce) {
  driver.send_result = KOV_OK;
  app.start_main_loop();
  while (app.link().tx_queue().tx_queue_depth() > 0) app.run_cycle();  // the start-up reads
  app.run_cycle();
  screen.link_warnings.clear();
  clock.advance(100);  // well before the next link check
  driver.status.ready = 0;
  app.run_cycle();
  EXPECT_EQ(screen.link_warnings, (std::vector<std::int16_t>{0}));
  clock.advance(100);
  app.run_cycle();
  EXPECT_EQ(screen.link_warnings.size(), 1u)
      << "the check is brought forward once, not every cycle";
}

// An idle loop sleeps until its next duty: the next poll of the module (a
// few milliseconds), or sooner when a timer of its own falls due.
TEST_F(IdleWaitTest, WaitsUntilTheNextDuty) {
  driver.send_result = KOV_OK;
  app.start_main_loop();
  while (app.link().tx_queue().tx_queue_depth() > 0) app.run_cycle();  // the start-up reads
  // The wait of one cycle, -1 for none.
  const auto wait_of_a_cycle = [this] {
    keyboard.idle_waits = 0;
    app.run_cycle();
    return keyboard.idle_waits == 1 ? keyboard.last_wait_ms : -1;
  };
  // The first cycle made the link check; the next is due 2000 ms on.
  const std::int32_t link_check_due = clock.now_ms() + 2000;
  EXPECT_EQ(wait_of_a_cycle(), 8) << "the module's poll interval";
  clock.set(link_check_due - 3);
  EXPECT_EQ(wait_of_a_cycle(), 4) << "until the link check is past its time";
  clock.set(link_check_due);
  EXPECT_EQ(wait_of_a_cycle(), 1);
  clock.advance(1);
  EXPECT_EQ(wait_of_a_cycle(), -1) << "the link check queued its reads";
  while (app.link().tx_queue().tx_queue_depth() > 0) app.run_cycle();

  command("file 1 none.txt");  // sent now and every 250 ms
  EXPECT_EQ(wait_of_a_cycle(), 8);
  clock.advance(248);
  EXPECT_EQ(wait_of_a_cycle(), 3) << "until the next file is due";
}

}  // namespace
}  // namespace kov::testing
