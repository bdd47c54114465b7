// A long, seeded run of the driver against the simulated module on a moving
// clock: 100,000 Packets each way (texts of every length, memory reads and
// writes, memory replies), with random latencies inside the waits, random
// pauses longer than a wait drawn from a long tail (up to 60 ms, far past
// the 21 tries of 21 reads a request makes), some of them in the middle of
// a nibble, both sides wanting to send at once, and now and then a module
// that falls silent past the send time-out, in either way. Every pass of
// the link service is held to a bound on its port accesses.
//
// KOV_SOAK_SEED=N repeats a run; KOV_SOAK_LONG=1 sends ten times as many
// Packets. The seed and the figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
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
using platform::Packet;
namespace {

constexpr std::uint32_t kDefaultSeed = 20261224;
constexpr std::size_t kPacketsEachWay = 100000;
// Port reads per simulated millisecond.
constexpr std::uint32_t kSoakReadsPerMs = 20;
// Packets between two silences of the module.
constexpr std::size_t kPacketsBetweenSilences = 20000;
// Packets between two changes of latency and stall.
constexpr std::size_t kPacketsPerSetting = 500;
// Port accesses one pass of the link service may make: a whole Packet
// each way with every wait used up is well under it.
constexpr std::uint64_t kPassAccessLimit = 10000;
// A module silent past the send time-out is declared not ready within this
// much more.
constexpr std::int32_t kVerdictSlackMs = 10;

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
  std::size_t pauses_past_all_tries = 0;  // settings whose pause outlasts 21 x 21 reads
  std::size_t mid_nibble_settings = 0;
  std::uint64_t longest_pass = 0;  // port accesses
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
    EXPECT_GT(figures_.silences, 1u) << "both kinds of silence";
    EXPECT_GT(figures_.pauses_past_all_tries, 0u);
    EXPECT_GT(figures_.mid_nibble_settings, 0u);
    EXPECT_EQ(link_.module_.contention_faults(), 0u);
  }

  void print(std::uint32_t seed) {
    const DriverStatus s = link_.status();
    std::printf(
        "soak seed %u: %zu Packets (%llu bytes) to the module, %zu Packets (%llu bytes) "
        "from it; %u send and %u receive runs cut off by stalls (%zu settings with pauses "
        "past 441 reads, %zu in the middle of a nibble); %zu contentions; %zu silences of "
        "both kinds, each declared not ready and brought back by a reset; longest pass %llu "
        "accesses; %d s simulated\n",
        seed, figures_.to_module, static_cast<unsigned long long>(figures_.bytes_to_module),
        figures_.from_module, static_cast<unsigned long long>(figures_.bytes_from_module),
        s.tx_pkts_bad, s.rx_pkts_bad, figures_.pauses_past_all_tries, figures_.mid_nibble_settings,
        figures_.contentions, figures_.silences,
        static_cast<unsigned long long>(figures_.longest_pass), link_.clock_.now_ms() / 1000);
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

  // Status reads a pause lasts, from a long tail: mostly a little over a
  // wait, often up to 25 ms, now and then up to 60 ms.
  std::uint32_t pause_reads() {
    const std::uint32_t kind = below(10);
    if (kind < 6) return 22 + below(24);
    if (kind < 9) return 46 + below(25 * kSoakReadsPerMs);
    return 442 + below(60 * kSoakReadsPerMs - 442);
  }

  // Latencies stay inside a wait; stalls last longer than one.
  void change_setting() {
    link_.module_.set_latency(below(13));
    // One draw per statement: the order of arguments is the compiler's.
    const std::uint32_t after_nibbles = 3 + below(40);
    const std::uint32_t for_reads = pause_reads();
    const StallAt at = below(4) == 0 ? StallAt::kMidNibble : StallAt::kNibbleEnd;
    link_.module_.set_stall(after_nibbles, for_reads, at);
    if (for_reads > 21 * 21) ++figures_.pauses_past_all_tries;
    if (at == StallAt::kMidNibble) ++figures_.mid_nibble_settings;
  }

  // What the link was doing, for a pass that failed.
  std::string link_state() {
    char text[200];
    std::snprintf(text, sizeof text,
                  "at %d ms: tx_busy %d, tx_index %d of %d, rx_index %d of %d, control 0x%02X, "
                  "%zu queued, module offering %zu",
                  link_.clock_.now_ms(), probe(link_.driver_).tx_busy(),
                  probe(link_.driver_).tx_index(), probe(link_.driver_).tx_len(),
                  probe(link_.driver_).rx_index(), probe(link_.driver_).rx_len(),
                  probe(link_.driver_).ctrl_shadow(), link_.outbox_.size(),
                  link_.module_.offers_waiting());
    return text;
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
    const std::uint64_t reads_before = link_.ticking_.reads();
    link_.ticking_.limit_accesses(kPassAccessLimit);
    try {
      link_.service_pass();
    } catch (const kov::testing::AccessLimitExceeded&) {
      FAIL() << "a pass did not end within " << kPassAccessLimit << " port accesses, "
             << link_state();
    }
    link_.ticking_.limit_accesses(0);
    figures_.longest_pass = std::max(figures_.longest_pass, link_.ticking_.reads() - reads_before);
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

  // A module that stops answering, by holding PAPER END at 0 or by never
  // acknowledging, is declared not ready once the send time-out has passed
  // since the first request it left unanswered, not before; a reset brings
  // the link back.
  void fall_silent_and_reset() {
    next_silence_ += kPacketsBetweenSilences;
    const Silence silence =
        figures_.silences++ % 2 == 0 ? Silence::kNoAnswer : Silence::kPaperEndLow;
    SCOPED_TRACE(silence == Silence::kNoAnswer ? "no answer" : "PAPER END held at 0");
    link_.module_.set_silence(silence);
    const Packet packet = to_packet({0x02, 'z'});
    std::int32_t start = link_.clock_.now_ms();
    DriverResult result = KOV_BUSY;
    // A pause still running may turn the requests of a silence that lets
    // them rise away; each such refusal starts the time-out again.
    if (silence == Silence::kNoAnswer) {
      for (int i = 0; i < 5000 && result == KOV_BUSY; ++i) {
        start = link_.clock_.now_ms();
        result = link_.driver_.kov_send_pkt(packet);
      }
      ASSERT_EQ(result, KOV_PENDING);
      for (int poll = 0; poll < 50000 && result != KOV_NOT_READY; ++poll)
        result = link_.driver_.kov_poll();
    } else {
      for (int send = 0; send < 50000 && result == KOV_BUSY; ++send)
        result = link_.driver_.kov_send_pkt(packet);
      EXPECT_EQ(result, KOV_OK) << "the Packet in hand is discarded as done";
    }
    ASSERT_EQ(link_.status().ready, 0) << "a silent module stayed ready";
    const std::int32_t took = link_.clock_.now_ms() - start;
    EXPECT_GT(took, 1000) << "declared not ready before the send time-out";
    EXPECT_LE(took, 1000 + kVerdictSlackMs);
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
