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
    module_.set_air_room([&air, this] { return air.has_room(number_); });
  }
  ~ModuleStation() override {
    module_.set_transmitter({});
    module_.set_air_room({});
  }
  ModuleStation(const ModuleStation&) = delete;
  ModuleStation& operator=(const ModuleStation&) = delete;

  int number() const { return number_; }
  bool on_air() const override { return module_.on_air(); }
  std::uint32_t preamble_bytes() const override { return module_.memory(kPreambleAddress); }
  bool receive(const Bytes& packet) override {
    if (module_.offers_waiting() >= kPcBuffer) return false;
    module_.offer(packet);
    return true;
  }

 private:
  SimModule& module_;
  int number_;
};

}  // namespace kov::sim
