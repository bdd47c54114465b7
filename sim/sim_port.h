// The simulated module behind the port interface: the printer port
// registers at base + 0..2 answered by a SimModule, and the ECP extended
// control register at base + 0x402, whose every access is logged, so that
// the port mode programs can be checked against it.
//
// The ECR's mode rules the port as on an ECP chip: only in PS/2 (byte) mode
// and the bidirectional modes does the direction bit turn the data lines
// into inputs. In standard mode (and the forward-only FIFO mode) the PC
// keeps driving them whatever the direction bit says, so a read of the
// data register gives back its own latch and never the module's nibble.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/port_io.h"
#include "protocol/link_settings.h"
#include "protocol/lpt_registers.h"
#include "sim/sim_module.h"

namespace kov::sim {

inline constexpr std::uint16_t kDefaultBase = platform::kFirstPrinterPort;
// PS/2 (byte) mode, FIFO empty: what Linux's parport_pc leaves in the ECR
// of an ECP port it has found.
inline constexpr std::uint8_t kDefaultEcr = 0x35;
// Standard mode, FIFO empty: an ECP port after power-up, before lptbyte.
inline constexpr std::uint8_t kPowerUpEcr = 0x15;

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
      : module_(module), base_(base), ecr_(ecr), control_written_(module.read_control()) {}

  // Addresses that are neither the port nor its ECR read 0xFF and drop
  // writes, as a floating bus.
  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

  const std::vector<EcrAccess>& ecr_log() const { return ecr_log_; }
  // Called after every ECR access, for example to print it.
  void set_ecr_listener(EcrListener listener) { ecr_listener_ = std::move(listener); }

 private:
  void log_ecr(EcrAccess::Kind kind, std::uint8_t value);
  // The control register as the module sees it: without the direction
  // bit where the port's mode ignores it.
  std::uint8_t lines_seen_by_module() const;

  SimModule& module_;
  std::uint16_t base_;
  std::uint8_t ecr_;
  // The control register as the PC wrote it; it reads back so.
  std::uint8_t control_written_;
  std::vector<EcrAccess> ecr_log_;
  EcrListener ecr_listener_;
};

}  // namespace kov::sim
