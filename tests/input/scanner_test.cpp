/*
 * Drives a Scanner over lines of text and checks what each scan returns, where it leaves the
 * cursor and what it writes to its output argument. The main test is a table: a Case pairs a line
 * with a list of Steps, and run_step turns a Step into the matching scanner call. The steps of a
 * case share one scanner, so a step begins at the cursor the step before it left behind. The later
 * tests cover what such a row cannot express: the limit on line length, loading a second line, the
 * flag in a LineBuffer owned by the caller, tables without keywords, and a record loaded whole.
 */
#include "input/scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kov {

using input::KeywordEntry;
using input::LineBuffer;
using input::Scanner;
namespace {

// scan_keyword gets only a pointer, so the entry with the null name marks the end. A long and a
// short spelling share one number, which means a result of 7 tells that "write" or "w" was found,
// but not which.
const KeywordEntry kTable[] = {
    {"send", 1},  {"s", 1},
    {"write", 7}, {"w", 7},
    {"d", 3},     {"abcdefghijklmnopqrs", 9},  // 19 letters: the longest word a keyword can be
    {nullptr, 0},
};

enum class Op { keyword, word, file_name, hex, integer, character, rest, at_end };

// One scan on the line and what it must give. `size` is the buffer size of
// word and rest scans, `expected` the character of a character scan.
struct Step {
  Op op;
  // The number from kTable for a keyword that is found, 1 for another scan that succeeds, 0 for a
  // failure.
  std::int16_t result;
  // Position in the whole line after the step, not the distance moved: the four scans of "w 5=3"
  // end at 1, 3, 4 and 5.
  int cursor;
  const char* text = "";
  // Left at the default, the step demands that the number argument was not written, which is how
  // failing hex and integer scans are checked.
  std::int16_t value = kUntouched;
  // Room for 19 characters and the terminator.
  std::int16_t size = 20;
  char expected = 0;

