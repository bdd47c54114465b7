// lptbyte and lptnorm: set the mode field of the ECP extended control
// register at 0x77A, that of an on-board port (a PCI card's ECR lies at its
// second BAR, which these programs do not look for). The build gives KOV_ECR_MODE, the mode field
// value; everything else follows from it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/privilege.h"
#include "portmode/port_mode.h"
#include "ports/bridge/bridge_port.h"
#include "programs/command_line.h"
#include "programs/select_backend.h"

namespace {

using kov::programs::EcrBackend;

constexpr std::uint8_t kMode = KOV_ECR_MODE;
constexpr bool kByteMode = kMode == kov::portmode::kModePs2;
constexpr const char* kProgram = kByteMode ? "lptbyte" : "lptnorm";
constexpr const char* kModeName = kByteMode ? "PS/2 (byte) mode" : "standard mode";

std::string help_text() {
  return std::string("Usage: ") + kProgram + " [OPTION]\n" +
         "Sets the ECP printer port at 0x378 to " + kModeName +
         " by rewriting\n"
         "the mode field of its extended control register at 0x77A. Prints\n"
         "nothing on success.\n"
         "It acts on the ECR of an on-board port only: a PCI or PCIe card has its\n"
         "ECR at its second BAR, out of reach here; with such a card use ppdev,\n"
         "where the kernel sets the card's mode at each claim.\n"
         "KOV_LPT chooses how the register is reached: io (the default, raw I/O,\n"
         "needs root) or bridge:PATH (a port bridge socket).\n"
         "\n" +
         kov::platform::options_help(kov::platform::kStandardOptions);
}

int fail(const kov::platform::Error& error) {
  std::fprintf(stderr, "%s\n", kov::platform::error_line(kProgram, error).c_str());
  return 1;
}

// With the port open nothing more needs a privilege; false after saying
// why the drop failed.
bool dropped_privileges() {
  const std::optional<kov::platform::Error> refused = kov::platform::drop_privileges();
  if (refused) fail(*refused);
  return !refused;
}

int set_mode_by_raw_io() {
  kov::platform::Error error;
  auto port = kov::programs::open_ecr_by_raw_io(kov::programs::system_hardware().raw_io,
                                                kov::portmode::kEcrAddress, kProgram, error);
  if (!dropped_privileges()) return 1;
  if (!port) return fail(error);
  kov::portmode::set_ecr_mode(*port, kMode);
  return 0;
}

int set_mode_over_bridge(const std::string& path) {
  kov::platform::Error error;
  auto port = kov::platform::BridgePort::open(path, error);
  if (!dropped_privileges()) return 1;
  if (!port) return fail(error);
  kov::portmode::set_ecr_mode(*port, kMode);
  // A connection lost before the read was answered leaves the write
  // dropped: the mode was not set.
  if (!port->connected()) return fail({"lost the connection to the port bridge " + path, ""});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using kov::platform::Request;
  const auto command_line = kov::platform::parse_command_line(
      kov::platform::arguments_of(argc, argv), kov::platform::kStandardOptions);
  switch (command_line.request) {
    case Request::kHelp:
      return kov::platform::print_answer(kProgram, help_text());
    case Request::kVersion:
      return kov::platform::print_answer(kProgram, kov::platform::version_line(kProgram) + "\n");
    case Request::kCheck:  // not among these programs' options
    case Request::kRefused:
      std::fprintf(stderr, "%s\n",
                   kov::platform::refusal_line(kProgram, command_line.refused).c_str());
      return kov::platform::kUsageExitStatus;
    case Request::kRun:
      break;
  }
  EcrBackend backend = kov::programs::choose_ecr_backend(std::getenv("KOV_LPT"));
  switch (backend.kind) {
    case EcrBackend::kIo:
      return set_mode_by_raw_io();
    case EcrBackend::kBridge:
      return set_mode_over_bridge(backend.path);
    case EcrBackend::kRefused:
      break;
  }
  return fail(backend.error);
}
