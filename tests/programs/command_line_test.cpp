// The command line of kovdemo, lptbyte and lptnorm.
#include "programs/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kov::platform {
namespace {

// Known options and unknown arguments follow different rules: the first known option decides the
// request, but an unknown argument anywhere overrides it. So "--version --help" gives the version,
// while "--help x" is refused for "x".
TEST(CommandLineTest, EachArgumentListIsReadAsOneRequest) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    Request request;
    // Empty both when nothing was refused and when the refused argument was itself empty, so the
    // request has to be compared as well.
    std::string refused;
  };
  const Case cases[] = {
      {"nothing runs the program", {}, Request::kRun, ""},
      {"long help", {"--help"}, Request::kHelp, ""},
      {"short help", {"-h"}, Request::kHelp, ""},
      {"version", {"--version"}, Request::kVersion, ""},
      {"the first option wins", {"--version", "--help"}, Request::kVersion, ""},
      {"a misspelt option", {"--hlep"}, Request::kRefused, "--hlep"},
      {"no short version", {"-v"}, Request::kRefused, "-v"},
      {"a word", {"kov.dat"}, Request::kRefused, "kov.dat"},
      {"an empty argument", {""}, Request::kRefused, ""},
      {"an option with a value", {"--help=all"}, Request::kRefused, "--help=all"},
      {"an unknown argument after help", {"--help", "x"}, Request::kRefused, "x"},
      {"the first unknown is named", {"a", "b"}, Request::kRefused, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine line = parse_command_line(c.args, kStandardOptions);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.refused, c.refused);
  }
}

TEST(CommandLineTest, AProgramsOwnTableAddsAnOption) {
  // What a program with one more option does: one more row.
  constexpr OptionSpec options[] = {
      kHelpOption, kVersionOption, {"--run", "", Request::kRun, "run, as without options"}};
  // The same list goes through two tables: "--run" is accepted only where a row defines it, so the
  // parser has no built-in knowledge of options.
  std::vector<std::string_view> args = {"--run"};
  EXPECT_EQ(parse_command_line(args, options).request, Request::kRun);
  EXPECT_EQ(parse_command_line(args, kStandardOptions).request, Request::kRefused);
  // A row without a short form is indented by four more columns, which keeps the long names
  // aligned.
  EXPECT_EQ(options_help(options),
            "  -h, --help      show this help and exit\n"
            "      --version   show the version and exit\n"
            "      --run       run, as without options\n");
}

TEST(CommandLineTest, RefusalIsOneLineNamingTheArgumentAndTheHelp) {
  EXPECT_EQ(refusal_line("lptnorm", "--hlep"),
            "lptnorm: unknown argument '--hlep' (see lptnorm --help)");
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_EQ(version_line("kovsim").rfind("kovsim ", 0), 0u);
}

}  // namespace
}  // namespace kov::platform
