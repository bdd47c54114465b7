#include "input/scanner.h"

#include <cstring>

namespace kov::input {
namespace {

inline constexpr std::int16_t kKeywordField = 20;
inline constexpr std::int16_t kNumberField = 16;

// Characters are compared as signed 8-bit values, so codes 128-255 are
// negative and fall outside every class.
std::int8_t as_signed(char c) {
  return static_cast<std::int8_t>(c);
}

bool char_in_set(char c, const char* set) {
  for (; *set != '\0'; ++set) {
    if (*set == c) return true;
  }
  return false;
}

bool in_range(char c, char low, char high) {
  return as_signed(c) >= as_signed(low) && as_signed(c) <= as_signed(high);
}

bool is_blank(char c) {
  return char_in_set(c, " \t");
}
bool is_line_end(char c) {
  return c == '\0' || char_in_set(c, "\n\r");
}
bool is_digit(char c) {
  return in_range(c, '0', '9');
}

bool is_hex_digit(char c) {
  return is_digit(c) || in_range(c, 'a', 'f') || in_range(c, 'A', 'F');
}

bool is_word_char(char c) {
  return in_range(c, 'a', 'z') || in_range(c, 'A', 'Z') || char_in_set(c, "._-\\:");
}

bool is_file_name_char(char c) {
  return is_word_char(c) || c == '/';
}

// Only called for members of the hexadecimal digit class.
std::uint32_t digit_value(char c) {
  if (is_digit(c)) return static_cast<std::uint32_t>(c - '0');
  if (in_range(c, 'a', 'f')) return static_cast<std::uint32_t>(c - 'a' + 10);
  return static_cast<std::uint32_t>(c - 'A' + 10);
}

// Accumulates in unsigned arithmetic kept to 16 bits, so any number of
// digits wraps to the low 16 bits of the number without overflow.
std::int16_t low_16_bits(std::uint32_t value) {
  return static_cast<std::int16_t>(value & 0xFFFF);
}

// "%x": the digits as a hexadecimal number.
std::int16_t convert_hex(const char* digits) {
  std::uint32_t value = 0;
  for (; *digits != '\0'; ++digits) value = ((value << 4) | digit_value(*digits)) & 0xFFFF;
  return low_16_bits(value);
}

// "%i" on a field of decimal digits: octal when it begins with 0, ending at
// the first 8 or 9; decimal otherwise.
std::int16_t convert_int(const char* digits) {
  const std::uint32_t base = digits[0] == '0' ? 8 : 10;
  std::uint32_t value = 0;
  for (; *digits != '\0' && digit_value(*digits) < base; ++digits) {
    value = (value * base + digit_value(*digits)) & 0xFFFF;
  }
  return low_16_bits(value);
}

char ascii_lower(char c) {
  return in_range(c, 'A', 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

std::int16_t lookup_keyword(const KeywordEntry* table, const char* word) {
  if (table == nullptr) return 0;
  for (; table->word != nullptr; ++table) {
    if (equal_ignoring_case(word, table->word)) return table->id;
  }
  return 0;
}

}  // namespace

Scanner::Scanner(LineBuffer* command_line) : command_line_(command_line) {}

void Scanner::scanner_load(const char* line) {
  // Lines of any length arrive; only their first 73 characters are kept.
  std::int16_t length = 0;
  for (; line != nullptr && length < kLineChars && line[length] != '\0'; ++length) {
    line_.text[length] = line[length];
  }
  line_.text[length] = '\0';
  line_.position = 0;
}

void Scanner::load_record(const LineBuffer& record) {
  line_ = record;
  // Keep the cursor on the line even if the record does not: every scan
  // stops at the terminator, which must lie inside the buffer.
  line_.text[kLineChars] = '\0';
  const auto length = static_cast<std::int16_t>(std::strlen(line_.text));
  if (line_.position < 0 || line_.position > length) line_.position = length;
}

void Scanner::clear_ready_flag() {
  if (command_line_ != nullptr) command_line_->flag = 0;
}

void Scanner::skip_blanks() {
  while (current() != '\0' && is_blank(current())) ++line_.position;
}

std::int16_t Scanner::read_field(CharClass member, char* buffer, std::int16_t size) {
  // Not even the terminator fits.
  if (buffer == nullptr || size < 1) return 0;
  std::int16_t count = 0;
  while (count < size - 1 && current() != '\0' && member(current())) {
    buffer[count++] = current();
    ++line_.position;
  }
  buffer[count] = '\0';
  return count >= 1 ? 1 : 0;
}

std::int16_t Scanner::scan_keyword(const KeywordEntry* table) {
  clear_ready_flag();
  skip_blanks();
  char word[kKeywordField];
  if (!read_field(is_word_char, word, kKeywordField)) return 0;
  return lookup_keyword(table, word);
}

std::int16_t Scanner::scan_word(char* buffer, std::int16_t size) {
  clear_ready_flag();
  skip_blanks();
  return read_field(is_word_char, buffer, size);
}

std::int16_t Scanner::scan_file_name(char* buffer, std::int16_t size) {
  clear_ready_flag();
  skip_blanks();
  return read_field(is_file_name_char, buffer, size);
}

std::int16_t Scanner::scan_hex(std::int16_t& value) {
  skip_blanks();
  char digits[kNumberField];
  if (!read_field(is_hex_digit, digits, kNumberField)) return 0;
  value = convert_hex(digits);
  return 1;
}

std::int16_t Scanner::scan_int(std::int16_t& value) {
  skip_blanks();
  char digits[kNumberField];
  if (!read_field(is_digit, digits, kNumberField)) return 0;
  value = convert_int(digits);
  return 1;
}

std::int16_t Scanner::scan_char(char expected) {
  skip_blanks();
  if (current() == '\0' || current() != expected) return 0;
  ++line_.position;
  return 1;
}

std::int16_t Scanner::scan_rest(char* buffer, std::int16_t size) {
  skip_blanks();
  return read_field([](char) { return true; }, buffer, size);
}

std::int16_t Scanner::scan_at_end() {
  skip_blanks();
  return is_line_end(current()) ? 1 : 0;
}

}  // namespace kov::input
