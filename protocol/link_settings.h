// The settings the link to the module accepts, for every program and the
// module alike: the printer port bases, the interrupt lines and the test
// modes a reset can start the module in.
#pragma once

#include <cstdint>

namespace kov::platform {

inline constexpr std::uint16_t kFirstPrinterPort = 0x378;
inline constexpr std::uint16_t kSecondPrinterPort = 0x278;

constexpr bool is_printer_port(std::uint16_t base) {
  return base == kFirstPrinterPort || base == kSecondPrinterPort;
}

constexpr bool is_port_irq(std::int16_t irq) {
  return irq == 5 || irq == 7;
}

inline constexpr std::int16_t kLastTestMode = 8;
// The modes a reset can start the module in; any other mode is normal operation.
constexpr bool is_test_mode(std::int16_t mode) {
  return mode >= 0 && mode <= kLastTestMode;
}

}  // namespace kov::platform
