// The command lines of the four built programs, run as child processes with
// stdin not a terminal and KOV_LPT naming a bridge to nowhere: a program
// that touched the terminal or the port would fail with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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

// Runs the program with one argument; its standard output goes to
// `stdout_path` when one is given (such as /dev/full), else to a file read back.
Outcome run(const char* path, const std::string& arg, const std::string& stdout_path = "") {
  const std::string out =
      stdout_path.empty() ? "/tmp/kov_cli_out_" + std::to_string(getpid()) : stdout_path;
  const std::string err = "/tmp/kov_cli_err_" + std::to_string(getpid());
  std::vector<std::string> env = {"KOV_LPT=bridge:/nonexistent/kov.sock", "TERM=xterm"};
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("KOV_", 0) != 0 && entry.rfind("TERM=", 0) != 0) env.push_back(entry);
  }
  Outcome outcome;
  outcome.exit_code = testing::exit_code_of(testing::spawn_program(path, {arg}, &env, {out, err}));
  if (stdout_path.empty()) {
    outcome.out = slurp(out);
    unlink(out.c_str());
  }
  outcome.err = slurp(err);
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
        EXPECT_EQ(outcome.out.rfind(std::string("Usage: ") + program.name + " ", 0), 0u)
            << outcome.out;
        EXPECT_NE(outcome.out.find("--version"), std::string::npos) << outcome.out;
      }
    }
  }
}

// A help text or version line that cannot be written is a failure, said
// on stderr, not a silent success.
TEST(ProgramCommandLineTest, AnAnswerThatCannotBeWrittenExitsWithStatus1) {
  std::vector<Program> programs(std::begin(kPrograms), std::end(kPrograms));
  programs.push_back({"kovctl", KOVCTL_PATH, false});
  for (const Program& program : programs) {
    for (const char* arg : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program.name) + " " + arg);
      Outcome outcome = run(program.path, arg, "/dev/full");
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_EQ(outcome.err, std::string(program.name) +
                                 ": cannot write to standard output: No space left on device\n");
    }
  }
}

TEST(ProgramCommandLineTest, AnyOtherArgumentIsRefusedWithOneLineAndStatus2) {
  for (const Program& program : kPrograms) {
    for (const char* arg : {"--hlep", "-v", "-V", "kov.dat", ""}) {
      // kovsim takes any other word as a socket path.
      if (!program.refuses_arguments && arg[0] != '-') continue;
      SCOPED_TRACE(std::string(program.name) + " '" + arg + "'");
      Outcome outcome = run(program.path, arg);
      EXPECT_EQ(outcome.exit_code, 2);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, std::string(program.name) + ": unknown argument '" + arg + "' (see " +
                                 program.name + " --help)\n");
    }
  }
}

// An empty socket path is a usage error too, refused by kovsim's option
// reader before any socket is made.
TEST(ProgramCommandLineTest, KovsimRefusesAnEmptySocketPathWithOneLineAndStatus2) {
  Outcome outcome = run(KOVSIM_PATH, "");
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "kovsim: empty socket path given (see kovsim --help)\n");
}

}  // namespace
}  // namespace kov
