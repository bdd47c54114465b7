// A port whose connection to the module is lost in the middle of a Packet,
// as a bridge that drops a peer that stopped answering: the Packet it cut
// is lost whole and counted, never finished with what the floating bus
// showed, and the next one crosses intact. Cut at every access of a Packet,
// in each direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/driver.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/driver_probe.h"
#include "tests/support/fake_clock.h"

namespace kov::sim {
namespace {

using driver::Driver;
using driver::DriverEvent;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_OK;
using driver::KOV_PENDING;
using platform::Packet;

// The simulated module behind a connection that is lost after `cut_at`
// accesses: from then on reads answer 0xFF and writes go nowhere, and the
// module is told that its PC went away, as kovsim is when a client's
// connection ends. `reconnect` joins them again, showing the module the
// lines as the PC last wrote them, as the bridge does.
class LosablePort : public platform::PortIo {
 public:
  explicit LosablePort(SimModule& module) : module_(module), inner_(module) {}
  std::uint8_t read_port(std::uint16_t address) override {
    return pass() ? inner_.read_port(address) : 0xFF;
  }
  void write_port(std::uint16_t address, std::uint8_t value) override {
    (address == 0x378 ? data_ : control_) = value;
    if (pass()) inner_.write_port(address, value);
  }
  std::uint32_t connection_losses() const override { return losses_; }

  void cut_after(long accesses) { cut_at_ = accesses_ + accesses; }
  void reconnect() {
    connected_ = true;
    cut_at_ = -1;
    inner_.write_port(0x378, data_);
    inner_.write_port(0x37A, control_);
  }
  bool connected() const { return connected_; }

 private:
  bool pass() {
    if (connected_ && accesses_++ == cut_at_) {
      connected_ = false;
      ++losses_;
      module_.lose_pc();
    }
    return connected_;
  }
  SimModule& module_;
  SimPort inner_;
  long accesses_ = 0;
  long cut_at_ = -1;
  bool connected_ = true;
  std::uint32_t losses_ = 0;
  std::uint8_t data_ = 0xFF;
  std::uint8_t control_ = 0;
};

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::uint8_t fill) {
  return {6, fill, fill, fill, fill, fill};
}

Packet packet_of(const Bytes& bytes) {
  Packet packet{};
  std::copy(bytes.begin(), bytes.end(), packet.bytes);
  return packet;
}

class ConnectionLoss : public ::testing::Test {
 protected:
  ConnectionLoss() {
    module_.set_echo(false);
    module_.set_delivery_listener([this](const Bytes& packet) { at_module_.push_back(packet); });
    driver_.kov_init();
    driver_.kov_open([](DriverEvent) {}, 7, 0x378);
    driver_.kov_reset(-1);
  }
  DriverStatus status() const {
    DriverStatus status{};
    driver_.kov_get_status(status);
    return status;
  }
  // A few rounds of the link service: receive, go on with a send.
  void service(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      Packet packet{};
      std::uint16_t length = 0;
      if (driver_.kov_receive_pkt(packet, length) == KOV_OK)
        at_pc_.emplace_back(packet.bytes, packet.bytes + length);
      driver_.kov_poll();
    }
  }
  bool send(const Bytes& bytes) {
    const DriverResult result = driver_.kov_send_pkt(packet_of(bytes));
    service(20);
    return result == KOV_OK || result == KOV_PENDING;
  }

  kov::testing::FakeClock clock_{1000};
  SimModule module_{clock_};
  LosablePort port_{module_};
  Driver driver_{port_, clock_};
  std::vector<Bytes> at_module_;
  std::vector<Bytes> at_pc_;
};

// A 6-byte Packet costs 64 accesses from the module and 68 to it; every
// cut point inside either, and a little before and after.
constexpr long kCutPoints = 72;

// After a cut Packet 'a' and the next one 'b': 'a' crossed whole or not at
// all, and then it was counted as bad; 'b' crossed whole.
void expect_lost_whole(const std::vector<Bytes>& crossed, std::uint32_t bad_before,
                       std::uint32_t bad_after) {
  const bool first_came = !crossed.empty() && crossed.front() == text('a');
  const std::vector<Bytes> whole_only =
      first_came ? std::vector<Bytes>{text('a'), text('b')} : std::vector<Bytes>{text('b')};
  EXPECT_EQ(crossed, whole_only) << "a Packet was finished with what the floating bus showed";
  if (!first_came) {
    EXPECT_GT(bad_after, bad_before) << "a cut Packet was not counted";
  }
}

TEST_F(ConnectionLoss, APacketFromTheModuleCutAnywhereIsLostWholeAndCounted) {
  for (long cut = 0; cut < kCutPoints; ++cut) {
    SCOPED_TRACE(cut);
    at_pc_.clear();
    const std::uint32_t bad_before = status().rx_pkts_bad;
    module_.offer(text('a'));
    port_.cut_after(cut);
    service(10);
    ASSERT_FALSE(port_.connected());
    port_.reconnect();
    module_.offer(text('b'));
    service(20);
    expect_lost_whole(at_pc_, bad_before, status().rx_pkts_bad);
    while (module_.offers_waiting() > 0) service(1);
  }
}

TEST_F(ConnectionLoss, APacketToTheModuleCutAnywhereIsLostWholeAndCounted) {
  for (long cut = 0; cut < kCutPoints; ++cut) {
    SCOPED_TRACE(cut);
    at_module_.clear();
    const std::uint32_t bad_before = status().tx_pkts_bad;
    port_.cut_after(cut);
    send(text('a'));
    if (port_.connected()) continue;  // the cut came after the whole send
    port_.reconnect();
    service(20);  // the cut send goes on, or is dropped
    ASSERT_TRUE(send(text('b')));
    service(20);
    expect_lost_whole(at_module_, bad_before, status().tx_pkts_bad);
    EXPECT_FALSE(kov::testing::DriverProbe(driver_).tx_busy());
  }
}

}  // namespace
}  // namespace kov::sim
