// A program started in the background for a test, stopped when the test
// is done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kov::testing {

class ChildProcess {
 public:
  // Starts the program with the arguments; its standard output goes to
  // `output_file`, its standard error to `error_file` and its standard
  // input comes from `input_file`, each where it is not empty.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& output_file = "", const std::string& input_file = "",
               const std::string& error_file = "");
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
