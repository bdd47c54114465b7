// The core of lptbyte and lptnorm: rewriting the mode field of the ECP
// extended control register.
#pragma once

#include <cstdint>

#include "platform/port_io.h"
#include "protocol/link_settings.h"
#include "protocol/lpt_registers.h"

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

}  // namespace kov::portmode
