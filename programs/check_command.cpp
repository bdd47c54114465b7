#include "programs/check_command.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/bringup_check.h"
#include "app/settings.h"
#include "platform/monotonic_clock.h"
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

constexpr const char* kProgram = "kovdemo";

// The backend's own error without the leading "kovdemo: ".
std::string without_program(const std::string& error) {
  const std::string prefix = std::string(kProgram) + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

// Raw I/O needs a grant of its own for the ECR's one address; it is asked
// for before the privilege is dropped with the port open.
struct EcrGrant {
  std::unique_ptr<platform::PortIo> port;
  std::string error;
};

EcrGrant grant_ecr(const platform::BackendChoice& choice, std::uint16_t base) {
  EcrGrant grant;
  if (choice.kind == platform::BackendChoice::kIo)
    grant.port = platform::IoPort::open(
        static_cast<std::uint16_t>(base + platform::lpt::kEcrOffset), 1, grant.error);
  return grant;
}

// Where the ECR is reached for the chosen backend: the bridge carries it,
// raw I/O through its own grant, the others cannot.
void find_ecr(const platform::BackendChoice& choice, PortBackend& backend, const EcrGrant& ecr,
              CheckTarget& target) {
  switch (choice.kind) {
    case platform::BackendChoice::kBridge:
      target.ecr_port = backend.port.get();
      return;
    case platform::BackendChoice::kIo:
      target.ecr_port = ecr.port.get();
      target.ecr_unreachable = ecr.error;
      return;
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
  const Settings settings = load_config(config_scanner, files);

  platform::MonotonicClock clock;
  const char* kov_lpt = std::getenv("KOV_LPT");
  const platform::BackendChoice choice = platform::parse_backend_choice(kov_lpt);
  const EcrGrant ecr = grant_ecr(choice, settings.port);
  std::string error;
  std::optional<PortBackend> backend =
      open_backend(kov_lpt, std::getenv("KOV_TRACE"), std::getenv("KOV_TRACE_LIMIT"), settings.port,
                   clock, clock, error, kProgram, platform::drop_privileges);
  CheckTarget target;
  if (backend) {
    target.backend_name = backend->name;
    target.port = backend->port.get();
    find_ecr(choice, *backend, ecr, target);
  } else {
    target.open_error = without_program(error);
  }
  const int status = run_bringup_check(settings, target, clock, std::cout);
  std::cout.flush();
  return status;
}

}  // namespace kov::programs
