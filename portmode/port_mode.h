// The core of lptbyte and lptnorm: rewriting the mode field of the ECP
// extended control register, and choosing how to reach that register.
#pragma once

#include <cstdint>
#include <string>

#include "platform/link_settings.h"
#include "platform/lpt_registers.h"
#include "platform/port_io.h"

namespace kov::portmode {

// The ECP extended control register of the port at 0x378 (base + 0x402).
inline constexpr std::uint16_t kEcrAddress =
    platform::kFirstPrinterPort + platform::lpt::kEcrOffset;
// Values of the mode field, bits 7-5 of the ECR.
inline constexpr std::uint8_t kModeStandard = platform::lpt::kEcrModeStandard;
inline constexpr std::uint8_t kModePs2 = platform::lpt::kEcrModePs2;  // PS/2 (byte) mode

// Reads the ECR once, keeps its bits 4-0, puts `mode_field` (0-7) into
// bits 7-5 and writes it back once.
void set_ecr_mode(platform::PortIo& port, std::uint8_t mode_field);

// How the ECR is reached, from the value of KOV_LPT (null when unset).
struct EcrBackend {
  enum Kind { kIo, kBridge, kRefused };
  Kind kind;
  std::string path;   // the socket, for kBridge
  std::string error;  // one line saying why, for kRefused
};

// Raw I/O when unset or empty or "io", the port bridge for "bridge:PATH";
// every other value is refused, also the backends that cannot reach an
// ECR (the simulated module in-process, ppdev).
EcrBackend choose_ecr_backend(const char* kov_lpt);

}  // namespace kov::portmode
