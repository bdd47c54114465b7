// `kovdemo --check` as a user runs it: no terminal, output to a file,
// against kovsim over the port bridge playing one fault at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tmux_session.h"

namespace kov::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// What one run leaves behind: the exit code, or -1 if the shell did not exit normally, and the
// full text of both output streams.
struct CheckRun {
  int status;
  std::string out;
  std::string err;
};

// Each test works in its own folder, which holds the socket, kovsim's output, any kov.dat and the
// files out and err. A test that needs a server calls start_kovsim() before run_kovdemo().
class CheckE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("kovdemo-check-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover folder could bring a stale kov.dat or socket file, which would change what the
    // check reports.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = (dir_ / "kov.sock").string();
  }
  void TearDown() override {
    // The child goes before the folder, because its socket and its output file are in there.
    kovsim_.reset();
    fs::remove_all(dir_);
  }

  // The list is taken by value, so adding the socket path at the end leaves the caller's options
  // alone. Waiting for the path keeps kovdemo from connecting before the socket exists.
  void start_kovsim(std::vector<std::string> options) {
    options.push_back(socket_);
    kovsim_ = std::make_unique<ChildProcess>(KOVSIM_PATH, options, (dir_ / "kovsim.out").string());
    ASSERT_TRUE(wait_for_path(socket_)) << "kovsim did not create its socket";
  }

  // Runs kovdemo with the arguments in the test's folder, standard input
  // and output not a terminal.
  CheckRun run_kovdemo(const std::string& arguments) {
    // The cd comes first because kovdemo looks for kov.dat in the current folder, and out and err
    // are created there too. Each run overwrites both files.
    const std::string command = "cd " + shell_quote(dir_.string()) +
                                " && KOV_LPT=bridge:" + shell_quote(socket_) + " " + KOVDEMO_PATH +
                                " " + arguments + " </dev/null >out 2>err";
    // std::system() gives a wait status, not an exit code, so it has to be unpacked. The -1
    // matches none of the codes the tests expect (0, 1 and 2).
    const int wait_status = std::system(command.c_str());
    const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return {status, read_file(dir_ / "out"), read_file(dir_ / "err")};
  }

  fs::path dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> kovsim_;
};

// kovsim starts as Linux leaves an ECP port, in PS/2 mode.
TEST_F(CheckE2eTest, HealthyModuleOverTheBridge) {
  start_kovsim({});
  const CheckRun run = run_kovdemo("--check");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("OK   backend: bridge " + socket_ + "\n"));
  // The ECR is at the base port plus 0x402: 0x378 + 0x402 = 0x77A. The top three bits of 0x35 are
  // 001, which is PS/2 mode.
  EXPECT_THAT(run.out, HasSubstr("OK   ECR mode: PS/2 (byte) mode (ECR at 0x77A reads 0x35)\n"));
  EXPECT_THAT(run.out, HasSubstr("OK   status at rest: PAPER END 1, SELECT 1 (status 0x7F)\n"));
  EXPECT_THAT(run.out, HasSubstr("OK   reset and read: address 0 = 0x00, address 1 = 0x10"));
  EXPECT_THAT(run.out, HasSubstr("OK   round trip: one port access takes "));
  EXPECT_THAT(run.out, HasSubstr("result: the module answered; every step passed\n"));
  // Terminal control sequences begin with the escape character, so its absence shows plain text
  // output.
  EXPECT_THAT(run.out, Not(HasSubstr("\x1b"))) << "the terminal was taken over";
  EXPECT_EQ(run.err, "");
  // The check reads the ECR and leaves it as it was.
  EXPECT_EQ(read_file(dir_ / "kovsim.out"), "ECR read 0x35\n");
}

