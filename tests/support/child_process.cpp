/*
 * Starts programs with posix_spawn and collects their exit statuses, for tests that need a real
 * process beside them. Both constructors go through spawn_program, which sets up the three
 * standard streams and gives back a pid, or -1 on failure. ChildProcess keeps that pid until stop
 * or wait has reaped the child, then sets it to -1, so a child is signalled and reaped at most
 * once.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace kov::testing {

namespace {

// The pointers borrow the strings' own storage, so `texts` must outlive the list and stay
// unchanged. The closing null is what ends argv and envp for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (const std::string& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

// A descriptor wins over a file name; with neither, the child inherits the parent's stream.
void direct(posix_spawn_file_actions_t& actions, int stream, const std::string& file, int fd) {
  if (fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, fd, stream);
  else if (!file.empty())
    posix_spawn_file_actions_addopen(&actions, stream, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
}

// The exit status, or 128 + the signal number for a program that died of one.
int signal_or_exit_status(int status) {
  // A child killed by SIGTERM (15) gives 143, the same as one that exits with 143 itself.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

pid_t spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>* environment, const ChildStreams& streams) {
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program);
  const std::vector<char*> argv = pointers(args);
  // A null `environment` passes on the parent's, while an empty vector gives the child no
  // variables at all.
  const std::vector<char*> envp = environment ? pointers(*environment) : std::vector<char*>();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                   streams.in_file.empty() ? "/dev/null" : streams.in_file.c_str(),
                                   O_RDONLY, 0);
  direct(actions, STDOUT_FILENO, streams.out_file, streams.out_fd);
  direct(actions, STDERR_FILENO, streams.err_file, streams.err_fd);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                  environment ? envp.data() : environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int exit_code_of(pid_t pid) {
  int status = 0;
  // Unlike signal_or_exit_status, death by a signal gives -1 here, as does a pid from a failed
  // spawn.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& output_file, const std::string& error_file)
    : pid_(spawn_program(program, arguments, nullptr, {output_file, error_file})) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const ChildStreams& streams)
    : pid_(spawn_program(program, arguments, nullptr, streams)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop(SIGTERM);
}

int ChildProcess::stop(int signal_number) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  int status = 0;
  // Blocks until the child ends, so a child that ignores the signal holds up the caller, the
  // destructor included.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return signal_or_exit_status(status);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Polled before the clock is checked, so even a zero timeout notices a child that has already
    // ended. After a time-out the pid is kept, and wait or stop can be called again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return signal_or_exit_status(status);
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool wait_for_path(const std::string& path, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  struct stat info;
  while (stat(path.c_str(), &info) != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kov::testing
