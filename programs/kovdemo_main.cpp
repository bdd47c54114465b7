// kovdemo: reads its command line (help and version are answered before
// anything is touched; --check runs the bring-up check without the screen),
// reads kov.dat, checks that it can take over the terminal, opens the port
// backend that KOV_LPT names and the Packet log that KOV_LOG names, and runs the application.
// Whatever cannot be had ends the program with one line on stderr and status 1, before the screen
// is taken over.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/packet_log.h"
#include "app/settings.h"
#include "console/virtual_console.h"
#include "driver/driver.h"
#include "driver/driver_api.h"
#include "input/scanner.h"
#include "platform/append_file.h"
#include "platform/error.h"
#include "platform/monotonic_clock.h"
#include "platform/stdio_file_system.h"
#include "platform/system_heap.h"
#include "platform/system_wall_clock.h"
#include "ports/trace/trace_port.h"
#include "programs/backend_choice.h"
#include "programs/check_command.h"
#include "programs/command_line.h"
#include "programs/select_backend.h"
#include "screen/screen.h"
#include "screen/screen_api.h"
#include "terminal/terminal.h"

using kov::app::Application;
using kov::app::load_config;
using kov::app::LoggedDriver;
using kov::app::open_refusal;
using kov::app::PacketLog;
using kov::app::Settings;
using kov::driver::Driver;
using kov::driver::DriverApi;
using kov::driver::DriverResult;
using kov::driver::KOV_OK;
using kov::input::Scanner;
using kov::screen::Screen;

namespace {

constexpr const char* kProgram = "kovdemo";

std::string help_text() {
  return "Usage: kovdemo [OPTION]\n"
         "A full-screen 80x25 terminal for the KOV radio data module on a PC printer\n"
         "port. Reads kov.dat in the current folder; the command help lists the\n"
         "commands, F3 or exit ends the program.\n"
         "\n" +
         kov::platform::options_help(kov::platform::kKovdemoOptions) + "\n" +
         kov::platform::kPortEnvironmentHelp +
         "\n"
         "See kovdemo(1) for kov.dat, the commands and the keys.\n";
}

// Hands the status back so that main can report and return in one statement; a refused command
// line passes kUsageExitStatus instead of 1.
int fail(const std::string& line, int status = 1) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}

}  // namespace

// Works in two stages. Up to start_link nothing has touched the screen, so a failure is printed
// and returned at once. The inner block then holds the terminal; what goes wrong while the
// application runs is kept in `opened` and `log_failure`, declared outside the block, and printed
// after the terminal has been given back.
int main(int argc, char** argv) {
  using namespace kov;
  const std::vector<std::string_view> args = platform::arguments_of(argc, argv);
  const platform::CommandLine command_line =
      platform::parse_command_line(args, platform::kKovdemoOptions);
  switch (command_line.request) {
    case platform::Request::kHelp:
      return platform::print_answer(kProgram, help_text());
    case platform::Request::kVersion:
      return platform::print_answer(kProgram, platform::version_line(kProgram) + "\n");
    case platform::Request::kRefused:
      return fail(platform::refusal_line(kProgram, command_line.refused),
                  platform::kUsageExitStatus);
    // Branches off before the terminal test, so the check also works where the full screen cannot.
    // It loads the settings and opens the port by itself.
    case platform::Request::kCheck:
      return programs::run_check_command();
    case platform::Request::kRun:
      break;
  }

  platform::StdioFileSystem files;
  Scanner config_scanner;
  const Settings settings = load_config(config_scanner, files);

  // Asked before start_link, so that an unusable terminal ends the program with neither the port
  // nor the Packet log opened.
  const std::string unusable = platform::Terminal::unusable_reason();
  if (!unusable.empty())
    return fail(platform::error_line(
        kProgram, {unusable, "kovdemo --check checks the port and the module without one"}));

  platform::MonotonicClock clock;
  platform::Error start_error;
  // Before the screen is taken over, so that a warning is there again
  // after it.
  std::optional<programs::LinkStart> start = programs::start_link(
      kProgram, std::getenv("KOV_LPT"), settings.port, clock, clock, start_error);
  if (!start) return fail(platform::error_line(kProgram, start_error));
  // These point into `start`, which lives until main returns, so the port, the trace and the log
  // file outlive everything built on them in the block below.
  programs::PortBackend* backend = &start->backend;
  std::unique_ptr<platform::AppendFile>& log_file = start->log_file;
  const char* log_path = start->log_path;
  std::string error;

  DriverResult opened = KOV_OK;
  std::optional<platform::Error> log_failure;
  {
    // Declared first in the block and therefore destroyed last, after the application, the screen
    // and the console that use it or are shown through it.
    std::unique_ptr<platform::Terminal> terminal = platform::Terminal::open(error);
    if (!terminal) return fail(platform::error_line(kProgram, {error, ""}));
    platform::VirtualConsole console;
    platform::SystemHeap heap;
    Driver port_driver(*backend->port, clock);
    platform::SystemWallClock wall_clock;
    std::optional<PacketLog> packet_log;
    std::optional<LoggedDriver> logged_driver;
    // Without a log file both optionals stay empty and the application talks to port_driver
    // directly.
    if (log_file) {
      packet_log.emplace(*log_file, wall_clock, log_file->was_empty());
      logged_driver.emplace(port_driver, *packet_log);
    }
    // The cast gives both branches the common base type, without which the conditional would not
    // compile. The result is a reference to one of the two drivers, not a copy.
    DriverApi& driver = logged_driver ? static_cast<DriverApi&>(*logged_driver) : port_driver;
    Screen screen(console, backend->name);
    if (backend->trace) {
      // Said once in the output window, and kept on the maker's line.
      const std::string full = platform::TracePort::full_message(backend->trace->limit_bytes());
      // `full` is captured by value because the local string is gone once this if block ends, long
      // before the listener may be called; `screen` is captured by reference and must still exist
      // at that moment.
      backend->trace->set_full_listener([&screen, full] {
        screen.show_message(full.c_str(), kov::screen::MessageKind::error);
        screen.show_port_note("trace full");
      });
    }
    if (packet_log) {
      packet_log->set_failure_listener([&screen, log_path](const std::string& cause) {
        kov::screen::show_error_rows(screen, kov::app::packet_log_stopped_message(log_path, cause));
      });
    }
    // The application gets references to objects declared above it, and the callback through which
    // it brings the console's contents to the terminal.
    Application app({driver, screen, terminal->keyboard(), console, files, clock, heap,
                     [&terminal, &console] { terminal->present(console); }});
    opened = app.run(settings);
    // Shows whatever the console holds once run has returned, while the terminal is still open.
    terminal->present(console);
    // The trace belongs to the backend and outlives this block, while its listener refers to
    // `screen`. Left in place, a port access after the block that filled the trace would call into
    // a destroyed screen.
    if (backend->trace) backend->trace->set_full_listener({});  // the screen ends here
    // Read here because packet_log ends with the block; the message is kept as a value for
    // printing afterwards.
    if (packet_log && packet_log->failure()) {
      log_failure = kov::app::packets_not_logged_error(log_path, *packet_log->failure(),
                                                       packet_log->packets_not_logged());
    }
  }  // the terminal is given back here
  // A refused open is reported ahead of a log failure, so if both happened only this line appears;
  // either way the status is 1.
  if (opened != KOV_OK) return fail(platform::error_line(kProgram, open_refusal(settings, opened)));
  if (log_failure) return fail(platform::error_line(kProgram, *log_failure));
  return 0;
}
