// The shared air: air times, delivery, collisions, loss and stations that
// are off the air, on a fake clock with scripted draws.
#include "sim/air.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>

#include "protocol/packet_format.h"
#include "sim/module_station.h"
#include "tests/sim/sim_pc.h"
#include "tests/support/fake_clock.h"

namespace kov::sim {

using platform::kWriteEnable;

namespace {

// Draws handed out in order; 0.99 once the script is used up.
class ScriptedRandom : public RandomSource {
 public:
  explicit ScriptedRandom(std::deque<double> draws = {}) : draws_(std::move(draws)) {}
  // The call is counted before the script is looked at, so draws_taken also includes draws
  // answered with the 0.99 fallback. A test can therefore check how many draws were made without
  // scripting any.
  double next_unit() override {
    ++draws_taken;
    if (draws_.empty()) return 0.99;
    double draw = draws_.front();
    draws_.pop_front();
    return draw;
  }
  int draws_taken = 0;

 private:
  std::deque<double> draws_;
};

// A station whose answers are plain public fields, so a test can change its state between a
// transmit and the settle that delivers.
class FakeStation : public AirStation {
 public:
  bool on_air() const override { return listening; }
  std::uint32_t preamble_bytes() const override { return preamble; }
  // A refused Packet is not recorded. The false return is what the air reports as a full
  // receiver's buffer and counts in lost_full.
  bool receive(const Bytes& packet) override {
    if (full) return false;
    received.push_back(packet);
    return true;
  }

  bool listening = true;
  bool full = false;
  std::uint32_t preamble = 16;
  std::vector<Bytes> received;
};

// Builds a Packet whose header byte holds its length, or'ed with any flag bits, followed by 'x'
// filler. The length must be at least 1, because the header is written unconditionally.
Bytes text(std::size_t length, std::uint8_t flags = 0) {
  Bytes packet(length, 'x');
  packet[0] = static_cast<std::uint8_t>(length | flags);
  return packet;
}

// Three fake stations on one air. Stations are numbered from 1 in the order they join, so
// stations_[0] is station 1 in transmit, in has_room and in the reports.
class AirTest : public ::testing::Test {
 protected:
  explicit AirTest(AirSettings settings = {}) { make_air(settings); }

  // Replaces the air, so queued Packets and counters start afresh, while the clock, the draws and
  // what the stations have received carry over. A test that calls this repeatedly has to clear
  // those itself.
  void make_air(AirSettings settings) {
    air_ = std::make_unique<Air>(clock_, random_, settings);
    for (FakeStation& station : stations_) air_->join(station);
  }
  // The time is absolute, not a step: settle_at(5) followed by settle_at(10) moves the clock 5 ms
  // the second time.
  std::vector<AirReport> settle_at(std::int32_t ms) {
    clock_.set(ms);
    return air_->settle();
  }

