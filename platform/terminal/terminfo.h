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

}  // namespace kov::platform
