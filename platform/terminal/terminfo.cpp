#include "platform/terminal/terminfo.h"

#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace kov::platform {

TerminalType look_up_terminal_type(const char* term) {
  // setupterm makes its result the current terminal; put back whatever was
  // current before (an open Terminal's) and free the looked-up one.
  TERMINAL* const previous = cur_term;
  int error = 0;
  if (setupterm(term, STDOUT_FILENO, &error) != OK) {
    set_curterm(previous);
    return TerminalType::kUnknown;
  }
  const char* const move_cursor = tigetstr("cup");
  const bool can_move = move_cursor != nullptr && move_cursor != reinterpret_cast<char*>(-1);
  del_curterm(set_curterm(previous));
  return can_move ? TerminalType::kUsable : TerminalType::kCannotAddressCursor;
}

}  // namespace kov::platform
