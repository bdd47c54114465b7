#include "tests/support/tmux_session.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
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

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool tmux_installed() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

namespace {

std::string make_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kovtmux-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  return pattern;
}

}  // namespace

TmuxSession::TmuxSession(const std::string& command, const TmuxOptions& options)
    : directory_(make_directory()) {
  // The pane stays after the program so that its last screen can be read.
  std::ofstream conf(path("tmux.conf"));
  conf << "set -g remain-on-exit on\n";
  if (!options.terminal_type.empty())
    conf << "set -g default-terminal " << options.terminal_type << "\n";
  conf.close();
  // The shells outlive an interrupt meant for the program, so that the
  // outer one can record the exit status and the terminal modes left
  // behind; the command has a shell of its own, so that an exit in it ends
  // only that. The status file appears last, once everything else is written.
  std::ofstream(path("command.sh")) << "trap : INT\n" << command << "\n";
  std::ofstream(path("run.sh")) << "trap : INT\nulimit -c 0\nstty -g > "
                                << shell_quote(path("before")) << "\nsh "
                                << shell_quote(path("command.sh")) << "\necho $? > "
                                << shell_quote(path("status.tmp")) << "\nstty -g > "
                                << shell_quote(path("after")) << "\nmv "
                                << shell_quote(path("status.tmp")) << " "
                                << shell_quote(path("status")) << "\n";
  const std::string start_in =
      options.working_directory.empty() ? directory_ : options.working_directory;
  tmux("-f " + shell_quote(path("tmux.conf")) + " new-session -d -x " +
       std::to_string(options.width) + " -y " + std::to_string(options.height) + " -c " +
       shell_quote(start_in) + " " + shell_quote("sh " + shell_quote(path("run.sh"))));
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  // The server's socket lives in the session's folder, so it goes with it.
  // A tmux the tests run inside must not take the commands for itself.
  return shell_output("env -u TMUX tmux -S " + shell_quote(path("socket")) + " " + arguments +
                      " 2>&1");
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

std::vector<std::string> TmuxSession::screen() const {
  std::vector<std::string> lines;
  std::stringstream text(capture());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string TmuxSession::row(int number) const {
  const auto lines = screen();
  return number >= 1 && number <= static_cast<int>(lines.size()) ? lines[number - 1] : "";
}

std::string TmuxSession::transcript() const {
  return tmux("capture-pane -p -S -");
}

bool TmuxSession::wait_until(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool TmuxSession::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return capture().find(text) != std::string::npos; }, timeout);
}

bool TmuxSession::wait_for_row(int number, const std::string& text,
                               std::chrono::milliseconds timeout) const {
  return wait_until([&] { return row(number).find(text) != std::string::npos; }, timeout);
}

bool TmuxSession::wait_for_exit(std::chrono::milliseconds timeout) const {
  return wait_until([&] { return std::filesystem::exists(path("status")); }, timeout);
}

pid_t TmuxSession::command_pid() const {
  // The pane runs the outer shell; the command's shell is its one child.
  const std::string pane = tmux("list-panes -F '#{pane_pid}'");
  const std::string children =
      read_file("/proc/" + std::to_string(std::atol(pane.c_str())) + "/task/" +
                std::to_string(std::atol(pane.c_str())) + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::atol(children.c_str()));
}

int TmuxSession::exit_status() const {
  const std::string status = read_file(path("status"));
  return status.empty() ? -1 : std::atoi(status.c_str());
}

bool TmuxSession::modes_restored() const {
  return read_file(path("before")) == read_file(path("after"));
}

std::string TmuxSession::path(const std::string& file) const {
  return directory_ + "/" + file;
}

}  // namespace kov::testing
