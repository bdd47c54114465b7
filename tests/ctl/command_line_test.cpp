// kovctl's command line: what each command takes, and the one-line answer
// with status 2 for everything it does not.
#include <gtest/gtest.h>

#include "ctl/ctl_command_line.h"

namespace kov::ctl {
namespace {

// Lets each test write its arguments as a braced list. The views point at string literals, which
// outlive the returned request.
CtlRequest parse(std::vector<std::string_view> args) {
  return parse_ctl_command_line(args);
}

// One request is assigned anew by each parse, so a field left unset shows its default and not the
// value of the command before. The kind is asserted first where a refusal would make the field
// checks meaningless.
TEST(CtlCommandLineTest, ReadsWhatEachCommandTakes) {
  // Addresses are hexadecimal without a prefix, so 10-3F means 16 to 63, both ends included.
  CtlRequest r = parse({"--port", "bridge:/tmp/s", "read", "10-3F"});
  ASSERT_EQ(r.kind, CtlRequest::kRun) << r.error;
  EXPECT_EQ(r.port, "bridge:/tmp/s");
  EXPECT_EQ(r.command, CommandId::kRead);
  EXPECT_EQ(r.first, 0x10);
  EXPECT_EQ(r.last, 0x3F);

  // Without a range, read covers the whole memory, 0 to 63, and the port stays unset.
  r = parse({"read"});
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.last, 63);
  EXPECT_FALSE(r.port);

  // An address may end in H and a value may start with 0x; bare digits are hexadecimal too, so 18
  // is 24 in decimal. The pairs keep the order of the arguments.
  r = parse({"write", "0=18", "3fH=0xFF"});
  ASSERT_EQ(r.kind, CtlRequest::kRun) << r.error;
  EXPECT_EQ(r.writes, (std::vector<std::pair<int, std::uint8_t>>{{0, 0x18}, {0x3F, 0xFF}}));

  // Options may stand on either side of the file name, and the comma list gives one entry for each
  // address.
  r = parse({"load", "--dry-run", "p.txt", "--load-acting", "00,08"});
  ASSERT_EQ(r.kind, CtlRequest::kRun) << r.error;
  EXPECT_TRUE(r.dry_run);
  EXPECT_EQ(r.file, "p.txt");
  EXPECT_EQ(r.load_acting.count(), 2u);

  r = parse({"send", "--preamble", "-"});
  EXPECT_TRUE(r.preamble && r.from_stdin);

  // listen takes its time-out in seconds with a fraction. 2.5 has an exact binary form, so
  // comparing for equality holds.
  r = parse({"listen", "--format", "json", "--timeout", "2.5", "--count", "3"});
  ASSERT_EQ(r.kind, CtlRequest::kRun) << r.error;
  EXPECT_EQ(r.format, ListenFormat::kJson);
  EXPECT_EQ(r.timeout_s, 2.5);
  EXPECT_EQ(r.count, 3u);

  // range takes its time-out in whole milliseconds, unlike listen. 27 is the largest size, and an
  // interval of 0 is valid.
  r = parse({"range", "--size", "27", "--interval", "0", "--timeout", "900", "--csv", "r.csv"});
  ASSERT_EQ(r.kind, CtlRequest::kRun) << r.error;
  EXPECT_EQ(r.count, 100u) << "the default";
  EXPECT_EQ(r.size, 27);
  EXPECT_EQ(r.interval_ms, 0);
  EXPECT_EQ(r.timeout_ms, 900);
  EXPECT_EQ(r.csv_file, "r.csv");

