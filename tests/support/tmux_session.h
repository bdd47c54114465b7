// A program run in its own tmux server, for tests that use a program as a
// user does: keys sent with send-keys, the screen read back with
// capture-pane.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kov::testing {

// Runs a shell command and returns what it printed on standard output.
std::string shell_output(const std::string& command);

// Quotes a string for the shell.
std::string shell_quote(const std::string& text);

// The whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Whether tmux can be run here.
bool tmux_installed();

struct TmuxOptions {
  int width = 80;
  int height = 25;
  // TERM in the pane; empty leaves tmux's default.
  std::string terminal_type;
  // Where the command starts; empty for the session's own folder.
  std::string working_directory;
};

class TmuxSession {
 public:
  // Starts `command` (shell command lines) in a new detached session.
  explicit TmuxSession(const std::string& command, const TmuxOptions& options = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Runs a tmux command against this session's server and returns what it
  // printed, its errors included.
  std::string tmux(const std::string& arguments) const;

  // Keys as tmux send-keys names them ("Enter", "F3", "Tab", "C-x"), or
  // text sent literally.
  void send_keys(const std::string& keys);
  void send_text(const std::string& text);

  // The visible screen; with colours, tmux's escape sequences included.
  std::string capture(bool colours = false) const;
  std::vector<std::string> screen() const;
  // A screen row, counted from 1; empty past the last.
  std::string row(int number) const;
  // The screen and the lines scrolled off it.
  std::string transcript() const;

  // Each waits until its condition holds; false after the time-out.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_row(int number, const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the command has ended. The pane stays, showing what the
  // program left on it.
  bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The process of the command: the program itself when the command execs
  // it ("exec kovdemo"); -1 when there is none.
  pid_t command_pid() const;
  // The exit status of the command once it has ended, -1 before.
  int exit_status() const;
  // Whether the terminal modes after the command are those found before it.
  bool modes_restored() const;

  // A file in the session's own folder, which is removed with the session.
  std::string path(const std::string& file) const;

 private:
  std::string directory_;
};

}  // namespace kov::testing
