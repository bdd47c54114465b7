// The driver against the simulated module, in-process: whole Packets over
// the nibble link, with the module's faults switched on.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim/link_bench.h"

namespace kov::testing {

// These tests name the simulated module's parts unqualified.
using namespace sim;

using driver::DriverEvent;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_BUSY;
using driver::KOV_NO_PACKET;
using driver::KOV_NOT_READY;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_RX_FAILED;
using driver::KOV_TEST_MODE;
using driver::KOV_TX_DONE;
using driver::KOV_TX_FAILED;
using driver::Packet;
namespace {

// On a clock that moves with the port reads, as on hardware.
class Link : public ::testing::Test, public LinkBench {
 protected:
  Link() : LinkBench(kReadsPerMs) {}
  void SetUp() override { ASSERT_EQ(open(), KOV_OK); }
};

TEST_F(Link, TextOfEveryLengthToTheModule) {
  for (std::size_t length = 1; length <= 28; ++length) {
    SCOPED_TRACE(length);
    outbox_.push_back(text_packet(length, static_cast<std::uint8_t>('A' + length)));
  }
  std::deque<Bytes> sent = outbox_;
  service_until_quiet();
  EXPECT_EQ(module_.texts(), std::vector<Bytes>(sent.begin(), sent.end()));
  EXPECT_EQ(status().tx_pkts_out, 28u);
  EXPECT_EQ(status().tx_pkts_bad, 0u);
  EXPECT_EQ(module_.contention_faults(), 0u);
}

TEST_F(Link, TextOfEveryLengthFromTheModule) {
  std::vector<Bytes> offered;
  for (std::size_t length = 1; length <= 28; ++length) {
    offered.push_back(text_packet(length, static_cast<std::uint8_t>('a' + length)));
    module_.offer(offered.back());
  }
  service_until_quiet();
  EXPECT_EQ(received_, offered);
  EXPECT_EQ(status().rx_pkts_in, 28u);
  EXPECT_EQ(status().rx_pkts_bad, 0u);
}

TEST_F(Link, MemoryReadIsAnswered) {
  outbox_ = {{0x82}, {0xBF}, {0x80}};
  service_until_quiet();
  EXPECT_EQ(received_, (std::vector<Bytes>{{0x82, 0x05}, {0xBF, 0xFF}, {0x80, 0x00}}));
}

TEST_F(Link, MemoryWriteNeedsWriteEnable) {
  outbox_ = {{0xC5, 0x77}, {0x85}};
  service_until_quiet();
  EXPECT_EQ(received_, (std::vector<Bytes>{{0x85, 0x04}})) << "written without WE";

  received_.clear();
  outbox_ = {{0xC0, 0x08}, {0xC5, 0x77}, {0x85}, {0x80}, {0xC6, 0x55}, {0x86}};
  service_until_quiet();
  std::vector<Bytes> expected = {{0x85, 0x77}, {0x80, 0x00}, {0x86, 0x08}};
  EXPECT_EQ(received_, expected) << "WE lets exactly one write through";
  EXPECT_EQ(module_.memory_writes().size(), 4u);
}

TEST_F(Link, TestModeResetSilencesTheLink) {
  module_.offer({0x02, 'x'});
  ASSERT_EQ(driver_.kov_reset(3), KOV_OK);
  EXPECT_EQ(module_.test_mode(), 3);
  EXPECT_EQ(driver_.kov_send_pkt(to_packet({0x02, 'y'})), KOV_TEST_MODE);
  EXPECT_EQ(driver_.kov_poll(), KOV_TEST_MODE);
  Packet buffer{};
  std::uint16_t length = 0;
  EXPECT_EQ(driver_.kov_receive_pkt(buffer, length), KOV_TEST_MODE);
  EXPECT_TRUE(module_.received().empty());

  ASSERT_EQ(driver_.kov_reset(-1), KOV_OK);
  EXPECT_EQ(module_.test_mode(), kNormalMode);
  outbox_ = {{0x02, 'y'}};
  service_until_quiet();
  EXPECT_EQ(module_.texts(), std::vector<Bytes>{(Bytes{0x02, 'y'})});
  EXPECT_EQ(received_, std::vector<Bytes>{(Bytes{0x02, 'x'})});
}

TEST_F(Link, BothSidesSendingAtOnceDeliverBoth) {
  module_.offer(text_packet(10, 'm'));
  outbox_.push_back(text_packet(12, 'p'));
  // The PC's request meets the module's offer: refused, STROBE left standing.
  last_send_ = driver_.kov_send_pkt(to_packet(outbox_.front()));
  EXPECT_EQ(last_send_, KOV_BUSY);
  service_until_quiet();
  EXPECT_EQ(received_, std::vector<Bytes>{text_packet(10, 'm')});
  EXPECT_EQ(module_.texts(), std::vector<Bytes>{text_packet(12, 'p')});
  EXPECT_EQ(module_.contention_faults(), 0u);
}

TEST_F(Link, EchoStationAnswersATextOnTheClock) {
  module_.set_echo(true);
  outbox_.push_back({0x03, 'h', 'i'});
  service_until_quiet();
  clock_.advance(249);
  service_pass();
  EXPECT_TRUE(received_.empty());
  clock_.advance(1);
  service_pass();  // the echo is due: offered and taken at once

  EXPECT_EQ(received_, std::vector<Bytes>{(Bytes{0x03, 'h', 'i'})});
}

// A stall at a byte boundary, longer than any wait: the run fails, and a
// later run goes on from the byte where it stopped.
TEST_F(Link, StallsAreResumedWithoutLossOrDoubling) {
  struct Case {
    const char* name;
    std::uint32_t after_nibbles;
    std::uint32_t reads;
  } cases[] = {
      {"after the first byte", 2, 100},
      {"every four bytes", 8, 60},
      {"short stalls inside the waits", 3, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("to the module");
      LinkBench link(kReadsPerMs);
      ASSERT_EQ(link.open(), KOV_OK);
      link.module_.set_stall(c.after_nibbles, c.reads);
      Bytes packet = text_packet(28);
      DriverResult sent = link.driver_.kov_send_pkt(to_packet(packet));
      ASSERT_EQ(sent, KOV_PENDING);
      for (int i = 0; i < kMaxPasses && probe(link.driver_).tx_busy(); ++i) link.driver_.kov_poll();
      EXPECT_FALSE(probe(link.driver_).tx_busy());
      EXPECT_EQ(link.module_.texts(), std::vector<Bytes>{packet});
      EXPECT_EQ(link.count(KOV_TX_DONE), 1u);
      if (c.reads > 20) {
        EXPECT_GT(link.count(KOV_TX_FAILED), 0u);
      }
    }
    {
      SCOPED_TRACE("from the module");
      LinkBench link(kReadsPerMs);
      ASSERT_EQ(link.open(), KOV_OK);
      link.module_.set_stall(c.after_nibbles, c.reads);
      Bytes packet = text_packet(28, 'k');
      link.module_.offer(packet);
      std::vector<Bytes> got;
      for (int i = 0; i < kMaxPasses && got.empty(); ++i) {
        if (auto received = link.receive_once()) got.push_back(*received);
      }
      EXPECT_EQ(got, std::vector<Bytes>{packet});
      if (c.reads > 20) {
        EXPECT_GT(link.count(KOV_RX_FAILED), 0u);
      }
    }
  }
}

// Stalls longer than a wait, after every few nibbles: waits time out at
// every step of a byte and in the request between bytes, some again while
// the run is being resumed. Every Packet arrives once and whole, both ways
// at once, as the link service moves them.
TEST(LinkStalls, StallAnywhereInAPacketLosesNothing) {
  struct StallLength {
    const char* name;
    std::uint32_t reads;
  };
  const StallLength lengths[] = {
      {"a little over one wait", 25},
      {"under two waits", 30},
      {"over two waits", 45},
      {"nearly three waits", 60},
  };
  const std::vector<Bytes> to_module = {text_packet(28, 'A'), text_packet(1), text_packet(2, 'x'),
                                        text_packet(9, 'k')};
  const std::vector<Bytes> from_module = {
      text_packet(28, 'a'), {0x85, 0x42}, text_packet(1), text_packet(3, 'p')};
  std::uint32_t bytes_to_module = 0;
  for (const Bytes& packet : to_module) bytes_to_module += packet.size();
  std::uint32_t bytes_from_module = 0;
  for (const Bytes& packet : from_module) bytes_from_module += packet.size();

  for (std::uint32_t after_nibbles = 1; after_nibbles <= 8; ++after_nibbles) {
    for (const StallLength& length : lengths) {
      SCOPED_TRACE(::testing::Message()
                   << "after " << after_nibbles << " nibbles, " << length.name);
      // At 5 reads a millisecond a module frozen for 60 reads after every
      // nibble needs over a second for a Packet, past the send time-out.
      LinkBench link(4 * kReadsPerMs);
      ASSERT_EQ(link.open(), KOV_OK);
      link.module_.set_stall(after_nibbles, length.reads);
      link.outbox_.assign(to_module.begin(), to_module.end());
      for (const Bytes& packet : from_module) link.module_.offer(packet);

      link.service_until_quiet();
      EXPECT_EQ(link.module_.received(), to_module);
      EXPECT_EQ(link.received_, from_module);
      const DriverStatus s = link.status();
      EXPECT_EQ(s.ready, 1);
      EXPECT_EQ(s.tx_pkts_out, to_module.size());
      EXPECT_EQ(s.tx_bytes_sent, bytes_to_module - to_module.size());
      EXPECT_EQ(s.rx_pkts_in, from_module.size());
      EXPECT_EQ(s.rx_bytes_in, bytes_from_module);
      EXPECT_GT(s.tx_pkts_bad + s.rx_pkts_bad, 0u) << "the stalls cut runs off";
      EXPECT_EQ(link.module_.contention_faults(), 0u);
    }
  }
}

// The module pauses for a little longer than one wait every 3 nibbles, on
// a clock that moves 1 ms every 5 reads, for ten minutes: a 20-byte text
// every 100 ms and the 64 reads of a memory refresh every 2 s, most of
// which start on a request that met the module's reply. Nothing is lost
// and the module is never declared not ready.
TEST(LinkStalls, ShortPausesOnAMovingClockNeverLookLikeADeadModule) {
  LinkBench link(kReadsPerMs);
  ASSERT_EQ(link.open(), KOV_OK);
  link.module_.set_stall(3, 22);
  std::vector<Bytes> delivered_texts;  // more than the module's own window keeps
  link.module_.set_delivery_listener([&](const Bytes& packet) {
    if (!(packet[0] & 0x80)) delivered_texts.push_back(packet);
  });
  std::vector<Bytes> sent;
  std::size_t reads_queued = 0;
  std::int32_t next_text = 0;
  std::int32_t next_refresh = 0;
  constexpr std::int32_t kTenMinutes = 10 * 60 * 1000;
  while (link.clock_.now_ms() < kTenMinutes) {
    const std::int32_t now = link.clock_.now_ms();
    if (now >= next_text) {
      link.outbox_.push_back(text_packet(20, static_cast<std::uint8_t>('a' + sent.size() % 26)));
      sent.push_back(link.outbox_.back());
      next_text += 100;
    }
    if (now >= next_refresh) {
      for (std::uint8_t address = 0; address < 64; ++address)
        link.outbox_.push_back({static_cast<std::uint8_t>(0x80 | address)});
      reads_queued += 64;
      next_refresh += 2000;
    }
    link.service_pass();
    ASSERT_EQ(link.status().ready, 1) << "at " << now << " ms";
  }
  // The backlog the pauses built up drains in a few more minutes.
  while (link.clock_.now_ms() < 3 * kTenMinutes &&
         !(link.outbox_.empty() && !probe(link.driver_).tx_busy() &&
           link.module_.offers_waiting() == 0)) {
    link.service_pass();
    ASSERT_EQ(link.status().ready, 1) << "draining, at " << link.clock_.now_ms() << " ms";
  }
  EXPECT_TRUE(delivered_texts == sent) << delivered_texts.size() << " of " << sent.size();
  EXPECT_EQ(link.received_.size(), reads_queued);
  EXPECT_EQ(link.status().tx_pkts_out, sent.size() + reads_queued);
  EXPECT_GT(link.status().tx_pkts_bad, 0u) << "the pauses cut runs off";
}

// A reset while a byte is cut off part-way (its low nibble moved, then the
// module froze): the next Packet starts afresh at a low nibble.
TEST(LinkStalls, ResetForgetsAByteCutOffPartWay) {
  {
    SCOPED_TRACE("to the module");
    LinkBench link;
    ASSERT_EQ(link.open(), KOV_OK);
    link.module_.set_stall(1, 100);
    ASSERT_EQ(link.driver_.kov_send_pkt(to_packet(text_packet(5))), KOV_PENDING);
    EXPECT_EQ(link.driver_.kov_poll(), KOV_OK);
    EXPECT_EQ(link.events_, std::vector<DriverEvent>{KOV_TX_FAILED});

    link.module_.set_stall(0, 0);
    ASSERT_EQ(link.driver_.kov_reset(-1), KOV_OK);
    link.outbox_.push_back(text_packet(4, 'r'));
    link.service_until_quiet();
    EXPECT_EQ(link.module_.received(), std::vector<Bytes>{text_packet(4, 'r')});
  }
  {
    SCOPED_TRACE("from the module");
    LinkBench link;
    ASSERT_EQ(link.open(), KOV_OK);
    link.module_.offer(text_packet(6, 'm'));
    link.module_.set_stall(1, 100);
    EXPECT_FALSE(link.receive_once());
    EXPECT_EQ(link.events_, std::vector<DriverEvent>{KOV_RX_FAILED});

    link.module_.set_stall(0, 0);
    ASSERT_EQ(link.driver_.kov_reset(-1), KOV_OK);  // the module drops the Packet begun
    link.module_.offer(text_packet(3, 'z'));
    link.service_until_quiet();
    EXPECT_EQ(link.received_, std::vector<Bytes>{text_packet(3, 'z')});
  }
}

TEST_F(Link, LatencyWithinTheWaitsIsHarmless) {
  module_.set_latency(20);
  outbox_.push_back(text_packet(28));
  module_.offer(text_packet(5, 'q'));
  service_until_quiet();
  EXPECT_EQ(module_.texts(), std::vector<Bytes>{text_packet(28)});
  EXPECT_EQ(received_, std::vector<Bytes>{text_packet(5, 'q')});
  EXPECT_EQ(status().tx_pkts_bad + status().rx_pkts_bad, 0u);
}

TEST_F(Link, PaperEndHeldLowEndsInLinkFault) {
  module_.set_silence(Silence::kPaperEndLow);
  Packet packet = to_packet({0x02, 'x'});
  // From a fresh start the 21st failed request in a row is the fault.
  int busy = 0;
  DriverResult result = KOV_BUSY;
  while (result == KOV_BUSY && busy < 30) {
    result = driver_.kov_send_pkt(packet);
    if (result == KOV_BUSY) ++busy;
  }
  EXPECT_EQ(result, KOV_OK) << "LINK_FAULT is reported as done";
  EXPECT_EQ(busy, 20);
  EXPECT_EQ(status().ready, 0);
  EXPECT_EQ(driver_.kov_send_pkt(packet), KOV_NOT_READY);
  EXPECT_EQ(driver_.kov_poll(), KOV_NOT_READY);
  EXPECT_TRUE(module_.received().empty());
}

// After a LINK_FAULT the module comes back holding ten Packets for the
// PC. One reset is enough: the first request meets its offer, which is no
// fault for a module just reset, and everything crosses.
TEST_F(Link, OneResetBringsBackAModuleThatHoldsPackets) {
  module_.set_silence(Silence::kPaperEndLow);
  const Packet packet = to_packet({0x02, 'x'});
  while (status().ready == 1) driver_.kov_send_pkt(packet);
  module_.set_silence(Silence::kNone);
  std::vector<Bytes> held;
  for (std::uint8_t i = 0; i < 10; ++i) {
    held.push_back(text_packet(4, static_cast<std::uint8_t>('a' + i)));
    module_.offer(held.back());
  }
  ASSERT_EQ(driver_.kov_reset(-1), KOV_OK);
  outbox_.push_back(text_packet(3, 'p'));
  for (int pass = 0; pass < 100 && (!outbox_.empty() || probe(driver_).tx_busy()); ++pass) {
    service_pass();
    ASSERT_EQ(status().ready, 1) << "pass " << pass;
  }
  service_until_quiet();
  EXPECT_EQ(received_, held);
  EXPECT_EQ(module_.texts(), std::vector<Bytes>{text_packet(3, 'p')});
}

// The polls themselves move the clock: the module is declared not ready
// on the first poll past 1000 ms after the request, not before.
TEST_F(Link, UnansweredRequestTimesOutAfter1000Ms) {
  module_.set_silence(Silence::kNoAnswer);
  clock_.set(5000);
  ASSERT_EQ(driver_.kov_send_pkt(to_packet({0x02, 'x'})), KOV_PENDING);
  const std::int32_t requested = probe(driver_).send_deadline() - 1000;
  // Where the last poll that stayed ready ended (the next one starts there).
  std::int32_t last_ready = requested;
  DriverResult result = KOV_OK;
  while (result == KOV_OK && clock_.now_ms() < 10000) {
    last_ready = clock_.now_ms();
    result = driver_.kov_poll();
  }
  EXPECT_EQ(result, KOV_NOT_READY);
  EXPECT_LE(last_ready - requested, 1000) << "a poll within the time-out stayed ready";
  EXPECT_GT(clock_.now_ms() - requested, 1000);
  EXPECT_LE(clock_.now_ms() - requested, 1010);
  EXPECT_EQ(status().ready, 0);
  EXPECT_EQ(driver_.kov_send_pkt(to_packet({0x01})), KOV_NOT_READY);
  // A reset brings a module that answers again back.
  module_.set_silence(Silence::kNone);
  ASSERT_EQ(driver_.kov_reset(-1), KOV_OK);
  outbox_.push_back({0x01});
  service_until_quiet();
  EXPECT_EQ(module_.texts(), std::vector<Bytes>{Bytes{0x01}});
}

TEST_F(Link, BadHeadersAreRejectedAndTheStreamRecovers) {
  struct Case {
    const char* name;
    Bytes bad;
  } cases[] = {
      {"length 29", {0x1D}},
      {"length 31", {0x1F}},
      {"zero byte", {0x00}},
      {"length field 0 with flags", {0x20}},
      {"length field 0 with bit 6", {0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkBench link;
    ASSERT_EQ(link.open(), KOV_OK);
    link.module_.offer(c.bad);
    link.module_.offer({0x03, 'o', 'k'});
    Packet buffer{};
    std::uint16_t length = 0;
    EXPECT_EQ(link.driver_.kov_receive_pkt(buffer, length), KOV_NO_PACKET);
    EXPECT_EQ(link.events_, std::vector<DriverEvent>{KOV_RX_FAILED});
    ASSERT_EQ(link.driver_.kov_receive_pkt(buffer, length), KOV_OK);
    EXPECT_EQ(Bytes(buffer.bytes, buffer.bytes + length), (Bytes{0x03, 'o', 'k'}));
    const DriverStatus s = link.status();
    EXPECT_EQ(s.rx_pkts_bad, 1u);
    EXPECT_EQ(s.rx_pkts_in, 1u);
    EXPECT_EQ(s.rx_bytes_in, 3u);
  }
}

}  // namespace
}  // namespace kov::testing