  r = parse({"reset", "8"});
  EXPECT_EQ(r.mode, 8);
}

TEST(CtlCommandLineTest, RefusesWhatItCannotUseInOneLine) {
  // Each text may be just a part of the error. Some rows sit on either side of a limit: 100 in
  // hexadecimal is 256, one more than a byte holds, while a count of 0 is a number but too small
  // and -1 is no whole number at all.
  const struct {
    std::vector<std::string_view> args;
    const char* says;
  } cases[] = {
      {{}, "kovctl: no command given (see kovctl --help for the commands)"},
      {{"fly"}, "kovctl: unknown command 'fly'"},
      {{"--port"}, "kovctl: --port needs a backend"},
      {{"status", "now"}, "kovctl status: takes no arguments (see kovctl status --help)"},
      {{"reset", "9"}, "kovctl reset: '9' is not a test mode (0 to 8)"},
      {{"read", "40"}, "kovctl read: '40' is not an address or range"},
      {{"read", "20-10"}, "'20-10' is not an address or range"},
      {{"read", "1", "2"}, "takes one address or range"},
      {{"write"}, "names no byte to write"},
      {{"write", "10"}, "'10' is not ADDR=VALUE"},
      {{"write", "10=100"}, "'10=100' is not ADDR=VALUE"},
      {{"save"}, "kovctl save: names no FILE"},
      {{"save", "a", "b"}, "takes one FILE"},
      {{"load", "--load-acting", "10", "p"}, "'10' is not an acting byte"},
      {{"load", "--force", "p"}, "unknown option '--force'"},
      {{"send"}, "names no TEXT"},
      {{"send", "a", "-"}, "either texts or '-'"},
      {{"send", ""}, "an empty TEXT cannot be sent"},
      {{"listen", "--format", "xml"}, "--format takes text, json or csv, not 'xml'"},
      {{"listen", "--timeout", "0"}, "--timeout takes seconds above 0"},
      {{"listen", "--count"}, "--count needs a value"},
      {{"listen", "--count", "0"}, "--count takes a number from 1"},
      {{"listen", "--count", "-1"}, "--count takes a whole number"},
      {{"echo", "--format", "json"}, "kovctl echo: unknown argument '--format'"},
      {{"range", "--size", "7"}, "--size takes 8 to 27 bytes"},
      {{"range", "--size", "28"}, "--size takes a whole number up to 27"},
      {{"range", "--count", "1000000"}, "--count takes a whole number up to 999999"},
      {{"range", "--timeout", "1.5"}, "--timeout takes a whole number"},
  };
  // The checks in the loop are EXPECTs, so one wrong row does not hide the rows after it.
  for (const auto& c : cases) {
    const CtlRequest r = parse(c.args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(r.kind, CtlRequest::kUsageError);
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

TEST(CtlCommandLineTest, AnOptionBeforeTheCommandThatIsNotKnownIsRefused) {
  const CtlRequest r = parse({"--colour", "status"});
  EXPECT_EQ(r.kind, CtlRequest::kUsageError);
  EXPECT_EQ(r.refused, "--colour");
}

TEST(CtlCommandLineTest, HelpIsAnsweredForTheProgramAndEachCommand) {
  const CtlRequest program = parse({"--help"});
  ASSERT_EQ(program.kind, CtlRequest::kHelp);
  for (const char* command :
       {"status", "reset", "read", "write", "save", "load", "send", "listen", "echo", "range"}) {
    SCOPED_TRACE(command);
    // The spaces on both sides make this match the command's own entry in the list, not the same
    // letters inside another word.
    EXPECT_NE(program.help.find(std::string("  ") + command + " "), std::string::npos);
    // Help wins over arguments that would be refused.
    const CtlRequest r = parse({command, "--bogus", "-h"});
    ASSERT_EQ(r.kind, CtlRequest::kHelp) << r.error;
    // rfind from position 0 can match only at the very start, so the usage line must open the
    // help.
    EXPECT_EQ(r.help.rfind(std::string("Usage: kovctl [--port BACKEND] ") + command, 0), 0u)
        << r.help;
  }
  EXPECT_EQ(parse({"--version"}).kind, CtlRequest::kVersion);
}

}  // namespace
}  // namespace kov::ctl
