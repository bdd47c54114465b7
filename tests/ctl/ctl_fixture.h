// kovctl's commands against the simulated module in-process, through the
// real driver, on a clock that moves with the port accesses and with every
// pause. A driver in between can drop chosen Packets on their way to the
// module, as a module that does not take them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/commands.h"
#include "ctl/ctl_command_line.h"
#include "driver/driver.h"
#include "driver/forwarding_driver.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/counting_heap.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_wall_clock.h"
#include "tests/support/ticking_port.h"

namespace kov::testing {

// Passes every call on, but answers KOV_OK for a Packet `drop` picks
// without handing it to the driver.
class DroppingDriver : public driver::ForwardingDriver {
 public:
  explicit DroppingDriver(driver::DriverApi& inner) : ForwardingDriver(inner) {}
  std::function<bool(const platform::Packet&)> drop;
  int dropped = 0;

  driver::DriverResult kov_send_pkt(const platform::Packet& packet) override {
    if (drop && drop(packet)) {
      ++dropped;
      return driver::KOV_OK;
    }
    return inner_.kov_send_pkt(packet);
  }
};

// One module with kovctl's link on it.
class CtlStation {
 public:
  CtlStation() {
    module.set_echo(false);
    module.set_transmitter([this](const sim::Bytes& packet) { on_air.push_back(packet); });
  }

  // Runs `kovctl ARGS` with `input` as standard input; the exit status.
  int run(std::vector<std::string_view> args, const std::string& input = "") {
    out.str("");
    err.str("");
    const ctl::CtlRequest request = ctl::parse_ctl_command_line(args);
    EXPECT_EQ(request.kind, ctl::CtlRequest::kRun) << request.error;
    std::istringstream in(input);
    ctl::CtlStreams streams{out, err, in, false};
    return ctl::run_kovctl(request,
                           {dropping, heap, clock, wall_clock,
                            [this](int ms) { clock.advance(static_cast<std::uint32_t>(ms)); },
                            [this] { return interrupted; }},
                           {}, streams);
  }

  FakeClock clock{1000};
  FakeWallClock wall_clock{1'798'200'000'000};
  sim::SimModule module{clock};
  sim::SimPort sim_port{module};
  TickingPort port{sim_port, clock, 50};
  driver::Driver port_driver{port, clock};
  DroppingDriver dropping{port_driver};
  CountingHeap heap;
  bool interrupted = false;
  std::ostringstream out;
  std::ostringstream err;
  // The text Packets the module put on the air.
  std::vector<sim::Bytes> on_air;
};

}  // namespace kov::testing
