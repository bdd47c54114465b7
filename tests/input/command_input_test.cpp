/*
 * Feeds scripted key codes into the command-line input and checks what comes out: the actions it
 * asks for, the line held in the shared record, and the line the scanner receives on Enter. Keys
 * wait in a fake keyboard queue, a poll takes one and turns it into recorded actions or a change
 * of the record, and the poll's result is 0 when the key ends the program. An extended key takes
 * two codes, 0 and then a scan code, so it needs two polls. The later tests cover what depends on
 * several calls in a row: bells per batch, keys held during a send, and handing a committed line
 * to a keyword scan.
 */
#include "input/command_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace kov {

using input::CommandInput;
using input::KeyActions;
using input::KeywordEntry;
using input::LineBuffer;
using input::Scanner;
namespace {

class FakeKeyboard : public platform::Keyboard {
 public:
  bool key_waiting() override { return !keys.empty(); }
  // The queue must not be empty here, since front() on an empty deque is undefined; a caller has
  // to see key_waiting() return true first.
  std::uint8_t read_key() override {
    const std::uint8_t key = keys.front();
    keys.pop_front();
    return key;
  }

  std::deque<std::uint8_t> keys;
};

// Records every action as a short line; Tab's toggle answers `display_on`.
class RecordingActions : public KeyActions {
 public:
  void echo_command_key(std::int16_t key) override {
    events.push_back("echo " + std::to_string(key));
  }
  void draw_command_window() override { events.push_back("draw"); }
  // The answer is the display's state after the toggle, so 1 leads to a refresh and 0 does not.
  std::int16_t toggle_memory_display() override {
    events.push_back("toggle");
    return display_on;
  }
  std::int16_t refresh_memory_display(std::int16_t all) override {
    events.push_back("refresh " + std::to_string(all));
    return 1;
  }
  void stop_file_repeat() override { events.push_back("stop"); }
  void bell() override { events.push_back("bell"); }

