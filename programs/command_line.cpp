/*
 * Turns the arguments into one Request and builds the texts that answer them. Parser and help text
 * work from the same option table, so a row added there reaches both. Only print_answer does any
 * output.
 */
#include "programs/command_line.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kov::platform {
namespace {

const OptionSpec* find_option(std::string_view arg, std::span<const OptionSpec> options) {
  for (const OptionSpec& option : options) {
    // The test for an empty alias matters: without it an empty argument would match --version,
    // which has none.
    if (arg == option.name || (!option.alias.empty() && arg == option.alias)) return &option;
  }
  return nullptr;
}

std::string spelling(const OptionSpec& option) {
  std::string text = option.alias.empty() ? "    " : std::string(option.alias) + ", ";
  return text + std::string(option.name);
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args,
                               std::span<const OptionSpec> options) {
  CommandLine line;
  for (std::string_view arg : args) {
    const OptionSpec* option = find_option(arg, options);
    // Refuses even after a valid option, so "--help --bogus" is refused and no help is shown.
    if (!option) return {Request::kRefused, std::string(arg)};
    if (line.request == Request::kRun) line.request = option->request;
  }
  return line;
}

std::vector<std::string_view> arguments_of(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::string refusal_line(std::string_view program, std::string_view argument) {
  std::string name(program);
  return name + ": unknown argument '" + std::string(argument) + "' (see " + name + " --help)";
}

std::string version_line(std::string_view program) {
  return std::string(program) + " " + KOV_VERSION;
}

int print_answer(std::string_view program, std::string_view text) {
  // Cleared so that a stale errno is not reported as the cause; if it stays 0, the generic "write
  // error" is used.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // fwrite may only fill the buffer, so a full disk can first show at the flush.
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  const int cause = errno;
  std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n",
               static_cast<int>(program.size()), program.data(),
               cause ? std::strerror(cause) : "write error");
  return 1;
}

std::string options_help(std::span<const OptionSpec> options) {
  constexpr std::size_t kHelpColumn = 18;
  std::string text;
  for (const OptionSpec& option : options) {
    std::string line = "  " + spelling(option);
    // "  -h, --help" has 12 characters and is padded to 18; a line of 20 would grow to 22, keeping
    // two spaces before the help.
    line.resize(kHelpColumn > line.size() + 2 ? kHelpColumn : line.size() + 2, ' ');
    text += line + std::string(option.help) + "\n";
  }
  return text;
}

}  // namespace kov::platform
