#include "terminal/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kov::platform {

TerminalKeyboard::TerminalKeyboard(int fd, Clock& clock, volatile std::sig_atomic_t& quit_request)
    : fd_(fd), clock_(clock), quit_request_(quit_request) {}

bool TerminalKeyboard::key_waiting() {
  collect();
  return !keys_.empty();
}

std::uint8_t TerminalKeyboard::read_key() {
  if (keys_.empty()) collect();
  if (keys_.empty()) return kNoKeyCode;
  const std::uint8_t code = keys_.front();
  keys_.pop_front();
  return code;
}

bool TerminalKeyboard::quit_requested() {
  return stopping_ || quit_request_ != 0;
}

// The one poll() of an idle wake-up: it waits, and when it times out the
// input is known to be empty for the rest of that millisecond, so the key
// tests of the next cycle need not look again.
void TerminalKeyboard::wait_for_key(int max_ms) {
  if (!keys_.empty() || input_ended_) return;
  if (quit_request_ != 0) {
    collect();
    return;
  }
  int timeout = std::max(max_ms, 0);
  const int escape_timeout = decoder_.ms_until_timeout(clock_.now_ms());
  if (escape_timeout >= 0) timeout = std::min(timeout, escape_timeout);
  pollfd input{fd_, POLLIN, 0};
  ++polls_;
  // A signal ends the wait early, as it should.
  found_empty_ = poll(&input, 1, timeout) == 0;
  found_empty_at_ = clock_.now_ms();
  collect();
}

void TerminalKeyboard::collect() {
  const bool had_input = !input_ended_;
  read_waiting_bytes();
  // Only now that nothing more is waiting can an ESC be known to stand alone.
  decoder_.tick(clock_.now_ms());
  while (decoder_.key_ready()) keys_.push_back(decoder_.take_key());
  // Nobody can type any more once the input has ended (the terminal hung up).
  if (had_input && input_ended_) deliver_quit();
  if (quit_request_ != 0) {
    quit_request_ = 0;
    deliver_quit();
  }
}

void TerminalKeyboard::read_waiting_bytes() {
  if (found_empty_ && clock_.now_ms() == found_empty_at_) return;
  found_empty_ = false;
  while (!input_ended_) {
    pollfd input{fd_, POLLIN, 0};
    ++polls_;
    if (poll(&input, 1, 0) <= 0 || input.revents == 0) return;
    std::uint8_t bytes[64];
    const ssize_t count = read(fd_, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (count <= 0) {
      input_ended_ = true;  // end of input or a read error
      return;
    }
    const std::int32_t now = clock_.now_ms();
    for (ssize_t i = 0; i < count; ++i) decoder_.feed(bytes[i], now);
  }
}

void TerminalKeyboard::deliver_quit() {
  stopping_ = true;
  keys_.push_back(keys::kExtendedPrefix);
  keys_.push_back(keys::kF3);
}

}  // namespace kov::platform
