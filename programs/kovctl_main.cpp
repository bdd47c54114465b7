// kovctl: reads its command line (help, version and usage errors are
// answered before anything is touched), reads kov.dat, opens the port
// backend that --port or KOV_LPT names and the Packet log that KOV_LOG
// names, and runs the command. Needs no terminal; SIGINT ends listen, echo
// and range the way their count would.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/packet_log.h"
#include "app/settings.h"
#include "ctl/commands.h"
#include "ctl/ctl_command_line.h"
#include "driver/driver.h"
#include "driver/driver_api.h"
#include "input/scanner.h"
#include "platform/append_file.h"
#include "platform/error.h"
#include "platform/monotonic_clock.h"
#include "platform/stdio_file_system.h"
#include "platform/system_heap.h"
#include "platform/system_wall_clock.h"
#include "programs/backend_choice.h"
#include "programs/command_line.h"
#include "programs/select_backend.h"

namespace {

constexpr const char* kProgram = "kovctl";

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) {
  interrupted = 1;
}

int fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return kov::ctl::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kov;
  const std::vector<std::string_view> args = platform::arguments_of(argc, argv);
  const ctl::CtlRequest request = ctl::parse_ctl_command_line(args, platform::kPortEnvironmentHelp);
  switch (request.kind) {
    case ctl::CtlRequest::kHelp:
      return platform::print_answer(kProgram, request.help);
    case ctl::CtlRequest::kVersion:
      return platform::print_answer(kProgram, platform::version_line(kProgram) + "\n");
    case ctl::CtlRequest::kUsageError:
      std::fprintf(stderr, "%s\n",
                   request.refused.empty()
                       ? request.error.c_str()
                       : platform::refusal_line(kProgram, request.refused).c_str());
      return ctl::kExitUsage;
    case ctl::CtlRequest::kRun:
      break;
  }

  platform::StdioFileSystem files;
  input::Scanner config_scanner;
  const app::Settings settings = app::load_config(config_scanner, files);

  platform::MonotonicClock clock;
  platform::Error start_error;
  const char* port_spec = request.port ? request.port->c_str() : std::getenv("KOV_LPT");
  // The privileges the port was opened with are given up before any file
  // (a profile, a CSV, the Packet log) is touched.
  std::optional<programs::LinkStart> start =
      programs::start_link(kProgram, port_spec, settings.port, clock, clock, start_error);
  if (!start) return fail(platform::error_line(kProgram, start_error));
  programs::PortBackend* backend = &start->backend;
  std::unique_ptr<platform::AppendFile>& log_file = start->log_file;
  const char* log_path = start->log_path;

  // SIGINT ends the command in order, so that its table and logs are
  // complete; a reader that goes away (SIGPIPE) shows as a write error.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  driver::Driver port_driver(*backend->port, clock);
  platform::SystemWallClock wall_clock;
  std::optional<app::PacketLog> packet_log;
  std::optional<app::LoggedDriver> logged_driver;
  if (log_file) {
    packet_log.emplace(*log_file, wall_clock, log_file->was_empty());
    // Said at once; counted, and the status made 1, at the end.
    packet_log->set_failure_listener([log_path](const std::string& cause) {
      std::fprintf(stderr, "%s: %s\n", kProgram,
                   app::packet_log_stopped_message(log_path, cause).c_str());
    });
    logged_driver.emplace(port_driver, *packet_log);
  }
  driver::DriverApi& driver =
      logged_driver ? static_cast<driver::DriverApi&>(*logged_driver) : port_driver;
  platform::SystemHeap heap;
  ctl::CtlStreams streams{std::cout, std::cerr, std::cin, isatty(STDOUT_FILENO) == 1};
  const int status =
      ctl::run_kovctl(request,
                      {driver, heap, clock, wall_clock,
                       [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
                       [] { return interrupted != 0; }},
                      settings, streams);
  std::cout.flush();
  if (!std::cout)
    return fail(
        platform::error_line(kProgram, {"cannot write the output", "the reader went away"}));
  if (packet_log && packet_log->failure()) {
    return fail(platform::error_line(
        kProgram, app::packets_not_logged_error(log_path, *packet_log->failure(),
                                                packet_log->packets_not_logged())));
  }
  return status;
}
