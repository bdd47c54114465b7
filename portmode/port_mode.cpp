#include "portmode/port_mode.h"

#include "platform/backend_choice.h"

namespace kov::portmode {
namespace {

constexpr std::uint8_t kKeptBits = 0x1F;

EcrBackend refuse(std::string error) {
  return {EcrBackend::kRefused, {}, std::move(error)};
}

}  // namespace

void set_ecr_mode(platform::PortIo& port, std::uint8_t mode_field) {
  std::uint8_t ecr = port.read_port(kEcrAddress);
  port.write_port(kEcrAddress,
                  (ecr & kKeptBits) | ((mode_field & 0x07) << platform::lpt::kEcrModeShift));
}

EcrBackend choose_ecr_backend(const char* kov_lpt) {
  const std::string quoted = "KOV_LPT=" + std::string(kov_lpt ? kov_lpt : "");
  // Raw I/O is the default here: only it and the bridge reach an ECR.
  if (!kov_lpt || !*kov_lpt) return {EcrBackend::kIo, {}, {}};
  const platform::BackendChoice choice = platform::parse_backend_choice(kov_lpt);
  switch (choice.kind) {
    case platform::BackendChoice::kIo:
      return {EcrBackend::kIo, {}, {}};
    case platform::BackendChoice::kBridge:
      if (choice.argument.empty()) return refuse(quoted + " names no socket (use bridge:PATH)");
      return {EcrBackend::kBridge, choice.argument, {}};
    case platform::BackendChoice::kSim:
    case platform::BackendChoice::kPpdev:
      return refuse(quoted + " cannot reach the ECR at 0x77A (use io or bridge:PATH)");
    case platform::BackendChoice::kUnknown:
      break;
  }
  return refuse(quoted + " names no port backend (use io or bridge:PATH)");
}

}  // namespace kov::portmode
