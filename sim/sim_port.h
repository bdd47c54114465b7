// The simulated module behind the port interface: the printer port
// registers at base + 0..2 answered by a SimModule, and the ECP extended
// control register at base + 0x402 as a plain register whose every access
// is logged, so that the port mode programs can be checked against it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/port_io.h"
#include "protocol/link_settings.h"
#include "sim/sim_module.h"

namespace kov::sim {

inline constexpr std::uint16_t kDefaultBase = platform::kFirstPrinterPort;
// Standard mode, FIFO empty: what an ECP port's ECR reads after power-up.
inline constexpr std::uint8_t kDefaultEcr = 0x15;

struct EcrAccess {
  enum Kind : std::uint8_t { kRead, kWrite };
  Kind kind;
  std::uint8_t value;  // the value read or written
  friend bool operator==(const EcrAccess&, const EcrAccess&) = default;
};

class SimPort : public platform::PortIo {
 public:
  using EcrListener = std::function<void(const EcrAccess&)>;

  // Answers at `base` (0x378 or 0x278) with `module`, which must outlive it.
  explicit SimPort(SimModule& module, std::uint16_t base = kDefaultBase,
                   std::uint8_t ecr = kDefaultEcr)
      : module_(module), base_(base), ecr_(ecr) {}

  // Addresses that are neither the port nor its ECR read 0xFF and drop
  // writes, as a floating bus.
  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

  const std::vector<EcrAccess>& ecr_log() const { return ecr_log_; }
  // Called after every ECR access, for example to print it.
  void set_ecr_listener(EcrListener listener) { ecr_listener_ = std::move(listener); }

 private:
  void log_ecr(EcrAccess::Kind kind, std::uint8_t value);

  SimModule& module_;
  std::uint16_t base_;
  std::uint8_t ecr_;
  std::vector<EcrAccess> ecr_log_;
  EcrListener ecr_listener_;
};

}  // namespace kov::sim
