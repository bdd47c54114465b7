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
              platform::RawIo& raw_io, std::unique_ptr<platform::PortIo>& ecr_io,
              CheckTarget& target) {
  switch (choice.kind) {
    case platform::BackendChoice::kBridge:
      target.ecr_port = backend.port.get();
      return;
    case platform::BackendChoice::kIo: {
      platform::Error error;
      ecr_io = platform::IoPort::open(
          raw_io, static_cast<std::uint16_t>(base + platform::lpt::kEcrOffset), 1, error);
      target.ecr_port = ecr_io.get();
      if (!ecr_io) target.ecr_unreachable = platform::describe(error);
      return;
    }
    case platform::BackendChoice::kPpdev:
      // Its modes stand in the ECR's place.
      target.port_modes = backend.port_modes;
      return;
    case platform::BackendChoice::kSim:
    case platform::BackendChoice::kUnknown:
      target.ecr_unreachable = "the simulated module has no ECR to check";
      return;
  }
}

}  // namespace

int run_check(const CheckEnvironment& environment, std::ostream& out) {
  Scanner config_scanner;
  app::ConfigReport config;
  const Settings settings = load_config(config_scanner, environment.files, &config);

  platform::Error error;
  std::optional<PortBackend> backend =
      open_backend(environment.kov_lpt, environment.kov_trace, settings.port, environment.clock,
                   environment.trace_clock, error, environment.hardware);
  CheckTarget target;
  target.config = config;
  target.config_folder = environment.config_folder;
  std::unique_ptr<platform::PortIo> ecr_io;
  if (backend) {
    target.backend_name = backend->name;
    target.port = backend->port.get();
    target.backend_warning = backend->warning;
    find_ecr(platform::parse_backend_choice(environment.kov_lpt), settings.port, *backend,
             environment.hardware.raw_io, ecr_io, target);
  } else {
    target.open_error = error;
  }
  const int status = run_bringup_check(settings, target, environment.clock, out);
  out.flush();
  return status;
}

int run_check_command() {
  platform::StdioFileSystem files;
  platform::MonotonicClock clock;
  std::error_code no_folder;
  return run_check({std::getenv("KOV_LPT"), std::getenv("KOV_TRACE"), files, clock, clock,
                    system_hardware(), std::filesystem::current_path(no_folder).string()},
                   std::cout);
}

}  // namespace kov::programs
