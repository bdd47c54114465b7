// The printer port registers the nibble link uses, as offsets from the port
// base, and the bits of the status and control registers as register bit
// values (a backend with inverted pins translates at its own edge).
#pragma once

#include <cstdint>

namespace kov::platform::lpt {

inline constexpr std::uint16_t kDataRegister = 0;
inline constexpr std::uint16_t kStatusRegister = 1;
inline constexpr std::uint16_t kControlRegister = 2;

// Status register, driven by the module.
inline constexpr std::uint8_t kSelect = 0x10;    // 0: has a nibble to give; 1: nibble on D0-D3
inline constexpr std::uint8_t kPaperEnd = 0x20;  // 0: ready for a nibble; 1: taken it, or idle

// Control register, driven by the PC.
inline constexpr std::uint8_t kStrobe = 0x01;     // 1: wants to hand over a nibble; 0: nibble valid
inline constexpr std::uint8_t kAutoFeed = 0x02;   // 1: ready for a nibble; 0: has read it
inline constexpr std::uint8_t kInit = 0x04;       // 0 holds the module in reset
inline constexpr std::uint8_t kIrqEnable = 0x10;  // written, but no interrupt is used
inline constexpr std::uint8_t kDirection = 0x20;  // 1: data lines are inputs, the module drives

// STROBE, AUTO FEED, INIT and SELECT IN: the control bits that are output
// lines; the others steer the port itself.
inline constexpr std::uint8_t kControlLines = 0x0F;

// The control value of a released, idle port: INIT high, IRQ enable, data
// lines as inputs; and the same with IRQ enable off.
inline constexpr std::uint8_t kControlIdle = kInit | kIrqEnable | kDirection;  // 0x34
inline constexpr std::uint8_t kControlQuiet = kInit | kDirection;              // 0x24

// What the data register holds while the PC is not sending.
inline constexpr std::uint8_t kDataReleased = 0xFF;

// The ECP extended control register, at base + 0x402 on an ECP port. Its
// bits 7-5 are the port's mode; receiving needs PS/2 (byte) mode, in which
// the direction bit turns the data lines into inputs.
inline constexpr std::uint16_t kEcrOffset = 0x402;
inline constexpr int kEcrModeShift = 5;
inline constexpr std::uint8_t kEcrModeStandard = 0b000;
inline constexpr std::uint8_t kEcrModePs2 = 0b001;

constexpr std::uint8_t ecr_mode(std::uint8_t ecr) {
  return static_cast<std::uint8_t>(ecr >> kEcrModeShift);
}

// The register an absolute I/O address reaches on the port at `base`: the
// one address decode every backend shares.
enum class Register { kData, kStatus, kControl, kEcr, kNone };

constexpr Register register_at(std::uint16_t base, std::uint16_t address) {
  switch (static_cast<std::uint16_t>(address - base)) {
    case kDataRegister:
      return Register::kData;
    case kStatusRegister:
      return Register::kStatus;
    case kControlRegister:
      return Register::kControl;
    case kEcrOffset:
      return Register::kEcr;
    default:
      return Register::kNone;
  }
}

}  // namespace kov::platform::lpt
