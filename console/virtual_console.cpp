/*
 * Keeps text in an in-memory grid of cells, with a cursor counted from the window's top-left
 * corner. Characters pass through write_char, which styles them in the current colours, stores
 * them with put and moves on through place_cursor or new_line. Both put and place_cursor raise
 * version_ on a real difference, so redrawing identical content adds no cell change. Clearing and
 * scrolling use the same put, inside whatever window is set.
 */
#include "console/virtual_console.h"

namespace kov::platform {

namespace {

// Text colours 16-31 are 0-15 blinking; the console shows eight backgrounds.
constexpr int kForegroundMask = 0x0F;
constexpr int kBlinkBit = 0x10;
constexpr int kBackgroundMask = 0x07;
constexpr char kNewline = '\n';

// Edges are inclusive and 1-based, so a window with top equal to bottom is one row high and still
// valid.
bool fits_screen(TextWindow w) {
  return w.top >= 1 && w.left >= 1 && w.top <= w.bottom && w.left <= w.right &&
         w.bottom <= kConsoleRows && w.right <= kConsoleColumns;
}

int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

}  // namespace

VirtualConsole::VirtualConsole() = default;

// A window that does not fit is ignored whole: the old window, the cursor and the edge state all
// stay.
void VirtualConsole::set_window(TextWindow window) {
  if (!fits_screen(window)) return;
  if (window != window_) ++version_;  // the cursor's screen position moves with the window
  window_ = window;
  beyond_edge_ = false;
  place_cursor(1, 1);
}

void VirtualConsole::move_cursor(int row, int column) {
  beyond_edge_ = false;
  place_cursor(clamp(row, 1, window_rows()), clamp(column, 1, window_columns()));
}

void VirtualConsole::write_text(const char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text == kNewline) {
      new_line();
    } else {
      write_char(static_cast<std::uint8_t>(*text));
    }
  }
}

void VirtualConsole::write_raw(std::uint8_t code) {
  write_char(code);
}

void VirtualConsole::clear_screen() {
  fill(1, 1, kConsoleRows, kConsoleColumns);
  beyond_edge_ = false;
  place_cursor(1, 1);
}

void VirtualConsole::clear_window() {
  fill(window_.top, window_.left, window_.bottom, window_.right);
  beyond_edge_ = false;
  place_cursor(1, 1);
}

const Cell& VirtualConsole::cell(int row, int column) const {
  static const Cell kOffScreen{};
  if (row < 1 || row > kConsoleRows || column < 1 || column > kConsoleColumns) return kOffScreen;
  return cells_[row - 1][column - 1];
}

// Window and cell positions are both 1-based, hence the 2: with top 5, row 1 is index 4. There is
// no range check, so callers must keep the cursor inside the window.
Cell& VirtualConsole::window_cell(int row, int column) {
  return cells_[window_.top + row - 2][window_.left + column - 2];
}

// Text colour 20 (0x14) gives foreground 4 with blink set; background 9 is masked to 1.
Cell VirtualConsole::styled(std::uint8_t code) const {
  return Cell{code, static_cast<std::uint8_t>(text_colour_ & kForegroundMask),
              static_cast<std::uint8_t>(background_ & kBackgroundMask),
              (text_colour_ & kBlinkBit) != 0};
}

void VirtualConsole::put(Cell& target, Cell value) {
  if (target == value) return;
  target = value;
  ++version_;
}

void VirtualConsole::place_cursor(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  cursor_row_ = row;
  cursor_column_ = column;
  ++version_;
}

void VirtualConsole::write_char(std::uint8_t code) {
  if (beyond_edge_) return;
  put(window_cell(cursor_row_, cursor_column_), styled(code));
  if (cursor_column_ < window_columns()) {
    place_cursor(cursor_row_, cursor_column_ + 1);
  } else if (!wrap_) {
    // Stays in the last column, never scrolls: this is what lets the
    // frames fill the bottom-right cell of the screen.
    beyond_edge_ = true;
  } else {
    // With wrap on, filling the last column moves on at once, so a character in the bottom-right
    // cell scrolls the window.
    new_line();
  }
}

void VirtualConsole::new_line() {
  beyond_edge_ = false;
  if (cursor_row_ < window_rows()) {
    place_cursor(cursor_row_ + 1, 1);
  } else {
    scroll_window();
    place_cursor(cursor_row_, 1);
  }
}

void VirtualConsole::scroll_window() {
  // Rows go from the top down, so each is copied before it is overwritten. Since row is 1-based,
  // cells_[row] is the row below.
  for (int row = window_.top; row < window_.bottom; ++row) {
    for (int column = window_.left; column <= window_.right; ++column) {
      put(cells_[row - 1][column - 1], cells_[row][column - 1]);
    }
  }
  fill(window_.bottom, window_.left, window_.bottom, window_.right);
}

void VirtualConsole::fill(int top, int left, int bottom, int right) {
  // Blanks take the colours in force now, not those of the cells they replace.
  const Cell blank = styled(' ');
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) put(cells_[row - 1][column - 1], blank);
  }
}

}  // namespace kov::platform
