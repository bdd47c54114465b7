// A long, seeded run of the driver against the simulated module on a moving
// clock: 100,000 Packets each way (texts of every length, memory reads and
// writes, memory replies), with random latencies inside the waits, random
// stalls longer than a wait, both sides wanting to send at once, and now
// and then a module that falls silent past the send time-out.
//
// KOV_SOAK_SEED=N repeats a run; KOV_SOAK_LONG=1 sends ten times as many
// Packets. The seed and the figures are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>

#include "tests/sim/link_bench.h"

namespace kov::testing {

// These tests name the simulated module's parts unqualified.
using namespace sim;

using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_BUSY;
using driver::KOV_NOT_READY;
using driver::KOV_OK;
using driver::KOV_PENDING;
namespace {

constexpr std::uint32_t kDefaultSeed = 20261224;
constexpr std::size_t kPacketsEachWay = 100000;
// Port reads per simulated millisecond.
constexpr std::uint32_t kSoakReadsPerMs = 20;
// Packets between two silences of the module.
constexpr std::size_t kPacketsBetweenSilences = 20000;
// Packets between two changes of latency and stall.
constexpr std::size_t kPacketsPerSetting = 500;

std::uint32_t seed_from_environment() {
  const char* text = std::getenv("KOV_SOAK_SEED");
  return text && *text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

std::size_t packets_from_environment() {
  const char* text = std::getenv("KOV_SOAK_LONG");
  return (text && *text && std::string(text) != "0") ? 10 * kPacketsEachWay : kPacketsEachWay;
}

struct Figures {
  std::size_t to_module = 0;
  std::size_t from_module = 0;
  std::uint64_t bytes_to_module = 0;
  std::uint64_t bytes_from_module = 0;
  std::size_t contentions = 0;
  std::size_t silences = 0;
};

class Soak {
 public:
  explicit Soak(std::uint32_t seed) : random_(seed), link_(kSoakReadsPerMs) {
    link_.module_.set_delivery_listener([this](const Bytes& packet) { delivered(packet); });
  }

  void run(std::size_t packets) {
    ASSERT_EQ(link_.open(), KOV_OK);
    while (sent_total_ < packets || offered_total_ < packets || !quiet()) {
      if (sent_total_ >= next_setting_) {
        next_setting_ += kPacketsPerSetting;
        change_setting();
      }
      // A silence waits until both sides have drained, so that the reset
      // after it cuts no Packet off.
      const bool silence_due = sent_total_ >= next_silence_ && sent_total_ < packets;
      if (silence_due && quiet()) {
        fall_silent_and_reset();
        if (::testing::Test::HasFatalFailure()) return;
      }
      if (!silence_due) top_up(packets);
      pass();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  void check_counters() const {
    const DriverStatus s = link_.status();
    EXPECT_TRUE(sent_.empty()) << sent_.size() << " Packets never reached the module";
    EXPECT_TRUE(offered_.empty()) << offered_.size() << " texts never reached the PC";
    EXPECT_TRUE(replies_.empty()) << replies_.size() << " replies never reached the PC";
    EXPECT_EQ(s.tx_pkts_out, figures_.to_module);
    EXPECT_EQ(s.tx_bytes_sent, figures_.bytes_to_module - figures_.to_module);
    EXPECT_EQ(s.rx_pkts_in, figures_.from_module);
    EXPECT_EQ(s.rx_bytes_in, figures_.bytes_from_module);
    EXPECT_GT(s.tx_pkts_bad, 0u) << "the stalls cut send runs off";
    EXPECT_GT(s.rx_pkts_bad, 0u) << "the stalls cut receive runs off";
    EXPECT_GT(figures_.contentions, 0u);
    EXPECT_GT(figures_.silences, 0u);
    EXPECT_EQ(link_.module_.contention_faults(), 0u);
  }

  void print(std::uint32_t seed) {
    const DriverStatus s = link_.status();
    std::printf(
        "soak seed %u: %zu Packets (%llu bytes) to the module, %zu Packets (%llu bytes) "
        "from it; %u send and %u receive runs cut off by stalls; %zu contentions; "
        "%zu silences, each declared not ready and brought back by a reset; %d s simulated\n",
        seed, figures_.to_module, static_cast<unsigned long long>(figures_.bytes_to_module),
        figures_.from_module, static_cast<unsigned long long>(figures_.bytes_from_module),
        s.tx_pkts_bad, s.rx_pkts_bad, figures_.contentions, figures_.silences,
        link_.clock_.now_ms() / 1000);
  }

 private:
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_);
  }

  Bytes random_text() {
    const std::size_t length = 1 + below(28);
    Bytes packet(length);
    packet[0] = static_cast<std::uint8_t>(length | (below(2) ? 0x20 : 0));  // preamble flag or not
    for (std::size_t i = 1; i < length; ++i) packet[i] = static_cast<std::uint8_t>(below(256));
    return packet;
  }

  Bytes random_to_module() {
    const std::uint32_t kind = below(10);
    const auto address = static_cast<std::uint8_t>(below(64));
    if (kind < 5) return random_text();
    if (kind < 8) return {static_cast<std::uint8_t>(0x80 | address)};
    return {static_cast<std::uint8_t>(0xC0 | address), static_cast<std::uint8_t>(below(256))};
  }

  // Latencies stay inside a wait; stalls last longer than one.
  void change_setting() {
    link_.module_.set_latency(below(13));
    // One draw per statement: the order of arguments is the compiler's.
    const std::uint32_t after_nibbles = 3 + below(40);
    const std::uint32_t for_reads = 22 + below(24);
    link_.module_.set_stall(after_nibbles, for_reads);
  }

  void top_up(std::size_t packets) {
    while (link_.outbox_.size() < 3 && sent_total_ < packets) {
      link_.outbox_.push_back(random_to_module());
      sent_.push_back(link_.outbox_.back());
      ++sent_total_;
    }
    if (offered_total_ < packets && link_.module_.offers_waiting() < 3 && below(3) == 0) {
      offered_.push_back(random_text());
      link_.module_.offer(offered_.back());
      ++offered_total_;
    }
  }

  // One pass of the link service; a send that meets the module's offer is
  // a contention.
  void pass() {
    const bool module_offering = link_.module_.offers_waiting() > 0;
    const bool sending = !link_.outbox_.empty();
    const std::size_t before = link_.received_.size();
    link_.service_pass();
    // Counted once per meeting, however many passes the refused send waits.
    const bool contended = sending && link_.last_send_ == KOV_BUSY && module_offering;
    if (contended && !contended_) ++figures_.contentions;
    contended_ = contended;
    for (std::size_t i = before; i < link_.received_.size(); ++i) arrived(link_.received_[i]);
    link_.received_.clear();
    ASSERT_EQ(link_.status().ready, 1)
        << "declared not ready at " << link_.clock_.now_ms() << " ms while the module answers";
  }

  void delivered(const Bytes& packet) {
    ASSERT_FALSE(sent_.empty()) << "a Packet the PC did not send";
    ASSERT_EQ(packet, sent_.front()) << "Packet " << figures_.to_module << " to the module";
    sent_.pop_front();
    ++figures_.to_module;
    figures_.bytes_to_module += packet.size();
    if ((packet[0] & 0xC0) == 0x80) {
      const std::uint8_t address = packet[0] & 0x3F;
      replies_.push_back(
          {static_cast<std::uint8_t>(0x80 | address), link_.module_.memory(address)});
    }
  }

  void arrived(const Bytes& packet) {
    std::deque<Bytes>& expected = (packet[0] & 0x80) ? replies_ : offered_;
    ASSERT_FALSE(expected.empty()) << "a Packet the module did not send";
    ASSERT_EQ(packet, expected.front()) << "Packet " << figures_.from_module << " from the module";
    expected.pop_front();
    ++figures_.from_module;
    figures_.bytes_from_module += packet.size();
  }

  bool quiet() const {
    return link_.outbox_.empty() && !probe(link_.driver_).tx_busy() &&
           link_.module_.offers_waiting() == 0 && link_.module_.echoes_waiting() == 0;
  }

  // A module that stops acknowledging is declared not ready once the send
  // time-out has passed, not before; a reset brings the link back.
  void fall_silent_and_reset() {
    next_silence_ += kPacketsBetweenSilences;
    ++figures_.silences;
    link_.module_.set_silence(Silence::kNoAnswer);
    // A stall still running may turn the first requests away.
    DriverResult sent = KOV_BUSY;
    for (int i = 0; i < 10 && sent == KOV_BUSY; ++i)
      sent = link_.driver_.kov_send_pkt(to_packet({0x02, 'z'}));
    ASSERT_EQ(sent, KOV_PENDING);
    const std::int32_t start = link_.clock_.now_ms();
    // Each poll waits 21 reads, about a millisecond: 5000 are far past it.
    for (int poll = 0; poll < 5000 && link_.driver_.kov_poll() != KOV_NOT_READY; ++poll) {
    }
    ASSERT_EQ(link_.status().ready, 0) << "a silent module stayed ready";
    const std::int32_t took = link_.clock_.now_ms() - start;
    EXPECT_GT(took, 1000) << "declared not ready before the send time-out";
    EXPECT_LE(took, 1010);
    link_.module_.set_silence(Silence::kNone);
    ASSERT_EQ(link_.driver_.kov_reset(-1), KOV_OK);
    ASSERT_EQ(link_.status().ready, 1);
  }

  std::mt19937 random_;
  LinkBench link_;
  std::deque<Bytes> sent_;     // to the module, not yet delivered
  std::deque<Bytes> offered_;  // texts offered to the PC, not yet arrived
  std::deque<Bytes> replies_;  // memory replies due, not yet arrived
  std::size_t sent_total_ = 0;
  std::size_t offered_total_ = 0;
  std::size_t next_silence_ = kPacketsBetweenSilences / 2;
  std::size_t next_setting_ = 0;
  bool contended_ = false;
  Figures figures_;
};

TEST(Soak, EveryPacketArrivesOnceAndInOrderUnderLatenciesStallsAndContention) {
  const std::uint32_t seed = seed_from_environment();
  std::printf("soak seed %u (repeat with KOV_SOAK_SEED=%u)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  Soak soak(seed);
  soak.run(packets_from_environment());
  soak.check_counters();
  soak.print(seed);
}

}  // namespace
}  // namespace kov::testing
