// The command lines of the four built programs, run as child processes with
// stdin not a terminal and KOV_LPT naming a bridge to nowhere: a program
// that touched the terminal or the port would fail with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

extern char** environ;

namespace kov {
namespace {

struct Program {
  const char* name;
  const char* path;
  bool refuses_arguments;  // kovsim takes a socket and its own options
};

const Program kPrograms[] = {{"kovdemo", KOVDEMO_PATH, true},
                             {"kovsim", KOVSIM_PATH, false},
                             {"lptbyte", LPTBYTE_PATH, true},
                             {"lptnorm", LPTNORM_PATH, true}};

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Outcome run(const char* path, const std::string& arg) {
  const std::string out = "/tmp/kov_cli_out_" + std::to_string(getpid());
  const std::string err = "/tmp/kov_cli_err_" + std::to_string(getpid());
  std::vector<std::string> env = {"KOV_LPT=bridge:/nonexistent/kov.sock", "TERM=xterm"};
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("KOV_", 0) != 0 && entry.rfind("TERM=", 0) != 0) env.push_back(entry);
  }
  Outcome outcome;
  outcome.exit_code = testing::exit_code_of(testing::spawn_program(path, {arg}, &env, {out, err}));
  outcome.out = slurp(out);
  outcome.err = slurp(err);
  unlink(out.c_str());
  unlink(err.c_str());
  return outcome;
}

TEST(ProgramCommandLineTest, HelpAndVersionAnswerWithoutTouchingAnything) {
  for (const Program& program : kPrograms) {
    for (const char* arg : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(std::string(program.name) + " " + arg);
      Outcome outcome = run(program.path, arg);
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.err, "");
      if (std::string(arg) == "--version") {
        EXPECT_EQ(outcome.out.rfind(std::string(program.name) + " ", 0), 0u) << outcome.out;
        EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
      } else {
        EXPECT_NE(outcome.out.find(program.name), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("--version"), std::string::npos) << outcome.out;
      }
    }
  }
}

TEST(ProgramCommandLineTest, AnyOtherArgumentIsRefusedWithOneLineAndStatus2) {
  for (const Program& program : kPrograms) {
    if (!program.refuses_arguments) continue;
    for (const char* arg : {"--hlep", "-v", "kov.dat", ""}) {
      SCOPED_TRACE(std::string(program.name) + " '" + arg + "'");
      Outcome outcome = run(program.path, arg);
      EXPECT_EQ(outcome.exit_code, 2);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, std::string(program.name) + ": unknown argument '" + arg + "' (see " +
                                 program.name + " --help)\n");
    }
  }
}

// kovsim's refusals come from its own option reader; an empty socket path
// is one of them, refused before any socket is made.
TEST(ProgramCommandLineTest, KovsimRefusesABadCommandLineWithOneLineAndStatus2) {
  struct Case {
    const char* arg;
    const char* err;
  } cases[] = {
      {"", "kovsim: empty socket path given (see kovsim --help)\n"},
      {"--hlep", "kovsim: unexpected argument --hlep (see kovsim --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("kovsim '") + c.arg + "'");
    Outcome outcome = run(KOVSIM_PATH, c.arg);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
}  // namespace kov
