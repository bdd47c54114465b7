// The terminal presenter and keyboard in a real terminal: terminal_demo run
// inside a detached tmux session of 80x25, read back with capture-pane.
// These tests wait for another process, so they poll it with a deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "terminal/terminal.h"
#include "terminal/terminfo.h"
#include "tests/support/tmux_session.h"

namespace kov::platform {
namespace {

using kov::testing::read_file;
using kov::testing::shell_output;
using kov::testing::tmux_installed;
using kov::testing::TmuxOptions;
using kov::testing::TmuxSession;

bool utf8_locale_available() {
  // Systems list the same locale under either spelling. An empty listing counts as not available.
  const std::string locales = shell_output("locale -a 2>/dev/null");
  return locales.find("C.utf8") != std::string::npos ||
         locales.find("C.UTF-8") != std::string::npos;
}

// The characters of a line, each as its UTF-8 bytes.
std::vector<std::string> characters(const std::string& line) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < line.size();) {
    // Bytes of the form 10xxxxxx continue a character. '╔' is E2 95 94, and both 0x95 and 0x94
    // masked with 0xC0 give 0x80, so its length grows to 3, while ASCII stays at 1. Starting from
    // 1 also moves the loop on past a stray continuation byte.
    std::size_t length = 1;
    while (i + length < line.size() &&
           (static_cast<unsigned char>(line[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    result.push_back(line.substr(i, length));
    i += length;
  }
  return result;
}

// One character of a line captured with its escapes, and the SGR state it
// was drawn in. Colours are ANSI numbers (0-15), -1 for the default.
struct StyledCharacter {
  std::string text;
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
  // A bright colour may come as its own number or, on a terminal with eight colours, as the base
  // colour in bold. For base 3, bright yellow is 11, or 3 with bold.
  bool bright_foreground(int base) const {
    return foreground == base + 8 || (foreground == base && bold);
  }
};

// Works through the codes in order, as one sequence may reset and then set: 0;1;33 clears the
// style, turns bold on and makes the foreground 3. Codes not named here leave the style as it is.
void apply_sgr(const std::vector<int>& codes, StyledCharacter& style) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    // This empties text too, which does no harm: styled_rows sets it just before it stores a
    // character.
    if (code == 0) style = StyledCharacter{};
    if (code == 1) style.bold = true;
    if (code == 22) style.bold = false;
    if (code == 5) style.blink = true;
    if (code == 25) style.blink = false;
    if (code >= 30 && code <= 37) style.foreground = code - 30;
    // 93, for example, becomes 93 - 90 + 8 = 11.
    if (code >= 90 && code <= 97) style.foreground = code - 90 + 8;
    if (code == 39) style.foreground = -1;
    if (code >= 40 && code <= 47) style.background = code - 40;
    if (code >= 100 && code <= 107) style.background = code - 100 + 8;
    if (code == 49) style.background = -1;
    // The 256-colour form takes three codes: 38;5;11 makes the foreground 11. The two extra steps
    // keep the 5 from being read as blink and the colour number as a code of its own. The size
    // check keeps codes[i + 2] inside the vector.
    if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      (code == 38 ? style.foreground : style.background) = codes[i + 2];
      i += 2;
    }
  }
}

// The rows of a screen captured with escapes. The SGR state carries over
// from one row to the next, as tmux writes only what changes.
std::vector<std::vector<StyledCharacter>> styled_rows(const std::string& capture) {
  // One row is there from the start, so rows.back() is valid before the first newline. A newline
  // at the very end leaves an empty last row.
  std::vector<std::vector<StyledCharacter>> rows(1);
  StyledCharacter style;
  for (std::size_t i = 0; i < capture.size();) {
    if (capture[i] == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (capture[i] == '\x0e' || capture[i] == '\x0f') {
      ++i;  // shift to and from the line-drawing set
      continue;
    }
    if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      // Finds the letter that ends the sequence. Only 'm' changes the style; the others are
      // skipped with their parameters. A sequence cut off by the end of the capture ends the
      // parsing.
      const std::size_t end = capture.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
      if (end == std::string::npos) break;
      if (capture[end] == 'm') {
        std::vector<int> codes;
        std::stringstream parameters(capture.substr(i + 2, end - i - 2));
        for (std::string number; std::getline(parameters, number, ';');) {
          // An empty parameter means 0, so ESC [ ; 1 m reads as 0;1. ESC [ m yields no parameter
          // at all and is turned into a single 0 below.
          codes.push_back(number.empty() ? 0 : std::stoi(number));
        }
        apply_sgr(codes.empty() ? std::vector<int>{0} : codes, style);
      }
      i = end + 1;
      continue;
    }
    // A UTF-8 character has at most four bytes, so this piece holds the whole of it. It may also
    // take in the start of the next, hence front().
    style.text = characters(capture.substr(i, 4)).front();
    rows.back().push_back(style);
    i += style.text.size();
  }
  return rows;
}

// A pane of the terminal type; the program starts in the session's folder.
TmuxOptions with_terminal(const std::string& type) {
  TmuxOptions options;
  options.terminal_type = type;
  return options;
}

std::string demo_command(bool utf8, const std::string& arguments = "") {
  // The assignment before the command sets the locale for the demo alone. The space at the end
  // separates what a caller adds, such as a redirection.
  return std::string(utf8 ? "LC_ALL=C.UTF-8 " : "LC_ALL=C ") + KOV_TERMINAL_DEMO + " " + arguments;
}

class TerminalSessionTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running. A missing UTF-8 locale skips nothing here:
  // most tests then run the demo in the C locale.
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    utf8_ = utf8_locale_available();
  }
  bool utf8_ = false;
};