  // The air is built on the clock, the draws and the stations, so air_ is declared last: it is
  // then destroyed first, while they still exist.
  kov::testing::FakeClock clock_;
  ScriptedRandom random_;
  FakeStation stations_[3];
  std::unique_ptr<Air> air_;
};

// The time is (length + preamble) * 8 bits over the rate, rounded up to a whole microsecond. For
// 28 bytes at 9600 bit/s that is 224 bits, 23333.3 us, so 23334; with a 16-byte preamble, 6 bytes
// become 22, or 176 bits, giving 18334.
TEST(AirTime, FromLengthPreambleAndRate) {
  const struct {
    const char* name;
    std::size_t length;
    std::uint32_t preamble;
    std::uint32_t rate;
    std::uint64_t us;
  } cases[] = {
      {"6 bytes at 9600", 6, 0, 9600, 5000},
      {"28 bytes at 9600, rounded up", 28, 0, 9600, 23334},
      {"6 bytes and a 16-byte preamble", 6, 16, 9600, 18334},
      {"1 byte at 1200", 1, 0, 1200, 6667},
      {"6 bytes at 1 Mbit/s", 6, 0, 1'000'000, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(air_time_us(c.length, c.preamble, c.rate), c.us);
  }
}

TEST_F(AirTest, DeliversToEveryOtherStationWhenTheAirTimeIsOver) {
  air_->transmit(1, text(6));
  EXPECT_TRUE(air_->busy());
  EXPECT_EQ(air_->next_end(), 5);
  // 6 bytes are 48 bits, exactly 5 ms at 9600 bit/s, so 4 ms is the last whole millisecond at
  // which nothing may have arrived.
  EXPECT_TRUE(settle_at(4).empty());
  EXPECT_TRUE(stations_[1].received.empty()) << "delivered before its air time was over";

  const std::vector<AirReport> reports = settle_at(5);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].to, 2);
  EXPECT_EQ(reports[1].to, 3);
  for (const AirReport& report : reports) {
    EXPECT_EQ(report.time_ms, 5);
    EXPECT_EQ(report.from, 1);
    EXPECT_EQ(report.length, 6u);
    EXPECT_EQ(describe(report), "delivered");
  }
  EXPECT_EQ(stations_[1].received, std::vector<Bytes>{text(6)});
  EXPECT_EQ(stations_[2].received, std::vector<Bytes>{text(6)});
  EXPECT_TRUE(stations_[0].received.empty()) << "a sender hears its own Packet";
  EXPECT_FALSE(air_->busy());
  EXPECT_EQ(air_->counters().delivered, 2u);
}

TEST_F(AirTest, PreambleFlagAddsTheSendersPreamble) {
  stations_[0].preamble = 16;
  air_->transmit(1, text(6, platform::kPreambleBit));
  EXPECT_EQ(air_->next_end(), 19);  // 18.3 ms, in whole milliseconds
  stations_[1].preamble = 0;
  air_->transmit(2, text(6, platform::kPreambleBit));
  // Both Packets are on the air from time 0 and the first ends at 19, so next_end gives the
  // earliest end, not that of the latest transmit.
  EXPECT_EQ(air_->next_end(), 5) << "a preamble of 0 bytes adds nothing";
}

// Both are handed over at time 0, but the second starts only when the first ends: they occupy 0 to
// 5 and 5 to 10 ms, so they never overlap.
TEST_F(AirTest, ASendersPacketsFollowOneAnother) {
  air_->transmit(1, text(6));
  air_->transmit(1, text(6));
  EXPECT_EQ(settle_at(5).size(), 2u);
  const std::vector<AirReport> second = settle_at(10);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].outcome, AirOutcome::kDelivered) << "a station collided with itself";
  EXPECT_EQ(second[0].time_ms, 10);
}

