#include "tests/support/tmux_session.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kov::testing {

std::string shell_output(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), got);
  pclose(pipe);
  return output;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

std::string unique_socket_name() {
  static std::atomic<int> sessions{0};
  return "kovtest-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
}

}  // namespace

TmuxSession::TmuxSession(const std::string& command, int width, int height)
    : socket_(unique_socket_name()) {
  // The shell stays after the program so that its exit status and last
  // screen can be read.
  const std::string wrapped = command + "; echo \"[exit $?]\"; exec sleep 3600";
  tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " " + shell_quote(wrapped));
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  return shell_output("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void TmuxSession::send_keys(const std::string& keys) {
  tmux("send-keys " + keys);
}

void TmuxSession::send_text(const std::string& text) {
  tmux("send-keys -l " + shell_quote(text));
}

std::string TmuxSession::capture(bool colours) const {
  return tmux(colours ? "capture-pane -p -e" : "capture-pane -p");
}

bool TmuxSession::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int TmuxSession::wait_for_exit(std::chrono::milliseconds timeout) const {
  if (!wait_for("[exit ", timeout)) return -1;
  const std::string screen = capture();
  return std::atoi(screen.c_str() + screen.find("[exit ") + 6);
}

}  // namespace kov::testing
