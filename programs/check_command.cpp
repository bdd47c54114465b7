#include "programs/check_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/bringup_check.h"
#include "app/settings.h"
#include "platform/monotonic_clock.h"
#include "platform/stdio_file_system.h"
#include "ports/raw_io/io_port.h"
#include "programs/backend_choice.h"
#include "programs/select_backend.h"
#include "protocol/lpt_registers.h"

namespace kov::programs {

using app::CheckTarget;
using app::load_config;
using app::run_bringup_check;
using app::Settings;
using input::Scanner;
namespace {

// Where the ECR is reached for the chosen backend: the bridge carries it,
// raw I/O needs its own grant for the one address, the others cannot.
void find_ecr(const platform::BackendChoice& choice, std::uint16_t base, PortBackend& backend,
              std::unique_ptr<platform::PortIo>& ecr_io, CheckTarget& target) {
  switch (choice.kind) {
    case platform::BackendChoice::kBridge:
      target.ecr_port = backend.port.get();
      return;
    case platform::BackendChoice::kIo: {
      platform::Error error;
      ecr_io = platform::IoPort::open(static_cast<std::uint16_t>(base + platform::lpt::kEcrOffset),
                                      1, error);
      target.ecr_port = ecr_io.get();
      if (!ecr_io) target.ecr_unreachable = platform::describe(error);
      return;
    }
    case platform::BackendChoice::kPpdev:
      target.ecr_unreachable =
          "ppdev cannot reach the ECR; make sure the BIOS set-up has the port in PS/2 (byte) "
          "or bidirectional mode";
      return;
    case platform::BackendChoice::kSim:
    case platform::BackendChoice::kUnknown:
      target.ecr_unreachable = "the simulated module has no ECR to check";
      return;
  }
}

}  // namespace

int run_check_command() {
  platform::StdioFileSystem files;
  Scanner config_scanner;
  app::ConfigReport config;
  const Settings settings = load_config(config_scanner, files, &config);

  platform::MonotonicClock clock;
  const char* kov_lpt = std::getenv("KOV_LPT");
  platform::Error error;
  std::optional<PortBackend> backend =
      open_backend(kov_lpt, std::getenv("KOV_TRACE"), settings.port, clock, clock, error);
  CheckTarget target;
  target.config = config;
  std::error_code no_folder;
  target.config_folder = std::filesystem::current_path(no_folder).string();
  std::unique_ptr<platform::PortIo> ecr_io;
  if (backend) {
    target.backend_name = backend->name;
    target.port = backend->port.get();
    find_ecr(platform::parse_backend_choice(kov_lpt), settings.port, *backend, ecr_io, target);
  } else {
    target.open_error = error;
  }
  const int status = run_bringup_check(settings, target, clock, std::cout);
  std::cout.flush();
  return status;
}

}  // namespace kov::programs
