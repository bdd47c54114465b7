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

// The environment part of the help of the programs that open the port:
// what KOV_LPT names, KOV_TRACE and KOV_LOG.
inline constexpr const char* kPortEnvironmentHelp =
    "Environment:\n"
    "  KOV_LPT=sim                  the simulated module, in-process (the default)\n"
    "  KOV_LPT=ppdev:/dev/parport0  a real port through Linux ppdev\n"
    "  KOV_LPT=io                   raw I/O at the kov.dat port (root)\n"
    "  KOV_LPT=bridge:PATH          an emulator such as kovsim on the socket PATH\n"
    "  KOV_TRACE=FILE               record every port access as a VCD file\n"
    "  KOV_TRACE_LIMIT=MB           the trace's bound in megabytes (default 100)\n"
    "  KOV_LOG=FILE                 append a CSV line per Packet crossing the port\n";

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
