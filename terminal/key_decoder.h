// Turns the bytes a terminal sends for its keys into PC key codes: the
// character code of an ordinary key, 0 and the scan code for a function or
// cursor key. It only sees bytes and the time they arrived, so it never
// reads the terminal itself.
//
// Understood: printable ASCII; CR, LF and a CR LF pair (Enter, 13); BS and
// DEL (Backspace, 8); Tab; Ctrl-X; a lone ESC once the escape delay has
// passed (27); ESC followed by a byte that starts no sequence, which is Esc
// and then that key (the program has no Alt keys, and a paste or a slow
// link delivers the two together); the escape sequences of xterm and its
// kin (ESC [ A, ESC O P, ESC [ 1 5 ~), of tmux and screen (ESC [ 1 ~ Home,
// ESC [ 4 ~ End), of rxvt (ESC [ 7 ~) and of the Linux console (ESC [ [ A
// for F1). Dropped, never delivered as stray characters: other control
// bytes (NUL above all, which would look like the first half of an extended
// key), bytes 128-255 (the PC key handling has no use for them, and
// dropping every one of them drops a whole UTF-8 character), keys with
// Shift, Ctrl or Alt in their sequence, and any sequence not known here. A
// control key inside a sequence ends the sequence and is still the key.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace kov::platform {

class KeyDecoder {
 public:
  // How long a lone ESC waits for the rest of a sequence before it counts
  // as the Esc key; terminals send a sequence's bytes together.
  static constexpr std::uint32_t kEscapeDelayMs = 25;
  // How soon after a CR an LF must come to be the second half of one
  // Enter; a terminal sends the pair together.
  static constexpr std::uint32_t kEnterPairMs = 25;

  // Takes one byte that arrived at `now_ms`. Bytes fed without a tick()
  // in between count as one burst, so a sequence read in pieces by a busy
  // program still decodes whole.
  void feed(std::uint8_t byte, std::int32_t now_ms);
  // Called when no more bytes are waiting: an escape sequence left
  // unfinished past the delay ends, as the Esc key when it is a lone ESC,
  // else dropped.
  void tick(std::int32_t now_ms);
  // Milliseconds until an unfinished sequence times out, or -1 if none is.
  int ms_until_timeout(std::int32_t now_ms) const;

  bool key_ready() const { return !keys_.empty(); }
  // The oldest decoded key code; only called when key_ready().
  std::uint8_t take_key();

 private:
  void feed_ground(std::uint8_t byte, std::int32_t now_ms);
  void feed_sequence(std::uint8_t byte, std::int32_t now_ms);
  void start_sequence(std::int32_t now_ms);
  void finish_csi(char final_byte);
  void finish_ss3(char final_byte);
  void deliver_extended(std::uint8_t scan_code);
  void end_sequence() {
    sequence_.clear();
    overlong_ = false;
  }

  std::string sequence_;  // bytes of the escape sequence so far, ESC first
  std::int32_t sequence_deadline_ = 0;
  bool overlong_ = false;  // longer than any key's: dropped when it ends
  // The last byte was a CR that gave Enter, at most kEnterPairMs ago.
  bool cr_enter_ = false;
  std::int32_t cr_deadline_ = 0;
  std::deque<std::uint8_t> keys_;
};

}  // namespace kov::platform
