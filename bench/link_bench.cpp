// Port accesses and time for whole Packets between the driver and the
// simulated module.
#include <benchmark/benchmark.h>

#include "driver/driver.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/counting_port.h"
#include "tests/support/fake_clock.h"

namespace kov {

using driver::Driver;
using driver::DriverEvent;
using driver::KOV_PENDING;
using platform::Packet;
using testing::CountingPort;
namespace {

// Each member is built from ones declared above it, so the declaration order is also the
// construction order and must stay.
struct Link {
  testing::FakeClock clock;
  sim::SimModule module{clock};
  sim::SimPort sim_port{module};
  CountingPort port{sim_port};
  Driver driver{port, clock};
  Link() {
    module.set_echo(false);
    driver.kov_init();
    driver.kov_open([](DriverEvent) {}, 7, 0x378);
    driver.kov_reset(-1);
  }
};

// `length` counts the header, so 1 gives a bare header byte and 28 a header with 27 letters, the
// first of them 'b' as i starts at 1.
Packet text_packet(int length) {
  Packet packet{};
  packet.bytes[0] = static_cast<std::uint8_t>(length);
  for (int i = 1; i < length; ++i) packet.bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
  return packet;
}

void BM_SendPacket(benchmark::State& state) {
  Link link;
  const Packet packet = text_packet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (link.driver.kov_send_pkt(packet) == KOV_PENDING) link.driver.kov_poll();
  }
  // The count starts when the link is built, so accesses made during set-up are spread over the
  // iterations too; with many iterations 28 bytes should come near 11 * 28 + 2 = 310.
  state.counters["port accesses/Packet"] = benchmark::Counter(
      static_cast<double>(link.port.accesses), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SendPacket)->Arg(1)->Arg(2)->Arg(28);

void BM_ReceivePacket(benchmark::State& state) {
  Link link;
  const Packet packet = text_packet(static_cast<int>(state.range(0)));
  const sim::Bytes bytes(packet.bytes, packet.bytes + state.range(0));
  Packet buffer{};
  std::uint16_t length = 0;
  for (auto _ : state) {
    // The offer goes straight to the module, not through the counting port: it adds to the
    // measured time but not to the accesses.
    link.module.offer(bytes);
    link.driver.kov_receive_pkt(buffer, length);
  }
  state.counters["port accesses/Packet"] = benchmark::Counter(
      static_cast<double>(link.port.accesses), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReceivePacket)->Arg(2)->Arg(28);

}  // namespace
}  // namespace kov
