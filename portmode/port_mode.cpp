/*
 * Rewrites the mode field by a read-modify-write.
 */
#include "portmode/port_mode.h"

namespace kov::portmode {
namespace {

constexpr std::uint8_t kKeptBits = 0x1F;

}  // namespace

void set_ecr_mode(platform::PortIo& port, std::uint8_t mode_field) {
  std::uint8_t ecr = port.read_port(kEcrAddress);
  // With 0x75 read and mode 1, this writes 0x15 | 0x20 = 0x35.
  port.write_port(kEcrAddress,
                  (ecr & kKeptBits) | ((mode_field & 0x07) << platform::lpt::kEcrModeShift));
}

}  // namespace kov::portmode