  // No row expects this number from a successful scan, so a stray write to the argument shows up.
  static constexpr std::int16_t kUntouched = 0x5A5A;
};

struct Case {
  const char* name;
  std::string line;
  std::vector<Step> steps;
};

// The checks do not stop the case. After a wrong cursor the later steps of the same line start in
// the wrong place and may fail as well, so look at the first failing step first.
void run_step(Scanner& scanner, const Step& step) {
  // The "?" separates two kinds of failure: a scan that stores an empty string gives "", while one
  // that must not touch the buffer, as with size 0, leaves "?".
  char buffer[80] = "?";
  std::int16_t value = Step::kUntouched;
  std::int16_t result = 0;
  switch (step.op) {
    case Op::keyword:
      result = scanner.scan_keyword(kTable);
      break;
    case Op::word:
      result = scanner.scan_word(buffer, step.size);
      break;
    case Op::file_name:
      result = scanner.scan_file_name(buffer, step.size);
      break;
    case Op::hex:
      result = scanner.scan_hex(value);
      break;
    case Op::integer:
      result = scanner.scan_int(value);
      break;
    case Op::character:
      result = scanner.scan_char(step.expected);
      break;
    case Op::rest:
      result = scanner.scan_rest(buffer, step.size);
      break;
    case Op::at_end:
      result = scanner.scan_at_end();
      break;
  }
  EXPECT_EQ(result, step.result);
  // Checked for failed scans too, because the blanks they skipped stay consumed: hex on "  G"
  // returns 0 with the cursor at 2.
  EXPECT_EQ(scanner.line().position, step.cursor);
  if (step.op == Op::word || step.op == Op::file_name || step.op == Op::rest) {
    EXPECT_STREQ(buffer, step.text);
  }
  if (step.op == Op::hex || step.op == Op::integer) {
    EXPECT_EQ(value, step.value);
  }
}

// Numbers keep their low 16 bits, read as signed. 40000 becomes 40000 - 65536 = -25536, and abcDEF
// keeps CDEF, which is -12817. A number field is at most 15 characters long: 123456789ABCDEF0
// gives CDEF again, and its last 0 is left for the next scan. A leading 0 makes an integer octal,
// and digits that do not fit are consumed without counting: 0178 gives 017 = 15 with the cursor
// after the 8.
TEST(ScannerTest, ScansGiveResultOutputAndCursor) {
  using enum Op;
  // A keyword scan consumes at most 19 letters, found or not, so in the 25 letters from b to z it
  // stops before u and the next word is "uvwxyz". Digits end a word, which lets "d3f" be read as
  // keyword d and hex 3F = 63. The high bytes are ordinary characters plus 128, such as 0xC1 for
  // 'A', and would be accepted if the top bit were dropped. The literal with \xC1 is split because
  // a hex escape would swallow the c and d after it.
  const Case cases[] = {
      // Keywords.
      {"empty line", "", {{keyword, 0, 0}, {at_end, 1, 0}}},
      {"line of blanks", "  \t ", {{keyword, 0, 4}, {at_end, 1, 4}}},
      {"upper case", "WRITE", {{keyword, 7, 5}}},
      {"mixed case after blanks", "  Write 5", {{keyword, 7, 7}}},
      {"alias", "w", {{keyword, 7, 1}}},
      {"no abbreviation", "wr", {{keyword, 0, 2}}},
      {"no longer word", "writes", {{keyword, 0, 6}}},
      {"not a word", "=x", {{keyword, 0, 0}}},
      {"25 letters compared as 19, cursor inside the word",
       "bcdefghijklmnopqrstuvwxyz",
       {{keyword, 0, 19}, {.op = word, .result = 1, .cursor = 25, .text = "uvwxyz"}}},
      {"word cut at 19 still matches", "abcdefghijklmnopqrsTUV", {{keyword, 9, 19}}},
      {"A, Z, a and z are word characters",
       "AZaz.Zz9",
       {{.op = word, .result = 1, .cursor = 7, .text = "AZaz.Zz"}}},
      {"digits end a keyword",
       "d3f",
       {{keyword, 3, 1}, {.op = hex, .result = 1, .cursor = 3, .value = 63}, {at_end, 1, 3}}},
      // File names: '/' is a name character there and nowhere else.
      {"folders in a file name",
       "logs/a.txt ../b",
       {{.op = file_name, .result = 1, .cursor = 10, .text = "logs/a.txt"},
        {.op = file_name, .result = 1, .cursor = 15, .text = "../b"}}},
      {"digits end a file name too",
       "logs/a1.txt",
       {{.op = file_name, .result = 1, .cursor = 6, .text = "logs/a"}}},
      {"a backslash is read as typed",
       "c:\\d\\x",
       {{.op = file_name, .result = 1, .cursor = 6, .text = "c:\\d\\x"}}},
      {"a word stops at '/'",
       "logs/a.txt",
       {{.op = word, .result = 1, .cursor = 4, .text = "logs"}, {keyword, 0, 4}}},
      {"a keyword stops at '/'", "write/x", {{keyword, 7, 5}}},
      // Optional '=' between numbers.
      {"w 5=3",
       "w 5=3",
       {{keyword, 7, 1},
        {.op = hex, .result = 1, .cursor = 3, .value = 5},
        {.op = character, .result = 1, .cursor = 4, .expected = '='},
        {.op = hex, .result = 1, .cursor = 5, .value = 3}}},
      {"w 5 3",
       "w 5 3",
       {{keyword, 7, 1},
        {.op = hex, .result = 1, .cursor = 3, .value = 5},
        {.op = character, .result = 0, .cursor = 4, .expected = '='},
        {.op = hex, .result = 1, .cursor = 5, .value = 3}}},
      // Hexadecimal numbers.
      {"hex FF", "FF", {{.op = hex, .result = 1, .cursor = 2, .value = 255}}},
      {"hex FFFF is -1", "FFFF", {{.op = hex, .result = 1, .cursor = 4, .value = -1}}},
      {"hex 10000 keeps low bits", "10000", {{.op = hex, .result = 1, .cursor = 5, .value = 0}}},
      {"hex 8000", "8000", {{.op = hex, .result = 1, .cursor = 4, .value = -32768}}},
      {"hex lower and upper", "abcDEF", {{.op = hex, .result = 1, .cursor = 6, .value = -12817}}},
      {"hex on G fails", "G", {{hex, 0, 0}}},
      {"hex failure consumes the blanks", "  G", {{hex, 0, 2}}},
      {"hex field cut at 15",
       "123456789ABCDEF0",
       {{.op = hex, .result = 1, .cursor = 15, .value = -12817},
        {at_end, 0, 15},
        {.op = hex, .result = 1, .cursor = 16, .value = 0}}},
      // Decimal and octal numbers.
      {"int 25", " 25 ", {{.op = integer, .result = 1, .cursor = 3, .value = 25}}},
      {"int 010 is octal", "010", {{.op = integer, .result = 1, .cursor = 3, .value = 8}}},
      {"int 08 stops at 8, field consumed",
       "08",
       {{.op = integer, .result = 1, .cursor = 2, .value = 0}, {at_end, 1, 2}}},
      {"int 0178 keeps 017", "0178", {{.op = integer, .result = 1, .cursor = 4, .value = 15}}},
      {"int 0777", "0777", {{.op = integer, .result = 1, .cursor = 4, .value = 511}}},
      {"int 0", "0", {{.op = integer, .result = 1, .cursor = 1, .value = 0}}},
      {"int 40000 wraps", "40000", {{.op = integer, .result = 1, .cursor = 5, .value = -25536}}},
      {"int 65536 wraps to 0", "65536", {{.op = integer, .result = 1, .cursor = 5, .value = 0}}},
      {"int field cut at 15",
       "1234567890123456",
       {{.op = integer, .result = 1, .cursor = 15, .value = -8327},
        {.op = integer, .result = 1, .cursor = 16, .value = 6}}},
      {"int ends at a hex letter",
       "12ab",
       {{.op = integer, .result = 1, .cursor = 2, .value = 12}}},
      {"int takes no sign", "-5", {{integer, 0, 0}}},
      // Single characters.
      {"char after blanks",
       "  $abc",
       {{.op = character, .result = 1, .cursor = 3, .expected = '$'}}},
      {"char NUL never matches", "", {{.op = character, .result = 0, .cursor = 0, .expected = 0}}},
      // Rest of the line.
      {"rest keeps trailing blanks",
       "   hello  ",
       {{.op = rest, .result = 1, .cursor = 10, .text = "hello  "}, {at_end, 1, 10}}},
      {"rest of blanks fails", "    ", {{.op = rest, .result = 0, .cursor = 4, .text = ""}}},
      {"rest copies tabs and line ends",
       "a\tb \r\n",
       {{.op = rest, .result = 1, .cursor = 6, .text = "a\tb \r\n"}}},
      {"rest cut to size - 1",
       "abcdef",
       {{.op = rest, .result = 1, .cursor = 3, .text = "abc", .size = 4},
        {.op = rest, .result = 1, .cursor = 6, .text = "def"}}},
      {"rest into size 1", "abc", {{.op = rest, .result = 0, .cursor = 0, .text = "", .size = 1}}},
      {"rest into size 0 writes nothing",
       "abc",
       {{.op = rest, .result = 0, .cursor = 0, .text = "?", .size = 0}}},
      // End of line.
      {"at end before CR LF", "  \r\n", {{at_end, 1, 2}}},
      {"at end before LF", " \n", {{at_end, 1, 1}}},
      {"not at end before x", "  x", {{at_end, 0, 2}}},
      // Words.
      {"digits end a file name",
       "test1.txt",
       {{.op = word, .result = 1, .cursor = 4, .text = "test"}}},
      {"path characters",
       " C:\\dir\\a_b-c.txt",
       {{.op = word, .result = 1, .cursor = 17, .text = "C:\\dir\\a_b-c.txt"}}},
      {"word cut to size - 1",
       "abcdefg",
       {{.op = word, .result = 1, .cursor = 4, .text = "abcd", .size = 5}}},
      {"word on digits fails", "123", {{.op = word, .result = 0, .cursor = 0, .text = ""}}},
      {"word into size 0 writes nothing",
       "abc",
       {{.op = word, .result = 0, .cursor = 0, .text = "?", .size = 0}}},
      // Codes 128-255 belong to no class, not even when their low 7 bits would.
      {"high byte is no letter",
       "ab\xC1"
       "cd",
       {{.op = word, .result = 1, .cursor = 2, .text = "ab"}, {keyword, 0, 2}, {hex, 0, 2}}},
      {"high byte is no digit", "\xB1", {{integer, 0, 0}, {hex, 0, 0}}},
      {"high byte is no blank", "\xA0x", {{at_end, 0, 0}}},
      {"tab + 128 is no blank", "\x89", {{at_end, 0, 0}}},
      {"LF + 128 is no line end", "\x8A", {{at_end, 0, 0}}},
      {"rest copies high bytes",
       " \xE9t\xE9",
       {{.op = rest, .result = 1, .cursor = 4, .text = "\xE9t\xE9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scanner for each row, so that neither text nor cursor carries over from the row
    // before.
    Scanner scanner;
    scanner.scanner_load(c.line.c_str());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Counted from 1, so the trace names the failing scan by its place in the row.
      SCOPED_TRACE("step " + std::to_string(i + 1));
      run_step(scanner, c.steps[i]);
    }
  }
}

// The line has 300 characters, of which loading keeps the first 73 and drops the rest without an
// error.
TEST(ScannerTest, LongLineKeepsFirst73Characters) {
  const std::string line = "s " + std::string(298, 'x');
  Scanner scanner;
  scanner.scanner_load(line.c_str());
  EXPECT_EQ(std::strlen(scanner.line().text), 73u);
  EXPECT_EQ(scanner.line().position, 0);
  EXPECT_EQ(scanner.scan_keyword(kTable), 1);
  // Bigger than what is left of the line, so the cut seen below comes from loading and not from
  // the buffer size.
  char rest[100];
  EXPECT_EQ(scanner.scan_rest(rest, sizeof rest), 1);
  // 73 characters less the "s" and the blank after it.
  EXPECT_EQ(std::string(rest), std::string(71, 'x'));
  EXPECT_EQ(scanner.scan_at_end(), 1);
}

TEST(ScannerTest, LoadingReplacesLineAndResetsCursor) {
  Scanner scanner;
  scanner.scanner_load("write 5");
  // Moves the cursor to 5, which lies beyond the end of the one-character line loaded next.
  // Without a reset the "d" would not be found.
  scanner.scan_keyword(kTable);
  scanner.scanner_load("d");
  EXPECT_EQ(scanner.scan_keyword(kTable), 3);
  EXPECT_EQ(scanner.scan_at_end(), 1);
}

// The flag lives in the LineBuffer handed over by address, so the test can read it from outside
// after the scan. The line is empty, which shows that keyword, word and file name scans clear the
// flag even when they find nothing.
TEST(ScannerTest, OnlyWordScansClearTheReadyFlag) {
  struct FlagCase {
    const char* name;
    Op op;
    std::uint16_t flag_after;
  };
  const FlagCase cases[] = {
      {"keyword", Op::keyword, 0}, {"word", Op::word, 0},           {"hex", Op::hex, 1},
      {"int", Op::integer, 1},     {"char", Op::character, 1},      {"rest", Op::rest, 1},
      {"at end", Op::at_end, 1},   {"file name", Op::file_name, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the scanner that works on it, so it is destroyed after it.
    LineBuffer command_line{};
    command_line.flag = 1;
    Scanner scanner(&command_line);
    // Loading comes after the flag is set, so the rows that expect 1 also show that loading does
    // not clear it.
    scanner.scanner_load("");
    char buffer[20];
    std::int16_t value = 0;
    // The return values are ignored: only the effect on the flag counts here.
    switch (c.op) {
      case Op::keyword:
        scanner.scan_keyword(kTable);
        break;
      case Op::word:
        scanner.scan_word(buffer, sizeof buffer);
        break;
      case Op::file_name:
        scanner.scan_file_name(buffer, sizeof buffer);
        break;
      case Op::hex:
        scanner.scan_hex(value);
        break;
      case Op::integer:
        scanner.scan_int(value);
        break;
      case Op::character:
        scanner.scan_char('=');
        break;
      case Op::rest:
        scanner.scan_rest(buffer, sizeof buffer);
        break;
      case Op::at_end:
        scanner.scan_at_end();
        break;
    }
    EXPECT_EQ(command_line.flag, c.flag_after);
  }
}

TEST(ScannerTest, EmptyOrMissingTableFindsNothing) {
  const KeywordEntry empty[] = {{nullptr, 0}};
  Scanner scanner;
  scanner.scanner_load("send");
  EXPECT_EQ(scanner.scan_keyword(empty), 0);
  // A word that matches nothing is still consumed, all 4 letters of it.
  EXPECT_EQ(scanner.line().position, 4);
  // Puts the cursor back to 0. At the end of the line the scan would return 0 whatever the table,
  // and the null pointer would prove nothing.
  scanner.scanner_load("send");
  EXPECT_EQ(scanner.scan_keyword(nullptr), 0);
}

TEST(ScannerTest, RecordWithoutTerminatorOrWithCursorOffTheLineStaysInside) {
  LineBuffer record;
  // Leaves no 0 byte in the text, so the end of the line must come from the array's bounds and not
  // from a terminator.
  std::memset(record.text, 'a', sizeof record.text);
  record.position = 200;
  record.flag = 1;
  Scanner scanner;
  scanner.load_record(record);
  // 200 is pulled back to 73, the same limit that loading a long line has, and the scan below
  // finds the end of the line there.
  EXPECT_EQ(scanner.line().position, 73);
  EXPECT_EQ(scanner.scan_at_end(), 1);
}

}  // namespace
}  // namespace kov
