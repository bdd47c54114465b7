// The text console held in memory: 80x25 cells of a code page 437
// character and its colours. The screen subsystem draws into it; the
// terminal presenter shows it, and tests read its cells.
#pragma once

#include <array>
#include <cstdint>

#include "platform/text_console.h"

namespace kov::platform {

struct Cell {
  std::uint8_t code = ' ';      // code page 437
  std::uint8_t foreground = 7;  // 0-15
  std::uint8_t background = 0;  // 0-7
  bool blink = false;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class VirtualConsole : public TextConsole {
 public:
  VirtualConsole();

  void set_window(TextWindow window) override;
  TextWindow window() const override { return window_; }
  void move_cursor(int row, int column) override;
  int cursor_row() const override { return cursor_row_; }
  int cursor_column() const override { return cursor_column_; }
  void write_text(const char* text) override;
  void write_raw(std::uint8_t code) override;
  void set_text_colour(std::int16_t colour) override { text_colour_ = colour; }
  std::int16_t text_colour() const override { return text_colour_; }
  void set_background(std::int32_t colour) override { background_ = colour; }
  std::int32_t background() const override { return background_; }
  void clear_screen() override;
  void clear_window() override;
  void set_rows(int rows) override { rows_ = rows; }
  int rows() const override { return rows_; }
  void set_wrap(bool on) override { wrap_ = on; }
  bool wrap() const override { return wrap_; }
  void bell() override { ++bells_; }

  // The cell at a screen position, 1-based (row 1-25, column 1-80).
  const Cell& cell(int row, int column) const;
  // Screen position of the cursor, 1-based.
  int screen_cursor_row() const { return window_.top + cursor_row_ - 1; }
  int screen_cursor_column() const { return window_.left + cursor_column_ - 1; }
  // Bells sounded so far; the presenter rings the difference.
  long bells() const { return bells_; }
  // Goes up with every change of a cell or of the cursor, so a presenter
  // can skip a frame in which nothing changed.
  std::uint64_t version() const { return version_; }

 private:
  int window_rows() const { return window_.bottom - window_.top + 1; }
  int window_columns() const { return window_.right - window_.left + 1; }
  Cell& window_cell(int row, int column);
  // A blank (or any character) in the colours in force.
  Cell styled(std::uint8_t code) const;
  void put(Cell& target, Cell value);
  void place_cursor(int row, int column);
  void write_char(std::uint8_t code);
  void new_line();
  void scroll_window();
  void fill(int top, int left, int bottom, int right);

  std::array<std::array<Cell, kConsoleColumns>, kConsoleRows> cells_{};
  TextWindow window_{1, 1, kConsoleRows, kConsoleColumns};
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  // With wrapping off, set once a character has gone into the last column:
  // further characters on that row fall beyond the edge and are dropped.
  bool beyond_edge_ = false;
  std::int16_t text_colour_ = 7;
  std::int32_t background_ = 0;
  int rows_ = kConsoleRows;
  bool wrap_ = true;
  long bells_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace kov::platform
