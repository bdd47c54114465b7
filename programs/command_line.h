// The command line of kovdemo, lptbyte and lptnorm: a few options, each
// asking for one thing, and nothing else. Reading it is a pure function, so
// a program can refuse a bad argument before it touches a port or the
// terminal.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kov::platform {

// What the command line asks a program to do.
enum class Request { kRun, kHelp, kVersion, kCheck, kRefused };

// One option a program takes: its spelling, an optional short spelling,
// what it asks for and its line in the help text.
struct OptionSpec {
  std::string_view name;   // "--help"
  std::string_view alias;  // "-h", or empty
  Request request;
  std::string_view help;  // "show this help and exit"
};

// The options every program takes. A program with more lists its own table
// and copies these rows into it.
inline constexpr OptionSpec kHelpOption{"--help", "-h", Request::kHelp, "show this help and exit"};
inline constexpr OptionSpec kVersionOption{"--version", "", Request::kVersion,
                                           "show the version and exit"};
inline constexpr OptionSpec kStandardOptions[] = {kHelpOption, kVersionOption};
// kovdemo's: the standard ones and the bring-up check. A new option is a
// value of Request, a row here and a case in kovdemo's main.
inline constexpr OptionSpec kKovdemoOptions[] = {
    kHelpOption,
    kVersionOption,
    {"--check", "", Request::kCheck, "check the port and the module step by step, and exit"}};

struct CommandLine {
  Request request = Request::kRun;
  std::string refused;  // the argument not understood, for kRefused
};

// Reads the arguments that follow the program name against `options`. No
// argument asks to run. Every argument must name an option, else the first
// that does not is refused; otherwise the first option's request stands.
CommandLine parse_command_line(std::span<const std::string_view> args,
                               std::span<const OptionSpec> options);

// argv without the program name.
std::vector<std::string_view> arguments_of(int argc, char** argv);

// "PROGRAM: unknown argument 'ARG' (see PROGRAM --help)", the one line a
// refused argument gets on stderr.
std::string refusal_line(std::string_view program, std::string_view argument);

// "PROGRAM VERSION", the line --version prints.
std::string version_line(std::string_view program);

// The options part of a help text: one line per option, aligned.
std::string options_help(std::span<const OptionSpec> options);

// Writes `text` (a help text or the version line) to standard output and
// flushes it. Returns the exit status: 0, or 1 when the write failed (a
// full disk, a closed pipe), after a line on stderr that says so.
int print_answer(std::string_view program, std::string_view text);

// The exit status of a refused command line.
inline constexpr int kUsageExitStatus = 2;

}  // namespace kov::platform