TEST_F(CheckE2eTest, EachFaultKovsimPlaysHasItsOwnDiagnosis) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string expected_line;
  };
  // Status 0x5F is the healthy 0x7F without bit 0x20, PAPER END. ECR 0x15 has 000 in its top three
  // bits, standard mode. The last two cases share their options and look for different lines of
  // the report, so the check must go on past a failed ECR step.
  const Case cases[] = {
      {"PAPER END held at 0",
       {"--ecr", "35", "--silent", "paper-end-low"},
       "FAIL status at rest: PAPER END 0, SELECT 1 (status 0x5F): PAPER END stuck at 0\n"},
      {"a request never acknowledged",
       {"--ecr", "35", "--silent", "no-answer"},
       "FAIL reset and read: no answer to the read of address 0: the request to send (STROBE) "
       "was not acknowledged within 1000 ms; PAPER END stayed at 1\n"},
      {"a latency of 21 reads",
       {"--ecr", "35", "--latency", "21"},
       "transfer runs timed out on the way: the module answers a handshake step later than the "
       "21 status reads the driver waits\n"},
      {"the ECR in standard mode",
       {"--ecr", "15"},
       "FAIL ECR mode: standard mode, not PS/2 (byte) mode (ECR at 0x77A reads 0x15)\n"
       "     what to do: run lptbyte to set PS/2 (byte) mode"},
      {"standard mode keeps the module from being heard",
       {"--ecr", "15"},
       "FAIL reset and read: no answer to the read of address 0: the request went out, but no "
       "reply came within 1000 ms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_kovsim(c.options);
    const CheckRun run = run_kovdemo("--check");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.expected_line));
    EXPECT_EQ(run.err, "");
    // The next case starts kovsim on the same path. A socket file still there would satisfy
    // wait_for_path() at once, before the new server is up.
    kovsim_.reset();
    ASSERT_FALSE(fs::exists(socket_)) << "kovsim left its socket";
  }
}

// A socket file left behind with nobody serving on it, or no file at all.
TEST_F(CheckE2eTest, NoServerOnTheSocket) {
  struct Case {
    const char* name;
    bool leave_socket_file;
    std::string cause;
  };
  // The order matters: the second case leaves its socket file in the folder, so the case without a
  // file has to run first.
  const Case cases[] = {
      {"no socket file", false, "No such file or directory"},
      {"a socket nobody serves", true, "Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.leave_socket_file) {
      // bind() creates the file and close() does not remove it, so a later connect finds a socket
      // with no listener and is refused.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);  // bound, never listened on: the file stays
    }
    const CheckRun run = run_kovdemo("--check");
    EXPECT_EQ(run.status, 1) << run.out;
    // The whole output is compared, which also proves that no later step is reported once the
    // backend has failed.
    EXPECT_EQ(run.out, "FAIL backend: cannot connect to the port bridge " + socket_ + ": " +
                           c.cause +
                           "\n"
                           "     what to do: is kovsim or the emulator listening there?\n"
                           "result: 1 step failed\n");
  }
}

TEST_F(CheckE2eTest, SettingsComeFromKovDat) {
  start_kovsim({"--base", "278"});
  // Port numbers in kov.dat are hexadecimal without a prefix, so 278 matches the --base given to
  // kovsim. The second line has extra words after a valid setting, which must give a warning and
  // still leave status 0.
  std::ofstream(dir_ / "kov.dat") << "port=278\nirq 5 colour 0\n";
  const CheckRun run = run_kovdemo("--check");
  EXPECT_EQ(run.status, 0) << run.out;
  // The canonical path is expected, so the test also holds where the temporary folder is reached
  // through a symbolic link.
  EXPECT_THAT(run.out,
              HasSubstr("OK   settings: port 0x278, IRQ 5, from " + fs::canonical(dir_).string() +
                        "/kov.dat\n"
                        "     warning: kov.dat line 2: only 'irq 5' is read, not the "
                        "rest, 'colour 0'"));
  // The ECR address follows the configured port: 0x278 + 0x402 = 0x67A.
  EXPECT_THAT(run.out, HasSubstr("OK   ECR mode: PS/2 (byte) mode (ECR at 0x67A reads 0x35)\n"));
  EXPECT_THAT(run.out, HasSubstr("OK   reset and read: address 0 = 0x00, address 1 = 0x10"));
}

TEST_F(CheckE2eTest, WithoutKovDatTheDefaultsHold) {
  start_kovsim({});
  const CheckRun run = run_kovdemo("--check");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("OK   settings: port 0x378, IRQ 7: no kov.dat in " +
                                 fs::canonical(dir_).string() + ", so the defaults hold\n"));
}

TEST_F(CheckE2eTest, ArgumentsAfterCheckAreAUsageError) {
  // No kovsim is started, since the arguments are refused before any step reports. Status 2 keeps
  // a usage error apart from a failed check, which gives 1.
  const CheckRun run = run_kovdemo("--check now");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kovdemo: unknown argument 'now' (see kovdemo --help)\n");
}

}  // namespace
}  // namespace kov::testing
