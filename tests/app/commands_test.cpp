/*
 * Runs command lines through an Application built on scripted driver, screen and heap objects and
 * compares what comes out: the Packets left in the transmit queue, the messages shown and the
 * result that says whether the program goes on. Tables of cases share one Application, so the
 * queue and the recordings are emptied between rows. Later tests call the link and the queue
 * directly and make chosen heap allocations fail, to show how much is kept when memory runs out.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/command_table.h"
#include "tests/app/app_fixture.h"
#include "tests/support/counting_heap.h"

namespace kov::testing {

using app::Application;
using app::command_table;
using driver::KOV_BUSY;
using input::kLineChars;
using screen::MessageKind;
namespace {

using MK = MessageKind;

// One command line with the display state it starts from and what it should leave behind. An empty
// queued or messages list is itself an expectation: nothing may be queued or shown.
struct CommandCase {
  const char* name;
  const char* line;
  std::int16_t display_on;
  std::vector<Bytes> queued;
  std::vector<ShownMessage> messages;
  // Last and with a default, so a row names it only when the command ends the program with 0.
  std::int16_t result = 1;
};

class CommandTest : public AppTest {
 protected:
  // Draining the queue both yields the Packets to compare and leaves it empty for the next row.
  // The checks are EXPECTs, so one mismatch does not hide the others.
  void check(const CommandCase& c) {
    SCOPED_TRACE(c.name);
    screen.display_on = c.display_on;
    screen.messages.clear();
    EXPECT_EQ(command(c.line), c.result);
    EXPECT_EQ(drain_queue(), c.queued);
    EXPECT_EQ(screen.messages, c.messages);
  }
};

// A read Packet is 0x80 + address and a write is 0xC0 + address followed by the data: 'd 3' gives
// 0x83, 'w 5=ff' gives 0xC5 0xFF. An accepted write is preceded by one to register 0 that sets bit
// 0x08. A text Packet starts with its length plus one, so 'hello' gives 0x06, and the $ preamble
// adds 0x20.
TEST_F(CommandTest, EachCommandQueuesAndEchoes) {
  const std::string tx_text(">>> Switch to memory display <TAB> to use this command");
  // With the display on, a refused write queues nothing, but a refused read still goes on to the
  // refresh: 'w 40=1' expects no Packets and 'd 40' expects all_reads(). With the display off, a
  // write is echoed as an error because the refresh after it fails, although its Packets stay
  // queued.
  const CommandCase cases[] = {
      {"write with the display on",
       "w 3f=ff",
       1,
       concat({{0xC0, 0x08}, {0xFF, 0xFF}}, all_reads()),
       {{"w 3f=ff", MK::tx}}},
      {"write with the display off queues both writes but fails",
       "write 3f ff",
       0,
       {{0xC0, 0x08}, {0xFF, 0xFF}},
       {{"write 3f ff", MK::error}}},
      {"write to the switches register",
       "w 0=5",
       0,
       {{0xC0, 0x08}, {0xC0, 0x05}},
       {{"w 0=5", MK::error}}},
      {"write address out of range", "w 40=1", 1, {}, {{"w 40=1", MK::error}}},
      {"write value 0xFF, the largest",
       "w 5=ff",
       1,
       concat({{0xC0, 0x08}, {0xC5, 0xFF}}, all_reads()),
       {{"w 5=ff", MK::tx}}},
      {"write value 0x100, one above", "w 5=100", 1, {}, {{"w 5=100", MK::error}}},
      {"write value above 0xFF", "w 5 300", 1, {}, {{"w 5 300", MK::error}}},
      {"write value FFFF reads as -1", "w 5 FFFF", 1, {}, {{"w 5 FFFF", MK::error}}},
      {"write with text after the value", "w 5=1 x", 1, {}, {{"w 5=1 x", MK::error}}},
      {"write without a value", "w 5", 1, {}, {{"w 5", MK::error}}},
      {"read", "read 3f", 0, {{0xBF}}, {{"read 3f", MK::tx}}},
      {"read with the display on also refreshes",
       "d 3",
       1,
       concat({{0x83}}, all_reads()),
       {{"d 3", MK::tx}}},
      {"read joined to its address", "d3f", 0, {{0xBF}}, {{"d3f", MK::tx}}},
      {"read out of range still refreshes", "d 40", 1, all_reads(), {{"d 40", MK::error}}},
      {"read without an address", "d", 0, {}, {{"d", MK::error}}},
      {"read with text after the address still refreshes",
       "d 3 x",
       1,
       all_reads(),
       {{"d 3 x", MK::error}}},
      {"send", "s hello", 0, {{0x06, 'h', 'e', 'l', 'l', 'o'}}, {{"SEND hello", MK::tx}}},
      {"send with the preamble",
       "s $hello",
       0,
       {{0x26, 'h', 'e', 'l', 'l', 'o'}},
       {{"SEND hello", MK::tx}}},
      {"send keeps trailing blanks",
       "send a b  ",
       0,
       {{0x06, 'a', ' ', 'b', ' ', ' '}},
       {{"SEND a b  ", MK::tx}}},
      {"send alone", "send", 0, {}, {{"send", MK::error}}},
      {"send with only the preamble sign", "s $", 0, {}, {{"s $", MK::error}}},
      {"lpt 3f8,5", "lpt 3f8,5", 0, {}, {{"lpt 3f8,5", MK::command}}},
      {"lpt 2f8 7", "lpt 2f8 7", 0, {}, {{"lpt 2f8 7", MK::command}}},
      {"lpt with the printer port", "lpt 378,7", 0, {}, {{"lpt 378,7", MK::error}}},
      {"lpt with a bad irq", "lpt 3f8,6", 0, {}, {{"lpt 3f8,6", MK::error}}},
      {"lpt with text after the irq", "lpt 3f8,5 x", 0, {}, {{"lpt 3f8,5 x", MK::error}}},
      {"update with the display on", "u", 1, all_reads(), {{"u", MK::tx}}},
      {"update with the display off", "update", 0, {}, {{tx_text, MK::error}}},
      {"empty line", "", 0, {}, {{"", MK::error}}},
      {"unknown word", "hello", 0, {}, {{"hello", MK::error}}},
      {"a digit first", "3", 0, {}, {{"3", MK::error}}},
      {"clear", "c", 0, {}, {}},
      {"stop", "p", 0, {}, {}},
      {"exit with text after it", "exit now", 0, {}, {}, 0},
      {"x", "x", 0, {}, {}, 0},
  };
  // The rows share the remembered switches. 'w 0=5' does not change them: the next accepted write
  // again starts with 0x08, not with 0x05 + 0x08 = 0x0D.
  for (const auto& c : cases) check(c);
}

// The program's bell is the console's: a key the full command line cannot
// take, and Backspace on an empty line.
TEST_F(CommandTest, KeysThatCannotBeTakenRingTheConsoleBell) {
  app.command_input().handle_key(8);
  EXPECT_EQ(console.bells(), 1);
  // The first kLineChars letters fill the line silently; only the one after them rings, so the
  // count rises by one.
  for (int i = 0; i < kLineChars + 1; ++i) app.command_input().handle_key('a');
  EXPECT_EQ(console.bells(), 2);
}

// Bit 0x08 is added to the value last received, so the other switch bits survive: 0x91 becomes
// 0x99. The address is hexadecimal, giving 0xC0 + 0x10 = 0xD0.
TEST_F(CommandTest, WriteSetsWriteEnableOnTheLastReportedSwitches) {
  driver.incoming.push_back({0x80, 0x91});  // switches reported as 0x91
  app.link().handle_incoming_packet();
  // Asserted, since the 0x99 expected below means nothing unless the report was taken in.
  ASSERT_EQ(app.link().module_switches(), 0x91);
  // Keeps the refresh from adding its reads behind the two writes.
  screen.display_on = 0;
  command("w 10 1");
  EXPECT_EQ(drain_queue(), (std::vector<Bytes>{{0xC0, 0x99}, {0xD0, 0x01}}));
}

TEST_F(CommandTest, ResetEmptiesTheQueueAndResetsIntoTheMode) {
  // A bare r passes -1, the mode the status listing shows as Normal; a typed number must lie in 0
  // to 8. FFFF also reads as -1 but is refused, so a missing number and a typed -1 are told apart.
  const struct {
    const char* line;
    const char* reset;  // the driver call, or "" for none
    MessageKind kind;
  } cases[] = {
      {"r", "kov_reset -1", MK::tx},      {"r 8", "kov_reset 8", MK::tx},
      {"reset 0", "kov_reset 0", MK::tx}, {"r 10", "", MK::error},  // 0x10 is 16
      {"r 3 x", "", MK::error},           {"r 9", "", MK::error},
      {"r FFFF", "", MK::error},  // reads as -1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // With the display on, the refresh after the reset could queue reads and hide whether the
    // queue was emptied.
    screen.display_on = 0;
    screen.messages.clear();
    screen.link_warnings.clear();
    driver.calls.clear();
    // Gives the reset something to discard: without a waiting request, the depth of 0 below would
    // prove nothing.
    app.link().tx_queue().queue_memory_request(5, 0, 0);
    command(c.line);
    // Holds for refused lines too: the queue is emptied whether or not the driver is reset.
    EXPECT_EQ(app.link().tx_queue().tx_queue_depth(), 0);
    if (*c.reset)
      EXPECT_EQ(driver.calls, std::vector<std::string>{c.reset});
    else
      EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(screen.messages, (std::vector<ShownMessage>{{c.line, c.kind}}));
    // The refresh after every reset, refused ones too, shows the link state.
    EXPECT_EQ(screen.link_warnings.size(), 1u);
  }
}

TEST_F(CommandTest, WordsAreCaseBlindAndHelpIsShown) {
  for (const char* line : {"h", "help"}) {
    SCOPED_TRACE(line);
    screen.messages.clear();
    command(line);
    ASSERT_EQ(screen.messages.size(), 1u);
    // A search with rfind from position 0 can match only at the start, so this tests the prefix;
    // the full text is compared further down.
    EXPECT_EQ(screen.messages[0].text.rfind("\n KOV Demonstration Help\n", 0), 0u);
  }
  for (const char* line : {"clear", "c", "CLEAR"}) {
    SCOPED_TRACE(line);
    screen.calls.clear();
    command(line);
    // Clearing shows no message, so the recorded screen calls are the evidence, and their order
    // counts.
    EXPECT_EQ(screen.calls,
              (std::vector<std::string>{"draw_command_window", "clear_output_window"}));
  }
  screen.messages.clear();
  command("HELP");
  ASSERT_EQ(screen.messages.size(), 1u);
  EXPECT_EQ(screen.messages[0].kind, MK::plain);
  // Every line, as a user reads it: a line feed first, none after the last.
  const char* const lines[] = {
      " KOV Demonstration Help",
      " === ============= ====",
      " Reset [n]       - Reset the KOV; Test mode (n = 0 - 8)",
      " reaD address    - Read from memory address (Addr = 0 - 3F)",
      " Send [$] str    - Transmit string via KOV; $ selects preamble",
      " Write addr data - Write data to KOV memory address (0 - 3F)",
      " Clear           - Clear the display output window",
      " switcH or <TAB> - toggle memory display window On/Off",
      " stAtus          - Display KOV driver statistical information",
      " File [dly] file [file...] - Send a file(s) to the KOV",
      "                 - dly = delay between files (1/4 sec incs)",
      " Test            - execute the file send test list",
      " stoP or <^X>    - to stop repeating file send (Test & File)",
      " Help            - Display this help information",
      " eXit or <F3>    - Exit from this demo program",
      " <ESC>           - Erase current command line",
  };
  std::string expected;
  for (const char* line : lines) expected += std::string("\n") + line;
  EXPECT_EQ(screen.messages[0].text, expected);
}

TEST_F(CommandTest, SwitchTogglesAndRefreshesOnlyWhenShown) {
  screen.display_on = 1;
  command("switch");
  EXPECT_EQ(screen.display_on, 0);
  EXPECT_TRUE(drain_queue().empty());
  // The text after the word is ignored: 'off' turns the display on here, because the command just
  // flips the present state.
  command("SWITCH off");
  EXPECT_EQ(screen.display_on, 1);
  EXPECT_EQ(drain_queue(), all_reads());
  EXPECT_TRUE(screen.messages.empty());
}

TEST_F(CommandTest, StatusListsTheDriverCounters) {
  // The counters run from 1 to 10 and then 2^32 - 1, all different, so a counter printed under
  // another's label is caught. The last one must print unsigned and fills its ten-character field.
  driver.status = {0x378, 7, -1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4294967295u};
  // The depth is taken from the program's own queue, not from the driver's record, so one waiting
  // request is what makes the listing show 1.
  app.link().tx_queue().queue_memory_request(1, 0, 0);
  command("a");
  ASSERT_EQ(screen.messages.size(), 1u);
  std::istringstream listing(screen.messages[0].text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(listing, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "",
      " KOV Driver Status Information",
      " === ====== ====== ===========",
      "  KOV General Information",
      "    Printer Port  :      0x378,  Hardware IRQ  :          7",
      "    TxQueue Depth :          1,  KOV Test Mode :     Normal",
      "  KOV API Function Call Statistics",
      "    KOV Reset     :          1",
      "    Send Pkt      :          2,  Receive Pkt   :          3",
      "  KOV Data Statistics",
      "    Tx Pkts Out   :          5,  Rx Pkts In    :          9",
      "    Tx Pkts Bad   :          6,  Rx Pkts Bad   :         10",
      "    Tx Interrupts :          4,  Rx Interrupts :          8",
      "    Tx Bytes Sent :          7,  Rx Bytes In   : 4294967295",
  };
  EXPECT_EQ(lines, expected);
  // getline yields no extra entry for a closing line feed, so the comparison above cannot tell
  // whether it is there.
  EXPECT_EQ(screen.messages[0].text.back(), '\n');
}

TEST_F(CommandTest, StatusShowsTheTestModeNumber) {
  const struct {
    std::int16_t test_mode;
    const char* shown;
  } cases[] = {{3, "         3"}, {0, "         0"}, {8, "         8"}, {-1, "    Normal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test_mode);
    screen.messages.clear();
    driver.status.test_mode = c.test_mode;
    command("status");
    // Mode 0 must show as a number, as just -1 stands for Normal. The line feed in the sought text
    // ties the value to the end of its line, and at() throws if no message was shown.
    EXPECT_NE(screen.messages.at(0).text.find(std::string("KOV Test Mode : ") + c.shown + "\n"),
              std::string::npos)
        << screen.messages.at(0).text;
  }
}

TEST_F(CommandTest, LinkWarningFollowsTheDriverThroughRefresh) {
  const struct {
    const char* name;
    std::uint16_t ready;
    std::int16_t test_mode;
    std::int16_t display_on;
    // Nonzero asks for reads of all 64 registers, which needs the display on; 0 asks for a single
    // read as a link check, queued even with the display off. Neither queues anything when the
    // driver is not ready or is in a test mode.
    std::int16_t all;
    // The value the screen is told. It can be 1 while result is 0: with the display off the link
    // is good, but a full refresh queues nothing.
    std::int16_t answering;
    std::int16_t result;
    std::size_t queued;
  } cases[] = {
      {"good link, display on", 1, -1, 1, 1, 1, 1, 64},
      {"good link, display off", 1, -1, 0, 1, 1, 0, 0},
      {"not ready", 0, -1, 1, 1, 0, 0, 0},
      {"test mode", 1, 4, 1, 1, 0, 0, 0},
      {"link check, display off", 1, -1, 0, 0, 1, 1, 1},
      {"link check, not ready", 0, -1, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver.status.ready = c.ready;
    driver.status.test_mode = c.test_mode;
    screen.display_on = c.display_on;
    screen.link_warnings.clear();
    EXPECT_EQ(app.link().refresh_memory_display(c.all), c.result);
    EXPECT_EQ(screen.link_warnings, std::vector<std::int16_t>{c.answering});
    EXPECT_EQ(drain_queue().size(), c.queued);
  }
}

// Relies on the screen starting with its display on, as a full refresh queues nothing otherwise.
// Allocations 1 to 20 complete ten requests; the failure of the next one makes the result 0 but
// leaves those ten queued.
TEST_F(CommandTest, RefreshStopsAtTheFirstRequestNotQueued) {
  heap.fail_allocation(21);  // a block and a node per request: the 11th block fails
  EXPECT_EQ(app.link().refresh_memory_display(1), 0);
  EXPECT_EQ(drain_queue().size(), 10u);
}

// A fresh program whose heap can be made to fail, queuing a 100-byte
// text (four Packets), a three-line file and a full memory display refresh.
struct ExhaustionRig {
  // The body runs after the members below are built, so the numbering starts with the first Packet
  // queued here. 0 makes no allocation fail. The order text, file, refresh decides which producer
  // meets a given number, and the test's arithmetic depends on it.
  explicit ExhaustionRig(long failing_allocation) {
    driver.send_result = KOV_BUSY;  // everything stays queued
    files.add("f", "one\ntwo\nthree\n");
    heap.fail_allocation(failing_allocation);
    const std::string text(100, 'T');  // longer than a command line can hold
    text_result = app.link().tx_queue().queue_text(text.c_str(), 100, 0);
    file_result = app.file_sender().send_file("f");
    refresh_result = app.link().refresh_memory_display(1);
  }

  ScriptedDriver driver;
  RecordingScreen screen;
  ScriptedKeyboard keyboard;
  platform::VirtualConsole console;
  testing::MemoryFileSystem files;
  testing::FakeClock clock{10000};
  kov::testing::CountingHeap heap;
  // Declared after the objects it is given, so it is built after them and destroyed before them.
  Application app{{driver, screen, keyboard, console, files, clock, heap, {}}};
  std::int16_t text_result = 0;
  std::int16_t file_result = 0;
  std::int16_t refresh_result = 0;
};

// Each allocation fails in turn: the producer that met it stops there,
// keeping what it queued before, the others are whole, and no block is
// lost (LeakSanitizer checks the rest in the sanitizer build).
TEST(HeapExhaustionTest, EachAllocationFailingInTurn) {
  ExhaustionRig whole(0);
  const std::vector<Bytes> all = drain(whole.app.link().tx_queue());
  constexpr std::size_t kTextPackets = 4, kFilePackets = 3, kReads = 64;
  // 4 + 3 + 64 = 71 Packets. The phase limits 4, 7 and 71 below hold only for these counts, so the
  // test ends here if they differ.
  ASSERT_EQ(all.size(), kTextPackets + kFilePackets + kReads);
  const long allocations = 2 * static_cast<long>(all.size());  // a block and a node each
  const std::size_t phase_end[] = {kTextPackets, kTextPackets + kFilePackets, all.size()};

  // Goes one past the 142nd allocation: that last run must match the run without a failure.
  for (long failing = 1; failing <= allocations + 1; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing));
    ExhaustionRig rig(failing);
    // Packet p's allocations are 2p+1 (block) and 2p+2 (node).
    const std::size_t lost = static_cast<std::size_t>((failing - 1) / 2);
    std::vector<Bytes> expected;
    std::size_t phase_start = 0;
    // A failure costs its producer that Packet and the rest of its phase. Allocation 11 gives lost
    // = 5, the file's second line: the text keeps 0 to 3, the file just 4, and the refresh 7 to
    // 70, so 69 Packets are expected.
    for (std::size_t end : phase_end) {
      for (std::size_t p = phase_start; p < end; ++p)
        if (lost < phase_start || lost >= end || p < lost) expected.push_back(all[p]);
      phase_start = end;
    }
    // Two blocks for each Packet kept. When it is the node that fails, the block taken just before
    // it must have been given back, or this count is one too high.
    EXPECT_EQ(rig.heap.live_blocks(), 2 * static_cast<long>(expected.size()));
    EXPECT_EQ(drain(rig.app.link().tx_queue()), expected);
    EXPECT_EQ(rig.heap.live_blocks(), 0);
    EXPECT_EQ(rig.files.open_files(), 0);
    EXPECT_EQ(rig.file_result, 1) << "the file was opened";
    // Zero only if the loss fell among Packets 7 to 70. In the last run lost is 71, outside every
    // phase, so the refresh and the text both report 1.
    EXPECT_EQ(rig.refresh_result, lost >= phase_end[1] && lost < phase_end[2] ? 0 : 1);
    EXPECT_EQ(rig.text_result, lost < phase_end[0] ? 0 : 1);
  }
}

TEST_F(CommandTest, ExitEndsEvenWhileAListRepeats) {
  files.add("a.txt", "a\n");
  command("file 8 a.txt");
  app.tick_timers();
  // The delay of 8 makes the list repeat; had it ended after its first file, the exit below would
  // show nothing about a running list.
  ASSERT_GT(app.file_sender().file_list().count, 0);
  EXPECT_EQ(command("x"), 0);
}

// Adding or removing a word means changing both 26s: the number of words before the null word, and
// the index of the closing entry, whose id must be 0.
TEST(CommandTableTest, TwentySixWordsAndTheEnd) {
  int entries = 0;
  while (command_table[entries].word != nullptr) ++entries;
  EXPECT_EQ(entries, 26);
  EXPECT_EQ(command_table[26].id, 0);
}

}  // namespace
}  // namespace kov::testing
