#include "terminal/terminal.h"

#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/text_console.h"
#include "terminal/cp437.h"
#include "terminal/terminfo.h"

// Last: its macros (move, erase, ...) would clash with the headers above.
#include <curses.h>

static_assert(std::is_same_v<SCREEN, ::screen>);

namespace kov::platform {
namespace {

// Set by the signal handlers, read by the keyboard and the presenter.
volatile std::sig_atomic_t g_quit_request = 0;
volatile std::sig_atomic_t g_resized = 0;
bool g_terminal_open = false;

// What a crash handler needs to give the terminal back: the modes found at
// start and the terminal's strings to leave the program's screen, made
// ready beforehand because a signal handler may only write and tcsetattr.
struct CrashRestore {
  volatile std::sig_atomic_t armed = 0;
  bool have_modes = false;
  termios modes{};
  char text[256]{};
  std::size_t length = 0;
};
CrashRestore g_restore;

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
// Every signal whose action is changed here or by ncurses (SIGTSTP), with
// the action found before the terminal was taken over.
constexpr int kSavedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGSEGV,
                                 SIGBUS, SIGFPE,  SIGILL, SIGABRT,  SIGQUIT};
struct sigaction g_saved_actions[std::size(kSavedSignals)];

const struct sigaction* saved_action(int signal_number) {
  for (std::size_t i = 0; i < std::size(kSavedSignals); ++i) {
    if (kSavedSignals[i] == signal_number) return &g_saved_actions[i];
  }
  return nullptr;
}

void on_quit_signal(int) {
  g_quit_request = 1;
}
void on_resize_signal(int) {
  g_resized = 1;
}

void on_crash_signal(int signal_number) {
  if (g_restore.armed) {
    if (write(STDOUT_FILENO, g_restore.text, g_restore.length) < 0) {
      // Nothing more can be done about the screen; the modes still matter.
    }
    if (g_restore.have_modes) tcsetattr(STDOUT_FILENO, TCSANOW, &g_restore.modes);
  }
  // Hand the signal to whatever handled it before (the default action, or a
  // sanitizer's report), at once: this handler does not defer it.
  sigaction(signal_number, saved_action(signal_number), nullptr);
  raise(signal_number);
}

void save_actions() {
  for (std::size_t i = 0; i < std::size(kSavedSignals); ++i) {
    sigaction(kSavedSignals[i], nullptr, &g_saved_actions[i]);
  }
}

void restore_actions() {
  for (std::size_t i = 0; i < std::size(kSavedSignals); ++i) {
    sigaction(kSavedSignals[i], &g_saved_actions[i], nullptr);
  }
}

void install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

// After newterm, which installs ncurses' own SIGINT and SIGTERM handlers
// that end the program at once.
void install_handlers() {
  for (const int signal_number : kQuitSignals) {
    // A signal ignored by whoever started the program (nohup) stays ignored.
    if (saved_action(signal_number)->sa_handler == SIG_IGN) continue;
    install(signal_number, on_quit_signal, 0);
  }
  install(SIGWINCH, on_resize_signal, SA_RESTART);
  for (const int signal_number : kCrashSignals) {
    install(signal_number, on_crash_signal, SA_NODEFER);
  }
}

void append_restore_text(const char* text) {
  const std::size_t length = std::strlen(text);
  if (g_restore.length + length > sizeof g_restore.text) return;
  std::memcpy(g_restore.text + g_restore.length, text, length);
  g_restore.length += length;
}

// Prepares the crash handler: normal attributes, a visible cursor, the
// terminal's own screen back, and a fresh line for the shell.
void arm_crash_restore(const termios& modes, bool have_modes) {
  g_restore.length = 0;
  for (const char* name : {"sgr0", "cnorm", "rmcup"}) {
    const char* text = tigetstr(name);
    // A string with padding ("$<5>") needs tputs; without it, leave it out.
    if (text == nullptr || text == reinterpret_cast<char*>(-1) || std::strstr(text, "$<")) continue;
    append_restore_text(text);
  }
  append_restore_text("\r\n");
  g_restore.modes = modes;
  g_restore.have_modes = have_modes;
  g_restore.armed = 1;
}

// Keys arrive one by one, unechoed; Ctrl-C stays a signal. ncurses' own key
// decoding is off: the keyboard reads and decodes the bytes itself.
void set_input_modes() {
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  curs_set(1);
  // Without output flow control Ctrl-S cannot freeze the screen.
  termios modes{};
  if (tcgetattr(STDOUT_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
}

ColourDepth set_up_colours() {
  if (!has_colors() || start_color() != OK) return ColourDepth::kNone;
  const ColourDepth depth = colour_depth_for(COLORS, COLOR_PAIRS);
  if (depth == ColourDepth::kNone) return depth;
  // Pair 0 is black on black, so every colour combination has a pair.
  assume_default_colors(COLOR_BLACK, COLOR_BLACK);
  for (int pair = 1; pair < colour_pairs_used(depth); ++pair) {
    const PairColours colours = pair_colours(pair, depth);
    init_pair(static_cast<short>(pair), colours.foreground, colours.background);
  }
  return depth;
}

// A text safe to print: no byte of it can control the terminal.
std::string printable(const char* text) {
  std::string result;
  for (const char* c = text; *c != '\0'; ++c) result += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
  return result;
}

chtype fallback_character(std::uint8_t code) {
  const AsciiFallback fallback = cp437_fallback(code);
  switch (fallback.line) {
    case LineGlyph::kNone:
      return static_cast<chtype>(fallback.ascii);
    case LineGlyph::kHorizontal:
      return ACS_HLINE;
    case LineGlyph::kVertical:
      return ACS_VLINE;
    case LineGlyph::kDownRight:
      return ACS_ULCORNER;
    case LineGlyph::kDownLeft:
      return ACS_URCORNER;
    case LineGlyph::kUpRight:
      return ACS_LLCORNER;
    case LineGlyph::kUpLeft:
      return ACS_LRCORNER;
    case LineGlyph::kVerticalRight:
      return ACS_LTEE;
    case LineGlyph::kVerticalLeft:
      return ACS_RTEE;
    case LineGlyph::kHorizontalDown:
      return ACS_TTEE;
    case LineGlyph::kHorizontalUp:
      return ACS_BTEE;
    case LineGlyph::kCross:
      return ACS_PLUS;
    case LineGlyph::kBlock:
      return ACS_BLOCK;
    case LineGlyph::kShade:
      return ACS_CKBOARD;
  }
  return '?';
}

}  // namespace

std::string Terminal::unusable_reason() {
  return unusable_reason(isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1,
                         std::getenv("TERM"));
}

std::string Terminal::unusable_reason(bool input_is_terminal, bool output_is_terminal,
                                      const char* term) {
  if (!input_is_terminal) return "standard input is not a terminal";
  if (!output_is_terminal) return "standard output is not a terminal";
  if (term == nullptr || *term == '\0') return "TERM is not set";
  switch (look_up_terminal_type(term)) {
    case TerminalType::kUsable:
      return "";
    case TerminalType::kUnknown:
      return "unknown terminal type '" + printable(term) + "'";
    case TerminalType::kCannotAddressCursor:
      return "terminal type '" + printable(term) + "' cannot move the cursor";
  }
  return "";
}

std::unique_ptr<Terminal> Terminal::open(std::string& error) {
  std::setlocale(LC_ALL, "");
  // Only the character set is wanted from the user's locale; numbers keep
  // the one format the rest of the program reads and writes.
  std::setlocale(LC_NUMERIC, "C");
  if (g_terminal_open) {
    error = "the terminal is already taken over";
    return nullptr;
  }
  error = unusable_reason();
  if (!error.empty()) return nullptr;
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  save_actions();  // before ncurses puts in its own
  termios modes{};
  const bool have_modes = tcgetattr(STDOUT_FILENO, &modes) == 0;
  SCREEN* const screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    error = "cannot take over the terminal";
    return nullptr;
  }
  set_term(screen);
  set_input_modes();
  const ColourDepth depth = set_up_colours();
  arm_crash_restore(modes, have_modes);
  g_quit_request = 0;
  g_resized = 0;
  install_handlers();
  g_terminal_open = true;
  return std::unique_ptr<Terminal>(new Terminal(screen, utf8, depth));
}

Terminal::Terminal(::screen* screen, bool utf8, ColourDepth depth)
    : screen_(screen),
      utf8_(utf8),
      depth_(depth),
      keyboard_(STDIN_FILENO, clock_, g_quit_request) {}

Terminal::~Terminal() {
  const bool alternate_screen = has_alternate_screen();
  endwin();
  // Without an alternate screen endwin leaves the last frame standing with
  // the cursor on its bottom row; the shell's prompt then lands in it.
  if (!alternate_screen) clear_screen_for_exit();
  delscreen(screen_);
  g_restore.armed = 0;
  // Only after endwin: a signal now takes its old course, the terminal is back.
  restore_actions();
  g_terminal_open = false;
}

void Terminal::present(const VirtualConsole& console) {
  take_resize();
  ring_bells(console.bells());
  if (!fits()) {
    show_too_small();
    return;
  }
  if (!redraw_all_ && console.version() == drawn_version_) return;
  if (redraw_all_) clearok(curscr, TRUE);
  for (int row = 0; row < kConsoleRows; ++row) {
    for (int column = 0; column < kConsoleColumns; ++column) {
      const Cell& cell = console.cell(row + 1, column + 1);
      if (!redraw_all_ && cell == drawn_[row][column]) continue;
      draw_cell(row, column, cell);
      drawn_[row][column] = cell;
    }
  }
  move(console.screen_cursor_row() - 1, console.screen_cursor_column() - 1);
  refresh();  // the one write of this frame
  drawn_version_ = console.version();
  redraw_all_ = false;
  too_small_shown_ = false;
}

void Terminal::take_resize() {
  if (g_resized == 0) return;
  g_resized = 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  redraw_all_ = true;
  too_small_shown_ = false;
}

bool Terminal::fits() const {
  return LINES >= kConsoleRows && COLS >= kConsoleColumns;
}

void Terminal::show_too_small() {
  if (too_small_shown_) return;
  const std::string message = "kovdemo needs a terminal of at least 80x25 (now " +
                              std::to_string(COLS) + "x" + std::to_string(LINES) + ")";
  erase();
  attrset(depth_ == ColourDepth::kNone ? A_NORMAL : COLOR_PAIR(7));  // light grey on black
  mvaddstr(0, 0, message.c_str());                                   // wraps on a narrow terminal
  attrset(A_NORMAL);
  refresh();
  too_small_shown_ = true;
  redraw_all_ = true;
}

void Terminal::ring_bells(long bells) {
  if (bells < bells_rung_) bells_rung_ = bells;  // another console than before
  for (; bells_rung_ < bells; ++bells_rung_) beep();
}

void Terminal::draw_cell(int row, int column, const Cell& cell) {
  const CellStyle style = cell_style(cell, depth_);
  const attr_t attributes = (style.bold ? A_BOLD : A_NORMAL) | (style.blink ? A_BLINK : A_NORMAL);
  if (utf8_) {
    const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.code)), L'\0'};
    cchar_t character;
    setcchar(&character, text, attributes, style.pair, nullptr);
    mvadd_wch(row, column, &character);
  } else {
    mvaddch(row, column, fallback_character(cell.code) | attributes | COLOR_PAIR(style.pair));
  }
}

}  // namespace kov::platform
