#include "input/command_input.h"

#include "platform/key_codes.h"

namespace kov::input {
namespace {

using namespace platform::keys;

}  // namespace

CommandInput::CommandInput(LineBuffer& record, Scanner& scanner, platform::Keyboard& keyboard,
                           KeyActions& actions)
    : record_(record), scanner_(scanner), keyboard_(keyboard), actions_(actions) {
  // The line starts empty; its last byte stays a terminator from here on,
  // since typing stops one place before it.
  record_ = LineBuffer{};
}

std::int16_t CommandInput::poll_keyboard() {
  if (!key_waiting()) {
    bell_rung_in_batch_ = false;  // the batch has ended
    return 1;
  }
  std::uint8_t code = 0;
  if (!held_keys_.empty()) {
    code = held_keys_.front();
    held_keys_.pop_front();
  } else {
    code = keyboard_.read_key();
  }
  reading_batch_ = true;
  const std::int16_t go_on = handle_key(code);
  reading_batch_ = false;
  return go_on;
}

bool CommandInput::key_waiting() {
  return !held_keys_.empty() || keyboard_.key_waiting();
}

bool CommandInput::keys_during_send() {
  while (keyboard_.key_waiting()) held_keys_.push_back(keyboard_.read_key());
  bool stop = false;
  // Walks the held keys as handle_key will take them, so that a scan code
  // is never read as a key of its own.
  bool scan_code_next = extended_key_pending_ != 0;
  for (auto key = held_keys_.begin(); key != held_keys_.end();) {
    if (scan_code_next) {
      scan_code_next = false;
      if (*key == kF3) stop = true;  // stays held: it ends the program next
      ++key;
    } else if (*key == kExtendedPrefix) {
      scan_code_next = true;
      ++key;
    } else if (*key == kCtrlX) {
      actions_.stop_file_repeat();
      stop = true;
      key = held_keys_.erase(key);
    } else {
      ++key;
    }
  }
  return stop;
}

std::int16_t CommandInput::handle_key(std::uint8_t code) {
  if (!reading_batch_) bell_rung_in_batch_ = false;
  if (extended_key_pending_) {
    // A scan code: never typed into the line.
    extended_key_pending_ = 0;
    return code == kF3 ? 0 : 1;
  }
  switch (code) {
    case kExtendedPrefix:
      extended_key_pending_ = 1;
      break;
    case kBackspace:
      cmdline_backspace();
      // The echo goes out even on an empty line; the screen keeps the
      // cursor from moving left of the first column.
      actions_.echo_command_key(kBackspace);
      break;
    case kTab:
      cmdline_clear();
      if (actions_.toggle_memory_display()) actions_.refresh_memory_display(1);
      break;
    case kLineFeed:
    case kEnter:
      cmdline_commit();
      actions_.draw_command_window();
      break;
    case kCtrlX:
      actions_.stop_file_repeat();
      break;
    case kEsc:
      cmdline_clear();
      actions_.draw_command_window();
      break;
    default:
      if (code >= kFirstPrintable && code <= kDel && cmdline_put(static_cast<char>(code))) {
        actions_.echo_command_key(code);
      }
      break;
  }
  return 1;
}

void CommandInput::ring_bell() {
  if (bell_rung_in_batch_) return;
  actions_.bell();
  bell_rung_in_batch_ = true;
}

std::int16_t CommandInput::cmdline_put(char c) {
  if (record_.position >= kLineChars) {
    ring_bell();
    return 0;
  }
  record_.text[record_.position++] = c;
  return 1;
}

void CommandInput::cmdline_backspace() {
  if (record_.position > 0) {
    --record_.position;
  } else {
    ring_bell();
  }
}

void CommandInput::cmdline_commit() {
  record_.flag = 1;
  record_.text[record_.position] = '\0';
  record_.position = 0;
  scanner_.load_record(record_);
}

void CommandInput::cmdline_clear() {
  record_.flag = 0;
  record_.position = 0;
  record_.text[0] = '\0';
}

std::uint16_t CommandInput::cmdline_ready() const {
  return record_.flag;
}

const char* CommandInput::cmdline_text() const {
  return record_.text;
}

}  // namespace kov::input
