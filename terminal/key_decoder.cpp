#include "terminal/key_decoder.h"

#include <charconv>
#include <cstddef>

#include "platform/clock.h"
#include "platform/key_codes.h"

namespace kov::platform {
namespace {

using namespace keys;
// Longer than any key's sequence; a longer one is noise and is dropped.
constexpr std::size_t kMaxSequence = 16;

constexpr std::uint8_t kNoKey = 0;  // no scan code is 0

bool is_parameter(std::uint8_t byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
bool is_final(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// The scan code of a cursor or F1-F4 key by the last letter of its
// sequence (ESC [ A, ESC O A, ESC O P, ...).
std::uint8_t scan_by_letter(char final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kF1 + (final_byte - 'P');
    default:
      return kNoKey;
  }
}

// The scan code of a key sent as ESC [ n ~ (VT220 style).
std::uint8_t scan_by_number(int number) {
  switch (number) {
    case 1:
    case 7:
      return kHome;  // 7: rxvt
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;  // 8: rxvt
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kF1 + (number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kF6 + (number - 17);
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      return kNoKey;
  }
}

// The character of a numeric keypad key in application mode (ESC O p is 0).
std::uint8_t keypad_character(char final_byte) {
  if (final_byte >= 'p' && final_byte <= 'y') return '0' + (final_byte - 'p');
  switch (final_byte) {
    case 'M':
      return 13;
    case 'X':
      return '=';
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    default:
      return 0;
  }
}

// Reads the parameters of a CSI sequence: "", "n" or "n;1". Anything else
// (a modifier, a private marker, more numbers) gives false.
bool plain_key_number(const std::string& parameters, int& number) {
  std::string_view text = parameters;
  if (text.ends_with(";1")) text.remove_suffix(2);
  number = 1;
  if (text.empty()) return true;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::int32_t now_ms) {
  // A terminal in newline mode, or a paste, sends CR LF for one Enter.
  const bool second_half_of_enter =
      byte == '\n' && cr_enter_ && !deadline_passed(now_ms, cr_deadline_);
  cr_enter_ = false;
  if (second_half_of_enter) return;
  if (sequence_.empty()) {
    feed_ground(byte, now_ms);
  } else {
    feed_sequence(byte, now_ms);
  }
}

void KeyDecoder::tick(std::int32_t now_ms) {
  if (sequence_.empty() || !deadline_passed(now_ms, sequence_deadline_)) return;
  // ESC alone, or ESC and the [ or O of a sequence that never came: the
  // keys typed. A longer unfinished sequence is noise.
  const std::string typed = sequence_.size() <= 2 ? sequence_ : std::string();
  end_sequence();
  if (typed.empty()) return;
  keys_.push_back(kEsc);
  if (typed.size() == 2) feed_ground(static_cast<std::uint8_t>(typed[1]), now_ms);
}

int KeyDecoder::ms_until_timeout(std::int32_t now_ms) const {
  if (sequence_.empty()) return -1;
  return ms_until_passed(now_ms, sequence_deadline_);
}

std::uint8_t KeyDecoder::take_key() {
  const std::uint8_t code = keys_.front();
  keys_.pop_front();
  return code;
}

void KeyDecoder::start_sequence(std::int32_t now_ms) {
  sequence_.assign(1, static_cast<char>(kEsc));
  sequence_deadline_ = deadline_after(now_ms, kEscapeDelayMs);
}

void KeyDecoder::feed_ground(std::uint8_t byte, std::int32_t now_ms) {
  switch (byte) {
    case kEsc:
      start_sequence(now_ms);
      return;
    case '\r':
      keys_.push_back(13);
      cr_enter_ = true;
      cr_deadline_ = deadline_after(now_ms, kEnterPairMs);
      return;
    case '\n':
      keys_.push_back(13);
      return;
    case 8:
    case 127:
      keys_.push_back(8);
      return;
    case '\t':
      keys_.push_back(9);
      return;
    case 24:
      keys_.push_back(24);
      return;  // Ctrl-X
    default:
      if (byte >= 0x20 && byte < 0x7F) keys_.push_back(byte);
      return;
  }
}

void KeyDecoder::feed_sequence(std::uint8_t byte, std::int32_t now_ms) {
  if (byte == kEsc) {
    // A new sequence begins; a lone ESC before it was the Esc key.
    if (sequence_.size() == 1) keys_.push_back(kEsc);
    start_sequence(now_ms);
    return;
  }
  const char introducer = sequence_.size() > 1 ? sequence_[1] : 0;
  if (introducer == 0) {
    if (byte == '[' || byte == 'O') {
      sequence_.push_back(static_cast<char>(byte));
      return;
    }
    // No key of the program is an Alt key: ESC and a byte that starts no
    // sequence, read together (a paste, a slow link), are Esc and that key.
    end_sequence();
    keys_.push_back(kEsc);
    feed_ground(byte, now_ms);
    return;
  }
  if (byte < 0x20) {
    // A control key (Enter, Tab, Ctrl-X) cuts a sequence short; the
    // sequence is dropped, the key is not.
    end_sequence();
    feed_ground(byte, now_ms);
    return;
  }
  if (introducer == '[' && sequence_.size() == 2 && byte == '[') {
    sequence_.push_back('[');  // the Linux console's F1-F5: ESC [ [ A-E
    return;
  }
  if (sequence_ == "\x1b[[") {
    if (byte >= 'A' && byte <= 'E') deliver_extended(kF1 + (byte - 'A'));
    end_sequence();
    return;
  }
  if (is_parameter(byte)) {
    // An overlong sequence is noise: swallow the rest of it up to its end.
    if (sequence_.size() < kMaxSequence) {
      sequence_.push_back(static_cast<char>(byte));
    } else {
      overlong_ = true;
    }
    return;
  }
  if (is_final(byte) && !overlong_) {
    if (introducer == '[') {
      finish_csi(static_cast<char>(byte));
    } else {
      finish_ss3(static_cast<char>(byte));
    }
  }
  end_sequence();
}

void KeyDecoder::finish_csi(char final_byte) {
  int number = 0;
  if (!plain_key_number(sequence_.substr(2), number)) return;
  if (final_byte == '~') {
    deliver_extended(scan_by_number(number));
  } else if (number == 1) {
    deliver_extended(scan_by_letter(final_byte));
  }
}

void KeyDecoder::finish_ss3(char final_byte) {
  if (sequence_.size() > 2) return;  // ESC O 2 P and the like: a modified key
  if (const std::uint8_t code = keypad_character(final_byte); code != 0) {
    keys_.push_back(code);
  } else {
    deliver_extended(scan_by_letter(final_byte));
  }
}

void KeyDecoder::deliver_extended(std::uint8_t scan_code) {
  if (scan_code == kNoKey) return;
  keys_.push_back(0);
  keys_.push_back(scan_code);
}

}  // namespace kov::platform
