// The privilege drop, run in a child process that first takes the shape a
// privileged start gives it (installed setuid root, a file capability,
// root itself), and read back in /proc/self/status as the kernel sees it.
#include "platform/privilege.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "platform/stdio_file_system.h"

namespace kov::platform {
namespace {

constexpr uid_t kUser = 65534;  // nobody
constexpr gid_t kGroup = 65534;

// Sets the effective and permitted capabilities to `mask` (capabilities
// 0-31) within those held, the inheritable ones and the rest to none.
bool set_capabilities(std::uint32_t mask) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective = data[0].permitted = data[0].permitted & mask;
  data[0].inheritable = 0;
  data[1] = {};
  return syscall(SYS_capset, &header, data) == 0;
}

// How the child is started before it drops.
enum class Start {
  kSetuidRoot,      // real user nobody, effective and saved root, extra groups
  kFileCapability,  // user nobody with CAP_SYS_RAWIO, as `setcap cap_sys_rawio+ep` gives
  kRoot,            // root itself, as under sudo
  kSetuidNoSetgid,  // setuid root whose CAP_SETGID is gone: the groups cannot be cleared
};

bool take_shape(Start start) {
  const gid_t extra[] = {4, 7};
  switch (start) {
    case Start::kSetuidRoot:
      return setgroups(2, extra) == 0 && setresgid(kGroup, 0, 0) == 0 &&
             setresuid(kUser, 0, 0) == 0;
    case Start::kFileCapability:
      return prctl(PR_SET_KEEPCAPS, 1) == 0 && setgroups(0, nullptr) == 0 &&
             setresgid(kGroup, kGroup, kGroup) == 0 && setresuid(kUser, kUser, kUser) == 0 &&
             set_capabilities(CAP_TO_MASK(CAP_SYS_RAWIO));
    case Start::kRoot:
      return setgroups(2, extra) == 0;
    case Start::kSetuidNoSetgid:
      return setgroups(2, extra) == 0 && setresgid(kGroup, 0, 0) == 0 &&
             setresuid(kUser, 0, 0) == 0 && set_capabilities(~CAP_TO_MASK(CAP_SETGID));
  }
  return false;
}

struct Outcome {
  std::string error;                          // the drop's, "" when it succeeded
  std::map<std::string, std::string> status;  // the fields of /proc/self/status after it
};

// Runs `work` in a child started as `start` and hands back what it
// reported, over a pipe.
std::string run_in_child(Start start, const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe\n";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const std::string report = take_shape(start) ? work() : "could not take the shape\n";
    (void)!write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return report;
}

// Runs the drop in a child started as `start`; the child reports one line
// with the error (or "ok"), then its /proc/self/status.
Outcome drop_in_child(Start start) {
  const std::string report = run_in_child(start, [] {
    const std::optional<Error> error = drop_privileges();
    std::ifstream status("/proc/self/status");
    std::stringstream text;
    text << status.rdbuf();
    return (error ? describe(*error) : "ok") + "\n" + text.str();
  });
  std::istringstream lines(report);
  Outcome outcome;
  std::getline(lines, outcome.error);
  if (outcome.error == "ok") outcome.error.clear();
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    for (char& c : value)
      if (c == '\t') c = ' ';
    while (!value.empty() && value.back() == ' ') value.pop_back();
    outcome.status[line.substr(0, colon)] = value;
  }
  return outcome;
}

constexpr const char* kNoCapability = "0000000000000000";

class PrivilegeDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a child as a privileged program";
  }
};

TEST_F(PrivilegeDropTest, EveryPrivilegedStartEndsAsTheRealUserWithNothingMore) {
  struct Case {
    const char* name;
    Start start;
    const char* ids;     // Uid: and Gid: (real, effective, saved, file system)
    bool bounding_gone;  // the bounding set can be emptied only with CAP_SETPCAP
  } cases[] = {
      {"installed setuid root", Start::kSetuidRoot, "65534 65534 65534 65534", true},
      {"a file capability", Start::kFileCapability, "65534 65534 65534 65534", false},
      {"root itself", Start::kRoot, "0 0 0 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = drop_in_child(c.start);
    ASSERT_EQ(outcome.error, "");
    ASSERT_FALSE(outcome.status.empty()) << "no /proc/self/status";
    const auto& status = outcome.status;
    EXPECT_EQ(status.at("Uid"), c.ids);
    EXPECT_EQ(status.at("Gid"), c.ids);
    EXPECT_EQ(status.at("Groups"), "");
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
      EXPECT_EQ(status.at(set), kNoCapability) << set;
    if (c.bounding_gone) {
      EXPECT_EQ(status.at("CapBnd"), kNoCapability);
    }
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
  }
}

TEST_F(PrivilegeDropTest, ADropThatCannotFinishIsAnErrorNotASilentHalfDrop) {
  const Outcome outcome = drop_in_child(Start::kSetuidNoSetgid);
  EXPECT_EQ(
      outcome.error.rfind(
          "cannot drop privileges: clear the supplementary groups: Operation not permitted", 0),
      0u)
      << outcome.error;
  EXPECT_NE(outcome.error.find("Access in the README"), std::string::npos) << outcome.error;
}

// A setuid program reads the files its user names (kov.dat among them)
// with that user's rights, not root's, and is root again afterwards for
// the port.
TEST_F(PrivilegeDropTest, ASetuidProgramOpensFilesWithItsRealUsersRights) {
  char folder_template[] = "/tmp/kov_real_user_XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  chmod(folder.c_str(), 0755);
  const std::string root_only = folder / "kov.dat";
  const std::string shared = folder / "shared.dat";
  for (const auto& [path, mode] : {std::pair{root_only, 0600}, std::pair{shared, 0644}}) {
    std::ofstream(path) << "PORT=278\n";
    chmod(path.c_str(), static_cast<mode_t>(mode));
  }

  const std::string report = run_in_child(Start::kSetuidRoot, [&] {
    StdioFileSystem files;
    const int direct = open(root_only.c_str(), O_RDONLY);
    std::string seen = direct >= 0 ? "root may read it" : "root may not read it";
    if (direct >= 0) close(direct);
    seen += files.open_text(root_only.c_str()) ? ", root-only opened" : ", root-only refused";
    seen += files.open_text(shared.c_str()) ? ", shared opened" : ", shared refused";
    seen += geteuid() == 0 && getegid() == 0 ? ", root again" : ", root lost";
    return seen;
  });
  std::filesystem::remove_all(folder);

  EXPECT_EQ(report, "root may read it, root-only refused, shared opened, root again");
}

}  // namespace
}  // namespace kov::platform