  std::int16_t display_on = 1;
  std::vector<std::string> events;
};

// The order of the members matters: they are built top to bottom, the scanner takes the record's
// address, and the input is given all four of the others.
struct Fixture {
  LineBuffer record{};
  Scanner scanner{&record};
  FakeKeyboard keyboard;
  RecordingActions actions;
  CommandInput input{record, scanner, keyboard, actions};
};

using Keys = std::vector<std::uint8_t>;
using Events = std::vector<std::string>;

// Goes byte by byte, so a character becomes its own key code: 's' gives 115, the number seen in
// the echo events.
Keys text_keys(const std::string& text) {
  return Keys(text.begin(), text.end());
}

Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Events repeated(const std::string& event, int times) {
  return Events(times, event);
}

Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the key table: the keys to type into a fresh fixture and the state expected after the
// last of them.
struct KeyCase {
  const char* name;
  Keys keys;
  std::int16_t display_on;  // what Tab's toggle answers
  Events events;
  bool ends;  // the last key ends the program; all others return 1
  std::int16_t length;
  std::uint16_t ready;
  std::string scanner_line;  // the line the scanner holds afterwards
};

TEST(CommandInputTest, KeySequences) {
  // 73 characters is the most a line holds; one more must ring the bell and leave the text
  // unchanged.
  const std::string full(73, 'a');
  // The expected length is the record's, which Enter sets back to 0, while the committed text
  // shows up in the scanner's line. Clearing the ready flag does not take that text back: 'a',
  // Enter, Esc leaves length 0 and ready 0, yet the scanner still holds "a".
  const KeyCase cases[] = {
      {"typing stores and echoes",
       text_keys("s hi"),
       1,
       {"echo 115", "echo 32", "echo 104", "echo 105"},
       false,
       4,
       0,
       ""},
      {"Enter commits to the scanner",
       text_keys("s hi") + Keys{13},
       1,
       {"echo 115", "echo 32", "echo 104", "echo 105", "draw"},
       false,
       0,
       1,
       "s hi"},
      {"line feed commits", Keys{'a', 10}, 1, {"echo 97", "draw"}, false, 0, 1, "a"},
      {"Enter on an empty line commits it", Keys{13}, 1, {"draw"}, false, 0, 1, ""},
      {"74th character rings the bell and is dropped", text_keys(full + "b") + Keys{13}, 1,
       repeated("echo 97", 73) + Events{"bell", "draw"}, false, 0, 1, full},
      {"Backspace removes the last character",
       Keys{'a', 'b', 8, 13},
       1,
       {"echo 97", "echo 98", "echo 8", "draw"},
       false,
       0,
       1,
       "a"},
      {"Backspace on an empty line rings and still echoes",
       Keys{8},
       1,
       {"bell", "echo 8"},
       false,
       0,
       0,
       ""},
      {"Backspace after a full line frees a place", text_keys(full) + Keys{8, 'b', 13}, 1,
       repeated("echo 97", 73) + Events{"echo 8", "echo 98", "draw"}, false, 0, 1,
       std::string(72, 'a') + "b"},
      {"F3 ends", Keys{0, 61}, 1, {}, true, 0, 0, ""},
      {"F2, F4 and Alt-F3 do not end",
       Keys{0, 60, 0, 62, 0, 106, 0, 86, 13},
       1,
       {"draw"},
       false,
       0,
       1,
       ""},
      {"up arrow does nothing and types nothing", Keys{0, 72, 13}, 1, {"draw"}, false, 0, 1, ""},
      {"extended Enter scan code is not Enter", Keys{'a', 0, 13}, 1, {"echo 97"}, false, 1, 0, ""},
      {"224 is ignored, the next code is ordinary", Keys{224, 72}, 1, {"echo 72"}, false, 1, 0, ""},
      {"224 then 61 types '=' and does not end", Keys{224, 61}, 1, {"echo 61"}, false, 1, 0, ""},
      {"DEL is stored and echoed", Keys{127, 13}, 1, {"echo 127", "draw"}, false, 0, 1, "\x7f"},
      {"Esc discards the line",
       Keys{'a', 'b', 27, 13},
       1,
       {"echo 97", "echo 98", "draw", "draw"},
       false,
       0,
       1,
       ""},
      {"Esc clears a committed line's ready flag",
       Keys{'a', 13, 27},
       1,
       {"echo 97", "draw", "draw"},
       false,
       0,
       0,
       "a"},
      {"Tab discards and refreshes when the display is now on",
       Keys{'a', 9, 13},
       1,
       {"echo 97", "toggle", "refresh 1", "draw"},
       false,
       0,
       1,
       ""},
      {"Tab turning the display off does not refresh",
       Keys{'a', 9},
       0,
       {"echo 97", "toggle"},
       false,
       0,
       0,
       ""},
      {"Ctrl-X stops file repeat and types nothing",
       Keys{'a', 24},
       1,
       {"echo 97", "stop"},
       false,
       1,
       0,
       ""},
      {"other codes are ignored", Keys{1, 7, 31, 128, 200, 255}, 1, {}, false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.actions.display_on = c.display_on;
    f.keyboard.keys.assign(c.keys.begin(), c.keys.end());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const bool last = i + 1 == c.keys.size();
      // The conditional binds last, so 0 is expected just for the final key of a row that ends the
      // program, and 1 for every other key.
      EXPECT_EQ(f.input.poll_keyboard(), last && c.ends ? 0 : 1) << "key " << i;
    }
    EXPECT_EQ(f.actions.events, c.events);
    EXPECT_EQ(f.record.position, c.length);
    EXPECT_EQ(f.input.cmdline_ready(), c.ready);
    // Each row must finish its extended keys; a 0 left without its scan code would make the next
    // key be misread.
    EXPECT_EQ(f.input.extended_key_pending(), 0);
    EXPECT_EQ(f.scanner.line().text, c.scanner_line);
    // The scanner must stand at the start of the line, ready to scan it from its first character.
    EXPECT_EQ(f.scanner.line().position, 0);
  }
}

// A paste into a full line rings the bell once, not once per key: the
// bell rings at most once for the keys read one after another while keys
// keep waiting, and again once the keyboard has run empty.
TEST(CommandInputTest, TheBellRingsOncePerBatchOfKeys) {
  Fixture f;
  const auto bells = [&f] {
    return std::count(f.actions.events.begin(), f.actions.events.end(), "bell");
  };
  // The extra poll on an empty queue is needed: without it the next keys would count as part of
  // the same batch and ring no new bell.
  const auto poll_all = [&f] {
    while (!f.keyboard.keys.empty()) f.input.poll_keyboard();
    f.input.poll_keyboard();  // finds the keyboard empty: the batch ends
  };
  const std::string paste(5000, 'p');
  f.keyboard.keys.assign(paste.begin(), paste.end());
  poll_all();
  EXPECT_EQ(bells(), 1) << "a 5000-key paste";
  // The first 73 of the 5000 keys are stored and the other 4927 dropped, all for one bell.
  EXPECT_EQ(f.record.position, 73);
  f.keyboard.keys = {'q', 'r'};
  poll_all();
  EXPECT_EQ(bells(), 2) << "a second paste rings again";
  f.keyboard.keys = {'s'};
  poll_all();
  // The poll_all() between 's' and 't' splits them into two batches, so the count goes from 2 to
  // 4.
  f.keyboard.keys = {'t'};
  poll_all();
  EXPECT_EQ(bells(), 4) << "keys typed one at a time ring each";
  // 73 of the 80 Backspaces empty the line; the remaining 7 find nothing to remove and share one
  // bell.
  for (int i = 0; i < 80; ++i) f.keyboard.keys.push_back(8);
  poll_all();
  EXPECT_EQ(bells(), 5) << "Backspaces past the start, read together";
}

// Keys held back during a send come back in the order typed, before the
// keys typed after them; Ctrl-X acts at once and is not held.
TEST(CommandInputTest, KeysHeldBackDuringASendKeepTheirOrder) {
  Fixture f;
  f.keyboard.keys = {'a', 24, 'b', 0, 61};
  // True reports that Ctrl-X was among the keys; the other four codes are taken off the keyboard
  // and held.
  EXPECT_TRUE(f.input.keys_during_send());
  EXPECT_EQ(f.actions.events, Events{"stop"});
  EXPECT_TRUE(f.keyboard.keys.empty());
  f.keyboard.keys = {'c'};
  EXPECT_TRUE(f.input.key_waiting());
  // The polls take 'a', 'b', the 0 and the 61 from the held keys, and only then 'c' from the
  // keyboard. The 0 alone returns 1, and the 61 completes F3 and returns 0.
  EXPECT_EQ(f.input.poll_keyboard(), 1);
  EXPECT_EQ(f.input.poll_keyboard(), 1);
  EXPECT_EQ(f.input.poll_keyboard(), 1);
  EXPECT_EQ(f.input.poll_keyboard(), 0) << "F3, held, ends the program";
  EXPECT_EQ(f.input.poll_keyboard(), 1);
  EXPECT_EQ(f.actions.events, (Events{"stop", "echo 97", "echo 98", "echo 99"}));
  // The second half of an extended key read before the send is a scan code.
  Fixture g;
  // Polling the 0 leaves an extended key pending, and that state must carry over into
  // keys_during_send().
  g.keyboard.keys = {0};
  g.input.poll_keyboard();
  g.keyboard.keys = {24};
  EXPECT_FALSE(g.input.keys_during_send()) << "the scan code 24 is not Ctrl-X";
}

TEST(CommandInputTest, PollHandlesAtMostOneKey) {
  Fixture f;
  // An empty keyboard also returns 1, because 0 is kept for ending the program.
  EXPECT_EQ(f.input.poll_keyboard(), 1);
  EXPECT_TRUE(f.actions.events.empty());
  f.keyboard.keys = {'a', 'b'};
  EXPECT_EQ(f.input.poll_keyboard(), 1);
  EXPECT_EQ(f.keyboard.keys.size(), 1u);
  EXPECT_EQ(f.actions.events, Events{"echo 97"});
}

TEST(CommandInputTest, ExtendedKeyPendingBetweenItsHalves) {
  Fixture f;
  f.input.handle_key(0);
  EXPECT_EQ(f.input.extended_key_pending(), 1);
  EXPECT_EQ(f.input.handle_key(61), 0);
  EXPECT_EQ(f.input.extended_key_pending(), 0);
  EXPECT_EQ(f.input.handle_key(61), 1);  // a plain '=' now
}

TEST(CommandInputTest, CommittedLineIsTakenByTheFirstKeywordScan) {
  // The entry with a null keyword marks the end of the table.
  const KeywordEntry table[] = {{"w", 7}, {nullptr, 0}};
  Fixture f;
  f.keyboard.keys = {'w', ' ', '5', 13};
  // Polls before it looks at the queue, so the loop stops once Enter, the fourth key, has been
  // handled.
  while (f.input.poll_keyboard() && !f.keyboard.keys.empty()) {
  }
  EXPECT_EQ(f.input.cmdline_ready(), 1);
  EXPECT_STREQ(f.input.cmdline_text(), "w 5");
  EXPECT_EQ(f.scanner.scan_keyword(table), 7);
  // The keyword scan itself clears the ready flag, so a committed line is not taken as a command
  // twice.
  EXPECT_EQ(f.input.cmdline_ready(), 0);
  std::int16_t value = 0;
  EXPECT_EQ(f.scanner.scan_hex(value), 1);
  EXPECT_EQ(value, 5);
  // The text stays for the echo of the command until new typing.
  EXPECT_STREQ(f.input.cmdline_text(), "w 5");
}

TEST(CommandInputTest, StartsWithAnEmptyLineWhateverTheRecordHeld) {
  // Left without an initializer, then given a position far past the 73-character limit and a set
  // flag; the CommandInput constructor has to reset both, or the first character would be refused
  // or stored in the wrong place.
  LineBuffer record;
  record.position = 500;
  record.flag = 1;
  Scanner scanner(&record);
  FakeKeyboard keyboard;
  RecordingActions actions;
  CommandInput input(record, scanner, keyboard, actions);
  EXPECT_EQ(input.cmdline_ready(), 0);
  EXPECT_STREQ(input.cmdline_text(), "");
  EXPECT_EQ(input.cmdline_put('x'), 1);
  EXPECT_EQ(record.position, 1);
}

}  // namespace
}  // namespace kov
