// What KOV_LPT names, read in one place for every program:
//   unset, empty or "sim"   the simulated module, in-process
//   "ppdev:DEVICE"          Linux ppdev on DEVICE
//   "io"                    raw port I/O
//   "bridge:PATH"           the port bridge on the Unix socket PATH
#pragma once

#include <string>
#include <string_view>

namespace kov::platform {

struct BackendChoice {
  enum Kind { kSim, kPpdev, kIo, kBridge, kUnknown };
  Kind kind;
  std::string argument;  // the device or socket path; may be empty
};

inline BackendChoice parse_backend_choice(const char* kov_lpt) {
  constexpr std::string_view kPpdevPrefix = "ppdev:";
  constexpr std::string_view kBridgePrefix = "bridge:";
  const std::string_view value = kov_lpt ? kov_lpt : "";
  if (value.empty() || value == "sim") return {BackendChoice::kSim, {}};
  if (value == "io") return {BackendChoice::kIo, {}};
  if (value.starts_with(kPpdevPrefix))
    return {BackendChoice::kPpdev, std::string(value.substr(kPpdevPrefix.size()))};
  if (value.starts_with(kBridgePrefix))
    return {BackendChoice::kBridge, std::string(value.substr(kBridgePrefix.size()))};
  return {BackendChoice::kUnknown, {}};
}

}  // namespace kov::platform
