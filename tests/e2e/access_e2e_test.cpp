// Nobody else at the module, tried as another user of the machine would:
// kovsim turns away another user's programs, kovdemo and lptbyte refuse
// another user's socket, no file the programs write follows a planted
// symbolic link, new ones are their owner's alone, and a kovdemo installed
// setuid root runs as its real user once the port is open; and the port
// trace, which grows by megabytes a second, stops at its bound and says so
// on the screen. A second user
// needs a root test run (setpriv starts the programs as nobody and as
// 65533); without one those tests skip with a message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tmux_session.h"

namespace kov::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNobody = "65534";
constexpr const char* kStranger = "65533";  // a third user, without an entry

// The command line prefix that runs a program as `uid`, its group alike and
// no supplementary group.
std::string as_user(const std::string& uid) {
  return "setpriv --reuid=" + uid + " --regid=" + uid + " --clear-groups ";
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class AccessE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kov-access-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::all);  // every user of the test can work in it
    socket_ = (dir_ / "kov.sock").string();
  }
  void TearDown() override {
    session_.reset();
    kovsim_.reset();
    fs::remove_all(dir_);
  }

  static bool second_user_possible() {
    return geteuid() == 0 && std::system("setpriv --version >/dev/null 2>&1") == 0;
  }

  // kovsim on the socket in the test's folder, started by `prefix` (empty,
  // or as_user()) after the shell commands `setup`, its standard error in
  // kovsim.err.
  void start_kovsim(const std::string& prefix, const std::string& options = "--ecr 35",
                    const std::string& setup = "") {
    const std::string command = "cd " + shell_quote(dir_.string()) + "; " + setup + "exec " +
                                prefix + KOVSIM_PATH + " " + options + " " + shell_quote(socket_) +
                                " 2>" + shell_quote((dir_ / "kovsim.err").string());
    kovsim_ = std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", command},
                                             (dir_ / "kovsim.out").string());
    ASSERT_TRUE(wait_for_path(socket_)) << "kovsim did not create its socket";
  }

  // Runs a shell command in the test's folder without a terminal.
  Outcome run(const std::string& command) {
    const std::string line =
        "cd " + shell_quote(dir_.string()) + " && " + command + " </dev/null >out 2>err";
    const int wait_status = std::system(line.c_str());
    return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, read_file(dir_ / "out"),
            read_file(dir_ / "err")};
  }
  Outcome run_on_bridge(const std::string& prefix, const std::string& program,
                        const std::string& arguments = "") {
    return run(prefix + "env KOV_LPT=bridge:" + shell_quote(socket_) + " " + program + " " +
               arguments);
  }

  fs::path dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> kovsim_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(AccessE2eTest, KovsimTurnsAwayAnotherUsersPrograms) {
  if (!second_user_possible()) GTEST_SKIP() << "another user needs a root run and setpriv";
  start_kovsim("");
  struct stat found;
  ASSERT_EQ(stat(socket_.c_str(), &found), 0);
  EXPECT_EQ(found.st_mode & 07777, 0600u);

  // As created, the socket lets nobody else connect at all.
  Outcome refused = run_on_bridge(as_user(kNobody), LPTBYTE_PATH);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Permission denied")) << refused.err;

  // Opened up by hand, the socket still serves nobody else: kovsim reads
  // nothing from them and says whom it turned away.
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);
  refused = run_on_bridge(as_user(kNobody), LPTBYTE_PATH);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err,
              HasSubstr("lptbyte: the port bridge " + socket_ + " refused the connection"));
  const Outcome check = run_on_bridge(as_user(kNobody), KOVDEMO_PATH, "--check");
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out,
              HasSubstr("FAIL backend: the port bridge " + socket_ + " refused the connection"));

  // Its own user (root here) is served as before.
  const Outcome own = run_on_bridge("", LPTBYTE_PATH);
  EXPECT_EQ(own.status, 0) << own.err;
  kovsim_->stop(SIGTERM);
  const std::string ecr = read_file(dir_ / "kovsim.out");
  EXPECT_EQ(ecr, "ECR read 0x35\nECR write 0x35\n") << "only root's lptbyte reached the ECR";
  const std::string said = read_file(dir_ / "kovsim.err");
  EXPECT_THAT(said, HasSubstr("kovsim: refused a client of user nobody (65534) on " + socket_ +
                              ": only your own user or root is served"));
}

