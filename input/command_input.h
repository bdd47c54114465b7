// Keystrokes to command lines: at most one key per main-loop cycle edits
// the command line, is echoed on the screen, and Enter hands the finished
// line to the token scanner. Tab, Ctrl-X, Esc and F3 act at once.
#pragma once

#include <cstdint>
#include <deque>

#include "input/scanner.h"
#include "platform/keyboard.h"

namespace kov::input {

// What keys do outside the input subsystem.
class KeyActions {
 public:
  virtual ~KeyActions() = default;
  virtual void echo_command_key(std::int16_t key) = 0;
  virtual void draw_command_window() = 0;
  virtual std::int16_t toggle_memory_display() = 0;
  virtual std::int16_t refresh_memory_display(std::int16_t all) = 0;
  virtual void stop_file_repeat() = 0;
  virtual void bell() = 0;
};

class CommandInput {
 public:
  // record: the command line, shared with the scanner that clears its
  // ready flag.
  CommandInput(LineBuffer& record, Scanner& scanner, platform::Keyboard& keyboard,
               KeyActions& actions);

  // Handles at most one waiting key; 0 when the program is to end (F3).
  // Keys held back during a long send come first, in the order typed.
  std::int16_t poll_keyboard();
  std::int16_t handle_key(std::uint8_t code);
  // Whether a key waits, held back or on the keyboard.
  bool key_waiting();
  // Called while a long send runs, when keys are otherwise not read: takes
  // every waiting key, acts on Ctrl-X at once and holds the others back, in
  // order, for poll_keyboard. True when the send is to stop: Ctrl-X was
  // pressed, or F3 waits to end the program.
  bool keys_during_send();

  std::int16_t cmdline_put(char c);
  void cmdline_backspace();
  void cmdline_commit();
  void cmdline_clear();
  std::uint16_t cmdline_ready() const;
  const char* cmdline_text() const;
  std::uint16_t extended_key_pending() const { return extended_key_pending_; }

 private:
  void ring_bell();

  LineBuffer& record_;
  Scanner& scanner_;
  platform::Keyboard& keyboard_;
  KeyActions& actions_;
  std::uint16_t extended_key_pending_ = 0;
  std::deque<std::uint8_t> held_keys_;
  // The bell rings at most once for the keys read in one batch: those
  // poll_keyboard takes one after another while keys keep waiting (a
  // paste). A key handed to handle_key directly is a batch of its own.
  bool reading_batch_ = false;
  bool bell_rung_in_batch_ = false;
};

}  // namespace kov::input
