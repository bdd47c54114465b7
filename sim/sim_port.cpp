#include "sim/sim_port.h"

#include "protocol/lpt_registers.h"

namespace kov::sim {

namespace lpt = platform::lpt;
namespace {

// Whether the direction bit can turn the data lines into inputs in this
// ECR mode: not in standard mode nor in the forward-only FIFO mode.
bool direction_bit_works(std::uint8_t ecr) {
  constexpr std::uint8_t kParallelPortFifo = 0b010;
  const std::uint8_t mode = lpt::ecr_mode(ecr);
  return mode != lpt::kEcrModeStandard && mode != kParallelPortFifo;
}

}  // namespace

std::uint8_t SimPort::read_port(std::uint16_t address) {
  switch (lpt::register_at(base_, address)) {
    case lpt::Register::kData:
      return module_.read_data();
    case lpt::Register::kStatus:
      return module_.read_status();
    case lpt::Register::kControl:
      return control_written_;
    case lpt::Register::kEcr:
      log_ecr(EcrAccess::kRead, ecr_);
      return ecr_;
    default:
      return 0xFF;
  }
}

void SimPort::write_port(std::uint16_t address, std::uint8_t value) {
  switch (lpt::register_at(base_, address)) {
    case lpt::Register::kData:
      module_.write_data(value);
      break;
    case lpt::Register::kControl:
      control_written_ = value;
      module_.write_control(lines_seen_by_module());
      break;
    case lpt::Register::kEcr:
      ecr_ = value;
      log_ecr(EcrAccess::kWrite, value);
      // A new mode may let the direction bit work, or stop it working.
      if (lines_seen_by_module() != module_.read_control())
        module_.write_control(lines_seen_by_module());
      break;
    default:
      break;  // the status register is read-only
  }
}

std::uint8_t SimPort::lines_seen_by_module() const {
  if (direction_bit_works(ecr_)) return control_written_;
  return static_cast<std::uint8_t>(control_written_ & ~lpt::kDirection);
}

void SimPort::log_ecr(EcrAccess::Kind kind, std::uint8_t value) {
  ecr_log_.push_back({kind, value});
  if (ecr_listener_) ecr_listener_(ecr_log_.back());
}

}  // namespace kov::sim