// Two Packets with two receivers apiece give four reports, ordered by the end of the Packet: 0 and
// 1 belong to station 1's, 2 and 3 to station 2's. The first lasts from 0 to 5 ms. A second
// started at 4 overlaps it by 1 ms, while one started at 5 only touches its end and is no
// collision.
TEST_F(AirTest, OverlappingPacketsAreBothLostWithCollisionsOn) {
  const struct {
    const char* name;
    std::int32_t second_start;
    bool collide;
  } cases[] = {
      {"same moment", 0, true},
      {"one millisecond before the first ends", 4, true},
      {"when the first ends", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the clock at 100, so it goes back to 0 before the new air is made and
    // the first Packet is sent.
    clock_.set(0);
    make_air({});
    for (FakeStation& station : stations_) station.received.clear();
    air_->transmit(1, text(6));
    clock_.set(c.second_start);
    air_->transmit(2, text(8));
    std::vector<AirReport> reports = settle_at(100);
    ASSERT_EQ(reports.size(), 4u);
    for (const AirReport& report : reports) {
      EXPECT_EQ(report.outcome == AirOutcome::kCollision, c.collide) << describe(report);
    }
    if (c.collide) {
      EXPECT_EQ(describe(reports[0]), "lost: collision with station 2");
      EXPECT_EQ(describe(reports[2]), "lost: collision with station 1");
      EXPECT_TRUE(stations_[2].received.empty());
      // collided counts Packets, and lost_collision counts the receivers that missed them: two
      // Packets times two receivers is 4.
      EXPECT_EQ(air_->counters().collided, 2u);
      EXPECT_EQ(air_->counters().lost_collision, 4u);
    } else {
      EXPECT_EQ(stations_[2].received.size(), 2u);
    }
  }
}

TEST_F(AirTest, WithoutCollisionsOverlappingPacketsBothArrive) {
  make_air({.collisions = false});
  air_->transmit(1, text(6));
  air_->transmit(2, text(6));
  for (const AirReport& report : settle_at(5)) EXPECT_EQ(report.outcome, AirOutcome::kDelivered);
  EXPECT_EQ(stations_[2].received.size(), 2u);
}

TEST_F(AirTest, EachReceiverDrawsForLoss) {
  // Receivers draw in station order and a draw below the loss rate loses the Packet: station 2
  // draws 0.05, below 0.1, and loses it; station 3 draws 0.5 and gets it.
  random_ = ScriptedRandom({0.05, 0.5});
  make_air({.loss = 0.1});
  air_->transmit(1, text(6));
  const std::vector<AirReport> reports = settle_at(5);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(describe(reports[0]), "lost: random loss");
  EXPECT_EQ(describe(reports[1]), "delivered");
  EXPECT_TRUE(stations_[1].received.empty());
  EXPECT_EQ(stations_[2].received.size(), 1u);
  EXPECT_EQ(air_->counters().lost_loss, 1u);
}

TEST_F(AirTest, LossOneLosesEverythingAndLossZeroDrawsNothing) {
  SeededRandom seeded(7);
  // The buffer must hold all 50 Packets queued below at one moment, or some would be dropped as
  // full instead of lost. They take 50 * 5 = 250 ms in turn, so settling at 1000 covers them, and
  // with one receiver there is one loss per Packet.
  Air lossy(clock_, seeded, {.loss = 1.0, .buffer = 64});
  FakeStation a, b;
  lossy.join(a);
  lossy.join(b);
  for (int i = 0; i < 50; ++i) lossy.transmit(1, text(6));
  clock_.set(1000);
  lossy.settle();
  EXPECT_TRUE(b.received.empty());
  EXPECT_EQ(lossy.counters().lost_loss, 50u);

  // The fixture's own air has kept its default settings and its own random source, so a draw made
  // here would show in draws_taken.
  air_->transmit(1, text(6));
  settle_at(2000);
  EXPECT_EQ(random_.draws_taken, 0);
}

TEST_F(AirTest, AReceiverOffTheAirGetsNothingAndDrawsNothing) {
  // The loss rate must not be 0, since a lossless air draws for nobody and the count below would
  // prove nothing. The one draw is the 0.99 fallback, which is above 0.5.
  make_air({.loss = 0.5});
  stations_[1].listening = false;
  air_->transmit(1, text(6));
  const std::vector<AirReport> reports = settle_at(5);
  EXPECT_EQ(describe(reports[0]), "lost: receiver off the air");
  EXPECT_TRUE(stations_[1].received.empty());
  EXPECT_EQ(random_.draws_taken, 1) << "only the listening receiver draws";
}

// A station holds a few Packets for the air; a Packet that waited behind
// others says so in its log line, and what comes while it is full is not
// taken.
TEST_F(AirTest, AStationsBufferHoldsAFewPacketsAndTheWaitIsLogged) {
  // The Packet on the air counts towards the buffer as well: after three transmits at time 0 one
  // is being sent and two wait, and there is no room.
  make_air({.buffer = 3});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(air_->has_room(1));
    air_->transmit(1, text(6));
  }
  EXPECT_FALSE(air_->has_room(1));
  EXPECT_TRUE(air_->has_room(2)) << "one station's buffer is its own";
  air_->transmit(1, text(6));
  EXPECT_EQ(air_->counters().dropped_full, 1u);
  const std::vector<AirReport> first = settle_at(5);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(air_log_line(first[0]), "t=0.005 from=1 to=2 length=6 delivered");
  EXPECT_TRUE(air_->has_room(1)) << "a Packet that left makes room";
  const std::vector<AirReport> second = settle_at(10);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(air_log_line(second[0]),
            "t=0.010 from=1 to=2 length=6 delivered, waited 5 ms behind 1");
  // All three were handed over at time 0. The third starts at 10 ms, once the two ahead of it have
  // taken 5 ms each, hence a wait of 10 behind 2. The refused fourth never counts as transmitted.
  const std::vector<AirReport> third = settle_at(15);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[1].waited_ms, 10);
  EXPECT_EQ(third[1].backlog, 2u);
  EXPECT_EQ(air_->counters().transmitted, 3u);
}

