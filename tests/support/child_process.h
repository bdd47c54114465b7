// A program started in the background for a test, stopped when the test
// is done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kov::testing {

// Where a started program's standard output and error go: a file (created
// or emptied), a descriptor of this process, or, with neither, this
// process's own. Its standard input is the file `in_file`, or empty
// (/dev/null) without one.
struct ChildStreams {
  std::string out_file;
  std::string err_file;
  int out_fd = -1;
  int err_fd = -1;
  std::string in_file = {};
};

// Starts `program` with `arguments` and, when `environment` is given, with
// that environment alone ("NAME=value" entries), else with this process's.
// Returns the child's pid, or -1 when it could not be started.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>* environment, const ChildStreams& streams);

// Waits for `pid` and returns its exit status; -1 when it did not exit
// normally (or `pid` is no child).
int exit_code_of(pid_t pid);

class ChildProcess {
 public:
  // Starts the program with the arguments; its standard output goes to
  // `output_file` and its standard error to `error_file` when those are
  // not empty.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& output_file = "", const std::string& error_file = "");
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const ChildStreams& streams);
  ~ChildProcess();  // SIGTERM, then waits
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends the signal and waits for the end; returns the exit status, or
  // 128 + the signal number when the program died of a signal.
  int stop(int signal_number);
  // Waits for the program to end by itself; its exit status as stop gives
  // it, or nullopt when it still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
};

// Waits until the path exists; false after the time-out.
bool wait_for_path(const std::string& path,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kov::testing
