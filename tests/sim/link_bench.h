// The driver against the simulated module, in-process, as the link tests
// and the soak test use them: a bench with the link service's pass, and
// the Packets they build.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "driver/driver.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/driver_probe.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ticking_port.h"

namespace kov::testing {

using driver::Driver;
using driver::DriverEvent;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_BUSY;
using driver::KOV_OK;
using platform::Packet;

using kov::testing::TickingPort;

inline constexpr std::uint16_t kLinkBase = 0x378;
// Passes of the link service after which a transfer counts as stuck. An
// idle receive call reads the status once, so a long stall takes many.
inline constexpr int kMaxPasses = 10000;
// A moving clock as harsh as a fast port: 1 ms every 5 status reads.
inline constexpr std::uint32_t kReadsPerMs = 5;

inline sim::Bytes text_packet(std::size_t length, std::uint8_t first = 'a') {
  sim::Bytes packet(length);
  packet[0] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 1; i < length; ++i) packet[i] = static_cast<std::uint8_t>(first + i - 1);
  return packet;
}

inline Packet to_packet(const sim::Bytes& bytes) {
  Packet packet{};
  std::copy(bytes.begin(), bytes.end(), packet.bytes);
  return packet;
}

// A driver on a fresh simulated module whose echo station is off, so that
// only what a case offers comes back. The clock moves 1 ms every
// `reads_per_ms` port reads (0: it moves only when a case moves it).
struct LinkBench {
  explicit LinkBench(std::uint32_t reads_per_ms = 0) : ticking_(port_, clock_, reads_per_ms) {
    module_.set_echo(false);
  }

  // kov_init, kov_open and a normal reset: the first result that is not
  // KOV_OK, or KOV_OK.
  DriverResult open() {
    driver_.kov_init();
    const DriverResult opened =
        driver_.kov_open([this](DriverEvent e) { events_.push_back(e); }, 7, kLinkBase);
    return opened == KOV_OK ? driver_.kov_reset(-1) : opened;
  }

  std::optional<sim::Bytes> receive_once() {
    Packet buffer{};
    std::uint16_t length = 0;
    if (driver_.kov_receive_pkt(buffer, length) != KOV_OK) return std::nullopt;
    return sim::Bytes(buffer.bytes, buffer.bytes + length);
  }
  DriverStatus status() const {
    DriverStatus s{};
    driver_.kov_get_status(s);
    return s;
  }
  std::size_t count(DriverEvent event) const {
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }

  // One pass as the application's link service makes it: receive, poll,
  // then offer the head of the outbox, which stays queued only on KOV_BUSY.
  void service_pass() {
    if (auto packet = receive_once()) received_.push_back(*packet);
    driver_.kov_poll();
    if (!outbox_.empty()) {
      last_send_ = driver_.kov_send_pkt(to_packet(outbox_.front()));
      if (last_send_ != KOV_BUSY) outbox_.pop_front();
    }
  }

  // Runs the link service until nothing is queued on either side and no
  // send is pending, or `kMaxPasses` passes have gone by.
  void service_until_quiet() {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      if (outbox_.empty() && !probe(driver_).tx_busy() && module_.offers_waiting() == 0 &&
          !probe(driver_).rx_complete())
        return;
      service_pass();
    }
    ADD_FAILURE() << "the link did not become quiet";
  }

  kov::testing::FakeClock clock_;
  sim::SimModule module_{clock_};
  sim::SimPort port_{module_, kLinkBase};
  TickingPort ticking_;
  Driver driver_{ticking_, clock_};
  std::vector<DriverEvent> events_;
  std::deque<sim::Bytes> outbox_;
  std::vector<sim::Bytes> received_;
  DriverResult last_send_ = KOV_OK;
};

}  // namespace kov::testing
