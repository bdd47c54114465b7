#include "portmode/port_mode.h"

#include <string_view>

namespace kov::portmode {
namespace {

constexpr std::uint8_t kKeptBits = 0x1F;
constexpr int kModeShift = 5;

EcrBackend refuse(std::string error) {
  return {EcrBackend::kRefused, {}, std::move(error)};
}

}  // namespace

void set_ecr_mode(platform::PortIo& port, std::uint8_t mode_field) {
  std::uint8_t ecr = port.read_port(kEcrAddress);
  port.write_port(kEcrAddress, (ecr & kKeptBits) | ((mode_field & 0x07) << kModeShift));
}

EcrBackend choose_ecr_backend(const char* kov_lpt) {
  std::string_view value = kov_lpt ? kov_lpt : "";
  std::string quoted = "KOV_LPT=" + std::string(value);
  if (value.empty() || value == "io") return {EcrBackend::kIo, {}, {}};
  if (value.starts_with("bridge:")) {
    std::string path(value.substr(7));
    if (path.empty()) return refuse(quoted + " names no socket (use bridge:PATH)");
    return {EcrBackend::kBridge, path, {}};
  }
  if (value == "sim" || value.starts_with("ppdev:"))
    return refuse(quoted + " cannot reach the ECR at 0x77A (use io or bridge:PATH)");
  return refuse(quoted + " names no port backend (use io or bridge:PATH)");
}

}  // namespace kov::portmode