TEST_F(AccessE2eTest, KovdemoAndLptbyteRefuseAnotherUsersSocket) {
  if (!second_user_possible()) GTEST_SKIP() << "another user needs a root run and setpriv";
  // nobody runs a kovsim there first and opens its socket to everyone, as
  // someone out to read what others send would.
  start_kovsim(as_user(kNobody));
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);
  const std::string cause = "refused the port bridge " + socket_ +
                            ": the socket belongs to user nobody (65534), not to you";
  const std::string fix = "start kovsim yourself on a socket in $XDG_RUNTIME_DIR";
  const std::string refusal = cause + " (" + fix + ")";

  for (const std::string& user : {std::string(kStranger), std::string("0")}) {
    SCOPED_TRACE("as user " + user);
    const Outcome check = run_on_bridge(as_user(user), KOVDEMO_PATH, "--check");
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out,
                HasSubstr("FAIL backend: " + cause + "\n     what to do: " + fix + "\n"));
    const Outcome lptbyte = run_on_bridge(as_user(user), LPTBYTE_PATH);
    EXPECT_EQ(lptbyte.status, 1);
    EXPECT_EQ(lptbyte.err, "lptbyte: " + refusal + "\n");
  }

  // kovdemo itself, on a terminal, stops with that one line before the
  // screen is taken.
  const std::string command = as_user(kStranger) + "env LANG=C.UTF-8 KOV_LPT=bridge:" + socket_ +
                              " " + KOVDEMO_PATH + " 2>stderr";
  TmuxOptions options;
  options.working_directory = dir_.string();
  session_ = std::make_unique<TmuxSession>("sh -c " + shell_quote(command), options);
  ASSERT_TRUE(session_->wait_for_exit());
  EXPECT_EQ(session_->exit_status(), 1);
  EXPECT_EQ(read_file(dir_ / "stderr"), "kovdemo: " + refusal + "\n");

  // nobody's own programs use it.
  const Outcome own = run_on_bridge(as_user(kNobody), KOVDEMO_PATH, "--check");
  EXPECT_THAT(own.out, HasSubstr("OK   backend: bridge " + socket_ + "\n"));
  kovsim_->stop(SIGTERM);
  EXPECT_EQ(read_file(dir_ / "kovsim.out"), "ECR read 0x35\n")
      << "only nobody's check read the ECR";
}

