/*
 * Drives a VirtualConsole through its window, cursor, text, colour and clearing calls and reads
 * the resulting cells back. Positions passed to move_cursor count from the window's top-left
 * corner, while cell() takes screen positions, so the checks convert between the two. Most tests
 * shrink the window to a small block in the middle of the screen, which makes any write or scroll
 * outside it show up. Wrapping is on in a new console, so tests of behaviour at the edge switch it
 * explicitly.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/virtual_console.h"

namespace kov::platform {
namespace {

// The characters of one screen row, columns first to last.
std::string row_text(const VirtualConsole& console, int row, int first = 1,
                     int last = kConsoleColumns) {
  // Both column bounds are inclusive screen columns. Codes are copied unchanged, so a control byte
  // stored in a cell appears as that byte in the string.
  std::string text;
  for (int column = first; column <= last; ++column) {
    text += static_cast<char>(console.cell(row, column).code);
  }
  return text;
}

// Writes "<letter><row>" markers to every row of the window so a scroll
// shows which row went where.
void mark_rows(VirtualConsole& console) {
  // Rows are counted inside the window, whose height is bottom - top + 1. For kSmall that is 7 - 5
  // + 1 = 3, so column 1 gets a, b and c from top to bottom.
  const TextWindow w = console.window();
  for (int row = 1; row <= w.bottom - w.top + 1; ++row) {
    console.move_cursor(row, 1);
    console.write_text(std::string(1, static_cast<char>('a' + row - 1)).c_str());
  }
}

// The order is top, left, bottom, right, all inclusive and in screen positions. It touches no
// screen edge, so there are cells on every side to check for stray writes.
constexpr TextWindow kSmall{5, 10, 7, 14};  // 3 rows of 5 columns

TEST(VirtualConsoleTest, StartsBlankFullScreenLightGreyOnBlack) {
  VirtualConsole console;
  EXPECT_EQ(console.window(), (TextWindow{1, 1, 25, 80}));
  EXPECT_EQ(console.cell(25, 80), (Cell{' ', 7, 0, false}));
  EXPECT_EQ(console.rows(), 25);
  EXPECT_TRUE(console.wrap());
  EXPECT_EQ(console.screen_cursor_row(), 1);
  EXPECT_EQ(console.screen_cursor_column(), 1);
}

// Row and column are limited separately: row 1000 becomes 3 and column -1000 becomes 1, so a
// position far outside still lands on a real cell.
TEST(VirtualConsoleTest, CursorGoesToNearestCellInsideTheWindow) {
  struct Case {
    const char* name;
    int row, column;
    int want_row, want_column;
  } cases[] = {
      {"inside", 2, 3, 2, 3},
      {"top-left", 1, 1, 1, 1},
      {"bottom-right", 3, 5, 3, 5},
      {"below and right", 4, 6, 3, 5},
      {"far outside", 1000, -1000, 3, 1},
      {"zero", 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    console.set_window(kSmall);
    console.move_cursor(c.row, c.column);
    EXPECT_EQ(console.cursor_row(), c.want_row);
    EXPECT_EQ(console.cursor_column(), c.want_column);
    // Window position 1 is the window's first row or column, hence the - 1: window row 3 of kSmall
    // is screen row 5 + 3 - 1 = 7.
    EXPECT_EQ(console.screen_cursor_row(), kSmall.top + c.want_row - 1);
    EXPECT_EQ(console.screen_cursor_column(), kSmall.left + c.want_column - 1);
  }
}

// A bad window is refused as a whole and the previous one stays; its edges are not trimmed to fit.
// Setting kSmall first makes that visible, because a fall-back to the full screen would differ
// from it.
TEST(VirtualConsoleTest, WindowThatDoesNotFitIsIgnored) {
  struct Case {
    const char* name;
    TextWindow window;
    TextWindow want;
  } cases[] = {
      {"fits", {2, 3, 4, 5}, {2, 3, 4, 5}},
      {"one cell", {25, 80, 25, 80}, {25, 80, 25, 80}},
      {"row 0", {0, 1, 4, 5}, kSmall},
      {"column 81", {1, 1, 4, 81}, kSmall},
      {"row 26", {1, 1, 26, 80}, kSmall},
      {"upside down", {6, 1, 5, 80}, kSmall},
      {"right before left", {1, 9, 5, 8}, kSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    console.set_window(kSmall);
    console.set_window(c.window);
    EXPECT_EQ(console.window(), c.want);
  }
}

// With wrap off, the cursor stops on the last column and further characters are dropped until a
// newline or a cursor move. In "pqr\ns" from column 4, p and q fill columns 4 and 5, r is lost,
// and s starts row 2, leaving the cursor at 2,2. With wrap on, filling the bottom-right cell
// scrolls at once, so the z written on row 3 ends up on row 2.
TEST(VirtualConsoleTest, WritesWithWrapOffAndOn) {
  struct Case {
    const char* name;
    bool wrap;
    int row, column;
    const char* text;
    std::string rows[3];  // window rows afterwards
    int want_row, want_column;
  } cases[] = {
      {"plain text", false, 1, 1, "abc", {"abc  ", "     ", "     "}, 1, 4},
      {"newline goes to column 1 of the next row",
       false,
       1,
       3,
       "ab\ncd",
       {"  ab ", "cd   ", "     "},
       2,
       3},
      {"last column keeps the cursor there", false, 1, 4, "xy", {"   xy", "     ", "     "}, 1, 5},
      {"beyond the right edge is dropped", false, 2, 3, "vwxyz", {"     ", "  vwx", "     "}, 2, 5},
      {"newline after the edge starts afresh",
       false,
       1,
       4,
       "pqr\ns",
       {"   pq", "s    ", "     "},
       2,
       2},
      {"bottom-right cell without scrolling", false, 3, 5, "z", {"     ", "     ", "    z"}, 3, 5},
      {"other control bytes are characters",
       false,
       1,
       1,
       "\r\a\t",
       {"\r\a\t  ", "     ", "     "},
       1,
       4},
      {"wrap on continues on the next row", true, 1, 4, "xyz", {"   xy", "z    ", "     "}, 2, 2},
      {"wrap on scrolls at the bottom-right", true, 3, 5, "z", {"     ", "    z", "     "}, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    console.set_wrap(c.wrap);
    console.set_window(kSmall);
    console.move_cursor(c.row, c.column);
    console.write_text(c.text);
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(row_text(console, kSmall.top + row, kSmall.left, kSmall.right), c.rows[row])
          << "window row " << row + 1;
    }
    EXPECT_EQ(console.cursor_row(), c.want_row);
    EXPECT_EQ(console.cursor_column(), c.want_column);
    // Nothing outside the window is touched.
    EXPECT_EQ(row_text(console, kSmall.top, 1, kSmall.left - 1), std::string(9, ' '));
    // kSmall covers columns 10 to 14, which leaves 9 cells to its left and 80 - 14 = 66 to its
    // right.
    EXPECT_EQ(row_text(console, kSmall.top + 1, kSmall.right + 1), std::string(66, ' '));
    EXPECT_EQ(row_text(console, kSmall.bottom + 1), std::string(80, ' '));
  }
}

// After "ab" the a sits in column 5 and b has been dropped. Moving to the very cell the cursor is
// already on must still end the dropping, or c would be lost too and the a would remain.
TEST(VirtualConsoleTest, MovingTheCursorEndsTheDroppingAtTheEdge) {
  VirtualConsole console;
  console.set_wrap(false);
  console.set_window(kSmall);
  console.move_cursor(1, 5);
  console.write_text("ab");
  console.move_cursor(1, 5);
  console.write_text("c");
  EXPECT_EQ(row_text(console, 5, 10, 14), "    c");
}

TEST(VirtualConsoleTest, NewlineOnLastRowScrollsOnlyTheWindow) {
  VirtualConsole console;
  console.set_text_colour(7);
  console.set_background(2);
  // The window is still the full screen here, so these are screen positions: seven marks from
  // column 9 cover columns 9 to 15 of row 5.
  console.move_cursor(kSmall.top, kSmall.left - 1);
  console.write_text("#######");  // one cell either side of the window's top row
  console.set_window(kSmall);
  console.set_wrap(false);
  mark_rows(console);
  // Changed after the marks were written with background 2, so the row that scrolls in (4) can be
  // told from cells that merely moved (2).
  console.set_background(4);
  console.move_cursor(3, 4);
  console.write_text("\n");

  // Row b moved up into columns 10 to 14, while the marks in columns 9 and 15 stayed, so the
  // scroll kept within the window's width.
  EXPECT_EQ(row_text(console, 5, 9, 15), "#b    #");
  EXPECT_EQ(row_text(console, 6, 10, 14), "c    ");
  EXPECT_EQ(row_text(console, 7, 10, 14), "     ");
  for (int column = 10; column <= 14; ++column) {
    EXPECT_EQ(console.cell(7, column), (Cell{' ', 7, 4, false})) << column;
  }
  EXPECT_EQ(console.cell(5, 10).background, 2) << "moved cells keep their colours";
  EXPECT_EQ(console.cursor_row(), 3);
  EXPECT_EQ(console.cursor_column(), 1);
}

// The same rule as for write_text, here for write_raw: with wrap off, filling the last cell leaves
// the cursor on it. A scroll would have pushed "top" off row 1.
TEST(VirtualConsoleTest, FullWindowBottomRightCellDoesNotScroll) {
  VirtualConsole console;
  console.set_wrap(false);
  console.set_window({1, 1, 24, 80});
  console.write_text("top");
  console.move_cursor(24, 80);
  console.write_raw(0xBC);
  EXPECT_EQ(row_text(console, 1, 1, 3), "top");
  EXPECT_EQ(console.cell(24, 80).code, 0xBC);
  EXPECT_EQ(console.screen_cursor_row(), 24);
  EXPECT_EQ(console.screen_cursor_column(), 80);
}

// Newline and 0 are stored as cell codes and each moves the cursor one column, from 1 to 3. Code 0
// needs this call, since it would end the string given to write_text.
TEST(VirtualConsoleTest, RawWriteInterpretsNothing) {
  VirtualConsole console;
  console.set_window(kSmall);
  console.write_raw('\n');
  console.write_raw(0);
  EXPECT_EQ(console.cell(5, 10).code, '\n');
  EXPECT_EQ(console.cell(5, 11).code, 0);
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_column(), 3);
}

// Text colours from 16 up are the colour less 16, blinking: 23 gives 7 with blink set. A
// background keeps only its low three bits, so 13 shows as 5 and 8 as 0.
TEST(VirtualConsoleTest, ColoursOfWrittenCells) {
  struct Case {
    const char* name;
    std::int16_t text;
    std::int32_t background;
    Cell want;
  } cases[] = {
      {"light grey on blue", 7, 1, {'x', 7, 1, false}},
      {"white", 15, 0, {'x', 15, 0, false}},
      {"16 is black blinking", 16, 0, {'x', 0, 0, true}},
      {"23 is light grey blinking", 23, 1, {'x', 7, 1, true}},
      {"31 is white blinking", 31, 0, {'x', 15, 0, true}},
      {"background 7 shown", 0, 7, {'x', 0, 7, false}},
      {"background 13 shows as magenta", 15, 13, {'x', 15, 5, false}},
      {"background 15 shows as light grey", 0, 15, {'x', 0, 7, false}},
      {"background 8 shows as black", 7, 8, {'x', 7, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConsole console;
    console.set_text_colour(c.text);
    console.set_background(c.background);
    console.write_text("x");
    EXPECT_EQ(console.cell(1, 1), c.want);
    // The console hands back the numbers it was given.
    EXPECT_EQ(console.text_colour(), c.text);
    EXPECT_EQ(console.background(), c.background);
  }
}

TEST(VirtualConsoleTest, ClearWindowBlanksOnlyTheWindow) {
  VirtualConsole console;
  console.set_background(2);
  // Wrap is on, so the last character on row 25 scrolls the screen once. Rows 1 to 24 are full of
  // dots by then, so rows 4 to 8, checked below, look the same afterwards.
  for (int row = 1; row <= kConsoleRows; ++row) {
    console.move_cursor(row, 1);
    console.write_text(std::string(80, '.').c_str());
  }
  console.set_window(kSmall);
  console.move_cursor(2, 2);
  console.set_background(13);
  console.set_text_colour(14);
  console.clear_window();

  for (int row = 4; row <= 8; ++row) {
    for (int column = 9; column <= 15; ++column) {
      // The checked area is the window plus one cell all round. Inside are blanks in the new
      // colours, 13 showing as 5; the border must keep its dots and old colours.
      const bool inside = row >= 5 && row <= 7 && column >= 10 && column <= 14;
      const Cell want = inside ? Cell{' ', 14, 5, false} : Cell{'.', 7, 2, false};
      EXPECT_EQ(console.cell(row, column), want) << row << "," << column;
    }
  }
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_column(), 1);
}

TEST(VirtualConsoleTest, ClearScreenBlanksAllRowsAndHomesTheCursorInTheWindow) {
  VirtualConsole console;
  console.move_cursor(25, 80);
  // Wrap scrolls this x up to row 24. The later check of cell 25,80 rests on its background of 1,
  // which was set only after this write.
  console.write_text("x");
  console.set_window(kSmall);
  console.move_cursor(3, 3);
  console.set_background(1);
  console.clear_screen();
  EXPECT_EQ(console.cell(25, 80), (Cell{' ', 7, 1, false}));
  EXPECT_EQ(console.cell(1, 1), (Cell{' ', 7, 1, false}));
  // The clear reaches beyond the window but leaves it in force, so the cursor goes home to the
  // window's corner at screen 5,10, not to 1,1.
  EXPECT_EQ(console.window(), kSmall);
  EXPECT_EQ(console.screen_cursor_row(), 5);
  EXPECT_EQ(console.screen_cursor_column(), 10);
}

TEST(VirtualConsoleTest, VersionGoesUpOnVisibleChangesOnly) {
  VirtualConsole console;
  // Compares the version only for being different, so the tests do not depend on how far one
  // action moves it.
  auto changed = [&console](auto action) {
    const auto before = console.version();
    action();
    return console.version() != before;
  };
  EXPECT_TRUE(changed([&] { console.write_text("a"); }));
  EXPECT_TRUE(changed([&] { console.move_cursor(3, 3); }));
  EXPECT_FALSE(changed([&] { console.move_cursor(3, 3); }));
  EXPECT_FALSE(changed([&] { console.set_text_colour(12); }));
  EXPECT_TRUE(changed([&] { console.clear_screen(); }));
  // The first clear already left these blanks, colours and cursor position, so repeating it
  // changes nothing that can be seen.
  EXPECT_FALSE(changed([&] { console.clear_screen(); }));
  // No cell changes here; what shows is the cursor, which goes from screen 1,1 to the new window's
  // corner at 5,10.
  EXPECT_TRUE(changed([&] { console.set_window(kSmall); }));
  console.move_cursor(3, 1);
  EXPECT_FALSE(changed([&] { console.write_text("\n"); })) << "a blank window scrolled";
  // With a letter on the last row the same newline now moves something visible, unlike the scroll
  // of blank rows just before.
  console.write_text("b");
  EXPECT_TRUE(changed([&] { console.write_text("\n"); }));
}

TEST(VirtualConsoleTest, BellsAreCounted) {
  VirtualConsole console;
  console.bell();
  console.bell();
  EXPECT_EQ(console.bells(), 2);
}

// Positions just past the edges, row 0, row 26 and column 81, are allowed and return a default
// Cell, so callers need no range check before reading.
TEST(VirtualConsoleTest, OffScreenCellReadsAsBlank) {
  VirtualConsole console;
  EXPECT_EQ(console.cell(0, 1), Cell{});
  EXPECT_EQ(console.cell(26, 80), Cell{});
  EXPECT_EQ(console.cell(1, 81), Cell{});
}

}  // namespace
}  // namespace kov::platform
