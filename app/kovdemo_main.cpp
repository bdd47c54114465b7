// kovdemo: reads kov.dat, checks that it can take over the terminal, opens
// the port backend that KOV_LPT names, and runs the application. Whatever
// cannot be had ends the program with one line on stderr and status 1,
// before the screen is taken over.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/check_command.h"
#include "app/settings.h"
#include "driver/driver.h"
#include "platform/backends/select_backend.h"
#include "platform/clocks.h"
#include "platform/console/virtual_console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/terminal/terminal.h"
#include "screen/screen_impl.h"

namespace {

constexpr const char* kProgram = "kovdemo";

int fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kov;
  if (argc > 1 && std::string_view(argv[1]) == "--check")
    return run_check_command(argc - 2, argv + 2);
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

  DriverResult opened = KOV_OK;
  {
    std::unique_ptr<platform::Terminal> terminal = platform::Terminal::open(error);
    if (!terminal) return fail(std::string(kProgram) + ": " + error);
    platform::VirtualConsole console;
    platform::SystemHeap heap;
    Driver driver(*backend->port, clock);
    Screen screen(console, backend->name);
    Application app({driver, screen, terminal->keyboard(), console, files, clock, heap,
                     [&terminal, &console] { terminal->present(console); }});
    opened = app.run(settings);
    terminal->present(console);
  }  // the terminal is given back here
  if (opened != KOV_OK) return fail(open_refusal_message(settings, opened));
  return 0;
}
