// The real terminal behind the program's console and keyboard: ncursesw
// shows the VirtualConsole's cells and the terminal's keys arrive as PC key
// codes. The terminal is always given back: by the destructor, and when
// SIGINT, SIGTERM or SIGHUP arrive they only make the keyboard deliver F3
// (0, 61), so the program ends through its normal shutdown. A crash
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT) restores the
// terminal's modes as far as a signal handler can, then takes its default
// course.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "console/virtual_console.h"
#include "platform/keyboard.h"
#include "platform/monotonic_clock.h"
#include "platform/text_console.h"
#include "terminal/cell_style.h"
#include "terminal/terminal_keyboard.h"

struct screen;  // ncurses' SCREEN, kept out of this header with its macros

namespace kov::platform {

class Terminal {
 public:
  // Empty when standard input and output are a terminal whose type is known
  // and can address the cursor, else the cause ("standard input is not a
  // terminal", "TERM is not set", "unknown terminal type 'xyz'", ...).
  // Looks the terminal type up without taking over the screen.
  static std::string unusable_reason();
  // The same check with the facts handed in.
  static std::string unusable_reason(bool input_is_terminal, bool output_is_terminal,
                                     const char* term);

  // Takes over the terminal: the locale from the environment, keys
  // unechoed and unbuffered with Ctrl-C still a signal, colours. Gives null
  // and the cause in `error` when it cannot, or when a Terminal is open.
  static std::unique_ptr<Terminal> open(std::string& error);

  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Shows the console: the cells changed since the last call (all of them
  // after a resize), the cursor, and a bell for each new one. While the
  // terminal is smaller than 80x25 it shows a message instead.
  void present(const VirtualConsole& console);

  Keyboard& keyboard() { return keyboard_; }

 private:
  Terminal(::screen* screen, bool utf8, ColourDepth depth);

  void take_resize();
  bool fits() const;
  void show_too_small();
  void ring_bells(long bells);
  void draw_cell(int row, int column, const Cell& cell);

  ::screen* screen_;
  bool utf8_;
  ColourDepth depth_;
  MonotonicClock clock_;
  TerminalKeyboard keyboard_;
  std::array<std::array<Cell, kConsoleColumns>, kConsoleRows> drawn_{};
  std::uint64_t drawn_version_ = 0;
  bool redraw_all_ = true;
  bool too_small_shown_ = false;
  long bells_rung_ = 0;
};

}  // namespace kov::platform
