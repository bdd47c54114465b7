// The PC text console as the screen subsystem uses it: 80 columns by 25
// rows of code page 437 characters with colours, one current text window,
// a cursor relative to that window, text output with newline scrolling,
// clearing, line wrapping that can be switched off, and the bell.
#pragma once

#include <cstdint>

namespace kov::platform {

inline constexpr int kConsoleColumns = 80;
inline constexpr int kConsoleRows = 25;

// A rectangle of screen cells, 1-based, bounds included.
struct TextWindow {
  std::int16_t top;
  std::int16_t left;
  std::int16_t bottom;
  std::int16_t right;
  friend bool operator==(const TextWindow&, const TextWindow&) = default;
};

class TextConsole {
 public:
  virtual ~TextConsole() = default;

  // The current text window; positions below are relative to its top-left
  // cell (row 1, column 1). A window that does not fit the screen is ignored.
  virtual void set_window(TextWindow window) = 0;
  virtual TextWindow window() const = 0;

  // Moves the cursor; a position outside the window goes to the nearest
  // cell inside it.
  virtual void move_cursor(int row, int column) = 0;
  virtual int cursor_row() const = 0;
  virtual int cursor_column() const = 0;

  // Writes a zero-terminated text at the cursor in the colours in force. A
  // line feed moves to column 1 of the next row, scrolling the window up on
  // its last row; every other byte is written as its character.
  virtual void write_text(const char* text) = 0;
  // Writes one character code as it is, interpreting nothing.
  virtual void write_raw(std::uint8_t code) = 0;

  // Text colour 0-15, or 16-31 for the same colour blinking.
  virtual void set_text_colour(std::int16_t colour) = 0;
  virtual std::int16_t text_colour() const = 0;
  // Background colour; only its low three bits are shown.
  virtual void set_background(std::int32_t colour) = 0;
  virtual std::int32_t background() const = 0;

  // Clear to blanks in the background in force; the cursor goes to row 1,
  // column 1 of the window.
  virtual void clear_screen() = 0;
  virtual void clear_window() = 0;

  virtual void set_rows(int rows) = 0;
  virtual int rows() const = 0;

  virtual void set_wrap(bool on) = 0;
  virtual bool wrap() const = 0;

  // Sounds the console bell (the character 7).
  virtual void bell() = 0;
};

}  // namespace kov::platform
