// The built lptbyte and lptnorm, run as child processes. They are never run
// with raw I/O: every run names a backend that cannot touch a real port.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kov::portmode {
namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {{"lptbyte", LPTBYTE_PATH}, {"lptnorm", LPTNORM_PATH}};

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A temporary file that is removed again.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/kov_portmode_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the program with `args` and KOV_LPT set to `kov_lpt`, stdin empty,
// and collects its exit status and output.
Run run(const char* path, std::vector<std::string> args, const std::string& kov_lpt) {
  std::vector<std::string> env_text = {"KOV_LPT=" + kov_lpt};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KOV_", 0) != 0) env_text.push_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  TempFile out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  Run result;
  pid_t pid;
  int rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << path;
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = read_file(out.path());
  result.err = read_file(err.path());
  return result;
}

// A bridge to nowhere: a program that tried to reach the port would fail.
constexpr const char* kNoBridge = "bridge:/nonexistent/kov.sock";

TEST(PortModeProgramTest, HelpPrintsUsageWithoutTouchingThePort) {
  for (const auto& program : kPrograms) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(program.name) + " " + flag);
      Run result = run(program.path, {"ignored", flag}, kNoBridge);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out.rfind(std::string("usage: ") + program.name + "\n", 0), 0u)
          << result.out;
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST(PortModeProgramTest, BackendsWithoutAnEcrAreRefusedWithOneLine) {
  struct Case {
    const char* name;
    const char* kov_lpt;
    const char* expected_reason;
  };
  const Case cases[] = {
      {"simulated module", "sim",
       "KOV_LPT=sim cannot reach the ECR at 0x77A (use io or bridge:PATH)"},
      {"ppdev", "ppdev:/dev/parport0",
       "KOV_LPT=ppdev:/dev/parport0 cannot reach the ECR at 0x77A (use io or bridge:PATH)"},
      {"unknown", "parport", "KOV_LPT=parport names no port backend (use io or bridge:PATH)"},
  };
  for (const auto& program : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " " + c.name);
      Run result = run(program.path, {}, c.kov_lpt);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string(program.name) + ": " + c.expected_reason + "\n");
    }
  }
}

TEST(PortModeProgramTest, BridgeThatCannotBeOpenedIsOneLineAndExit1) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.name);
    Run result = run(program.path, {}, kNoBridge);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(std::string(program.name) + ": ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

}  // namespace
}  // namespace kov::portmode
