/*
 * Drives a Screen against a VirtualConsole whose cells can be read back, and checks both what is
 * drawn and what is left untouched. The expected picture comes from ExpectedScreen, which is built
 * from literal frames, labels and colours rather than from the drawing code, then changed by the
 * test with the few texts it expects to be new. A comparison gives an empty string on a match and
 * a list of differing cells otherwise. Alongside it, a Resting snapshot taken before a call is
 * compared with one taken after, to show that window, cursor and colours were put back. Rows and
 * columns count from 1 throughout, and a Screen must be opened before its layout can be compared.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "console/virtual_console.h"
#include "screen/screen.h"

namespace kov {

using screen::ColourPair;
using screen::format_maker_line;
using screen::FrameEntry;
using screen::kColourTable;
using screen::MessageKind;
using screen::Screen;
namespace {

using platform::Cell;
using platform::kConsoleColumns;
using platform::kConsoleRows;
using platform::TextWindow;
using platform::VirtualConsole;

// Colours as the cells show them: foreground, background (0-7).
struct Style {
  std::uint8_t foreground;
  std::uint8_t background;
};

// Palettes are filled by position, so the order of these names is part of the data: moving one
// without moving its entry in kColour gives two roles each other's colours, and the compiler
// cannot notice because they share one type.
struct Palette {
  Style normal, frame, title, heading, value, highlight, command_title, tx, rx, error, echo, notice;
};

// Read against the field order of Palette: the third entry {15, 2} is the title, the seventh {14,
// 4} the command title and the last {15, 5} the notice. Several roles share a pair, such as
// heading and value with {0, 7}, so a mix-up between those two would not show in a comparison.
constexpr Palette kColour{{7, 1},  {15, 1}, {15, 2}, {0, 7}, {0, 7}, {14, 1},
                          {14, 4}, {14, 1}, {11, 1}, {3, 1}, {7, 1}, {15, 5}};
// Monochrome uses one style for every role, so a monochrome comparison proves positions,
// characters and blinking, but cannot tell one role from another.
constexpr Style kGrey{7, 0};
constexpr Palette kMono{kGrey, kGrey, kGrey, kGrey, kGrey, kGrey,
                        kGrey, kGrey, kGrey, kGrey, kGrey, kGrey};

// The frames as pictures, one character per cell; a blank is no frame.
const std::map<char, std::uint8_t> kFrameCodes = {
    {'=', 0xCD}, {'H', 0xBA}, {'-', 0xC4}, {'|', 0xB3}, {'[', 0xC9},
    {']', 0xBB}, {'{', 0xC8}, {'}', 0xBC}, {'<', 0xCC}, {'>', 0xB9},
    {'T', 0xD1}, {'t', 0xCF}, {'+', 0xC3}, {'d', 0xB6}, {'k', 0xC7},
};

// Every string must be exactly 80 characters, because frame() reads by index up to kConsoleColumns
// and does not look for the end of the string. The separator on row 19 leaves rows 20 to 23 for
// output, and rows 17 and 18 hold the command window. Row 25 lies below the box and stays blank
// here, which is where the mode notice goes.
const char* const kShownFrame[kConsoleRows] = {
    "[==============================================================================]",
    "H                                                                              H",
    "H                                                                              H",
    "<================================================T=============================>",
    "H                                                |                             H",
    "H                                                |                             H",
    "H                                                |                             H",
    "H                        |                       |                             H",
    "H                        |                       |                             H",
    "H                        |                       |                             H",
    "H                        |                       |                             H",
    "H                        |                       |                             H",
    "H                        |                       +-----------------------------d",
    "H                        |                       |                             H",
    "H                        |                       |                             H",
    "<========================t=======================t=============================>",
    "H                                                                              H",
    "H                                                                              H",
    "k------------------------------------------------------------------------------d",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "{==============================================================================}",
    "                                                                                ",
};
// Without the memory display the command window moves up to rows 5 and 6 and the separator to row
// 7, so output gets rows 8 to 23: 16 rows instead of 4. Rows 1 to 3 and 24 are the same as in the
// shown picture, as a switch of layout must leave them alone.
const char* const kHiddenFrame[kConsoleRows] = {
    "[==============================================================================]",
    "H                                                                              H",
    "H                                                                              H",
    "<==============================================================================>",
    "H                                                                              H",
    "H                                                                              H",
    "k------------------------------------------------------------------------------d",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "H                                                                              H",
    "{==============================================================================}",
    "                                                                                ",
};

// The position is that of the first character, counted from 1 on the whole screen and not within a
// window. The flag only changes the foreground; the background stays that of normal text.
struct Label {
  int row, column;
  bool highlighted;
  const char* text;
};

// The upright bars inside these texts fall on column 50, where the shown frame has its divider. In
// row 8, for example, the bar is at index 47 and the text starts at column 3, which gives 50. The
// frame is laid over the labels afterwards, so the expected cell holds the frame code 0xB3 and not
// the bar typed here.
const Label kLabels[] = {
    {5, 14, true, "--- RESERVED MEMORY ---"},
    {5, 58, true, "- USER EEPROM -"},
    {6, 3, false, "(00H) Switches PC1 PC0 HTO RTO WE  ST  LBT DBT |    00 01 02 03 04 05 06 07"},
    {7, 52, false, "10"},
    {8, 3, false, "(00H) Switches    :      (08H) Reset      :    | 18"},
    {9, 3, false, "(01H) Preamble    :      (09H) Reserved   :    | 20"},
    {10, 3, false, "(02H) Wakeup      :      (0AH) Reserved   :    | 28"},
    {11, 3, false, "(03H) Sleep       :      (0BH) Reserved   :    | 30"},
    {12, 3, false, "(04H) TX>Rx delay :      (0CH) Reserved   :    | 38"},
    {13, 3, false, "(05H) RX power up :      (0DH) Reserved   :"},
    {14, 3, false, "(06H) TX backoff  :      (0EH) Reserved   :    | <TAB> - Toggle mem display"},
    {15, 3, false, "(07H) Slot number :      (0FH) Reserved   :    |  Help | eXit <F3> | Reset"},
};

constexpr const char* kBackend = "simulated module";
// Spelled out instead of calling format_maker_line, so that an error in that function cannot hide
// by appearing on both sides of a comparison. It is 44 characters, 11 blanks on either side of 22,
// and fills columns 18 to 61.
const std::string kMakerLine = "           Port: simulated module           ";
// This is 45 characters long, so from column 21 it ends at column 65. The tests that erase it or
// read it back use those numbers and must change with the text.
constexpr const char* kWarning = "KOV not responding.  Check hardware and RESET";
// Also 45 characters: starting at column 36 it ends exactly in column 80 of the bottom row, the
// corner where a wrapping console would scroll.
constexpr const char* kNotice = "- PS/2 or ECP set to Byte Mode or PS/2 Mode -";

// The whole screen as it should look, built up from the pictures and texts
// above and compared cell by cell with the console.
class ExpectedScreen {
 public:
  // Starts from blanks in the given colours, so a cell no later step touches is still compared,
  // including its colours. Stray output anywhere on the screen therefore fails a test.
  explicit ExpectedScreen(Style blank) {
    for (auto& row : cells_) row.fill(Cell{' ', blank.foreground, blank.background, false});
  }

  // A later call replaces what an earlier one put in the same cells, which is how tests alter a
  // finished layout. Nothing is clipped or wrapped, so the caller must pass text that ends by
  // column 80. The blink flag belongs to each cell, blanks included.
  void text(int row, int column, const std::string& text, Style style, bool blink = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      at(row, column + static_cast<int>(i)) =
          Cell{static_cast<std::uint8_t>(text[i]), style.foreground, style.background, blink};
    }
  }

  // The reference to an array of kConsoleRows makes the compiler reject a picture with a different
  // number of rows. Blanks in the picture leave the cell as it was, so labels survive under the
  // frame. A mark that is not in kFrameCodes makes at() throw, so a typing error in a picture
  // stops the test instead of passing as a blank.
  void frame(const char* const (&picture)[kConsoleRows], Style style) {
    for (int row = 1; row <= kConsoleRows; ++row) {
      for (int column = 1; column <= kConsoleColumns; ++column) {
        const char mark = picture[row - 1][column - 1];
        if (mark != ' ') {
          at(row, column) = Cell{kFrameCodes.at(mark), style.foreground, style.background, false};
        }
      }
    }
  }

  // The screen after screen_open (shown) or after a switch to the hidden
  // layout, with an empty command line.
  static ExpectedScreen layout(const Palette& p, bool shown) {
    ExpectedScreen screen(p.normal);
    if (shown) {
      for (const auto& label : kLabels) {
        const Style style =
            label.highlighted ? Style{p.highlight.foreground, p.normal.background} : p.normal;
        screen.text(label.row, label.column, label.text, style);
      }
    }
    // The order matters here: the frame goes over the labels to replace their bars, and the titles
    // and headings go over the frame because the headings stand on the separator line itself.
    screen.frame(shown ? kShownFrame : kHiddenFrame, p.frame);
    screen.text(2, 14, " KOV Demonstration Program V1.3b ", p.title);
    screen.text(3, 18, kMakerLine, p.title);
    // These are the separator rows of the two pictures, 19 and 7. The command window below follows
    // the same switch, with its title on row 17 or 5 and the prompt one row further down.
    const int heading_row = shown ? 19 : 7;
    screen.text(heading_row, 14, " OUTGOING (TX) ", p.heading);
    screen.text(heading_row, 54, " INCOMING (RX) ", p.heading);
    const int command_row = shown ? 17 : 5;
    screen.text(command_row, 3, "Command", p.command_title);
    screen.text(command_row + 1, 3, ">", p.normal);
    return screen;
  }

  // Turns screen positions counted from 1 into array indexes, so (1, 1) is cells_[0][0]. There is
  // no range check; row 0 or column 81 would index outside the array.
  Cell& at(int row, int column) { return cells_[row - 1][column - 1]; }

  // Empty when the console shows this screen; otherwise the first cells
  // that differ.
  std::string differences(const VirtualConsole& console) const {
    std::ostringstream out;
    int found = 0;
    for (int row = 1; row <= kConsoleRows; ++row) {
      for (int column = 1; column <= kConsoleColumns; ++column) {
        const Cell& want = cells_[row - 1][column - 1];
        const Cell& got = console.cell(row, column);
        // The counter only moves on a mismatch, because the left side of the test ends the
        // evaluation for equal cells. It goes on counting past 12 while the printing stops: with
        // 30 wrong cells the result has 12 lines and then "... 30 cells differ". That keeps a
        // badly broken screen readable in the test log.
        if (want == got || ++found > 12) continue;
        out << "(" << row << "," << column << ") want " << describe(want) << " got "
            << describe(got) << "\n";
      }
    }
    if (found > 12) out << "... " << found << " cells differ\n";
    return out.str();
  }

 private:
  static std::string describe(const Cell& cell) {
    std::ostringstream out;
    // The conversions to int make the stream print numbers; an eight-bit value would otherwise
    // come out as a character. The switch back to decimal is needed because std::hex stays in
    // force for the colours that follow.
    out << "0x" << std::hex << int{cell.code} << std::dec << " fg " << int{cell.foreground}
        << " bg " << int{cell.background} << (cell.blink ? " blink" : "");
    return out.str();
  }

  std::array<std::array<Cell, kConsoleColumns>, kConsoleRows> cells_;
};

// The console state the screen must restore, in screen terms.
struct Resting {
  TextWindow window;
  int row, column;  // screen position of the cursor
  std::int16_t text_colour;
  std::int32_t background;
  // Compares all members, so one EXPECT_EQ covers window, cursor and both colours, and a field
  // added later is included without further work.
  friend bool operator==(const Resting&, const Resting&) = default;
};

// Returns a copy of the values, so a snapshot taken before a call stays as it was while the
// console changes. The cursor is read in screen terms, which keeps two snapshots comparable even
// if the windows differ.
Resting resting(const VirtualConsole& console) {
  return {console.window(), console.screen_cursor_row(), console.screen_cursor_column(),
          console.text_colour(), console.background()};
}

// The round brackets choose the count-and-character constructor. With braces the two values would
// be taken as a list of characters.
std::string repeat(char c, int n) {
  return std::string(n, c);
}

class ScreenTest : public testing::Test {
 protected:
  ScreenTest() : screen_(console_, kBackend) {}

  void open(std::int16_t colour = 1) { screen_.screen_open(colour); }
  // Comparing with an empty string, instead of testing a bool, makes the list of differing cells
  // part of the failure message.
  void expect_screen(const ExpectedScreen& expected) {
    EXPECT_EQ(expected.differences(console_), "");
  }
  // Both ends are included, so columns 4 to 6 give three characters. Only the character codes are
  // read; colours and blinking need a cell or whole-screen comparison.
  std::string row_text(int row, int first, int last) const {
    std::string text;
    for (int column = first; column <= last; ++column)
      text += char(console_.cell(row, column).code);
    return text;
  }
  // Sends the keys one at a time through echo_command_key, as they would come from a keyboard. It
  // only draws the command line and runs no command.
  void type(const char* keys) {
    for (; *keys != '\0'; ++keys) screen_.echo_command_key(*keys);
  }

  // The console must be declared before the screen: members are built in this order and destroyed
  // in reverse, so the console exists for as long as the screen that was given it.
  VirtualConsole console_;
  Screen screen_;
};

// --- taking over the console, the layouts and the colours ---

TEST(MakerLineTest, PortBackendIn44Characters) {
  // The line is 44 characters, of which "Port: " takes 6, so at most 38 remain for the name.
  // Shorter lines are centred, with an odd blank on the right: "Port: abc" is 9 long, leaving 35,
  // which are split 17 and 18. A fixed length also means a new line covers the whole of the old
  // one.
  struct Case {
    const char* name;
    std::string backend;
    std::string line;
  } cases[] = {
      {"centred", "simulated module", kMakerLine},
      {"exactly 44", repeat('b', 38), "Port: " + repeat('b', 38)},
      {"cut at 44", "ppdev:/dev/parport0 on a very long path name",
       "Port: ppdev:/dev/parport0 on a very long pat"},
      {"odd padding goes right", "abc", repeat(' ', 17) + "Port: abc" + repeat(' ', 18)},
      {"control bytes cannot move the cursor", "a\nb\tc",
       repeat(' ', 16) + "Port: a?b?c" + repeat(' ', 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_maker_line(c.backend), c.line);
    EXPECT_EQ(format_maker_line(c.backend).size(), 44u);
  }
}

// A note on the port stays whole: the backend's name gives way to it.
TEST(MakerLineTest, ANoteFollowsTheBackendAndIsNeverCut) {
  // The note adds a blank and two brackets, so "trace full" costs 13 characters and leaves 44 - 6
  // - 13 = 25 for the name. The long name is cut to "bridge /run/user/1000/kov", which is exactly
  // 25. With the short name the text is 35 long, and the 9 spare blanks are split 4 and 5.
  struct Case {
    const char* name;
    std::string backend;
    std::string line;
  } cases[] = {
      {"room for both", "simulated module",
       repeat(' ', 4) + "Port: simulated module (trace full)" + repeat(' ', 5)},
      {"a long name is cut before the note", "bridge /run/user/1000/kov-station-a.sock",
       "Port: bridge /run/user/1000/kov (trace full)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_maker_line(c.backend, "trace full"), c.line);
  }
}

// Only 0 selects monochrome; 2 and -1 must give the same colours as 1. A fresh console per case
// keeps the drawing of one colour choice from standing in for that of the next.
TEST_F(ScreenTest, OpenDrawsTheShownLayoutInTheChosenColours) {
  struct Case {
    const char* name;
    std::int16_t colour;
    const Palette& palette;
  } cases[] = {
      {"colour 1", 1, kColour},
      {"any other non-zero value", 2, kColour},
      {"negative", -1, kColour},
      {"monochrome", 0, kMono},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    Screen screen(console, kBackend);
    screen.screen_open(c.colour);
    EXPECT_EQ(ExpectedScreen::layout(c.palette, true).differences(console), "");
    // The window is given as top, left, bottom, right, so this is the inside of the command
    // window. The cursor waits in column 4, just after the prompt in column 3, and the normal
    // colours are in use.
    EXPECT_EQ(
        resting(console),
        (Resting{
            {17, 2, 18, 79}, 18, 4, c.palette.normal.foreground, c.palette.normal.background}));
    EXPECT_FALSE(console.wrap());
    EXPECT_EQ(screen.memory_display_on(), 1);
  }
}

TEST_F(ScreenTest, ColourTableIsSettledByOpen) {
  open(0);
  // All pairs are alike in monochrome. Note that the two numbers stand in the reverse order of
  // kGrey's {7, 0}.
  for (const auto& pair : screen_.colour_table()) EXPECT_EQ(pair, (ColourPair{0, 7}));
  Screen coloured(console_, kBackend);
  coloured.screen_open(2);
  EXPECT_EQ(coloured.colour_table(), kColourTable);
}

TEST_F(ScreenTest, OpenSetsTwentyFiveRowsAndWorksOnAWrappingConsole) {
  console_.set_rows(50);
  // Stops the test if the console does not start out wrapping, as the check of the corners below
  // would then prove nothing.
  ASSERT_TRUE(console_.wrap());
  open();
  EXPECT_EQ(console_.rows(), 25);
  // The bottom-right corner did not scroll the title box away.
  EXPECT_EQ(console_.cell(1, 1).code, 0xC9);
  EXPECT_EQ(console_.cell(24, 80).code, 0xBC);
}

// A note that comes while the program runs (the trace is full) is drawn on
// the maker's line alone, in its colours, and in both layouts; the cursor,
// window and colours in use stay where they were.
TEST_F(ScreenTest, APortNoteRedrawsTheMakersLineOnly) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "memory display shown" : "memory display hidden");
    VirtualConsole console;
    Screen screen(console, kBackend);
    screen.screen_open(1);
    if (!shown) screen.toggle_memory_display();
    console.set_text_colour(12);  // as a caller may have left it
    const Resting before = resting(console);
    screen.show_port_note("trace full");
    ExpectedScreen expected = ExpectedScreen::layout(kColour, shown);
    // Replaces the maker's line in the finished layout. Old and new text are both 44 characters,
    // so no remains of the first can be left over in the expected screen.
    expected.text(3, 18, format_maker_line(kBackend, "trace full"), kColour.title);
    EXPECT_EQ(expected.differences(console), "");
    EXPECT_EQ(resting(console), before);
    EXPECT_EQ(screen.maker_line(), format_maker_line(kBackend, "trace full"));
  }
}

// The returned number is the new state, 0 for hidden and 1 for shown, and memory_display_on must
// agree with it. Switching there and back has to give exactly the screen that opening gave.
TEST_F(ScreenTest, SwitchingLayoutsRedrawsTheBodyOnly) {
  open();
  const ExpectedScreen shown = ExpectedScreen::layout(kColour, true);
  const ExpectedScreen hidden = ExpectedScreen::layout(kColour, false);

  EXPECT_EQ(screen_.toggle_memory_display(), 0);
  EXPECT_EQ(screen_.memory_display_on(), 0);
  expect_screen(hidden);
  // The active window has moved with the command window to rows 5 and 6, and the cursor to the new
  // prompt on row 6.
  EXPECT_EQ(resting(console_), (Resting{{5, 2, 6, 79}, 6, 4, 7, 1}));

  EXPECT_EQ(screen_.toggle_memory_display(), 1);
  EXPECT_EQ(screen_.memory_display_on(), 1);
  expect_screen(shown);
  EXPECT_EQ(resting(console_), (Resting{{17, 2, 18, 79}, 18, 4, 7, 1}));
}

// Two switches come back to the layout the test began with, so the comparison can only pass if the
// message and the typed keys were both dropped and not kept for redrawing.
TEST_F(ScreenTest, SwitchingEmptiesTheOutputWindowAndCommandLine) {
  open();
  screen_.show_message("before", MessageKind::tx);
  type("abc");
  screen_.toggle_memory_display();
  screen_.toggle_memory_display();
  expect_screen(ExpectedScreen::layout(kColour, true));
}

// With a single style for all roles, blinking is the only thing that sets the warning apart, so it
// is expected in monochrome too. The warning shares row 5 with the command title, while the notice
// is on row 25 in either layout.
TEST_F(ScreenTest, MonochromeHiddenLayoutAndBlinkingWarning) {
  open(0);
  screen_.toggle_memory_display();
  screen_.show_link_warning(0);
  screen_.show_mode_notice();
  ExpectedScreen expected = ExpectedScreen::layout(kMono, false);
  expected.text(5, 21, kWarning, kGrey, true);
  expected.text(25, 36, kNotice, kGrey);
  expect_screen(expected);
}

TEST_F(ScreenTest, ModeNoticeOnTheBottomRowRestoresEverything) {
  open();
  type("x");
  // Taken after a key was typed, so the cursor is in column 5 and not at its place after opening.
  // A notice that merely put the cursor back to the prompt would fail.
  const Resting before = resting(console_);
  screen_.show_mode_notice();
  ExpectedScreen expected = ExpectedScreen::layout(kColour, true);
  expected.text(18, 4, "x", kColour.normal);
  expected.text(25, 36, kNotice, kColour.notice);
  expect_screen(expected);
  EXPECT_EQ(resting(console_), before);
  // It stays through switches of the layout.
  screen_.toggle_memory_display();
  EXPECT_EQ(row_text(25, 36, 80), kNotice);
}

// Every setting is given a value that differs from what opening leaves behind, so none of them can
// match by chance after closing.
TEST_F(ScreenTest, CloseGivesBackTheConsoleAsFound) {
  console_.set_wrap(true);
  console_.set_background(3);
  console_.set_text_colour(12);
  console_.set_window({2, 2, 20, 70});
  console_.move_cursor(5, 5);
  open();
  screen_.show_mode_notice();
  screen_.show_message("text", MessageKind::rx);
  screen_.screen_close();

  EXPECT_TRUE(console_.wrap());
  EXPECT_EQ(console_.rows(), 25);
  // Window and colours return to what they were, but the cursor is expected at the window's top
  // left corner, (2, 2), and not where it stood before opening.
  EXPECT_EQ(resting(console_), (Resting{{2, 2, 20, 70}, 2, 2, 12, 3}));
  // The whole screen must be blank in the restored colours, also outside the restored window. That
  // includes row 25, where the mode notice was drawn.
  expect_screen(ExpectedScreen(Style{12, 3}));
}

// --- frames ---

TEST_F(ScreenTest, FrameRunsThenSinglesInFrameColours) {
  console_.set_wrap(false);
  console_.set_window({1, 1, 24, 80});
  console_.set_text_colour(9);
  console_.move_cursor(10, 10);
  // An entry is row, column, code and count, and row 0 ends the table. The entry for row 12 comes
  // after that end and must never be drawn; counts of 0 and -2 are skipped without ending the
  // table.
  const FrameEntry horizontals[] = {
      {9, 3, 'h', 3}, {10, 3, 'z', 0}, {11, 3, 'n', -2}, {0, 0, 0, 0}, {12, 3, 'x', 5}};
  const FrameEntry verticals[] = {{9, 8, 'v', 2}, {0, 0, 0, 0}};
  // Only the low byte of a code is drawn, so 0x1C5 appears as 0xC5. The count has no meaning for a
  // single character: the 9 beside 's' must not repeat it.
  const FrameEntry singles[] = {{9, 4, 0x1C5, 0}, {9, 8, 's', 9}, {0, 0, 0, 0}};
  screen_.draw_frames(singles, horizontals, verticals);

  // Shows the drawing order, which differs from the order of the arguments. The run puts 'h' in
  // columns 3 to 5 and the upright 'v' in column 8; the singles come last and replace column 4 and
  // column 8. On the next row the 'v' is still there.
  EXPECT_EQ(row_text(9, 3, 8), "h\xC5h  s");
  EXPECT_EQ(row_text(10, 3, 8), "     v");
  EXPECT_EQ(row_text(11, 3, 8), "      ") << "counts of 0 or less write nothing";
  EXPECT_EQ(row_text(12, 3, 8), "      ") << "the table ended at row 0";
  // Foreground 15 on background 1 are the frame colours, although the caller had set text colour 9
  // and the screen was never opened. The check below this one expects that 9 to be back.
  EXPECT_EQ(console_.cell(9, 3), (Cell{'h', 15, 1, false}));
  EXPECT_EQ(console_.text_colour(), 9);
  screen_.draw_frames(nullptr, nullptr, nullptr);  // draws nothing, does not crash
}

// --- output window ---

TEST_F(ScreenTest, MessageKindsPrefixesColoursAndCuts) {
  // Texts with a prefix are cut to 38 characters, the length of this string. The right-hand column
  // starts at 41, so after the four characters of "RX> " the text runs from 45 to the window edge
  // at 79, which is only 35. A received text of 38 thus loses three, while a plain one has all 78
  // columns from 2 to 79.
  const std::string text38 = "0123456789abcdefghijklmnopqrstuvwxyzAB";
  struct Case {
    const char* name;
    MessageKind kind;
    std::string text;
    int column;         // screen column of the first character
    std::string shown;  // what the bottom row shows from there
    Style style;
  } cases[] = {
      {"plain", MessageKind::plain, "hello", 2, "hello", kColour.normal},
      {"plain runs to the right edge", MessageKind::plain, repeat('p', 100), 2, repeat('p', 78),
       kColour.normal},
      {"tx", MessageKind::tx, "SEND hi", 2, "TX> SEND hi", kColour.tx},
      {"tx of 38 whole", MessageKind::tx, text38, 2, "TX> " + text38, kColour.tx},
      {"tx of 39 cut to 38", MessageKind::tx, text38 + "!", 2, "TX> " + text38, kColour.tx},
      {"rx in the right half", MessageKind::rx, "hello", 41, "RX> hello", kColour.rx},
      {"rx of 27 whole", MessageKind::rx, repeat('r', 27), 41, "RX> " + repeat('r', 27),
       kColour.rx},
      {"rx of 36 loses one at the edge", MessageKind::rx, repeat('r', 36), 41,
       "RX> " + repeat('r', 35), kColour.rx},
      {"rx of 38 loses three at the edge", MessageKind::rx, text38, 41,
       "RX> " + text38.substr(0, 35), kColour.rx},
      {"command", MessageKind::command, "w 10 55", 2, "cm> w 10 55", kColour.echo},
      {"command of 39 cut", MessageKind::command, text38 + "!", 2, "cm> " + text38, kColour.echo},
      {"error", MessageKind::error, "bad", 2, "er> bad", kColour.error},
      {"error of 39 cut", MessageKind::error, text38 + "!", 2, "er> " + text38, kColour.error},
      {"kind 0 only scrolls", static_cast<MessageKind>(0), "lost", 2, "", kColour.normal},
      {"kind 6 only scrolls", static_cast<MessageKind>(6), "lost", 2, "", kColour.normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    Screen screen(console, kBackend);
    screen.screen_open(1);
    // Puts something on the bottom row first, so that the message under test must push it up to
    // row 22. For the unknown kinds this is the only visible effect: the scroll happens, the text
    // is not shown.
    screen.show_message("earlier", MessageKind::plain);
    screen.echo_command_key('a');
    const Resting before = resting(console);
    screen.show_message(c.text.c_str(), c.kind);

    ExpectedScreen expected = ExpectedScreen::layout(kColour, true);
    expected.text(18, 4, "a", kColour.normal);
    expected.text(22, 2, "earlier", kColour.normal);
    // An unknown kind has an empty string here, which writes no cells, so its bottom row is
    // expected to stay blank in the normal colours.
    expected.text(23, c.column, c.shown, c.style);
    EXPECT_EQ(expected.differences(console), "");
    EXPECT_EQ(resting(console), before);
  }
}

// A row holds 38 characters, the same limit show_message has for texts with a prefix, so rows cut
// here are not cut again. "Packet log /dev/full: No space left on" is exactly 38 long; the blank
// at the break belongs to neither row.
TEST(MessageRows, LongTextsCutAtBlanksIntoRowsShownWhole) {
  // Built without a C string plus a temporary, on which GCC 12 -O3 warns.
  std::string path40 = repeat('p', 40);
  path40[0] = '/';
  std::string long_word = "log ";
  long_word += path40;
  long_word += " full";
  // The word of 40 cannot fit on any row, so 38 characters of it fill the second one. The two that
  // remain start the last row and are joined by the next word, giving "pp full".
  std::string last_row = path40.substr(38);
  last_row += " full";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"a short text is one row", "bad", {"bad"}},
      {"an empty text is one empty row", "", {""}},
      {"38 characters fit", repeat('x', 38), {repeat('x', 38)}},
      {"cut at the last blank that fits",
       "Packet log /dev/full: No space left on device; Packets are no longer logged",
       {"Packet log /dev/full: No space left on", "device; Packets are no longer logged"}},
      {"a word longer than a row is cut where the row ends",
       long_word,
       {"log", path40.substr(0, 38), last_row}},
      {"runs of blanks count once", "a   b", {"a b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen::message_rows(c.text), c.rows);
  }
}

// A message scrolls before it writes, and each newline scrolls once more. After "ab" with a
// newline, the text is on row 22 with row 23 empty; the next message scrolls again, leaving "ab"
// on 21, an empty 22 and "cd" on 23.
TEST_F(ScreenTest, PlainTextNewlinesScrollLineByLine) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;   // a following message, or null
    const char* rows[4];  // screen rows 20-23, columns 2-6
  } cases[] = {
      {"two lines", "ab\ncd", nullptr, {"     ", "     ", "ab   ", "cd   "}},
      {"leading newline leaves an empty row",
       "\nab",
       nullptr,
       {"     ", "     ", "     ", "ab   "}},
      {"trailing newline leaves the bottom row empty",
       "ab\n",
       "cd",
       {"     ", "ab   ", "     ", "cd   "}},
      {"long listing keeps its last four lines",
       "1\n2\n3\n4\n5",
       nullptr,
       {"2    ", "3    ", "4    ", "5    "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    Screen screen(console, kBackend);
    screen.screen_open(1);
    screen.show_message(c.first, MessageKind::plain);
    if (c.second != nullptr) screen.show_message(c.second, MessageKind::plain);
    for (int i = 0; i < 4; ++i) {
      std::string got;
      for (int column = 2; column <= 6; ++column) got += char(console.cell(20 + i, column).code);
      EXPECT_EQ(got, c.rows[i]) << "row " << 20 + i;
    }
    // Row 19 is the separator directly above the output window, so a scroll that took in one row
    // too many would carry it away.
    EXPECT_EQ(console.cell(19, 2).code, 0xC4) << "the separator above stays";
  }
}

TEST_F(ScreenTest, MessagesScrollThroughTheOutputWindowOfEachLayout) {
  struct Case {
    const char* name;
    bool shown;
    int top;  // first row of the output window
  } cases[] = {{"shown: 4 rows", true, 20}, {"hidden: 16 rows", false, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    Screen screen(console, kBackend);
    screen.screen_open(1);
    if (!c.shown) screen.toggle_memory_display();
    // Row 24 is the bottom of the frame, so the count is 24 - 20 = 4 rows when shown and 24 - 8 =
    // 16 when hidden.
    const int rows = 24 - c.top;
    ExpectedScreen expected = ExpectedScreen::layout(kColour, c.shown);
    // Sends one message more than the window holds, so exactly one must be lost. When shown, m0 to
    // m4 are sent; m1 ends on row 20 and m4 on row 23, the bottom row.
    for (int n = 0; n <= rows; ++n) {
      // Appended, not "m" + to_string: GCC 12 at -O3 warns wrongly on that.
      std::string text = "m";
      text += std::to_string(n);
      screen.show_message(text.c_str(), MessageKind::tx);
      // m0 has scrolled off the top; m1 is on the window's first row.
      if (n > 0) expected.text(c.top + n - 1, 2, "TX> " + text, kColour.tx);
    }
    EXPECT_EQ(expected.differences(console), "");
  }
}

// A null text is treated as an empty one: the prefix still appears and the blank after it is
// followed by nothing.
TEST_F(ScreenTest, NullTextShowsOnlyThePrefix) {
  open();
  screen_.show_message(nullptr, MessageKind::error);
  EXPECT_EQ(row_text(23, 2, 6), "er>  ");
}

TEST_F(ScreenTest, ClearOutputWindowKeepsEverythingElse) {
  open();
  type("ab");
  screen_.show_message("one", MessageKind::tx);
  screen_.show_message("two", MessageKind::rx);
  // The cursor stands after "ab" at this point, so the later comparison shows that clearing
  // returned to the command line and did not leave the output window active.
  const Resting before = resting(console_);
  screen_.clear_output_window();
  ExpectedScreen expected = ExpectedScreen::layout(kColour, true);
  expected.text(18, 4, "ab", kColour.normal);
  expect_screen(expected);
  EXPECT_EQ(resting(console_), before);
}

// --- command window and link warning ---

TEST_F(ScreenTest, EchoAndBackspaceOnTheCommandLine) {
  open();
  // The steps share one screen and build on each other, so their order matters. Backspace on the
  // empty line must stop at column 4; going further would erase the prompt in column 3.
  struct Step {
    const char* name;
    std::int16_t key;
    std::string line;  // screen row 18 from column 4
    int cursor_column;
  } steps[] = {
      {"backspace on an empty line", 8, "   ", 4},
      {"first key right after the prompt", 'a', "a  ", 5},
      {"second key", 'b', "ab ", 6},
      {"backspace erases the last", 8, "a  ", 5},
      {"backspace again", 8, "   ", 4},
      {"and once more changes nothing", 8, "   ", 4},
      {"typing again", 'c', "c  ", 5},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    screen_.echo_command_key(s.key);
    EXPECT_EQ(row_text(18, 4, 6), s.line);
    EXPECT_EQ(resting(console_), (Resting{{17, 2, 18, 79}, 18, s.cursor_column, 7, 1}));
  }
  EXPECT_EQ(console_.cell(18, 4), (Cell{'c', 7, 1, false}));
  EXPECT_EQ(console_.cell(18, 3).code, '>');
}

TEST_F(ScreenTest, EchoStopsAtTheWindowEdge) {
  open();
  // Columns 4 to 79 take 76 keys, so the last four of the 80 must be dropped without scrolling the
  // line or touching the frame in column 80.
  for (int i = 0; i < 80; ++i) screen_.echo_command_key('k');
  EXPECT_EQ(row_text(18, 4, 79), repeat('k', 76));
  EXPECT_EQ(console_.cell(18, 80).code, 0xBA);
  // With the line full, backspace has to erase the last character shown, in column 79. It must not
  // count the dropped keys, nor stop one column short and erase column 78.
  screen_.echo_command_key(8);
  EXPECT_EQ(console_.cell(18, 79).code, ' ');
}

TEST_F(ScreenTest, DrawCommandWindowEmptiesTheLine) {
  open();
  type("abc");
  screen_.draw_command_window();
  expect_screen(ExpectedScreen::layout(kColour, true));
  EXPECT_EQ(resting(console_), (Resting{{17, 2, 18, 79}, 18, 4, 7, 1}));
  // Typing once more shows that the position was reset along with the picture: the key lands in
  // column 4 and not after the erased "abc".
  type("d");
  EXPECT_EQ(row_text(18, 4, 5), "d ");
}

TEST_F(ScreenTest, MessageWhileTypingPutsTheCursorBack) {
  open();
  type("se");
  const int row = console_.screen_cursor_row();
  const int column = console_.screen_cursor_column();
  // These kinds differ in colour, prefix and starting column, and the text has a newline in it, so
  // the cursor has to return whatever the message did in the output window.
  for (MessageKind kind : {MessageKind::rx, MessageKind::plain, MessageKind::error}) {
    screen_.show_message("RX text\nand more", kind);
    // The terminal shows its cursor where the console's stands: on the
    // command line, after what was typed.
    EXPECT_EQ(console_.screen_cursor_row(), row);
    EXPECT_EQ(console_.screen_cursor_column(), column);
  }
  type("n");
  EXPECT_EQ(row_text(18, 4, 6), "sen");
  EXPECT_EQ(console_.screen_cursor_column(), 7);
}

TEST_F(ScreenTest, LinkWarningDrawnAndErasedOnlyOnChange) {
  open();
  type("x");
  const Resting typing = resting(console_);
  ExpectedScreen plain = ExpectedScreen::layout(kColour, true);
  plain.text(18, 4, "x", kColour.normal);
  ExpectedScreen warned = plain;
  warned.text(17, 21, kWarning, kColour.normal, true);
  ExpectedScreen erased = plain;
  // The erased warning is 45 blanks that still carry the blink flag. They look the same as
  // untouched cells but do not compare equal to them, so this state needs its own expected screen.
  erased.text(17, 21, repeat(' ', 45), kColour.normal, true);

  struct Step {
    const char* name;
    std::int16_t answering;
    bool draws;
    const ExpectedScreen& after;
  } steps[] = {
      {"answering after a fresh command window draws nothing", 1, false, plain},
      {"not answering draws the warning", 0, true, warned},
      {"twice draws it once", 0, false, warned},
      {"answering again erases it", 1, true, erased},
      {"and stays erased", 1, false, erased},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The version tells whether the console was written to at all. It catches a needless redraw of
    // the same text, which a comparison of cells could not see. The steps depend on the state left
    // by the one before, so they must run in this order.
    const auto version = console_.version();
    screen_.show_link_warning(s.answering);
    EXPECT_EQ(console_.version() != version, s.draws);
    expect_screen(s.after);
    EXPECT_EQ(resting(console_), typing);
  }
}

// Redrawing the command window wipes the warning, so the screen must also forget that it was
// showing one. If it did not, the next call with 0 would take the warning as already drawn and
// leave the line empty.
TEST_F(ScreenTest, CommandWindowRedrawResetsTheWarningState) {
  open();
  screen_.show_link_warning(0);
  screen_.draw_command_window();
  expect_screen(ExpectedScreen::layout(kColour, true));

  screen_.show_link_warning(0);
  EXPECT_EQ(row_text(17, 21, 65), kWarning) << "drawn again after the redraw";
  screen_.draw_command_window();
  // Read only after the redraw, which itself writes to the console. From here on, a link that
  // answers must cause no output.
  const auto version = console_.version();
  screen_.show_link_warning(1);
  EXPECT_EQ(console_.version(), version) << "nothing to erase after the redraw";
}

TEST_F(ScreenTest, LinkWarningFollowsTheCommandWindowOfTheLayout) {
  open();
  screen_.toggle_memory_display();
  screen_.show_link_warning(0);
  ExpectedScreen expected = ExpectedScreen::layout(kColour, false);
  expected.text(5, 21, kWarning, kColour.normal, true);
  expect_screen(expected);
}

// --- memory display ---

TEST_F(ScreenTest, MemoryCellsAtTheirPlaces) {
  // Addresses 00H to 0FH fill two columns of eight from row 8, at columns 23 and 47. From 10H on,
  // eight bytes share a row: the row is 7 + (address - 10H) / 8 and the column 55 + 3 times the
  // remainder. For 21H the distance is 17, which gives row 9 and column 58.
  struct Case {
    const char* name;
    std::int16_t address, value;
    int row, column;
    const char* digits;
  } cases[] = {
      {"00H Switches", 0x00, 0xA5, 8, 23, "A5"},
      {"07H Slot number", 0x07, 0x5A, 15, 23, "5A"},
      {"08H Reset", 0x08, 0x12, 8, 47, "12"},
      {"0FH last reserved", 0x0F, 0xFF, 15, 47, "FF"},
      {"10H first EEPROM byte", 0x10, 0x00, 7, 55, "00"},
      {"17H end of the first EEPROM row", 0x17, 0xC3, 7, 76, "C3"},
      {"18H second EEPROM row", 0x18, 0x3C, 8, 55, "3C"},
      {"3FH last byte", 0x3F, 0xEE, 12, 76, "EE"},
      {"leading zero", 0x02, 5, 10, 23, "05"},
      {"upper-case hex", 0x21, 10, 9, 58, "0A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    Screen screen(console, kBackend);
    screen.screen_open(1);
    screen.echo_command_key('r');
    const Resting before = resting(console);
    screen.show_memory_cell(c.address, c.value);

    ExpectedScreen expected = ExpectedScreen::layout(kColour, true);
    expected.text(18, 4, "r", kColour.normal);
    expected.text(c.row, c.column, c.digits, kColour.value);
    // Address 0 is drawn twice, as hex digits and as eight bits under their names. The highest bit
    // comes first: A5H is 10100101, so the leading 1 is in column 19 and the others follow four
    // columns apart, up to column 47.
    if (c.address == 0) {
      const char* bits = "10100101";
      for (int i = 0; i < 8; ++i) expected.text(7, 19 + 4 * i, {bits[i]}, kColour.highlight);
    }
    EXPECT_EQ(expected.differences(console), "");
    EXPECT_EQ(resting(console), before);
  }
}

TEST_F(ScreenTest, SwitchBitsFollowEachReplyForAddressZero) {
  open();
  screen_.show_memory_cell(0, 0xFF);
  // The second value must overwrite all eight bits and not just set new ones. Of 08H only the
  // fifth digit from the left is 1, in column 35, and its hex form keeps the leading zero.
  screen_.show_memory_cell(0, 0x08);
  EXPECT_EQ(row_text(7, 19, 47), "0   0   0   0   1   0   0   0");
  EXPECT_EQ(row_text(8, 23, 24), "08");
}

// Memory values are not remembered by the screen. Both the 42H drawn before the switch and the
// values sent while hidden are gone when the display returns, so a caller who wants them back has
// to send them again.
TEST_F(ScreenTest, HiddenMemoryDisplayDrawsNothingAndShowsBlanksWhenBack) {
  open();
  screen_.show_memory_cell(0x10, 0x42);
  screen_.toggle_memory_display();
  screen_.show_message("out", MessageKind::tx);
  // Taken after the message, which does write to the console. The 64 memory cells that follow must
  // then leave the version unchanged, not just the picture.
  const auto version = console_.version();
  for (std::int16_t address = 0; address < 64; ++address) {
    screen_.show_memory_cell(address, 0xA5);
  }
  EXPECT_EQ(console_.version(), version);
  ExpectedScreen hidden = ExpectedScreen::layout(kColour, false);
  hidden.text(23, 2, "TX> out", kColour.tx);
  expect_screen(hidden);

  screen_.toggle_memory_display();
  expect_screen(ExpectedScreen::layout(kColour, true));
}

// Valid addresses run from 0 to 63 and values from 0 to 255. By the layout's arithmetic, address
// 64 would fall on row 13, column 55, where the dividing line runs; a value of 100H would need a
// third digit. Such calls are ignored and must not write anything.
TEST_F(ScreenTest, NoByteOfTheMemoryDrawsNothing) {
  open();
  struct Case {
    const char* name;
    std::int16_t address, value;
  } cases[] = {
      {"address 64 would land on the frame", 64, 0x11},
      {"negative address", -1, 0x11},
      {"value above a byte", 0x10, 0x100},
      {"negative value", 0x10, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto version = console_.version();
    screen_.show_memory_cell(c.address, c.value);
    EXPECT_EQ(console_.version(), version);
  }
}

}  // namespace
}  // namespace kov
