// A simulated module as a station on the shared air: the texts it takes
// from its PC go on the air, and what reaches it from the air is offered to
// its PC as received texts.
//
// Where modules are served on several threads, `StationGuards` names the
// locks: the module's, held by whoever accesses its port, and the air's.
// The module's side then reaches the air under the air's lock (it holds
// its own already), and the air's side (`Air::hand_out`) reaches the
// module under the module's lock alone, never the other way round, so the
// two cannot wait for each other.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "sim/air.h"
#include "sim/bytes.h"
#include "sim/sim_module.h"

namespace kov::sim {

struct StationGuards {
  std::mutex* module = nullptr;
  std::mutex* air = nullptr;
  // Called after each Packet the module puts on the air, so that whoever
  // settles the air can be woken.
  std::function<void()> transmitted;
};

class ModuleStation : public AirStation {
 public:
  // Joins `air` with `module`; both must outlive the station.
  ModuleStation(SimModule& module, Air& air, StationGuards guards = {})
      : module_(module), number_(air.join(*this)), guards_(std::move(guards)) {
    module_.set_transmitter([&air, this](const Bytes& packet) {
      {
        const auto held = hold(guards_.air);
        air.transmit(number_, packet);
      }
      if (guards_.transmitted) guards_.transmitted();
    });
    module_.set_air_room([&air, this] {
      const auto held = hold(guards_.air);
      return air.has_room(number_);
    });
  }
  ~ModuleStation() override {
    module_.set_transmitter({});
    module_.set_air_room({});
  }
  ModuleStation(const ModuleStation&) = delete;
  ModuleStation& operator=(const ModuleStation&) = delete;

  int number() const { return number_; }
  bool on_air() const override {
    const auto held = hold(guards_.module);
    return module_.on_air();
  }
  // Asked while the module puts a Packet on the air, so with its lock held.
  std::uint32_t preamble_bytes() const override { return module_.memory(kPreambleAddress); }
  bool receive(const Bytes& packet) override {
    const auto held = hold(guards_.module);
    if (module_.offers_waiting() >= kPcBuffer) return false;
    module_.offer(packet);
    return true;
  }

 private:
  // `lock` held, when there is one.
  static std::unique_lock<std::mutex> hold(std::mutex* lock) {
    return lock ? std::unique_lock<std::mutex>(*lock) : std::unique_lock<std::mutex>();
  }

  SimModule& module_;
  int number_;
  StationGuards guards_;
};

}  // namespace kov::sim
