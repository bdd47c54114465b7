/*
 * Runs the bring-up check without a screen: it loads the settings, opens the backend named by the
 * environment, describes the result in a CheckTarget and returns the status of run_bringup_check.
 * The ECR grant comes first, because open_backend is handed the privilege drop. The target only
 * borrows its ports from the grant and the backend, so both stay locals of run_check until the
 * check has returned.
 */
#include "programs/check_command.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/bringup_check.h"
#include "app/settings.h"
#include "input/scanner.h"
#include "platform/error.h"
#include "platform/monotonic_clock.h"
#include "platform/port_io.h"
#include "platform/privilege.h"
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

// Raw I/O needs a grant of its own for the ECR's one address; it is asked
// for before the privilege is dropped with the port open.
struct EcrGrant {
  // Null in two cases: the backend is not raw I/O, so nothing was asked for, or the grant was
  // refused. Only the second fills `unreachable`.
  std::unique_ptr<platform::PortIo> port;
  std::string unreachable;  // why not, when it was refused
};

EcrGrant grant_ecr(const platform::BackendChoice& choice, std::uint16_t base,
                   platform::RawIo& raw_io) {
  EcrGrant grant;
  if (choice.kind != platform::BackendChoice::kIo) return grant;
  platform::Error error;
  grant.port = platform::IoPort::open(
      raw_io, static_cast<std::uint16_t>(base + platform::lpt::kEcrOffset), 1, error);
  if (!grant.port) grant.unreachable = platform::describe(error);
  return grant;
}

// Where the ECR is reached for the chosen backend: the bridge carries it,
// raw I/O through its own grant, the others cannot.
void find_ecr(const platform::BackendChoice& choice, PortBackend& backend, const EcrGrant& ecr,
              CheckTarget& target) {
  switch (choice.kind) {
    // The port that carries the data registers serves the ECR too, so no second one is opened.
    case platform::BackendChoice::kBridge:
      target.ecr_port = backend.port.get();
      return;
    case platform::BackendChoice::kIo:
      // A refused grant passes on a null port together with its reason, so the check can tell why
      // the ECR is out of reach.
      target.ecr_port = ecr.port.get();
      target.ecr_unreachable = ecr.unreachable;
      return;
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

  const platform::BackendChoice choice = platform::parse_backend_choice(environment.kov_lpt);
  const EcrGrant ecr = grant_ecr(choice, settings.port, environment.hardware.raw_io);
  platform::Error error;
  std::optional<PortBackend> backend = open_backend(
      environment.kov_lpt, environment.kov_trace, environment.kov_trace_limit, settings.port,
      environment.clock, environment.trace_clock, error, environment.drop, environment.hardware);
  CheckTarget target;
  target.config = config;
  target.config_folder = environment.config_folder;
  // A backend that did not open does not end the run: the check still gets the settings report,
  // with the error in place of a port.
  if (backend) {
    target.backend_name = backend->name;
    target.port = backend->port.get();
    target.backend_warning = backend->warning;
    find_ecr(choice, *backend, ecr, target);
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
  // With an error_code, current_path returns an empty path on failure instead of throwing, and an
  // empty folder is simply left out of the settings line.
  std::error_code no_folder;
  return run_check({std::getenv("KOV_LPT"), std::getenv("KOV_TRACE"),
                    std::getenv("KOV_TRACE_LIMIT"), files, clock, clock, system_hardware(),
                    platform::drop_privileges, std::filesystem::current_path(no_folder).string()},
                   std::cout);
}

}  // namespace kov::programs
