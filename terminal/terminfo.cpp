#include "terminal/terminfo.h"

#include <unistd.h>

#include <cstdio>

#include <curses.h>
#include <term.h>

namespace kov::platform {

namespace {

// A string capability of the current terminal, null when it has none.
const char* capability(const char* name) {
  const char* const text = tigetstr(name);
  return text == reinterpret_cast<char*>(-1) ? nullptr : text;
}

}  // namespace

TerminalType look_up_terminal_type(const char* term) {
  // setupterm makes its result the current terminal; put back whatever was
  // current before (an open Terminal's) and free the looked-up one.
  TERMINAL* const previous = cur_term;
  int error = 0;
  if (setupterm(term, STDOUT_FILENO, &error) != OK) {
    set_curterm(previous);
    return TerminalType::kUnknown;
  }
  const bool can_move = capability("cup") != nullptr;
  del_curterm(set_curterm(previous));
  return can_move ? TerminalType::kUsable : TerminalType::kCannotAddressCursor;
}

bool has_alternate_screen() {
  return capability("smcup") != nullptr;
}

void clear_screen_for_exit() {
  // "clear" homes the cursor too.
  if (const char* const clear = capability("clear")) putp(clear);
  std::fflush(stdout);
}

}  // namespace kov::platform