// Another user has put a link where a program will write: the program
// refuses to start, and the file the link points to stays as it was.
TEST_F(AccessE2eTest, APlantedSymbolicLinkIsRefusedForEveryFileTheProgramsWrite) {
  const fs::path victim = dir_ / "victim";
  const fs::path planted = dir_ / "planted";
  fs::create_symlink(victim, planted);
  const std::string link = shell_quote(planted.string());
  const std::string second_socket = shell_quote((dir_ / "b.sock").string());
  struct Case {
    const char* name;
    std::string command;
    bool on_screen;  // kovdemo needs a terminal before it opens the Packet log
    std::string said;
  } cases[] = {
      {"KOV_TRACE", std::string("KOV_TRACE=") + link + " " + KOVDEMO_PATH + " --check", false,
       "FAIL backend: cannot write the port trace " + planted.string() +
           ": it is a symbolic link, which is not followed"},
      {"KOV_LOG", std::string("KOV_LOG=") + link + " " + KOVDEMO_PATH, true,
       "kovdemo: cannot write the Packet log " + planted.string() +
           ": it is a symbolic link, which is not followed"},
      {"--ecr-log", std::string(KOVSIM_PATH) + " --ecr-log " + link + " " + shell_quote(socket_),
       false, "kovsim: cannot write " + planted.string() + ": it is a symbolic link"},
      {"--air-log",
       std::string(KOVSIM_PATH) + " --air-log " + link + " " + shell_quote(socket_) + " " +
           second_socket,
       false, "kovsim: cannot write " + planted.string() + ": it is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim) << "precious\n";
    std::string said;
    if (c.on_screen) {
      TmuxOptions options;
      options.working_directory = dir_.string();
      session_ = std::make_unique<TmuxSession>(
          "sh -c " + shell_quote("env LANG=C.UTF-8 " + c.command + " 2>stderr"), options);
      ASSERT_TRUE(session_->wait_for_exit());
      EXPECT_EQ(session_->exit_status(), 1);
      said = read_file(dir_ / "stderr");
      session_.reset();
    } else {
      const Outcome refused = run("env " + c.command);
      EXPECT_EQ(refused.status, 1);
      said = refused.out + refused.err;
    }
    EXPECT_THAT(said, HasSubstr(c.said));
    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_FALSE(fs::exists(socket_)) << "kovsim must not start";
  }
}

TEST_F(AccessE2eTest, NewFilesAreTheirOwnersAloneUnderAnOpenUmask) {
  Outcome made = run("umask 000; KOV_TRACE=trace.vcd " + std::string(KOVDEMO_PATH) + " --check");
  EXPECT_EQ(made.status, 0) << made.out;
  start_kovsim("", "--ecr-log ecr.log", "umask 000; ");
  const Outcome lptbyte =
      run("umask 000; " + std::string("KOV_LPT=bridge:") + socket_ + " " + LPTBYTE_PATH);
  EXPECT_EQ(lptbyte.status, 0) << lptbyte.err;
  kovsim_->stop(SIGTERM);
  for (const char* file : {"trace.vcd", "ecr.log"}) {
    SCOPED_TRACE(file);
    struct stat found;
    ASSERT_EQ(stat((dir_ / file).c_str(), &found), 0);
    EXPECT_EQ(found.st_mode & 07777, 0600u);
  }
}

// The /proc/PID/status fields of a process, tabs as spaces.
std::map<std::string, std::string> process_status(const std::string& pid) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(read_file("/proc/" + pid + "/status"));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    for (char& c : value)
      if (c == '\t') c = ' ';
    value.erase(0, value.find_first_not_of(' '));
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

// Installed setuid root and started by nobody, kovdemo opens its port as
// root and then runs as nobody alone: the kernel shows no root id and no
// capability left.
TEST_F(AccessE2eTest, ASetuidRootKovdemoRunsAsItsRealUserOnceThePortIsOpen) {
  if (!second_user_possible()) GTEST_SKIP() << "a setuid root start needs a root run and setpriv";
  const fs::path installed = dir_ / "kovdemo";
  fs::copy_file(KOVDEMO_PATH, installed);
  ASSERT_EQ(chmod(installed.c_str(), 04755), 0);
  const std::string command =
      as_user(kNobody) + "sh -c " + shell_quote("echo $$ > pid; exec env LANG=C.UTF-8 ./kovdemo");
  TmuxOptions options;
  options.working_directory = dir_.string();
  session_ = std::make_unique<TmuxSession>(command, options);
  ASSERT_TRUE(session_->wait_for("Command")) << session_->capture();
  std::string pid = read_file(dir_ / "pid");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  const auto status = process_status(pid);
  ASSERT_TRUE(status.count("Uid")) << "no status for process " << pid;
  EXPECT_EQ(status.at("Uid"), "65534 65534 65534 65534");
  EXPECT_EQ(status.at("Gid"), "65534 65534 65534 65534");
  EXPECT_EQ(status.at("CapEff"), "0000000000000000");
  EXPECT_EQ(status.at("CapPrm"), "0000000000000000");
  EXPECT_EQ(status.at("NoNewPrivs"), "1");
  session_->send_keys("F3");
  ASSERT_TRUE(session_->wait_for_exit());
  EXPECT_EQ(session_->exit_status(), 0);
}

// A setuid-root kovdemo reads kov.dat with its user's rights: a kov.dat
// only root may read is not read (the check runs on the defaults), one the
// user may read is.
TEST_F(AccessE2eTest, ASetuidRootKovdemoReadsKovDatWithItsUsersRights) {
  if (!second_user_possible()) GTEST_SKIP() << "a setuid root start needs a root run and setpriv";
  const fs::path installed = dir_ / "kovdemo";
  fs::copy_file(KOVDEMO_PATH, installed);
  ASSERT_EQ(chmod(installed.c_str(), 04755), 0);
  std::ofstream(dir_ / "kov.dat") << "port=278\n";
  struct Case {
    mode_t mode;
    const char* settings;
  } cases[] = {{0600, "port 0x378"}, {0644, "port 0x278"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(chmod((dir_ / "kov.dat").c_str(), c.mode), 0);
    const Outcome check = run(as_user(kNobody) + "./kovdemo --check");
    EXPECT_THAT(check.out, HasSubstr(c.settings)) << check.err;
  }
}

// A long send fills a trace bounded at 1 MB: the screen says so, the file
// stays within the bound and ends with the note, and the program goes on.
TEST_F(AccessE2eTest, TheTraceStopsAtItsBoundAndTheScreenSaysSo) {
  {
    std::ofstream file(dir_ / "big.txt");
    for (int i = 0; i < 4000; ++i) file << "line " << i << " of a file that fills the trace\n";
  }
  const std::string command =
      "env LANG=C.UTF-8 KOV_TRACE=trace.vcd KOV_TRACE_LIMIT=1 " + std::string(KOVDEMO_PATH);
  TmuxOptions options;
  options.working_directory = dir_.string();
  session_ = std::make_unique<TmuxSession>("sh -c " + shell_quote(command), options);
  ASSERT_TRUE(session_->wait_for("Command")) << session_->capture();
  session_->send_text("file big.txt");
  session_->send_keys("Enter");
  // The maker's line keeps saying so while the output window moves on.
  ASSERT_TRUE(
      session_->wait_for_row(3, "Port: simulated module (trace full)", std::chrono::seconds(30)))
      << session_->capture();
  session_->send_keys("F3");
  ASSERT_TRUE(session_->wait_for_exit());
  EXPECT_EQ(session_->exit_status(), 0);
  const std::string trace = read_file(dir_ / "trace.vcd");
  EXPECT_LE(trace.size(), 1000000u);
  EXPECT_THAT(trace, HasSubstr("$comment Port trace reached its bound of 1 MB: later accesses are "
                               "not recorded $end\n"));
}

}  // namespace
}  // namespace kov::testing