TEST_F(TerminalSessionTest, DrawsFramesGlyphsAndColours) {
  struct Case {
    const char* name;
    const char* type;
    bool utf8;
  } cases[] = {
      {"16 colours, UTF-8", "tmux-256color", true},
      {"8 colours with bold, UTF-8", "screen", true},
      {"line drawing without UTF-8", "tmux-256color", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What this machine lacks, the locale or the terminfo entry, passes over the one case and lets
    // the others run.
    if (c.utf8 && !utf8_) continue;
    if (look_up_terminal_type(c.type) != TerminalType::kUsable) continue;
    TmuxSession session(demo_command(c.utf8), with_terminal(c.type));
    // wait_for_row counts rows from 1, like the demo's cursor, while the vectors below count from
    // 0: row 10 is colours[9], and the glyphs of row 14 are in screen[13].
    ASSERT_TRUE(session.wait_for_row(10, "Yellow on blue"));
    const auto screen = session.screen();
    ASSERT_GE(screen.size(), 25u);
    const auto top = characters(screen[0]);
    const auto glyphs = characters(screen[13]);
    ASSERT_EQ(top.size(), 80u);
    ASSERT_EQ(glyphs.size(), 80u) << "a control character reached the terminal";
    if (c.utf8) {
      EXPECT_EQ(top[0] + top[1] + top[79], "╔═╗");
      EXPECT_EQ(characters(screen[3])[0] + characters(screen[3])[79], "╠╣");
      EXPECT_EQ(characters(screen[23])[0] + characters(screen[23])[79], "╚╝");
      EXPECT_EQ(glyphs[79], "║");
      EXPECT_NE(screen[13].find("☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂"), std::string::npos);
    } else {
      // tmux shows the terminal's line-drawing set by its letters.
      EXPECT_EQ(top[0] + top[1] + top[79], "lqk");
      EXPECT_EQ(characters(screen[3])[0] + characters(screen[3])[79], "tu") << "junctions";
      EXPECT_EQ(characters(screen[23])[0] + characters(screen[23])[79], "mj");
      EXPECT_EQ(glyphs[79], "x");
      EXPECT_NE(screen[13].find(" oo*****#o#mf***><|!PS_|^v><L-^v^"), std::string::npos);
    }
    EXPECT_EQ(characters(screen[24]).back(), "#") << "bottom-right cell";
    // Writing the last cell of the last row can make a terminal scroll. The title would then have
    // left row 2.
    EXPECT_NE(screen[1].find("KOV terminal check"), std::string::npos) << "not scrolled";

    const auto colours = styled_rows(session.capture(true));
    ASSERT_GE(colours.size(), 25u);
    const auto& yellow = colours[9];
    ASSERT_GT(yellow.size(), 19u);
    EXPECT_EQ(yellow[19].text, "Y");
    // PC colour numbers have red and blue swapped against ANSI. The demo's yellow, 14 or binary
    // 1110, becomes 1011, which is 11 or bright 3; its light cyan, 11, becomes 14 or bright 6.
    EXPECT_TRUE(yellow[19].bright_foreground(3)) << yellow[19].foreground;
    EXPECT_EQ(yellow[19].background, 4);  // PC blue is ANSI 4
    EXPECT_FALSE(yellow[19].blink);
    const auto& cyan = colours[11];
    ASSERT_GT(cyan.size(), 19u);
    EXPECT_EQ(cyan[19].text, "B");
    // The demo asks for colour 11 + 16, where the 16 turns on blinking.
    EXPECT_TRUE(cyan[19].blink);
    EXPECT_TRUE(cyan[19].bright_foreground(6)) << cyan[19].foreground;
    const auto& title = colours[1];
    ASSERT_GT(title.size(), 14u);
    // The title starts at column 14 with a blank, so the 'K' is in column 15, index 14.
    EXPECT_EQ(title[14].text, "K");
    EXPECT_EQ(title[14].background, 2);
    EXPECT_TRUE(title[14].bright_foreground(7));
    const auto& grey = colours[13];
    ASSERT_GT(grey.size(), 3u);
    EXPECT_EQ(grey[3].foreground, 7);
    // Bold here would brighten the grey on a terminal that shows bright colours that way.
    EXPECT_FALSE(grey[3].bold);
  }
}

TEST_F(TerminalSessionTest, KeysArriveAsPcKeyCodes) {
  TmuxSession session(demo_command(utf8_), with_terminal("tmux-256color"));
  ASSERT_TRUE(session.wait_for_row(18, "keys:"));
  session.send_keys("Up F1 Home End a BSpace Enter C-x");
  // The demo shows its last 12 codes, which is just what these keys make: four extended keys with
  // two codes each and four single ones. The blank at the end shows that the last number is
  // complete.
  EXPECT_TRUE(session.wait_for_row(18, "keys: 0 72 0 59 0 71 0 79 97 8 13 24 ")) << session.row(18);
  // Esc on its own: a key following within the escape delay would make it Alt.
  session.send_keys("Escape");
  // Waiting for the 27 makes sure the Esc has been settled before the Tab is sent.
  EXPECT_TRUE(session.wait_for_row(18, " 24 27 ")) << session.row(18);
  session.send_keys("Tab DC PPage");
  // Six more codes, from 27 to 73, have pushed the first six out of the twelve, so the line now
  // begins with End and "97" follows it.
  EXPECT_TRUE(session.wait_for_row(18, "97 8 13 24 27 9 0 83 0 73 ")) << session.row(18);
}

TEST_F(TerminalSessionTest, BellReachesTheTerminal) {
  TmuxSession session(demo_command(utf8_), with_terminal("tmux-256color"));
  ASSERT_TRUE(session.wait_for_row(18, "keys:"));
  // The flag has to be 0 beforehand, or the 1 below would not prove that the 'b' rang the bell.
  EXPECT_EQ(session.tmux("display -p -t 0 '#{window_bell_flag}'"), "0\n");
  session.send_keys("b");
  EXPECT_TRUE(session.wait_until(
      [&] { return session.tmux("display -p -t 0 '#{window_bell_flag}'") == "1\n"; }));
}

// Reads the number the demo shows on row 16; the 4 skips "pid " and atoi stops at the first
// character that is not a digit. Callers must check for a result above 0 before they pass it to
// kill, where -1 means every process the user may signal and 0 the caller's own group.
int demo_pid(const TmuxSession& session) {
  const std::string line = session.row(16);
  const auto at = line.find("pid ");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 4);
}

