#include "sim/sim_port.h"

#include "protocol/lpt_registers.h"

namespace kov::sim {

namespace lpt = platform::lpt;

std::uint8_t SimPort::read_port(std::uint16_t address) {
  switch (lpt::register_at(base_, address)) {
    case lpt::Register::kData:
      return module_.read_data();
    case lpt::Register::kStatus:
      return module_.read_status();
    case lpt::Register::kControl:
      return module_.read_control();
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
      module_.write_control(value);
      break;
    case lpt::Register::kEcr:
      ecr_ = value;
      log_ecr(EcrAccess::kWrite, value);
      break;
    default:
      break;  // the status register is read-only
  }
}

void SimPort::log_ecr(EcrAccess::Kind kind, std::uint8_t value) {
  ecr_log_.push_back({kind, value});
  if (ecr_listener_) ecr_listener_(ecr_log_.back());
}

}  // namespace kov::sim
