// A simulated module as a station on the shared air: the texts it takes
// from its PC go on the air, and what reaches it from the air is offered to
// its PC as received texts.
#pragma once

#include <cstdint>

#include "sim/air.h"
#include "sim/bytes.h"
#include "sim/sim_module.h"

namespace kov::sim {

class ModuleStation : public AirStation {
 public:
  // Joins `air` with `module`; both must outlive the station.
  ModuleStation(SimModule& module, Air& air) : module_(module), number_(air.join(*this)) {
    module_.set_transmitter([&air, this](const Bytes& packet) { air.transmit(number_, packet); });
  }
  ~ModuleStation() override { module_.set_transmitter({}); }
  ModuleStation(const ModuleStation&) = delete;
  ModuleStation& operator=(const ModuleStation&) = delete;

  int number() const { return number_; }
  bool on_air() const override { return module_.on_air(); }
  std::uint32_t preamble_bytes() const override { return module_.memory(kPreambleAddress); }
  void receive(const Bytes& packet) override { module_.offer(packet); }

 private:
  SimModule& module_;
  int number_;
};

}  // namespace kov::sim