// Every way of ending goes through the program's own shutdown: the line it
// prints after giving the terminal back shows, on the restored screen.
TEST_F(TerminalSessionTest, EndsThroughItsNormalShutdown) {
  struct Case {
    const char* name;
    const char* keys;   // sent to the pane, or
    int signal_number;  // sent to the program
  } cases[] = {
      {"F3", "F3", 0},
      {"Ctrl-C", "C-c", 0},
      {"SIGINT", nullptr, SIGINT},
      {"SIGTERM", nullptr, SIGTERM},
      {"SIGHUP", nullptr, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession session(demo_command(utf8_), with_terminal("tmux-256color"));
    ASSERT_TRUE(session.wait_for_row(16, "pid "));
    // A row has either keys, typed into the pane, or a signal, sent straight to the process.
    // Ctrl-C is thus tried as a key press and SIGINT without the terminal's part in it.
    if (c.keys != nullptr) {
      session.send_keys(c.keys);
    } else {
      const int pid = demo_pid(session);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(kill(pid, c.signal_number), 0);
    }
    // The checks that follow hold only for a program that has ended, so they come after this wait.
    ASSERT_TRUE(session.wait_for_exit());
    EXPECT_EQ(session.exit_status(), 0);
    EXPECT_TRUE(session.modes_restored());
    EXPECT_EQ(session.tmux("display -p -t 0 '#{alternate_on}'"), "0\n");
    // Polls for the line, as the transcript may receive it later than the exit is noticed.
    EXPECT_TRUE(session.wait_until([&] {
      return session.transcript().find("terminal_demo: terminal given back") != std::string::npos;
    }));
  }
}

// A terminal without an alternate screen keeps what was drawn on it; the
// program clears it at the end, so the shell goes on at the top left.
TEST_F(TerminalSessionTest, WithoutAnAlternateScreenTheEndLeavesAClearedScreen) {
  // The shell waits a little after the program, so the screen is read while
  // the pane is alive (a dead pane's notice would scroll it).
  TmuxSession session(demo_command(utf8_) + "\nsleep 5", with_terminal("vt220"));
  ASSERT_TRUE(session.wait_for_row(16, "pid "));
  session.send_keys("F3");
  // Three seconds stay below the five that the shell sleeps, so the pane is still alive when the
  // screen is read next.
  ASSERT_TRUE(
      session.wait_for_row(1, "terminal_demo: terminal given back", std::chrono::seconds(3)))
      << "printed at the top left\n"
      << session.capture();
  std::vector<std::string> screen = session.screen();
  // Starts at the second row, since the first holds the line just waited for.
  for (std::size_t row = 1; row < screen.size(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row + 1));
    EXPECT_EQ(screen[row].find_first_not_of(' '), std::string::npos) << screen[row];
  }
}

