// kovsim's command line read without starting the program: every option's
// value, and every refusal with its line on stderr.
#include "programs/kovsim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kov::testing {
namespace {

using programs::KovsimOptions;
using programs::parse_kovsim_options;

// Lets a test pass a braced list. The views refer to string literals, so they stay valid after the
// vector is gone.
std::variant<KovsimOptions, platform::Error> parse(std::vector<std::string_view> args) {
  return parse_kovsim_options(args);
}

// One command line carries all the settings, each with a value that differs from its neighbours,
// so a value stored in the wrong field shows up. Options that take a value consume the next
// argument; the two words left over at the end are the sockets.
TEST(KovsimOptionsTest, ReadsEveryOptionIntoItsSetting) {
  auto parsed = parse({"--base",
                       "0x278",
                       "--echo",
                       "--echo-delay",
                       "40",
                       "--latency",
                       "3",
                       "--stall",
                       "5:7",
                       "--silent",
                       "no-answer",
                       "--offer",
                       "12,0x34",
                       "--offer",
                       "ff",
                       "--ecr",
                       "35",
                       "--ecr-log",
                       "ecr.txt",
                       "--air-rate",
                       "1200",
                       "--loss",
                       "0.25",
                       "--seed",
                       "18446744073709551615",
                       "--no-collisions",
                       "--air-log",
                       "air.txt",
                       "/tmp/a",
                       "/tmp/b"});
  ASSERT_TRUE(std::holds_alternative<KovsimOptions>(parsed));
  const KovsimOptions& o = std::get<KovsimOptions>(parsed);
  // The base is hexadecimal and the 0x prefix is accepted. Only 378 and 278 are valid, as the
  // refusals further down show.
  EXPECT_EQ(o.base, 0x278);
  // The setting is optional, so this comparison fails when it is unset as well as when it is
  // false.
  EXPECT_EQ(o.echo, true);
  EXPECT_EQ(o.echo_delay_ms, 40u);
  EXPECT_EQ(o.latency, 3u);
  // "5:7" is split at the colon: the first count goes here and the second into stall_reads.
  EXPECT_EQ(o.stall_after, 5u);
  EXPECT_EQ(o.stall_reads, 7u);
  EXPECT_EQ(o.silence, sim::Silence::kNoAnswer);
  // A repeated --offer adds an entry instead of replacing the last one. Bytes are hexadecimal with
  // or without 0x, so "12,0x34" gives {0x12, 0x34} and "ff" gives {0xFF}.
  EXPECT_EQ(o.offers, (std::vector<sim::Bytes>{{0x12, 0x34}, {0xFF}}));
  // "35" is read as hexadecimal, so the value is 53 in decimal, not 35.
  EXPECT_EQ(o.ecr, 0x35);
  EXPECT_EQ(o.ecr_log, "ecr.txt");
  EXPECT_EQ(o.air.bit_rate, 1200u);
  EXPECT_DOUBLE_EQ(o.air.loss, 0.25);
  // This is 2^64 - 1, the largest seed that fits. One more is refused in the table of bad command
  // lines.
  EXPECT_EQ(o.seed, 18446744073709551615ull);
  EXPECT_FALSE(o.air.collisions);
  EXPECT_EQ(o.air_log, "air.txt");
  // Sockets keep the order in which they were given.
  EXPECT_EQ(o.sockets, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  EXPECT_FALSE(o.help);
}

TEST(KovsimOptionsTest, DefaultsWithOnlyASocket) {
  auto parsed = parse({"/tmp/kov.sock"});
  ASSERT_TRUE(std::holds_alternative<KovsimOptions>(parsed));
  const KovsimOptions& o = std::get<KovsimOptions>(parsed);
  EXPECT_EQ(o.base, sim::kDefaultBase);
  // Unset is distinct from switched off: the option reader leaves the choice open when --echo is
  // absent. The seed is treated the same way.
  EXPECT_FALSE(o.echo.has_value());
  EXPECT_EQ(o.silence, sim::Silence::kNone);
  EXPECT_EQ(o.ecr, sim::kDefaultEcr);
  EXPECT_TRUE(o.air.collisions);
  EXPECT_FALSE(o.seed.has_value());
  EXPECT_TRUE(o.ecr_log.empty());
}

// Nothing after the help or version option is examined, so an unknown option, a missing value or a
// repeated socket behind it goes unreported. This differs from parse_command_line, which refuses
// "--help x". A socket path is not required in these cases either.
TEST(KovsimOptionsTest, HelpAndVersionStopTheReadingWhereTheyStand) {
  struct Case {
    std::vector<std::string_view> args;
    bool help;
    bool version;
  } cases[] = {
      {{"--help"}, true, false},
      {{"-h", "--bogus"}, true, false},
      {{"--version", "--base"}, false, true},
      {{"/tmp/a", "--help", "/tmp/a"}, true, false},
  };
  for (const Case& c : cases) {
    // Each row has at least one argument, which front() needs; keep it so when adding rows.
    SCOPED_TRACE(c.args.front());
    auto parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<KovsimOptions>(parsed));
    EXPECT_EQ(std::get<KovsimOptions>(parsed).help, c.help);
    EXPECT_EQ(std::get<KovsimOptions>(parsed).version, c.version);
  }
}

// The rows sit on the edges of what is accepted. Numbers must be whole words of digits, so "3x",
// "+3" and "-1" fail. 2147483648 is 2^31, one more than a signed 32-bit integer holds; 1000000001
// is one above the top air rate; 18446744073709551616 is 2^64, one more than a 64-bit seed holds;
// "100" and "1FF" do not fit in a byte.
TEST(KovsimOptionsTest, RefusesEveryBadCommandLineWithOneLine) {
  struct Case {
    // Most rows that test an option's value also give a valid socket path, so the only thing wrong
    // is the value. Without one, a row could not tell a bad value from the complaint about a
    // missing socket.
    std::vector<std::string_view> args;
    // The full line is compared, including the text on what the option takes. Rewording that text
    // in the option reader means changing each row that quotes it.
    std::string line;  // what kovsim prints on stderr
  } cases[] = {
      {{}, "kovsim: no socket path given (see kovsim --help)"},
      {{"--echo"}, "kovsim: no socket path given (see kovsim --help)"},
      {{"--bogus", "/tmp/a"}, "kovsim: unknown argument '--bogus' (see kovsim --help)"},
      {{"-x", "/tmp/a"}, "kovsim: unknown argument '-x' (see kovsim --help)"},
      {{"-V"}, "kovsim: unknown argument '-V' (see kovsim --help)"},
      {{"/tmp/a", "/tmp/a"}, "kovsim: socket /tmp/a given twice (see kovsim --help)"},
      {{""}, "kovsim: empty socket path given (see kovsim --help)"},
      {{"/tmp/a", ""}, "kovsim: empty socket path given (see kovsim --help)"},
      {{"/tmp/a", "--base"},
       "kovsim: bad or missing value for --base: it takes 378 or 278 (see kovsim --help)"},
      {{"--base", "300", "/tmp/a"},
       "kovsim: bad or missing value for --base: it takes 378 or 278 (see kovsim --help)"},
      {{"--base", "zz", "/tmp/a"},
       "kovsim: bad or missing value for --base: it takes 378 or 278 (see kovsim --help)"},
      {{"--echo-delay", "-1", "/tmp/a"},
       "kovsim: bad or missing value for --echo-delay: it takes a count of milliseconds (see "
       "kovsim --help)"},
      {{"--echo-delay", "2147483648", "/tmp/a"},
       "kovsim: bad or missing value for --echo-delay: it takes a count of milliseconds (see "
       "kovsim --help)"},
      {{"--latency", "3x", "/tmp/a"},
       "kovsim: bad or missing value for --latency: it takes a count of status reads (see kovsim "
       "--help)"},
      {{"--latency", "+3", "/tmp/a"},
       "kovsim: bad or missing value for --latency: it takes a count of status reads (see kovsim "
       "--help)"},
      {{"--stall", "5", "/tmp/a"},
       "kovsim: bad or missing value for --stall: it takes N:M, two counts (see kovsim --help)"},
      {{"--stall", "5:", "/tmp/a"},
       "kovsim: bad or missing value for --stall: it takes N:M, two counts (see kovsim --help)"},
      {{"--stall", "a:1", "/tmp/a"},
       "kovsim: bad or missing value for --stall: it takes N:M, two counts (see kovsim --help)"},
      {{"--silent", "loud", "/tmp/a"},
       "kovsim: bad or missing value for --silent: it takes paper-end-low or no-answer (see kovsim "
       "--help)"},
      {{"--offer", "12,,34", "/tmp/a"},
       "kovsim: bad or missing value for --offer: it takes hexadecimal bytes 0 to FF with commas "
       "between them (see kovsim --help)"},
      {{"--offer", "100", "/tmp/a"},
       "kovsim: bad or missing value for --offer: it takes hexadecimal bytes 0 to FF with commas "
       "between them (see kovsim --help)"},
      {{"--offer", "", "/tmp/a"},
       "kovsim: bad or missing value for --offer: it takes hexadecimal bytes 0 to FF with commas "
       "between them (see kovsim --help)"},
      {{"--ecr", "1FF", "/tmp/a"},
       "kovsim: bad or missing value for --ecr: it takes a hexadecimal value 0 to FF (see kovsim "
       "--help)"},
      {{"--ecr-log", "", "/tmp/a"},
       "kovsim: bad or missing value for --ecr-log: it takes a file name (see kovsim --help)"},
      {{"--air-rate", "0", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --air-rate: it takes bits per second, 1 to 1000000000 "
       "(see kovsim --help)"},
      {{"--air-rate", "1000000001", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --air-rate: it takes bits per second, 1 to 1000000000 "
       "(see kovsim --help)"},
      {{"--loss", "2", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --loss: it takes a probability from 0 to 1 (see kovsim "
       "--help)"},
      {{"--loss", "1.5", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --loss: it takes a probability from 0 to 1 (see kovsim "
       "--help)"},
      {{"--loss", "-0.1", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --loss: it takes a probability from 0 to 1 (see kovsim "
       "--help)"},
      {{"--loss", "nan", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --loss: it takes a probability from 0 to 1 (see kovsim "
       "--help)"},
      {{"--seed", "-1", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --seed: it takes a decimal number (see kovsim --help)"},
      {{"--seed", "18446744073709551616", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --seed: it takes a decimal number (see kovsim --help)"},
      {{"--air-log", "", "/tmp/a", "/tmp/b"},
       "kovsim: bad or missing value for --air-log: it takes a file name (see kovsim --help)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Names the failing row by its whole command line. Empty arguments show only as an extra
    // space, and the row without arguments gives an empty label.
    for (std::string_view arg : c.args) joined += std::string(arg) + " ";
    SCOPED_TRACE(joined);
    auto parsed = parse(c.args);
    // The assertion has to come before std::get, which throws when the variant holds the options.
    // It also ends the test, so rows after a wrongly accepted one are not tried.
    ASSERT_TRUE(std::holds_alternative<platform::Error>(parsed));
    // The parser's error does not carry the program name; error_line puts it in front and adds the
    // fix in brackets.
    EXPECT_EQ(platform::error_line("kovsim", std::get<platform::Error>(parsed)), c.line);
  }
}

// An error is a cause followed by a fix. The second case has an empty fix, and the line must then
// end after the cause, without " ()".
TEST(ErrorTest, TheFixReachesTheLineAndAMissingFixLeavesNoBrackets) {
  EXPECT_EQ(platform::error_line("kovdemo", {"cannot open /dev/parport0", "load ppdev"}),
            "kovdemo: cannot open /dev/parport0 (load ppdev)");
  EXPECT_EQ(platform::error_line("kovdemo", {"cannot open /dev/parport0", ""}),
            "kovdemo: cannot open /dev/parport0");
}

}  // namespace
}  // namespace kov::testing
