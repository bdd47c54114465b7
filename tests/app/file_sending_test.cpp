#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>

#include "platform/stdio_file_system.h"
#include "tests/app/app_fixture.h"
#include "tests/support/counting_heap.h"

namespace kov::testing {

using app::Application;
using app::TxQueue;
using driver::DriverResult;
using driver::KOV_BUSY;
using driver::KOV_OK;
using screen::MessageKind;
namespace {

class FileSendingTest : public AppTest {
 protected:
  void SetUp() override {
    screen.display_on = 0;
    driver.send_result = KOV_BUSY;  // keep everything queued for inspection
    // The link check is due at the first tick; get it out of the way.
    app.tick_timers();
    drain_queue();
  }

  // The text Packets queued, each as its payload string.
  std::vector<std::string> queued_texts() {
    std::vector<std::string> texts;
    for (const Bytes& packet : drain_queue())
      if (!(packet[0] & 0x80)) texts.emplace_back(packet.begin() + 1, packet.end());
    return texts;
  }

  // Runs the file command and the tick that follows it in the same cycle.
  void file_command(const std::string& line) {
    command(line);
    app.tick_timers();
  }

  std::vector<std::string> names() {
    std::vector<std::string> list;
    for (int i = 0; i < app.file_sender().file_list().count; ++i)
      list.push_back(app.file_sender().file_list().names[i]);
    return list;
  }
};

TEST_F(FileSendingTest, FileListSyntax) {
  const struct {
    const char* line;
    std::vector<std::string> names;
    std::int32_t delay;
    std::int16_t repeat;
  } cases[] = {
      {"file a.txt", {"a.txt"}, 0, 0},
      {"f = 8 a.txt b.txt", {"a.txt", "b.txt"}, 8, 8},
      {"file 010 a.txt", {"a.txt"}, 8, 8},
      {"file 08 a.txt", {"a.txt"}, 0, 0},
      {"file", {}, 0, 0},
      {"file 4", {}, 0, 0},
      {"file a b c d e f", {"a", "b", "c", "d", "e"}, 0, 0},
      {"file 4 test1.txt", {"test"}, 4, 4},
      {"file abcdefghijklmnopqrstuvwxy", {"abcdefghijklmnopqrs", "tuvwxy"}, 0, 0},
      {"file c:\\dir\\x.txt", {"c:\\dir\\x.txt"}, 0, 0},
      {"file logs/a.txt ../b.txt /tmp/c", {"logs/a.txt", "../b.txt", "/tmp/c"}, 0, 0},
      {"file a.txt ,b.txt", {"a.txt"}, 0, 0},
      // A delay above 32767 quarter seconds is taken unsigned.
      {"file 40000 a.txt", {"a.txt"}, 40000, -25536},
      {"file 65535 a.txt", {"a.txt"}, 65535, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    screen.messages.clear();
    command(c.line);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(app.file_sender().file_list().delay, c.delay);
    EXPECT_EQ(app.file_sender().file_list().repeat, c.repeat);
    EXPECT_EQ(app.file_sender().file_list().index, 0);
    EXPECT_TRUE(screen.messages.empty());  // the file command is never echoed
  }
}

TEST_F(FileSendingTest, LinesBecomePacketsWithAZeroForTheLineFeed) {
  const struct {
    const char* name;
    std::string contents;
    std::vector<Bytes> packets;
    std::vector<std::string> echo;
  } cases[] = {
      {"ab, empty line, cd",
       "ab\n\ncd",
       {{0x04, 'a', 'b', 0}, {0x02, 0}, {0x03, 'c', 'd'}},
       {"SEND ab", "SEND ", "SEND cd"}},
      {"crlf ends a line as lf", "ab\r\n", {{0x04, 'a', 'b', 0}}, {"SEND ab"}},
      {"a line that starts with a 0 byte ends the file, which is told",
       std::string("ab\n\0cd\nef\n", 10),
       {{0x04, 'a', 'b', 0}},
       {"SEND ab", "File a.txt stopped at line 2: 0 byte"}},
      {"a 0 byte first of all sends nothing",
       std::string("\0ab\n", 4),
       {},
       {"File a.txt stopped at line 1: 0 byte"}},

      {"a 0 byte inside a line ends that line's text",
       std::string("ab\0cd\nef\n", 9),
       {{0x03, 'a', 'b'}, {0x04, 'e', 'f', 0}},
       {"SEND ab", "SEND ef"}},
      {"0xFF bytes without line feeds",
       std::string("\xff\xfe", 2),
       {{0x03, 0xFF, 0xFE}},
       {"SEND \xff\xfe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.messages.clear();
    files.add("a.txt", c.contents);
    EXPECT_EQ(app.file_sender().send_file("a.txt"), 1);
    EXPECT_EQ(drain_queue(), c.packets);
    std::vector<std::string> echo;
    for (const auto& message : screen.messages) echo.push_back(message.text);
    EXPECT_EQ(echo, c.echo);
    EXPECT_EQ(files.open_files(), 0);
  }
}

TEST_F(FileSendingTest, TheStopAtA0ByteNamesTheLineOfTheFile) {
  // A 300-character line is read in two pieces but is one line.
  files.add("long.txt", std::string(300, 'x') + "\nab\n" + std::string("\0", 1));
  app.file_sender().send_file("long.txt");
  std::string told;
  for (const ShownMessage& message : screen.messages)
    if (message.kind == MessageKind::error) told += (told.empty() ? "" : " ") + message.text;
  EXPECT_EQ(told, "File long.txt stopped at line 3: 0 byte");
}

TEST_F(FileSendingTest, A27CharacterLineAndA300CharacterLine) {
  const std::string line27(27, 'x');
  files.add("a.txt", line27 + "\n");
  app.file_sender().send_file("a.txt");
  EXPECT_EQ(queued_texts(), (std::vector<std::string>{line27, std::string(1, '\0')}));
  EXPECT_EQ(screen.messages.size(), 1u);

  const std::string line300(300, 'y');
  files.add("b.txt", line300 + "\n");
  app.file_sender().send_file("b.txt");
  std::string sent;
  for (const std::string& text : queued_texts()) sent += text;
  EXPECT_EQ(sent, line300 + std::string(1, '\0'));
}

TEST_F(FileSendingTest, BinaryDataIsSentWithoutOverrun) {
  std::string data;
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>((i * 37 + 1) % 256));
  files.add("bin", data);
  EXPECT_EQ(app.file_sender().send_file("bin"), 1);
  drain_queue();
  EXPECT_EQ(files.open_files(), 0);
}

TEST_F(FileSendingTest, MissingFileShowsAnErrorAndTheListGoesOn) {
  files.add("b.txt", "b\n");
  file_command("file nope.txt b.txt");
  EXPECT_EQ(screen.messages.at(0),
            (ShownMessage{"Unable to open file nope.txt", MessageKind::error}));
  app.tick_timers();
  EXPECT_EQ(queued_texts(), (std::vector<std::string>{std::string("b\0", 2)}));
  EXPECT_EQ(app.file_sender().file_list().count, 0);
}

// kov.dat from memory, every other name from the disk.
class DiskFilesWithKovDat : public platform::FileSystem {
 public:
  explicit DiskFilesWithKovDat(std::string kov_dat) { config_.add("kov.dat", kov_dat); }
  std::unique_ptr<platform::TextFile> open_text(const char* name) override {
    if (std::string(name) == "kov.dat") return config_.open_text(name);
    return disk_.open_text(name);
  }

 private:
  testing::MemoryFileSystem config_;
  platform::StdioFileSystem disk_;
};

// A directory opens for reading on Linux but holds no lines: it must not
// pass for a file that was sent.
TEST(FileSendingFromDiskTest, ADirectoryIsUnableToOpen) {
  const std::string dir = "kov_somedir";  // letters only: digits end a name
  ::mkdir(dir.c_str(), 0755);
  DiskFilesWithKovDat files("file " + dir + "\n");
  ScriptedDriver driver;
  RecordingScreen screen;
  ScriptedKeyboard keyboard;
  platform::VirtualConsole console;
  testing::FakeClock clock{10000};
  kov::testing::CountingHeap heap;
  Application app{{driver, screen, keyboard, console, files, clock, heap, {}}};
  app.tick_timers();  // the link check, out of the way
  for (const std::string& line : {"file " + dir, std::string("file .."), std::string("test")}) {
    SCOPED_TRACE(line);
    screen.messages.clear();
    for (unsigned char c : line) app.command_input().handle_key(c);
    app.command_input().handle_key(13);
    app.commands().execute_command();
    app.tick_timers();
    const std::string name = line == "file .." ? ".." : dir;
    ASSERT_EQ(screen.messages.size(), 1u);
    EXPECT_EQ(screen.messages[0].text, "Unable to open file " + name);
    EXPECT_EQ(screen.messages[0].kind, MessageKind::error);
    EXPECT_EQ(app.file_sender().file_list().count, 0) << "the list has ended";
  }
  ::rmdir(dir.c_str());
}

// A file far larger than the queue can hold while the link is busy: the
// queue stops at its depth limit, so memory stays bounded, and the file is
// closed.
TEST_F(FileSendingTest, A10MegabyteFileStopsAtTheQueueDepthLimit) {
  std::string big;
  big.reserve(10u << 20);
  while (big.size() < (10u << 20)) big += std::string(99, 'm') + "\n";
  files.add("big", big);
  EXPECT_EQ(app.file_sender().send_file("big"), 1);
  EXPECT_EQ(app.link().tx_queue().tx_queue_depth(), TxQueue::kMaxDepth);
  EXPECT_EQ(heap.live_blocks(), 2 * TxQueue::kMaxDepth);
  EXPECT_EQ(files.open_files(), 0);
  app.link().tx_queue().tx_queue_clear();
  EXPECT_EQ(heap.live_blocks(), 0);
}

// The link is serviced after every line, so a file's Packets go out while
// it is read rather than all waiting in the queue.
TEST_F(FileSendingTest, TheLinkIsServicedBetweenLines) {
  driver.send_result = KOV_OK;
  std::string contents;
  for (int line = 0; line < 30; ++line) contents += "line " + std::to_string(line) + "\n";
  files.add("a.txt", contents);
  app.file_sender().send_file("a.txt");
  // One service after the whole file would have sent only 10 of them.
  ASSERT_EQ(driver.sent.size(), 30u);
  EXPECT_EQ(driver.sent[29], (Bytes{0x09, 'l', 'i', 'n', 'e', ' ', '2', '9', 0}));
  EXPECT_EQ(app.link().tx_queue().tx_queue_depth(), 0);
}

// A file that takes a while to read: every line read moves the clock on.
class SlowFiles : public platform::FileSystem {
 public:
  SlowFiles(platform::FileSystem& inner, testing::FakeClock& clock, std::uint32_t ms_per_line)
      : inner_(inner), clock_(clock), ms_per_line_(ms_per_line) {}
  std::unique_ptr<platform::TextFile> open_text(const char* name) override {
    auto file = inner_.open_text(name);
    if (!file) return nullptr;
    return std::make_unique<SlowFile>(std::move(file), *this);
  }

 private:
  class SlowFile : public platform::TextFile {
   public:
    SlowFile(std::unique_ptr<platform::TextFile> inner, SlowFiles& files)
        : inner_(std::move(inner)), files_(files) {}
    bool read_line(char* buffer, int size) override {
      files_.clock_.advance(files_.ms_per_line_);
      return inner_->read_line(buffer, size);
    }

   private:
    std::unique_ptr<platform::TextFile> inner_;
    SlowFiles& files_;
  };
  platform::FileSystem& inner_;
  testing::FakeClock& clock_;
  std::uint32_t ms_per_line_;
};

// The delay between files counts from when the file was queued, so a slow
// file does not eat into the pause after it.
TEST_F(FileSendingTest, DelayCountsFromAfterTheFileWasQueued) {
  files.add("a.txt", "1\n2\n3\n");
  SlowFiles slow(files, clock, 100);  // four reads: 400 ms
  Application slow_app{{driver, screen, keyboard, console, slow, clock, heap, {}}};
  slow_app.tick_timers();  // the link check
  const auto line = std::string("file 1 a.txt");
  for (unsigned char c : line) slow_app.command_input().handle_key(c);
  slow_app.command_input().handle_key(13);
  slow_app.commands().execute_command();
  slow_app.tick_timers();
  slow_app.link().tx_queue().tx_queue_clear();
  clock.advance(250);  // the delay has just been reached: not yet
  slow_app.tick_timers();
  EXPECT_EQ(slow_app.link().tx_queue().tx_queue_depth(), 0);
  clock.advance(1);
  slow_app.tick_timers();
  EXPECT_EQ(slow_app.link().tx_queue().tx_queue_depth(), 3);
  slow_app.link().tx_queue().tx_queue_clear();
}

TEST_F(FileSendingTest, OnceListSendsOneFilePerCycleAndEnds) {
  files.add("a.txt", "a\n");
  files.add("b.txt", "b\n");
  file_command("file a.txt b.txt");
  EXPECT_EQ(queued_texts(), (std::vector<std::string>{std::string("a\0", 2)}));
  app.tick_timers();
  EXPECT_EQ(queued_texts(), (std::vector<std::string>{std::string("b\0", 2)}));
  EXPECT_EQ(app.file_sender().file_list().count, 0);
  app.tick_timers();
  EXPECT_TRUE(queued_texts().empty());
}

TEST_F(FileSendingTest, RepeatingListWaitsItsDelayUntilStopped) {
  files.add("a.txt", "a\n");
  files.add("b.txt", "b\n");
  const std::string a("a\0", 2), b("b\0", 2);
  file_command("file 8 a.txt b.txt");
  EXPECT_EQ(queued_texts(), std::vector<std::string>{a});
  clock.advance(2000);  // at the deadline: not yet
  app.tick_timers();
  EXPECT_TRUE(queued_texts().empty());
  clock.advance(1);
  app.tick_timers();
  EXPECT_EQ(queued_texts(), std::vector<std::string>{b});
  clock.advance(2001);
  app.tick_timers();
  EXPECT_EQ(queued_texts(), std::vector<std::string>{a});  // round again
  command("stop");
  clock.advance(5000);
  app.tick_timers();
  EXPECT_TRUE(queued_texts().empty());
}

TEST_F(FileSendingTest, CtrlXStopsTheList) {
  files.add("a.txt", "a\n");
  file_command("file 1 a.txt");
  drain_queue();
  app.command_input().handle_key(24);
  EXPECT_EQ(app.file_sender().file_list().count, 0);
  clock.advance(1000);
  app.tick_timers();
  EXPECT_TRUE(queued_texts().empty());
}

TEST_F(FileSendingTest, StopLeavesQueuedPacketsToGoOut) {
  files.add("a.txt", "one\ntwo\n");
  file_command("file 4 a.txt");
  command("p");
  EXPECT_EQ(app.link().tx_queue().tx_queue_depth(), 2);
}

TEST_F(FileSendingTest, LargeDelayWaitsInsteadOfFlooding) {
  files.add("a.txt", "a\n");
  file_command("file 40000 a.txt");
  drain_queue();
  for (int i = 0; i < 5; ++i) {
    clock.advance(1000);
    app.tick_timers();
  }
  EXPECT_TRUE(queued_texts().empty());
  clock.advance(40000u * 250u);
  app.tick_timers();
  EXPECT_EQ(queued_texts().size(), 1u);
}

TEST_F(FileSendingTest, DelaysWorkAcrossTheClockWrap) {
  files.add("a.txt", "a\n");
  clock.set(INT32_MAX - 1000);
  file_command("file 8 a.txt");
  drain_queue();
  clock.advance(1999);
  app.tick_timers();
  EXPECT_TRUE(queued_texts().empty());
  clock.advance(2);
  app.tick_timers();
  EXPECT_EQ(queued_texts().size(), 1u);
}

// A new list waits for the delay the list before it set; a delay that has
// ended, even so long ago that its deadline looks 2^31 - 1 ms away, holds
// nothing back, whether or not ticks ran in between.
TEST_F(FileSendingTest, NewListWaitsOnlyForADelayStillRunning) {
  files.add("a.txt", "a\n");
  files.add("c.txt", "c\n");
  const struct {
    const char* name;
    std::uint32_t wait_after_stop;
    bool ticking;
    std::size_t sent_at_once;
  } cases[] = {
      {"half a second into a 10 s delay", 500, false, 0},
      {"at the end of the delay", 10000, true, 0},
      {"just past it", 10001, false, 1},
      {"2^31 ms after the delay ran out", (1u << 31) + 10001, false, 1},
      {"2^31 ms later, ticking all the while", (1u << 31) + 10001, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance(20000);  // past any delay of the case before
    file_command("file 40 a.txt");
    drain_queue();
    command("stop");
    if (c.ticking) {
      for (std::uint32_t step = 0; step < c.wait_after_stop;) {
        const std::uint32_t ms = std::min<std::uint32_t>(c.wait_after_stop - step, 1u << 24);
        clock.advance(ms);
        step += ms;
        app.tick_timers();
      }
    } else {
      clock.advance(c.wait_after_stop);
    }
    file_command("file c.txt");
    EXPECT_EQ(queued_texts().size(), c.sent_at_once);
    if (c.sent_at_once == 0) {
      clock.advance(10000);
      app.tick_timers();
      EXPECT_EQ(queued_texts(), std::vector<std::string>{std::string("c\0", 2)})
          << "sent once the delay has run out";
    }
    command("stop");
  }
}

TEST_F(FileSendingTest, TestRunsTheLastFileLineOfKovDat) {
  files.add("kov.dat", "irq=5\nfile 8 a.txt\nfile b.txt logs/c.txt\n");
  files.add("b.txt", "b\n");
  command("test");
  EXPECT_EQ(names(), (std::vector<std::string>{"b.txt", "logs/c.txt"}));
  EXPECT_EQ(app.file_sender().file_list().repeat, 0);
  EXPECT_EQ(files.open_files(), 0);
}

TEST_F(FileSendingTest, TestWithoutFileLinesOrKovDatChangesNothing) {
  command("file 8 a.txt");
  command("t");
  EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
  files.add("kov.dat", "irq=5\n");
  command("t");
  EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
}

TEST_F(FileSendingTest, HeapExhaustedDropsTheRestOfTheFile) {
  files.add("a.txt", "one\ntwo\nthree\n");
  heap.fail_allocation(3);  // the second line's block
  app.file_sender().send_file("a.txt");
  EXPECT_EQ(queued_texts(), std::vector<std::string>{std::string("one\0", 4)});
  EXPECT_EQ(heap.live_blocks(), 0);
}

TEST_F(FileSendingTest, LinkCheckEveryTwoSeconds) {
  driver.send_result = KOV_BUSY;
  clock.advance(1999);
  app.tick_timers();
  EXPECT_TRUE(drain_queue().empty());
  clock.advance(2);
  app.tick_timers();
  EXPECT_EQ(drain_queue(), std::vector<Bytes>{{0x80}});
  EXPECT_EQ(screen.link_warnings.back(), 1);
  driver.status.ready = 0;
  clock.advance(2001);
  app.tick_timers();
  EXPECT_TRUE(drain_queue().empty());
  EXPECT_EQ(screen.link_warnings.back(), 0);
}

// A long send over a slow link: every poll of the driver takes 3 ms, as a
// Packet does over a slow port, and the program shows its screen meanwhile.
class LongSendTest : public ::testing::Test {
 protected:
  class SlowDriver : public ScriptedDriver {
   public:
    explicit SlowDriver(testing::FakeClock& clock) : clock_(clock) {}
    DriverResult kov_poll() override {
      clock_.advance(3);
      return ScriptedDriver::kov_poll();
    }

   private:
    testing::FakeClock& clock_;
  };

  LongSendTest() {
    std::string contents;
    for (int i = 0; i < 400; ++i) contents += "line " + std::to_string(i) + "\n";
    files.add("long.txt", contents);
    screen.display_on = 0;
  }

  testing::FakeClock clock{10000};
  SlowDriver driver{clock};
  RecordingScreen screen;
  ScriptedKeyboard keyboard;
  platform::VirtualConsole console;
  testing::MemoryFileSystem files;
  kov::testing::CountingHeap heap;
  std::vector<std::int32_t> presented_at;
  std::function<void()> on_present = [] {};
  Application app{{driver, screen, keyboard, console, files, clock, heap, [this] {
                     presented_at.push_back(clock.now_ms());
                     on_present();
                   }}};
};

TEST_F(LongSendTest, TheScreenIsShownAtLeastEveryTenthOfASecond) {
  const std::int32_t start = clock.now_ms();
  EXPECT_EQ(app.file_sender().send_file("long.txt"), 1);
  ASSERT_GT(clock.now_ms() - start, 1000) << "the send must be long for this test";
  presented_at.push_back(clock.now_ms());  // the end of the cycle that sent it
  std::int32_t last = start;
  for (const std::int32_t at : presented_at) {
    EXPECT_LE(at - last, 100);
    last = at;
  }
  EXPECT_EQ(screen.messages.size(), 400u) << "every line still echoed";
}

TEST_F(LongSendTest, AStopRequestEndsTheSendAtOnceAndLeavesTheKeysWaiting) {
  keyboard.type("ab");
  on_present = [this] { keyboard.quit = true; };  // a signal during the send
  EXPECT_EQ(app.file_sender().send_file("long.txt"), 1);
  ASSERT_EQ(presented_at.size(), 1u);
  EXPECT_LT(screen.messages.size(), 400u);
  EXPECT_LE(clock.now_ms() - presented_at[0], 0) << "no line queued after the stop";
  EXPECT_TRUE(app.command_input().key_waiting()) << "keys are not handled during a send";
}

// Keys typed while a file goes out: Ctrl-X stops the send and the list
// within a tenth of a second, F3 ends the program as soon, and every other
// key waits, in order, until the file is queued.
TEST_F(LongSendTest, CtrlXAndF3StopASendAtOnceAndOtherKeysWait) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> typed;  // during the send
    bool stops;
    bool program_ends;
    std::string line_after;  // the command line once the held keys are handled
  } cases[] = {
      {"Ctrl-X stops the send and the list", {'x', 24, 'y'}, true, false, "xy"},
      {"F3 ends the program", {'x', 0, 61}, true, true, "x"},
      {"other keys wait", {'x', 0, 72, 'y'}, false, false, "xy"},
      {"the scan code of an extended key is not Ctrl-X", {0, 24, 'y'}, false, false, "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance(2000);  // past the delay an earlier case's list left
    screen.messages.clear();
    presented_at.clear();
    std::int32_t typed_at = 0;
    on_present = [&] {
      if (presented_at.size() != 3) return;
      typed_at = clock.now_ms();
      for (const std::uint8_t code : c.typed) keyboard.press({code});
    };
    const std::string command = "file 4 long.txt";
    keyboard.type(command + "\r");
    for (std::size_t key = 0; key < command.size(); ++key) ASSERT_TRUE(app.run_cycle());
    screen.echoed_keys.clear();
    ASSERT_TRUE(app.run_cycle());  // Enter: the list starts and its first file is sent
    ASSERT_NE(typed_at, 0) << "the send must be long for this test";
    if (c.stops) {
      EXPECT_LE(clock.now_ms() - typed_at, 100) << "the send went on after the key";
      EXPECT_LT(screen.messages.size(), 400u);
    } else {
      EXPECT_EQ(screen.messages.size(), 400u);
    }
    EXPECT_EQ(app.file_sender().file_list().count != 0, !c.stops || c.program_ends);
    bool running = true;
    for (int cycle = 0; cycle < 10 && running; ++cycle) running = app.run_cycle();
    EXPECT_EQ(running, !c.program_ends);
    app.file_sender().stop();
    if (running) {
      EXPECT_EQ(std::string(screen.echoed_keys.begin(), screen.echoed_keys.end()), c.line_after);
    }
    app.command_input().handle_key(27);  // Esc: an empty line for the next case
    while (app.link().tx_queue().tx_queue_depth() > 0) app.link().tx_queue().tx_queue_drop_head();
  }
}

}  // namespace
}  // namespace kov::testing