TEST_F(TerminalSessionTest, CrashGivesTheTerminalBack) {
  // The demo aborts right after its first present, when the terminal is already in use and the
  // normal shutdown is not reached.
  TmuxSession session(demo_command(utf8_, "--crash"), with_terminal("tmux-256color"));
  ASSERT_TRUE(session.wait_for_exit());
  // A shell reports a death by signal as 128 plus its number, which is 134 for SIGABRT on Linux.
  // The program must therefore still die of the signal after it has given the terminal back; an
  // ordinary exit would show another status.
  EXPECT_EQ(session.exit_status(), 128 + SIGABRT);
  EXPECT_TRUE(session.modes_restored());
  EXPECT_EQ(session.tmux("display -p -t 0 '#{alternate_on}'"), "0\n");
}

TEST_F(TerminalSessionTest, TooSmallTerminalShowsAMessageUntilItGrows) {
  TmuxSession session(demo_command(utf8_), with_terminal("tmux-256color"));
  ASSERT_TRUE(session.wait_for_row(10, "Yellow on blue"));
  // Two of the sizes miss the limit by a single row or column, so each direction is checked
  // without the other.
  const struct {
    int columns;
    int rows;
    const char* message;
  } cases[] = {
      {60, 20, "kovdemo needs a terminal of at least 80x25 (now 60x20)"},
      {80, 24, "kovdemo needs a terminal of at least 80x25 (now 80x24)"},
      {79, 25, "kovdemo needs a terminal of at least 80x25 (now 79x25)"},
      // Wrapped over two rows.
      {40, 10, "kovdemo needs a terminal of at least 80x25 (now 40x10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    session.tmux("resize-window -t 0 -x " + std::to_string(c.columns) + " -y " +
                 std::to_string(c.rows));
    EXPECT_TRUE(session.wait_until([&] {
      // Joins the rows with nothing between them, so a message broken over two rows reads as one
      // again. At 40 columns its 54 characters need two.
      std::string text;
      for (const auto& line : session.screen()) text += line;
      return text.find(c.message) != std::string::npos;
    })) << session.capture();
    // The demo itself draws nothing new on a resize, so the rows checked below have to be painted
    // again from what its console still holds. The step also gives the next case a full screen to
    // start from.
    session.tmux("resize-window -t 0 -x 80 -y 25");
    EXPECT_TRUE(session.wait_for_row(10, "Yellow on blue"));
    EXPECT_TRUE(session.wait_for_row(2, "KOV terminal check"));
    EXPECT_EQ(characters(session.row(25)).back(), "#");
  }
}

