// A program run in its own tmux server at 80x25, for tests that use a
// program as a user does: keys sent with send-keys, the screen read back
// with capture-pane.
#pragma once

#include <chrono>
#include <string>

namespace kov::testing {

// Runs a shell command and returns what it printed on standard output.
std::string shell_output(const std::string& command);

// Quotes a string for the shell.
std::string shell_quote(const std::string& text);

class TmuxSession {
 public:
  // Starts `command` (a shell command line) in a new detached session.
  explicit TmuxSession(const std::string& command, int width = 80, int height = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys as tmux send-keys names them ("Enter", "F3", "Tab", "C-x"), or
  // text sent literally.
  void send_keys(const std::string& keys);
  void send_text(const std::string& text);
  // The visible screen; with colours, tmux's escape sequences included.
  std::string capture(bool colours = false) const;
  // Waits until the screen holds `text`; false after the time-out.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the program has ended and returns its exit status, or -1
  // after the time-out. The pane then shows "[exit N]" below what the
  // program left on it.
  int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string tmux(const std::string& arguments) const;
  std::string socket_;
};

}  // namespace kov::testing
