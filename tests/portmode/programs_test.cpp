// The built lptbyte and lptnorm, run as child processes. They are never run
// with raw I/O: every run names a backend that cannot touch a real port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portmode/port_mode.h"
#include "ports/bridge/bridge_port.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace kov::portmode {

using testing::exit_code_of;
namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {{"lptbyte", LPTBYTE_PATH}, {"lptnorm", LPTNORM_PATH}};

struct Outcome {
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

// A started child process with stdin empty, this process's environment
// without its KOV_ variables plus `env`, and stdout and stderr going to the
// given descriptors or files.
pid_t spawn(const char* path, std::vector<std::string> args, std::vector<std::string> env,
            const std::string& out_file, const std::string& err_file, int out_fd = -1,
            int err_fd = -1) {
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KOV_", 0) != 0) env.push_back(*e);
  const pid_t pid = testing::spawn_program(path, args, &env, {out_file, err_file, out_fd, err_fd});
  EXPECT_GT(pid, 0) << "cannot start " << path;
  return pid;
}

// One run of a port mode program with KOV_LPT set to `kov_lpt`; finish()
// waits for it and collects its exit status and output.
class ProgramRun {
 public:
  ProgramRun(const char* path, std::vector<std::string> args, const std::string& kov_lpt)
      : pid_(spawn(path, std::move(args), {"KOV_LPT=" + kov_lpt}, out_.path(), err_.path())) {}

  Outcome finish() {
    Outcome result;
    result.exit_code = exit_code_of(pid_);
    result.out = read_file(out_.path());
    result.err = read_file(err_.path());
    return result;
  }

 private:
  TempFile out_, err_;
  pid_t pid_;
};

Outcome run(const char* path, std::vector<std::string> args, const std::string& kov_lpt) {
  return ProgramRun(path, std::move(args), kov_lpt).finish();
}

// A bridge to nowhere: a program that tried to reach the port would fail.
constexpr const char* kNoBridge = "bridge:/nonexistent/kov.sock";

TEST(PortModeProgramTest, HelpPrintsUsageWithoutTouchingThePort) {
  for (const auto& program : kPrograms) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(program.name) + " " + flag);
      Outcome result = run(program.path, {flag}, kNoBridge);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out.rfind(std::string("Usage: ") + program.name + " [OPTION]\n", 0), 0u)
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
      Outcome result = run(program.path, {}, c.kov_lpt);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string(program.name) + ": " + c.expected_reason + "\n");
    }
  }
}

TEST(PortModeProgramTest, BridgeThatCannotBeOpenedIsOneLineAndExit1) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.name);
    Outcome result = run(program.path, {}, kNoBridge);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(std::string(program.name) + ": ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

// An upper bound for a child's answer, only reached when it never comes.
constexpr int kAnswerBoundMs = 10000;

std::string socket_path(const char* what) {
  static int count = 0;
  return "/tmp/kov_portmode_" + std::to_string(getpid()) + "_" + what + std::to_string(++count) +
         ".sock";
}

// Lines read from a pipe; next() gives "" when the writer ends or goes
// quiet past the bound.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  std::string next() {
    for (;;) {
      std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, kAnswerBoundMs) != 1) return "";
      char chunk[256];
      ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// kovsim serving the simulated module with the ECR at a chosen value; it
