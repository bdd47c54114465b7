// Looks a terminal type up in the terminfo database without taking over
// the terminal. Kept apart because <term.h> defines a macro for every
// capability name (bell, clear_screen, ...).
#pragma once

namespace kov::platform {

enum class TerminalType : unsigned char {
  kUsable,
  kUnknown,              // not in the terminfo database
  kCannotAddressCursor,  // a hard-copy or "dumb" terminal
};

TerminalType look_up_terminal_type(const char* term);

// For the terminal taken over: true when it has an alternate screen
// (smcup), which gives the user's screen back by itself at the end.
bool has_alternate_screen();
// Clears the terminal taken over and leaves the cursor at the top left;
// used after endwin on a terminal without an alternate screen, so the
// program's last frame is not left behind with the cursor at its bottom.
void clear_screen_for_exit();

}  // namespace kov::platform
