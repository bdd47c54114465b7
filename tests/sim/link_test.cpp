// The driver against the simulated module, in-process: whole Packets over
// the nibble link, with the module's faults switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using platform::Packet;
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

  for (const StallAt at : {StallAt::kNibbleEnd, StallAt::kMidNibble})
    for (std::uint32_t after_nibbles = 1; after_nibbles <= 8; ++after_nibbles) {
      for (const StallLength& length : lengths) {
        SCOPED_TRACE(::testing::Message()
                     << (at == StallAt::kMidNibble ? "mid-nibble, " : "between nibbles, ")
                     << "after " << after_nibbles << " nibbles, " << length.name);
        // At 5 reads a millisecond a module frozen for 60 reads after every
        // nibble needs over a second for a Packet, past the send time-out.
        LinkBench link(4 * kReadsPerMs);
        ASSERT_EQ(link.open(), KOV_OK);
        link.module_.set_stall(after_nibbles, length.reads, at);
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

// Port speeds in reads per millisecond: a real port at about 1 us an
// access, and a slow one such as the bridge.
struct PortSpeed {
  const char* name;
  std::uint32_t reads_per_ms;
};
constexpr PortSpeed kPortSpeeds[] = {{"fast port", 1000}, {"slow port", 5}};

// Time one pass of the link service may take on a slow port, over the
// bound it is held to: a few waits of 21 reads.
constexpr std::int32_t kPassSlackMs = 50;

// A module that falls silent, either way, is declared not ready once the
// send time-out has passed since the driver's first unanswered request,
// not before and not much later, however many requests that took; the
// Packet in hand is discarded, and a reset brings the module back.
TEST(LinkSilence, SilentModuleIsNotReadyAfterTheTimeOutAndAResetBringsItBack) {
  const struct {
    const char* name;
    Silence silence;
  } silences[] = {{"PAPER END held at 0", Silence::kPaperEndLow},
                  {"no answer", Silence::kNoAnswer}};
  for (const PortSpeed& speed : kPortSpeeds) {
    for (const auto& kind : silences) {
      SCOPED_TRACE(::testing::Message() << speed.name << ", " << kind.name);
      LinkBench link(speed.reads_per_ms);
      ASSERT_EQ(link.open(), KOV_OK);
      link.clock_.set(3000);
      link.module_.set_silence(kind.silence);
      const Bytes packet{0x02, 'x'};
      const std::int32_t start = link.clock_.now_ms();
      link.outbox_.push_back(packet);
      while (link.status().ready == 1 && link.clock_.now_ms() < start + 10000) {
        if (link.outbox_.empty() && !probe(link.driver_).tx_busy()) link.outbox_.push_back(packet);
        link.service_pass();
      }
      ASSERT_EQ(link.status().ready, 0) << "a silent module stayed ready";
      EXPECT_GT(link.clock_.now_ms() - start, 1000) << "declared not ready before the time-out";
      EXPECT_LE(link.clock_.now_ms() - start, 1000 + kPassSlackMs);
      EXPECT_TRUE(link.module_.received().empty());
      EXPECT_EQ(link.driver_.kov_send_pkt(to_packet(packet)), KOV_NOT_READY);
      EXPECT_EQ(link.driver_.kov_poll(), KOV_NOT_READY);

      link.module_.set_silence(Silence::kNone);
      ASSERT_EQ(link.driver_.kov_reset(-1), KOV_OK);
      link.outbox_.assign({text_packet(3, 'p')});
      link.service_until_quiet();
      EXPECT_EQ(link.module_.received(), std::vector<Bytes>{text_packet(3, 'p')});
      EXPECT_EQ(link.status().ready, 1);
    }
  }
}

// What a file of 40 lines met on its way through the link service's
// passes while the module paused after every 40 nibbles.
struct PauseFigures {
  std::size_t not_ready = 0;  // verdicts, each answered by a reset
  std::vector<Bytes> delivered;
  // Longest and shortest the module can have been without moving a nibble
  // when the first verdict came (the passes bracket the last nibble).
  std::int32_t quiet_at_most = 0;
  std::int32_t quiet_at_least = 0;
};

std::vector<Bytes> file_lines() {
  std::vector<Bytes> lines;
  for (std::uint8_t i = 0; i < 40; ++i) lines.push_back(text_packet(21, 'A' + i));
  return lines;
}

// Whether `got` is `sent` with some Packets left out: none doubled, none
// out of order.
bool in_order_once(const std::vector<Bytes>& got, const std::vector<Bytes>& sent) {
  auto next = sent.begin();
  for (const Bytes& packet : got) {
    next = std::find(next, sent.end(), packet);
    if (next == sent.end()) return false;
    ++next;
  }
  return true;
}

// With `pause_once`, the module stops pausing after the first verdict.
PauseFigures send_file_through_pauses(std::uint32_t reads_per_ms, std::uint32_t pause_reads,
                                      bool pause_once) {
  PauseFigures figures;
  LinkBench link(reads_per_ms);
  EXPECT_EQ(link.open(), KOV_OK);
  link.module_.set_delivery_listener([&](const Bytes& p) { figures.delivered.push_back(p); });
  link.module_.set_stall(40, pause_reads);
  const std::vector<Bytes> lines = file_lines();
  link.outbox_.assign(lines.begin(), lines.end());
  std::uint64_t nibbles = 0;
  std::int32_t moved_after = 0, moved_by = 0;  // the pass that moved the last nibble
  const std::int32_t give_up = 600 * 1000;
  while ((!link.outbox_.empty() || probe(link.driver_).tx_busy()) &&
         link.clock_.now_ms() < give_up) {
    const std::int32_t before = link.clock_.now_ms();
    link.service_pass();
    if (link.module_.nibbles_moved() != nibbles) {
      nibbles = link.module_.nibbles_moved();
      moved_after = before;
      moved_by = link.clock_.now_ms();
    }
    if (link.status().ready == 0) {
      if (figures.not_ready++ == 0) {
        figures.quiet_at_most = link.clock_.now_ms() - moved_after;
        figures.quiet_at_least = link.clock_.now_ms() - moved_by;
      }
      if (pause_once) link.module_.set_stall(0, 0);
      link.driver_.kov_reset(-1);
    }
  }
  EXPECT_LT(link.clock_.now_ms(), give_up) << "the file never went out";
  return figures;
}

// Pauses of any length below the send time-out lose nothing and give no
// verdict; one longer than it is declared not ready once the time-out has
// passed, and a reset brings the link back for the lines after it.
TEST(LinkPauses, APauseBelowTheTimeOutIsNeverADeadModule) {
  const struct {
    const char* name;
    std::uint32_t reads;   // at the fast port; the slow one takes ms as reads
    std::uint32_t ms = 0;  // set: the pause lasts this long at either speed
  } pauses[] = {{"60 reads", 60},        {"420 reads", 420}, {"2,000 reads", 2000},
                {"20,000 reads", 20000}, {"900 ms", 0, 900}, {"1,100 ms", 0, 1100}};
  const std::vector<Bytes> lines = file_lines();
  for (const PortSpeed& speed : kPortSpeeds) {
    for (const auto& pause : pauses) {
      SCOPED_TRACE(::testing::Message() << speed.name << ", a pause of " << pause.name);
      const std::uint32_t reads = pause.ms ? pause.ms * speed.reads_per_ms : pause.reads;
      const double pause_ms = static_cast<double>(reads) / speed.reads_per_ms;
      const bool past_time_out = pause_ms >= 1000;
      const PauseFigures figures =
          send_file_through_pauses(speed.reads_per_ms, reads, past_time_out);
      std::printf("%s, pause %s (%.0f ms): %zu not ready, %zu of %zu lines sent\n", speed.name,
                  pause.name, pause_ms, figures.not_ready, figures.delivered.size(), lines.size());
      if (!past_time_out) {
        EXPECT_EQ(figures.not_ready, 0u);
        EXPECT_TRUE(figures.delivered == lines) << figures.delivered.size() << " lines";
        continue;
      }
      ASSERT_GT(figures.not_ready, 0u) << "a module paused past the time-out stayed ready";
      EXPECT_GE(figures.quiet_at_most, 1000) << "declared not ready before the time-out";
      EXPECT_LE(figures.quiet_at_least, 1000 + kPassSlackMs);
      EXPECT_EQ(figures.not_ready, 1u);
      // The verdict loses the line in hand and the one offered in the same
      // pass; the others go out once, in order.
      EXPECT_GE(figures.delivered.size(), lines.size() - 2);
      EXPECT_TRUE(in_order_once(figures.delivered, lines));
    }
  }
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