// prints a line per ECR access on stdout.
class Kovsim {
 public:
  explicit Kovsim(std::uint8_t ecr) : socket_(socket_path("kovsim")) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    char ecr_text[4];
    std::snprintf(ecr_text, sizeof ecr_text, "%02X", ecr);
    pid_ =
        spawn(KOVSIM_PATH, {"--no-echo", "--ecr", ecr_text, socket_}, {}, "", "", out[1], err[1]);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    ecr_lines_ = LineReader(out_fd_);
    // kovsim says so on stderr once it listens.
    LineReader err_lines(err_fd_);
    std::string line = err_lines.next();
    EXPECT_EQ(line.rfind("kovsim: serving", 0), 0u) << line;
  }

  ~Kovsim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      EXPECT_EQ(exit_code_of(pid_), 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  std::string kov_lpt() const { return "bridge:" + socket_; }
  const std::string& socket() const { return socket_; }
  LineReader& ecr_lines() { return ecr_lines_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  LineReader ecr_lines_{-1};
};

// Reads the ECR over a connection of our own, after the program's: kovsim
// serves connections in order, so every ECR line of the program comes
// before the line of this read.
std::uint8_t probe_ecr(const Kovsim& kovsim) {
  platform::Error error;
  auto port = platform::BridgePort::open(kovsim.socket(), error);
  if (!port) {
    ADD_FAILURE() << platform::describe(error);
    return 0;
  }
  return port->read_port(kEcrAddress);
}

std::string ecr_line(const char* kind, std::uint8_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "ECR %s 0x%02X", kind, value);
  return text;
}

TEST(PortModeProgramTest, OverTheBridgeReadsOnceAndWritesTheModeOnce) {
  struct Case {
    const char* name;
    const Program& program;
    std::uint8_t ecr;
    std::uint8_t expected;
    std::vector<std::string> args;
  };
  const Program& lptbyte = kPrograms[0];
  const Program& lptnorm = kPrograms[1];
  const Case cases[] = {
      {"lptbyte from ECP FIFO mode", lptbyte, 0x75, 0x35, {}},
      {"lptbyte when already PS/2", lptbyte, 0x35, 0x35, {}},
      {"lptbyte from a floating bus", lptbyte, 0xFF, 0x3F, {}},
      {"lptnorm from ECP FIFO mode", lptnorm, 0x75, 0x15, {}},
      {"lptnorm from PS/2", lptnorm, 0x35, 0x15, {}},
      {"lptnorm from a floating bus", lptnorm, 0xFF, 0x1F, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kovsim kovsim(c.ecr);
    Outcome result = run(c.program.path, c.args, kovsim.kov_lpt());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(probe_ecr(kovsim), c.expected);
    auto& lines = kovsim.ecr_lines();
    EXPECT_EQ(lines.next(), ecr_line("read", c.ecr));
    EXPECT_EQ(lines.next(), ecr_line("write", c.expected));
    EXPECT_EQ(lines.next(), ecr_line("read", c.expected)) << "the probe's read comes next";
  }
}

// Version and refused arguments answer before the port is opened: the
// first ECR access kovsim sees is the probe's.
TEST(PortModeProgramTest, VersionAndRefusedArgumentsLeaveTheEcrAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {"version", {"--version"}, 0},
      {"a misspelt help", {"--hlep"}, 2},
      {"a word after help", {"--help", "now"}, 2},
  };
  for (const auto& program : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " " + c.name);
      Kovsim kovsim(0x75);
      Outcome result = run(program.path, c.args, kovsim.kov_lpt());
      EXPECT_EQ(result.exit_code, c.exit_code);
      EXPECT_EQ(probe_ecr(kovsim), 0x75);
      EXPECT_EQ(kovsim.ecr_lines().next(), ecr_line("read", 0x75)) << "only the probe's read";
    }
  }
}

// A bridge that accepts the connection and drops it unanswered: the mode
// was not set, and the program must not claim it was.
TEST(PortModeProgramTest, BridgeLostBeforeTheAnswerIsReportedAsFailure) {
  std::string path = socket_path("dropping");
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  ProgramRun program(kPrograms[0].path, {}, "bridge:" + path);
  pollfd ready{listener, POLLIN, 0};
  // The request arrives, then the server goes without answering it. (A
  // server that closes before any request is one that refuses the client.)
  if (poll(&ready, 1, kAnswerBoundMs) == 1) {
    const int connection = accept(listener, nullptr, nullptr);
    char request[4];
    (void)!recv(connection, request, sizeof request, MSG_WAITALL);
    close(connection);
  }
  Outcome result = program.finish();
  close(listener);
  unlink(path.c_str());

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "lptbyte: lost the connection to the port bridge " + path + "\n");
}

}  // namespace
}  // namespace kov::portmode