TEST_F(AirTest, AReceiverWhosePcDoesNotReadLosesWhatComesAndItIsCounted) {
  stations_[1].full = true;
  air_->transmit(1, text(6));
  const std::vector<AirReport> reports = settle_at(5);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(describe(reports[0]), "lost: receiver's buffer full");
  EXPECT_EQ(reports[1].outcome, AirOutcome::kDelivered);
  EXPECT_EQ(air_->counters().lost_full, 1u);
  EXPECT_EQ(air_->counters().delivered, 1u);
}

TEST_F(AirTest, TimesWorkAcrossTheWrapOfTheClock) {
  // The first Packet starts 2 ms before the largest clock value and ends 5 ms later, which wraps
  // to INT32_MIN + 2. Compared as plain numbers that end lies before the start, so the settle
  // right after the transmit would wrongly find it finished.
  clock_.set(INT32_MAX - 2);
  air_->transmit(1, text(6));
  EXPECT_TRUE(air_->settle().empty());
  clock_.advance(2);
  air_->transmit(2, text(6));  // overlaps the first across the wrap
  clock_.advance(10);
  const std::vector<AirReport> reports = air_->settle();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].outcome, AirOutcome::kCollision);
  EXPECT_EQ(reports[0].time_ms, static_cast<std::int32_t>(INT32_MIN + 2));
}

TEST(AirLog, LinesAndSettings) {
  // The values are the time in ms, sender, receiver, length, outcome and the other station of a
  // collision, 0 if there was none. The time is printed in seconds with three decimals, so 7 ms
  // becomes 0.007.
  EXPECT_EQ(air_log_line({12345, 1, 2, 6, AirOutcome::kDelivered, 0}),
            "t=12.345 from=1 to=2 length=6 delivered");
  EXPECT_EQ(air_log_line({7, 2, 1, 28, AirOutcome::kCollision, 1}),
            "t=0.007 from=2 to=1 length=28 lost: collision with station 1");
  EXPECT_EQ(describe(AirSettings{.bit_rate = 9600, .loss = 0.1, .collisions = true}, 42),
            "air: 9600 bit/s, loss 0.1, seed 42, collisions on");
  EXPECT_EQ(describe(AirSettings{.bit_rate = 1200, .loss = 0, .collisions = false}, 7),
            "air: 1200 bit/s, loss 0, seed 7, collisions off");
}

// Two sources with one seed must agree draw by draw, and a different seed must depart from them at
// least once in ten. Draws lie in a half-open range: 0 may come up, 1 may not.
TEST(SeededRandom, TheSameSeedGivesTheSameDraws) {
  SeededRandom a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 10; ++i) {
    const double x = a.next_unit();
    EXPECT_EQ(x, b.next_unit());
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
    if (x != c.next_unit()) differs = true;
  }
  EXPECT_TRUE(differs);
}

// Two simulated modules on one air, each driven by its own PC.
class TwoModulesTest : public ::testing::Test {
 protected:
  // With echo on, a module would answer a text with one of its own, and the Packets counted in
  // these tests would no longer be just those the PCs sent.
  TwoModulesTest() {
    for (testing::SimBench* bench : {&a_, &b_}) {
      bench->module_.set_echo(false);
      bench->reset_normal();
    }
  }

  kov::testing::FakeClock clock_;
  ScriptedRandom random_;
  Air air_{clock_, random_, {}};
  testing::SimBench a_, b_;
  // Declaration order matters here: the stations need the air and both benches built before them,
  // and this one joins first, which makes it station 1 in has_room.
  ModuleStation station_a_{a_.module_, air_};
  ModuleStation station_b_{b_.module_, air_};
};

TEST_F(TwoModulesTest, ATextFromOnePcReachesTheOtherPcAfterItsAirTime) {
  a_.send({0x03, 'h', 'i'});
  EXPECT_TRUE(air_.busy());
  EXPECT_EQ(air_.next_end(), 3);  // 24 bits at 9600 bit/s: 2.5 ms
  clock_.set(3);
  air_.settle();
  EXPECT_EQ(b_.module_.offers_waiting(), 1u);
  EXPECT_EQ(b_.receive(3), (Bytes{0x03, 'h', 'i'}));
  EXPECT_EQ(a_.module_.offers_waiting(), 0u) << "the sender hears itself";
}

TEST_F(TwoModulesTest, MemoryRequestsStayOffTheAir) {
  a_.send({0xC8, 0x55});
  a_.send({0x81});
  EXPECT_EQ(a_.receive(2), (Bytes{0x81, 0x10}));
  EXPECT_FALSE(air_.busy());
}

