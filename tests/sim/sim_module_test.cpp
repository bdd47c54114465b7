// The simulated module at the level of single port accesses.
#include <gtest/gtest.h>

#include "tests/sim/sim_pc.h"

namespace kov::sim::testing {
namespace {

using Sim = SimPcTest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIdleLines = lpt::kPaperEnd | lpt::kSelect;

Bytes text_packet(std::size_t length, std::uint8_t fill = 'x') {
  Bytes packet(length, fill);
  packet[0] = static_cast<std::uint8_t>(length);
  return packet;
}

TEST_F(Sim, HeldInResetUntilInitRisesThenIdle) {
  EXPECT_TRUE(module_.in_reset());
  control(lpt::kStrobe);  // INIT still 0: no reaction
  EXPECT_TRUE(paper_end());
  reset_normal();
  EXPECT_FALSE(module_.in_reset());
  EXPECT_EQ(module_.test_mode(), kNormalMode);
  EXPECT_EQ(status() & kIdleLines, kIdleLines);
}

TEST_F(Sim, SendHandshakeStepByStep) {
  reset_normal();
  clear_bits(lpt::kDirection);
  set_bits(lpt::kStrobe);
  EXPECT_FALSE(paper_end());  // ready
  EXPECT_FALSE(paper_end());  // and stays ready while STROBE is 1
  write_data(0x05);
  clear_bits(lpt::kStrobe);
  EXPECT_TRUE(paper_end());  // taken
  set_bits(lpt::kStrobe);
  EXPECT_FALSE(paper_end());
  write_data(0x0A);
  clear_bits(lpt::kStrobe);
  EXPECT_TRUE(paper_end());
  // 0xA5 is a memory read request: one byte, answered with a reply.
  ASSERT_EQ(module_.received().size(), 1u);
  EXPECT_EQ(module_.received()[0], Bytes{0xA5});
}

TEST_F(Sim, ReadsOnlyDataLinesThePcDrives) {
  reset_normal();  // leaves the direction bit at 1: the PC is not driving
  write_data(0x01);
  set_bits(lpt::kStrobe);
  ASSERT_FALSE(paper_end());
  clear_bits(lpt::kStrobe);  // floating lines read as 0xF
  send_byte(0x8F);
  ASSERT_EQ(module_.received().size(), 1u);
  EXPECT_EQ(module_.received()[0], Bytes{0xFF}) << "low nibble came from the floating bus";
}

TEST_F(Sim, FramesPacketsByTheSendRule) {
  struct Case {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"memory read request", {0x85}},
      {"memory write request", {0xC5, 0x33}},
      {"text of one byte", {0x01}},
      {"text of three bytes", {0x03, 'h', 'i'}},
      {"text with the preamble flag", {0x23, 'h', 'i'}},
      {"text of 28 bytes", text_packet(28)},
      {"text length 0 stands alone", {0x00}},
      {"text length 31 is drained whole", [] {
         Bytes b(31, 'y');
         b[0] = 0x1F;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    bench.module_.set_echo(false);
    bench.reset_normal();
    Bytes all_but_last(c.packet.begin(), c.packet.end() - 1);
    bench.send(all_but_last);
    EXPECT_TRUE(bench.module_.received().empty());
    bench.send_byte(c.packet.back());
    ASSERT_EQ(bench.module_.received().size(), 1u);
    EXPECT_EQ(bench.module_.received()[0], c.packet);
  }
}

TEST_F(Sim, OnlyTextsOfAPossibleLengthGoOnTheAir) {
  module_.set_echo(false);
  reset_normal();
  send({0x00});
  send(text_packet(31));
  send({0x02, 'a'});
  send({0x85});
  ASSERT_EQ(module_.texts().size(), 1u);
  EXPECT_EQ(module_.texts()[0], (Bytes{0x02, 'a'}));
}

TEST_F(Sim, ReceiveHandshakeStepByStep) {
  reset_normal();
  module_.offer({0xA5});
  set_bits(lpt::kDirection);
  EXPECT_FALSE(select());  // offer
  set_bits(lpt::kAutoFeed);
  EXPECT_TRUE(select());
  EXPECT_EQ(data(), 0xF5);  // low nibble first; D4-D7 float high
  clear_bits(lpt::kAutoFeed);
  EXPECT_FALSE(select());  // next nibble
  set_bits(lpt::kAutoFeed);
  EXPECT_TRUE(select());
  EXPECT_EQ(data(), 0xFA);
  clear_bits(lpt::kAutoFeed);
  EXPECT_TRUE(select());  // the whole unit was read: SELECT stays 1
  EXPECT_EQ(data(), 0xFF);  // no longer driven
  EXPECT_EQ(module_.offers_waiting(), 0u);
}

TEST_F(Sim, NoOfferWhileThePcIsSendingAPacket) {
  reset_normal();
  send_byte(0x03);  // first of three bytes
  module_.offer({0x01});
  EXPECT_TRUE(select()) << "offered in the middle of the PC's Packet";
  send({'a', 'b'});
  EXPECT_FALSE(select());
}

TEST_F(Sim, RequestWhileOfferingIsAnsweredAfterThePacket) {
  reset_normal();
  module_.offer({0x02, 0x41});
  ASSERT_FALSE(select());
  set_bits(lpt::kStrobe);  // the PC wants to send too
  EXPECT_TRUE(paper_end()) << "request answered while offering";
  EXPECT_EQ(receive(2), (Bytes{0x02, 0x41}));
  EXPECT_FALSE(paper_end()) << "request not answered after the Packet";
  EXPECT_TRUE(select());
}

TEST_F(Sim, RaisedStrobeKeepsTheNextOfferBack) {
  reset_normal();
  clear_bits(lpt::kDirection);
  set_bits(lpt::kStrobe);
  ASSERT_FALSE(paper_end());
  module_.offer({0x01});
  EXPECT_TRUE(select()) << "offered while the PC holds a request";
  write_data(0x01);
  clear_bits(lpt::kStrobe);
  send_byte(0x00);
  send_byte(0x01);  // completes the text 0x01 0x00... wait: header 0x01 is one byte
}

}  // namespace
}  // namespace kov::sim::testing
