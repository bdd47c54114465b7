// The manual pages render without a warning, and the example kov.dat says
// what its comments say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/scanner.h"
#include "tests/support/memory_file_system.h"

namespace kov {

using app::load_config;
using app::Settings;
using input::Scanner;
namespace {

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command writes to the pipe, and its exit status.
std::string run(const std::string& command, int& status) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run " + command;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  status = pclose(pipe);
  return output;
}

TEST(ManPageTest, EachPageRendersWithoutAWarning) {
  // man -l with its warnings on, or groff itself where man is absent.
  std::string render;
  if (have("man")) {
    render = "MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l ";
  } else if (have("groff")) {
    render = "groff -man -ww -z ";
  } else {
    GTEST_SKIP() << "neither man nor groff found: the manual pages were not rendered";
  }
  for (const char* page : {"kovdemo", "kovctl", "kovsim", "lptbyte", "lptnorm"}) {
    SCOPED_TRACE(page);
    const std::string path = std::string(KOV_MAN_DIR) + "/" + page + ".1";
    ASSERT_TRUE(std::ifstream(path).good()) << path;
    int status = -1;
    // Only the warnings reach the pipe; the page itself goes nowhere.
    const std::string warnings = run(render + path + " 2>&1 >/dev/null", status);
    EXPECT_EQ(status, 0) << warnings;
    EXPECT_EQ(warnings, "");
  }
}

// The page's text with roff's escapes taken out: "\\-\\-check" reads
// "--check", "\\fBKOV_LOG\\fR" reads "KOV_LOG".
std::string page_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream raw;
  raw << file.rdbuf();
  std::string text;
  const std::string source = raw.str();
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\\') {
      text += source[i];
    } else if (i + 1 < source.size() && source[i + 1] == 'f') {
      i += 2;  // a font change: \fB, \fI, \fR, \fP
    }
  }
  return text;
}

// The options (--word) and environment variables (KOV_WORD) a help text
// names.
std::vector<std::string> names_in_help(const std::string& help) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::vector<std::string> names;
  for (std::size_t at = 0; at < help.size(); ++at) {
    std::size_t end = at;
    if (help.compare(at, 3, "KOV") == 0 && at + 4 < help.size() && help[at + 3] == '_' &&
        upper(help[at + 4])) {
      for (end = at + 4; end < help.size() && upper(help[end]);) ++end;
    } else if (help.compare(at, 2, "--") == 0 && at + 2 < help.size() && lower(help[at + 2])) {
      for (end = at + 2; end < help.size() && (lower(help[end]) || help[end] == '-');) ++end;
    }
    if (end == at) continue;
    names.push_back(help.substr(at, end - at));
    at = end - 1;
  }
  return names;
}

// Every option and environment variable that a program's --help names is
// described in its manual page, so the two cannot drift apart; for kovctl
// also every command's own --help, and every command is on the page.
TEST(ManPageTest, EachPageDescribesEverythingItsHelpNames) {
  const std::vector<std::string> kovctl_commands = {"status", "reset", "read",   "write", "save",
                                                    "load",   "send",  "listen", "echo",  "range"};
  const struct {
    const char* page;
    const char* program;
    std::vector<std::string> commands;
  } programs[] = {{"kovdemo", KOVDEMO_PATH, {}},
                  {"kovctl", KOVCTL_PATH, kovctl_commands},
                  {"kovsim", KOVSIM_PATH, {}},
                  {"lptbyte", LPTBYTE_PATH, {}},
                  {"lptnorm", LPTNORM_PATH, {}}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.page);
    const std::string page = page_text(std::string(KOV_MAN_DIR) + "/" + p.page + ".1");
    std::vector<std::string> helps = {""};
    for (const std::string& command : p.commands) helps.push_back(command + " ");
    for (const std::string& command : helps) {
      SCOPED_TRACE(command);
      int status = -1;
      const std::string help = run(std::string(p.program) + " " + command + "--help", status);
      ASSERT_EQ(status, 0) << help;
      const std::vector<std::string> names = names_in_help(help);
      EXPECT_FALSE(names.empty()) << help;
      for (const std::string& name : names)
        EXPECT_NE(page.find(name), std::string::npos) << name << " is missing from the page";
      if (!command.empty()) {
        // An entry: ".TP" and the command word in bold, with or without
        // arguments after it.
        bool entry = false;
        for (const char* macro : {".B ", ".BR ", ".BI "})
          entry = entry || page.find(".TP\n" + std::string(macro) + command) != std::string::npos ||
                  page.find(".TP\n" + std::string(macro) + command.substr(0, command.size() - 1) +
                            "\n") != std::string::npos;
        EXPECT_TRUE(entry) << "the page has no entry for the command";
      }
    }
  }
}

// The words the bash completion offers after `kovctl WORDS`.
std::vector<std::string> completions(const std::string& words) {
  int status = -1;
  const std::string script = std::string("source ") + KOVCTL_COMPLETION + "; COMP_WORDS=(kovctl " +
                             words +
                             "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kovctl; "
                             "printf \"%s\\n\" \"${COMPREPLY[@]}\"";
  std::istringstream output(run("bash -c '" + script + "'", status));
  std::vector<std::string> offered;
  for (std::string word; std::getline(output, word);)
    if (!word.empty()) offered.push_back(word);
  std::sort(offered.begin(), offered.end());
  return offered;
}

// The completion offers what kovctl's help names: every command, and for
// each command the options of its own help (--port, which goes before the
// command, aside).
TEST(BashCompletionTest, OffersWhatTheHelpNames) {
  if (!have("bash")) GTEST_SKIP() << "bash is not installed";
  int status = -1;
  const std::string help = run(std::string(KOVCTL_PATH) + " --help", status);
  for (const char* command :
       {"status", "reset", "read", "write", "save", "load", "send", "listen", "echo", "range"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(help.find(std::string("  ") + command + " "), std::string::npos);
    EXPECT_EQ(completions(std::string(command).substr(0, 3)).empty(), false);
    const std::string own = run(std::string(KOVCTL_PATH) + " " + command + " --help", status);
    std::vector<std::string> options;
    for (const std::string& name : names_in_help(own))
      if (name.rfind("--", 0) == 0 && name != "--port" &&
          std::find(options.begin(), options.end(), name) == options.end())
        options.push_back(name);
    std::sort(options.begin(), options.end());
    EXPECT_EQ(completions(std::string(command) + " --"), options);
  }
  EXPECT_EQ(completions("listen --format \"\""), (std::vector<std::string>{"csv", "json", "text"}));
}

TEST(ExampleKovDatTest, GivesTheDefaultsItsCommentsDescribe) {
  std::ifstream file(KOV_EXAMPLE_KOV_DAT);
  std::stringstream text;
  text << file.rdbuf();
  ASSERT_FALSE(text.str().empty());
  testing::MemoryFileSystem files;
  files.add("kov.dat", text.str());
  Scanner scanner;
  const Settings settings = load_config(scanner, files);
  // A comment that started with a keyword would change one of these.
  EXPECT_EQ(settings.irq, 7);
  EXPECT_EQ(settings.port, 0x378);
  EXPECT_EQ(settings.colour, 1);
}

}  // namespace
}  // namespace kov
