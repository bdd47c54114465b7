// kovdemo: reads kov.dat, checks that it can take over the terminal, opens
// the port backend that KOV_LPT names and the Packet log that KOV_LOG
// names, and runs the application. Whatever
// cannot be had ends the program with one line on stderr and status 1,
// before the screen is taken over.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/application.h"
#include "app/packet_log.h"
#include "app/settings.h"
#include "driver/driver.h"
#include "platform/backends/select_backend.h"
#include "platform/clocks.h"
#include "platform/console/virtual_console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/log_file.h"
#include "platform/terminal/terminal.h"
#include "platform/wall_clock.h"
#include "screen/screen_impl.h"

namespace {

constexpr const char* kProgram = "kovdemo";

int fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace kov;
  platform::StdioFileSystem files;
  Scanner config_scanner;
  const Settings settings = load_config(config_scanner, files);

  const std::string unusable = platform::Terminal::unusable_reason();
  if (!unusable.empty()) return fail(std::string(kProgram) + ": " + unusable);

  platform::MonotonicClock clock;
  std::string error;
  std::optional<platform::PortBackend> backend = platform::open_backend(
      std::getenv("KOV_LPT"), std::getenv("KOV_TRACE"), settings.port, clock, error, kProgram);
  if (!backend) return fail(error);
  std::unique_ptr<platform::AppendFile> log_file;
  if (const char* log_path = std::getenv("KOV_LOG"); log_path && *log_path) {
    log_file = platform::AppendFile::open(log_path, "the Packet log", error);
    if (!log_file)
      return fail(std::string(kProgram) + ": " + error + " (set KOV_LOG to a writable file)");
  }

  DriverResult opened = KOV_OK;
  {
    std::unique_ptr<platform::Terminal> terminal = platform::Terminal::open(error);
    if (!terminal) return fail(std::string(kProgram) + ": " + error);
    platform::VirtualConsole console;
    platform::SystemHeap heap;
    Driver port_driver(*backend->port, clock);
    platform::SystemWallClock wall_clock;
    std::optional<PacketLog> packet_log;
    std::optional<LoggedDriver> logged_driver;
    if (log_file) {
      packet_log.emplace(*log_file, wall_clock, log_file->was_empty());
      logged_driver.emplace(port_driver, *packet_log);
    }
    DriverApi& driver = logged_driver ? static_cast<DriverApi&>(*logged_driver) : port_driver;
    Screen screen(console, backend->name);
    Application app({driver, screen, terminal->keyboard(), console, files, clock, heap,
                     [&terminal, &console] { terminal->present(console); }});
    opened = app.run(settings);
    terminal->present(console);
  }  // the terminal is given back here
  if (opened != KOV_OK) return fail(open_refusal_message(settings, opened));
  return 0;
}
