// The keyboard of a terminal: reads the bytes of the terminal's keys
// without blocking and hands out PC key codes (see KeyDecoder).
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>

#include "platform/clock.h"
#include "platform/key_codes.h"
#include "platform/keyboard.h"
#include "terminal/key_decoder.h"

namespace kov::platform {

class TerminalKeyboard : public Keyboard {
 public:
  // The code read_key() gives when nothing is waiting: one the key handling
  // ignores, where a 0 would swallow the next key as a scan code.
  static constexpr std::uint8_t kNoKeyCode = 255;
  // Reads key bytes from `fd` (the terminal in non-canonical mode; a pipe in
  // tests). `quit_request` is set by a signal handler; once seen it is
  // cleared and the key codes of F3 follow (0, keys::kF3), so the program ends
  // as by F3.
  // The end of the input (the terminal hung up) does the same.
  TerminalKeyboard(int fd, Clock& clock, volatile std::sig_atomic_t& quit_request);

  bool key_waiting() override;
  std::uint8_t read_key() override;
  // Waits for input, a signal or `max_ms`, whichever comes first; less when
  // an escape sequence is due to time out sooner.
  void wait_for_key(int max_ms) override;
  // A stop requested by a signal or by the end of the input; stays true.
  bool quit_requested() override;

  // The poll() calls made so far, for tests of the idle cost.
  std::uint64_t polls() const { return polls_; }

 private:
  // Reads every byte waiting, ends an escape sequence that has timed out
  // and takes up a quit request or the end of the input.
  void collect();
  // Feeds every byte waiting to the decoder; notes the end of the input.
  void read_waiting_bytes();
  void deliver_quit();

  int fd_;
  Clock& clock_;
  volatile std::sig_atomic_t& quit_request_;
  KeyDecoder decoder_;
  std::deque<std::uint8_t> keys_;
  bool input_ended_ = false;
  bool stopping_ = false;
  // The last wait found no input at this clock value.
  bool found_empty_ = false;
  std::int32_t found_empty_at_ = 0;
  std::uint64_t polls_ = 0;
};

}  // namespace kov::platform
