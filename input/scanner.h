// The token scanner: one line of text read left to right, handing out
// keywords, words, numbers, single characters and the rest of the line.
// Callers decide what a failed scan means. Results: 1 success, 0 failure.
#pragma once

#include <cstdint>

namespace kov::input {

inline constexpr int kLineChars = 73;

// One line of at most 73 characters and a terminator. In the scanner the
// position is the cursor; in the command line it is the number of
// characters typed and the flag is the ready flag.
struct LineBuffer {
  char text[kLineChars + 1];
  std::int16_t position;
  std::uint16_t flag;
};

// One keyword of a table; a table ends with an entry whose word is null.
struct KeywordEntry {
  const char* word;  // lower case
  std::int16_t id;   // never 0
};

class Scanner {
 public:
  // command_line: the command line's record, whose ready flag scan_keyword
  // and scan_word clear (the committed line is then taken). May be null.
  explicit Scanner(LineBuffer* command_line = nullptr);

  // Copies at most the first 73 characters of the line; the cursor goes to 0.
  void scanner_load(const char* line);
  // Takes over a whole record (the commit of the command line).
  void load_record(const LineBuffer& record);

  // Id of the next word in the table, 0 for none.
  std::int16_t scan_keyword(const KeywordEntry* table);
  std::int16_t scan_word(char* buffer, std::int16_t size);
  // A file name: a word in which '/' is a name character too, so that a
  // name may carry folders on Linux. Digits still end it.
  std::int16_t scan_file_name(char* buffer, std::int16_t size);
  // A hexadecimal ("%x") or decimal/octal ("%i") field of at most 15
  // digits, kept to its low 16 bits. On failure `value` is unchanged.
  std::int16_t scan_hex(std::int16_t& value);
  std::int16_t scan_int(std::int16_t& value);
  std::int16_t scan_char(char expected);
  std::int16_t scan_rest(char* buffer, std::int16_t size);
  std::int16_t scan_at_end();

  const LineBuffer& line() const { return line_; }

 private:
  // A character class test; characters count as signed 8-bit values.
  using CharClass = bool (*)(char c);

  void clear_ready_flag();
  void skip_blanks();
  // Reads the longest run of `member` characters that fits in `size` - 1
  // places; the first character outside it stays unread.
  std::int16_t read_field(CharClass member, char* buffer, std::int16_t size);
  char current() const { return line_.text[line_.position]; }

  LineBuffer line_{};
  LineBuffer* command_line_;
};

}  // namespace kov::input