TEST_F(TwoModulesTest, ThePreambleLengthIsTheSendersMemory) {
  // The write enable lets one following memory write through, so it has to come right before the
  // write of the preamble length. The 0x23 header is a length of 3 with the preamble flag set.
  a_.send({0xC0, kWriteEnable});
  a_.send({0xC1, 0x20});  // 32 bytes of preamble
  a_.send({0x23, 'h', 'i'});
  EXPECT_EQ(air_.next_end(), 30);  // 35 bytes at 9600 bit/s: 29.2 ms
}

TEST_F(TwoModulesTest, AModuleInATestModeOrInResetHearsNothing) {
  b_.reset_with_mode(3);
  a_.send({0x03, 'h', 'i'});
  clock_.set(10);
  std::vector<AirReport> reports = air_.settle();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].outcome, AirOutcome::kOffAir);

  b_.control(0x00);  // INIT low: held in reset
  a_.send({0x03, 'h', 'o'});
  clock_.set(20);
  reports = air_.settle();
  EXPECT_EQ(reports[0].outcome, AirOutcome::kOffAir);
  // Leaving reset does not bring back what passed while the module was off the air.
  b_.reset_normal();
  EXPECT_EQ(b_.module_.offers_waiting(), 0u);
}

// The PC of a module whose air buffer is full sees it busy: its request to
// send a new Packet is not acknowledged until a Packet has left the air, so
// nothing is lost between the PC and the module; a Packet already begun
// goes on.
TEST_F(TwoModulesTest, AFullAirBufferHoldsThePcsRequestBack) {
  const AirSettings settings = air_.settings();
  // The clock stands still while the buffer fills, so no Packet leaves the air and frees a place
  // in between.
  for (std::size_t i = 0; i < settings.buffer; ++i) a_.send({0x03, 'h', 'i'});
  EXPECT_FALSE(air_.has_room(1));
  // Raising STROBE is the request to send. PAPER END staying high means it is not acknowledged;
  // the request is left standing until there is room.
  a_.set_bits(platform::lpt::kStrobe);
  for (int read = 0; read < 50; ++read) ASSERT_TRUE(a_.paper_end()) << "acknowledged while full";
  clock_.set(3);  // the first Packet's air time is over
  air_.settle();
  ASSERT_FALSE(a_.paper_end()) << "room again: the standing request is acknowledged";
  a_.write_data(0x03);  // the header's low nibble, then the rest as usual
  a_.clear_bits(platform::lpt::kStrobe);
  // The second request is for the header's high nibble, 0, which completes the byte 0x03. The two
  // text bytes can then go through the bench's ordinary send.
  a_.set_bits(platform::lpt::kStrobe);
  ASSERT_FALSE(a_.paper_end());
  a_.write_data(0x00);
  a_.clear_bits(platform::lpt::kStrobe);
  a_.send({'h', 'o'});
  EXPECT_EQ(a_.module_.texts_sent(), settings.buffer + 1);
  EXPECT_EQ(a_.module_.texts().back(), (Bytes{0x03, 'h', 'o'}));
  EXPECT_EQ(air_.counters().dropped_full, 0u);
}

// A receiver whose PC does not read keeps a bounded number of Packets for
// it and loses the rest, counted; its memory does not grow.
TEST_F(TwoModulesTest, AReceiverKeepsABoundedNumberOfPacketsForItsPc) {
  for (std::size_t i = 0; i < kPcBuffer + 3; ++i) {
    a_.send({0x03, 'h', 'i'});
    // A 3-byte Packet needs 2.5 ms, so 10 ms clears the air before the next one. The sender's
    // buffer therefore never fills, and the receiver's is the only limit reached.
    clock_.advance(10);
    air_.settle();
  }
  EXPECT_EQ(b_.module_.offers_waiting(), kPcBuffer);
  EXPECT_EQ(air_.counters().lost_full, 3u);
  // There is one receiver, so each Packet ends up either delivered or lost to the full buffer, and
  // the two counters add up to the number sent.
  EXPECT_EQ(air_.counters().delivered + air_.counters().lost_full, kPcBuffer + 3);
}

}  // namespace
}  // namespace kov::sim
