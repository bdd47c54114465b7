// PC-style key codes: the character code of an ordinary key; for an
// extended key (function and cursor keys) a 0 followed by its scan code.
#pragma once

#include <cstdint>

namespace kov::platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key code can be read without blocking.
  virtual bool key_waiting() = 0;
  // Reads one key code without echo. Only called after key_waiting().
  virtual std::uint8_t read_key() = 0;
  // Waits at most `max_ms` milliseconds for a key; used only by an idle
  // main-loop cycle. Returns at once when a key is already waiting.
  virtual void wait_for_key(int max_ms) { (void)max_ms; }
  // True once the program has been asked to stop (a signal, the terminal
  // gone), without reading a key: lets a long send end early while the
  // keys typed meanwhile stay waiting.
  virtual bool quit_requested() { return false; }
};

}  // namespace kov::platform