TEST_F(TerminalSessionTest, RefusesWhatIsNotAUsableTerminal) {
  struct Case {
    const char* name;
    const char* redirection;
    const char* message;
  } cases[] = {
      {"input not a terminal", "</dev/null", "standard input is not a terminal"},
      {"output not a terminal", ">/dev/null", "standard output is not a terminal"},
      {"TERM not set", "", "TERM is not set"},
      {"unknown TERM", "", "unknown terminal type 'kov-no-such-terminal'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // tmux gives the pane a TERM of its own, so it is changed inside the command. "unset TERM; "
    // is a command by itself, while the assignment goes in front of the one for the locale and
    // holds for the demo only.
    std::string environment;
    if (std::string(c.name) == "TERM not set") environment = "unset TERM; ";
    if (std::string(c.name) == "unknown TERM") environment = "TERM=kov-no-such-terminal ";
    // The error output goes to a file in the session's folder, so its whole text can be compared
    // apart from what the pane shows.
    TmuxSession session(environment + demo_command(utf8_) + c.redirection + " 2>err",
                        with_terminal("tmux-256color"));
    ASSERT_TRUE(session.wait_for_exit());
    EXPECT_EQ(session.exit_status(), 1);
    EXPECT_EQ(read_file(session.path("err")), std::string("terminal_demo: ") + c.message + "\n");
    // The demo asks unusable_reason before it opens the terminal, so a refusal must leave the
    // modes as they were.
    EXPECT_TRUE(session.modes_restored());
  }
}

// As a pipeline outside any terminal, the way a script would run it.
TEST(TerminalRefusalTest, NotATerminalGivesExitStatusOneAndALine) {
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
  // X's.
  char pattern[] = "/tmp/kov-terminal-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  // The braces write the demo's status to a file, since the pipeline as a whole returns that of
  // cat. cat also makes the demo's output a pipe, yet the message names the input, which is looked
  // at first.
  const std::string command = std::string("{ ") + KOV_TERMINAL_DEMO + " </dev/null 2>" + directory +
                              "/err; echo $? >" + directory + "/status; } | cat";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(directory + "/status"), "1\n");
  EXPECT_EQ(read_file(directory + "/err"), "terminal_demo: standard input is not a terminal\n");
  std::system(("rm -rf " + directory).c_str());
}

TEST(TerminalUnusableReasonTest, NamesTheCause) {
  // The facts are passed in, so no terminal is needed here. A row with both streams unusable fixes
  // the order: input is named before output. The escape sequence in one TERM value would clear the
  // screen if printed as it is, so its ESC must come out as '?'.
  struct Case {
    const char* name;
    bool input;
    bool output;
    const char* term;
    std::string expected;
  } cases[] = {
      {"usable", true, true, "xterm", ""},
      {"input first", false, false, "xterm", "standard input is not a terminal"},
      {"output", true, false, "xterm", "standard output is not a terminal"},
      {"TERM unset", true, true, nullptr, "TERM is not set"},
      {"TERM empty", true, true, "", "TERM is not set"},
      {"unknown type", true, true, "xyz", "unknown terminal type 'xyz'"},
      {"control bytes in TERM are not echoed", true, true, "x\x1b[2J",
       "unknown terminal type 'x?[2J'"},
      {"dumb terminal", true, true, "dumb", "terminal type 'dumb' cannot move the cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null check has to come before the lookup. The test for an empty expected text limits the
    // exception to the usable row; the rows for unknown types must run, as unknown is what they
    // expect.
    if (c.term != nullptr && c.expected.empty() &&
        look_up_terminal_type(c.term) == TerminalType::kUnknown) {
      continue;  // no terminfo entry for it on this machine
    }
    EXPECT_EQ(Terminal::unusable_reason(c.input, c.output, c.term), c.expected);
  }
}

}  // namespace
}  // namespace kov::platform
