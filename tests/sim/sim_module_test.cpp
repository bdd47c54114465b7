// The simulated module at the level of single port accesses.
#include <gtest/gtest.h>

#include "tests/sim/sim_pc.h"

namespace kov::testing {

// These tests name the simulated module's parts unqualified.
using namespace sim;
using platform::kMemorySize;
namespace {

using Sim = SimPcTest;
using Bytes = std::vector<std::uint8_t>;

// With both bits at 1 the module asks for nothing: PAPER END at 0 would say it is ready for a
// nibble, SELECT at 0 would say it has one to offer.
constexpr std::uint8_t kIdleLines = lpt::kPaperEnd | lpt::kSelect;

// The first byte counts itself, so text_packet(28) is 0x1C followed by 27 fill bytes. The length
// must be at least 1, because packet[0] is written without a check.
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
  // The reset leaves the direction bit at 1. Without this the module would see floating lines and
  // take 0xF for each nibble.
  clear_bits(lpt::kDirection);
  // One nibble takes four steps: STROBE up asks, PAPER END 0 says ready, the data is put out, and
  // STROBE down hands it over. PAPER END back at 1 confirms it.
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
  // The low nibble goes first: 0x5 and then 0xA make 0xA5.
  EXPECT_EQ(module_.received()[0], Bytes{0xA5});
}

// A module runs for days: it counts every Packet and write but keeps only
// the most recent of them.
TEST_F(Sim, KeepsAWindowOfRecentPacketsAndCountsThemAll) {
  reset_normal();
  module_.set_echo(false);
  // Ten more than the window holds, so the entries of rounds 0 to 9 must have fallen out of the
  // texts and of the writes.
  const std::size_t sent = sim::kRecentKept + 10;
  for (std::size_t i = 0; i < sent; ++i) {
    send({0x02, static_cast<std::uint8_t>(i)});  // a text
    send({0xC5, static_cast<std::uint8_t>(i)});  // a write, refused without WE
  }
  EXPECT_EQ(module_.packets_received(), 2 * sent);
  EXPECT_EQ(module_.texts_sent(), sent);
  // Refused writes count too: WE is never set here, yet the total equals the number of write
  // requests sent.
  EXPECT_EQ(module_.memory_writes_seen(), sent);
  const std::vector<Bytes> texts = module_.texts();
  ASSERT_EQ(texts.size(), sim::kRecentKept);
  // The value is the round number, so 10 in front shows that exactly the ten oldest were dropped
  // and the order was kept.
  EXPECT_EQ(texts.front(), (Bytes{0x02, 10})) << "the oldest kept";
  EXPECT_EQ(texts.back(), (Bytes{0x02, static_cast<std::uint8_t>(sent - 1)}));
  // Texts and write requests share this window, so it reaches back about half as many rounds as
  // texts() does.
  EXPECT_EQ(module_.received().size(), sim::kRecentKept);
  const std::vector<MemoryWrite> writes = module_.memory_writes();
  ASSERT_EQ(writes.size(), sim::kRecentKept);
  // 0xC5 carries address 5 in its low six bits. The last field is false because the write was not
  // applied.
  EXPECT_EQ(writes.back(), (MemoryWrite{5, static_cast<std::uint8_t>(sent - 1), false}));
}

TEST_F(Sim, ReadsOnlyDataLinesThePcDrives) {
  reset_normal();  // leaves the direction bit at 1: the PC is not driving
  write_data(0x01);
  set_bits(lpt::kStrobe);
  ASSERT_FALSE(paper_end());
  clear_bits(lpt::kStrobe);  // the floating lines read as 0xF
  // The direction changes only between the two nibbles, so one byte shows both cases: 0xF from
  // floating lines, then 0x8 from the PC's latch. Had the module looked at the latch for the first
  // nibble, the byte would be 0x81.
  clear_bits(lpt::kDirection);
  set_bits(lpt::kStrobe);
  ASSERT_FALSE(paper_end());
  write_data(0x08);
  clear_bits(lpt::kStrobe);
  ASSERT_EQ(module_.received().size(), 1u);
  EXPECT_EQ(module_.received()[0], Bytes{0x8F});
}

// The first byte alone fixes the length. With the top bit set it is a memory request, one byte for
// a read (0x85) and two for a write (0xC5). Otherwise the low five bits count the bytes, so 0x23
// gives 3 despite its flag, and a count of 0 still takes the one byte.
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
      {"text length 31 is drained whole",
       [] {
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
    // Holding the last byte back proves both edges: nothing may be reported before it, and exactly
    // one Packet after it. For a one-byte Packet this part is empty and the first send transfers
    // nothing.
    Bytes all_but_last(c.packet.begin(), c.packet.end() - 1);
    bench.send(all_but_last);
    EXPECT_TRUE(bench.module_.received().empty());
    bench.send_byte(c.packet.back());
    ASSERT_EQ(bench.module_.received().size(), 1u);
    EXPECT_EQ(bench.module_.received()[0], c.packet);
  }
}

// Lengths 0 and 31 are framed and received like other texts but must not reach texts(), and
// neither may the memory request 0x85. Just the two-byte text is left.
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

// Receiving mirrors sending: SELECT 0 offers, AUTO FEED up asks for the nibble, SELECT 1 says it
// is on the lines, and AUTO FEED down releases it. SELECT then falls again if more nibbles follow,
// or stays at 1 after the last.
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
  // The high nibble 0xA, under the same four floating lines.
  EXPECT_EQ(data(), 0xFA);
  clear_bits(lpt::kAutoFeed);
  EXPECT_TRUE(select());    // the whole unit was read: SELECT stays 1
  EXPECT_EQ(data(), 0xFF);  // no longer driven
  EXPECT_EQ(module_.offers_waiting(), 0u);
}

// The nibble shows on the data lines together with SELECT, after the
// latency: a PC that reads the data before SELECT rises reads what the
// lines held before, not the nibble.
TEST_F(Sim, NibbleShowsOnTheDataLinesOnlyWithSelect) {
  for (std::uint32_t latency : {0u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "latency " << latency);
    SimBench bench;
    bench.module_.set_latency(latency);
    bench.reset_normal();
    bench.module_.offer({0xA5});
    bench.set_bits(lpt::kDirection);
    // The offer is subject to the latency as well, so with latency 3 SELECT needs some reads
    // before it falls.
    while (bench.select()) {
    }
    bench.set_bits(lpt::kAutoFeed);
    // Reading the data register does not move the module on; status reads do. That is why even
    // latency 0 gives 0xFF here.
    EXPECT_EQ(bench.data(), 0xFF) << "before any status read";
    // With latency 3 three status reads still show the old state and the fourth shows the nibble.
    // With latency 0 the loop does not run.
    for (std::uint32_t read = 0; read < latency; ++read) {
      ASSERT_FALSE(bench.select());
      EXPECT_EQ(bench.data(), 0xFF) << "while SELECT is still 0";
    }
    EXPECT_TRUE(bench.select());
    EXPECT_EQ(bench.data(), 0xF5);
    bench.clear_bits(lpt::kAutoFeed);
    // No status read lies between the two writes, so the module has not moved on. A PC that skips
    // the wait for SELECT 0 would take 0x5 a second time in place of 0xA.
    bench.set_bits(lpt::kAutoFeed);  // too early: the module has not offered the next yet
    EXPECT_EQ(bench.data(), 0xF5) << "the low nibble still on the lines";
  }
}

// The module must keep an offer back from the first byte until the PC's Packet is whole, not
// merely while a nibble is under way. Here 0x03 announces two more bytes, and the offer shows
// after the second of them.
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
  // STROBE stays up through the whole receive below, so the request is pending rather than lost,
  // and PAPER END falls once the last nibble has been read.
  set_bits(lpt::kStrobe);  // the PC wants to send too
  EXPECT_TRUE(paper_end()) << "request answered while offering";
  EXPECT_EQ(receive(2), (Bytes{0x02, 0x41}));
  EXPECT_FALSE(paper_end()) << "request not answered after the Packet";
  // The module has now granted the PC's request, so the line is the PC's turn and SELECT must stay
  // at 1.
  EXPECT_TRUE(select());
}

// The reverse of the previous test: here the request came first, so the offer waits. It has to
// wait through both nibbles and appears when the one-byte text is complete.
TEST_F(Sim, RaisedStrobeKeepsTheNextOfferBack) {
  reset_normal();
  clear_bits(lpt::kDirection);
  set_bits(lpt::kStrobe);
  ASSERT_FALSE(paper_end());
  module_.offer({0x01});
  EXPECT_TRUE(select()) << "offered while the PC holds a request";
  write_data(0x01);
  clear_bits(lpt::kStrobe);
  set_bits(lpt::kStrobe);
  ASSERT_FALSE(paper_end());
  write_data(0x00);
  clear_bits(lpt::kStrobe);  // the text Packet 0x01 is whole
  EXPECT_FALSE(select()) << "no offer once the PC's Packet was taken";
}

TEST_F(Sim, MemoryDefaults) {
  const std::uint8_t first[] = {0x00, 0x10, 0x05, 0x00, 0x02, 0x04, 0x08, 0x00};
  for (int address = 0; address < kMemorySize; ++address) {
    SCOPED_TRACE(address);
    // Three ranges: the table for 0 to 7, zero for 8 to 0x0F, and 0xFF from 0x10 on.
    std::uint8_t expected = address < 8 ? first[address] : address < 0x10 ? 0x00 : 0xFF;
    EXPECT_EQ(module_.memory(static_cast<std::uint8_t>(address)), expected);
  }
}

// The reply repeats the request byte and adds the stored value: a read of address 2 is sent as
// 0x82 and comes back as 0x82, 0x05.
TEST_F(Sim, ReadRequestIsAnsweredWithAMemoryReply) {
  struct Case {
    const char* name;
    std::uint8_t address;
    Bytes reply;
  } cases[] = {
      {"switches", 0x00, {0x80, 0x00}},
      {"address 2", 0x02, {0x82, 0x05}},
      {"address 6", 0x06, {0x86, 0x08}},
      {"last address", 0x3F, {0xBF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    bench.reset_normal();
    bench.send({static_cast<std::uint8_t>(0x80 | c.address)});
    EXPECT_EQ(bench.receive(2), c.reply);
    EXPECT_TRUE(bench.select()) << "more than the reply offered";
  }
}

// WE is bit 0x08 of the switches at address 0. Writes to address 0 apply without it; one to
// another address needs it and uses it up. So 0x0B followed by a write to 0x3F leaves 0x03.
TEST_F(Sim, WriteEnableRule) {
  struct Write {
    std::uint8_t address;
    std::uint8_t value;
    bool applied;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::uint8_t switches_after;
  } cases[] = {
      {"without WE a write to 1-63 is ignored", {{0x05, 0x77, false}}, 0x00},
      {"switches always apply", {{0x00, 0x03, true}}, 0x03},
      {"WE lets one write through and clears itself",
       {{0x00, 0x08, true}, {0x05, 0x77, true}, {0x06, 0x66, false}},
       0x00},
      {"clearing WE keeps the other switch bits", {{0x00, 0x0B, true}, {0x3F, 0x12, true}}, 0x03},
      {"WE set again allows the next write",
       {{0x00, 0x08, true}, {0x10, 0x01, true}, {0x00, 0x08, true}, {0x10, 0x02, true}},
       0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    bench.reset_normal();
    std::vector<MemoryWrite> expected;
    std::uint8_t memory[kMemorySize];
    // The expected contents start from the defaults, so the check below also catches a write that
    // lands on a wrong address.
    for (int a = 0; a < kMemorySize; ++a) memory[a] = bench.module_.memory(a);
    for (const Write& w : c.writes) {
      bench.send({static_cast<std::uint8_t>(0xC0 | w.address), w.value});
      // Refused writes are logged too, in order, with applied false.
      expected.push_back({w.address, w.value, w.applied});
      // Address 0 is left out because an applied write elsewhere changes it by clearing WE;
      // switches_after covers it instead.
      if (w.applied && w.address != 0) memory[w.address] = w.value;
    }
    EXPECT_EQ(bench.module_.memory_writes(), expected);
    EXPECT_EQ(bench.module_.memory(0), c.switches_after);
    for (int a = 1; a < kMemorySize; ++a) EXPECT_EQ(bench.module_.memory(a), memory[a]) << a;
    EXPECT_EQ(bench.module_.offers_waiting(), 0u) << "a write was answered";
  }
}

// The mode is taken as INIT rises, and only if STROBE is 1 then. The low data nibble selects 0 to
// 8, and larger values fall back to normal mode. 0xF2 gives 2 because the upper four bits are
// ignored.
TEST_F(Sim, ResetSelectsTestModeFromTheDataLines) {
  struct Case {
    const char* name;
    std::uint8_t data;
    bool strobe;
    int mode;
  } cases[] = {
      {"mode 0", 0x00, true, 0},
      {"mode 3", 0x03, true, 3},
      {"mode 8", 0x08, true, 8},
      {"9 is no mode", 0x09, true, kNormalMode},
      {"0xF is no mode", 0x0F, true, kNormalMode},
      {"upper data bits are not looked at", 0xF2, true, 2},
      {"STROBE 0 is a normal reset", 0x03, false, kNormalMode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    // INIT goes up first so that the writes below make a full low and high pulse. The direction
    // bit is 0, so the PC drives the data lines that carry the mode.
    bench.control(0x04);
    bench.write_data(c.data);
    std::uint8_t strobe = c.strobe ? lpt::kStrobe : 0;
    bench.control(strobe);
    // STROBE is held at the same level across the edge; changing it here would select a different
    // kind of reset.
    bench.control(lpt::kInit | strobe);
    EXPECT_EQ(bench.module_.test_mode(), c.mode);
  }
}

TEST_F(Sim, TestModeLeavesTheLinkAlone) {
  // Queued before any reset, this Packet has to outlive two of them: it is hidden in the test mode
  // and offered after the normal reset.
  module_.offer({0x01});
  reset_with_mode(3);
  ASSERT_EQ(module_.test_mode(), 3);
  EXPECT_EQ(status() & kIdleLines, kIdleLines) << "STROBE is 1 but must not be answered";
  clear_bits(lpt::kStrobe);
  EXPECT_TRUE(select()) << "offered in a test mode";
  reset_normal();
  EXPECT_EQ(module_.test_mode(), kNormalMode);
  EXPECT_FALSE(select()) << "the queued Packet was lost by the reset";
}

// If the first byte survived the reset, the bytes that follow would complete it: 0x03, 0x02, 'z'
// is a whole text of three bytes. The module would then report that instead of the new Packet.
TEST_F(Sim, ResetForgetsAPacketFromThePcInProgress) {
  module_.set_echo(false);
  reset_normal();
  send_byte(0x03);  // a text of three bytes, cut short
  clear_bits(lpt::kDirection);
  set_bits(lpt::kStrobe);
  write_data(0x0F);
  control(lpt::kStrobe);  // INIT low with a nibble half handed over
  reset_normal();
  send({0x02, 'z'});
  ASSERT_EQ(module_.received().size(), 1u);
  EXPECT_EQ(module_.received()[0], (Bytes{0x02, 'z'}));
}

// A Packet that was partly read cannot be resumed, since the PC starts again at a header after the
// reset. It is dropped, while one still untouched in the queue is kept.
TEST_F(Sim, ResetDropsAnOfferPartlyReadAndKeepsTheNext) {
  reset_normal();
  module_.offer({0x02, 0x41});
  module_.offer({0x01});
  set_bits(lpt::kDirection);
  ASSERT_FALSE(select());
  set_bits(lpt::kAutoFeed);
  clear_bits(lpt::kAutoFeed);  // one nibble read
  reset_normal();
  EXPECT_EQ(receive(1), Bytes{0x01});
  EXPECT_TRUE(select());
}

TEST_F(Sim, EchoStationAnswersEachTextAfterItsDelay) {
  reset_normal();
  // The delay runs from the arrival of a text, so the clock is set before sending. Both texts
  // arrive at 1000 and fall due at 1250, and their echoes come back in the order sent.
  clock_.set(1000);
  send({0x03, 'h', 'i'});
  send({0x02, '!'});
  clock_.set(1249);
  EXPECT_TRUE(select()) << "echo before 250 ms";
  clock_.set(1250);
  EXPECT_FALSE(select());
  EXPECT_EQ(receive(3), (Bytes{0x03, 'h', 'i'}));
  EXPECT_EQ(receive(2), (Bytes{0x02, '!'}));
  EXPECT_TRUE(select());
}

// An echo is due once the elapsed time reaches the delay: with a delay of 10 it is there at 10 and
// not at 9. A delay of 0 makes it due at once, and switched off it does not come however long the
// wait.
TEST_F(Sim, EchoDelayAndSwitchingItOff) {
  struct Case {
    const char* name;
    bool on;
    std::uint32_t delay;
    std::int32_t start;
    std::uint32_t elapsed;
    bool offered;
  } cases[] = {
      {"short delay", true, 10, 0, 10, true},
      {"not before its delay", true, 10, 0, 9, false},
      {"no delay", true, 0, 0, 0, true},
      {"off", false, 250, 0, 100000, false},
      {"across the clock's wrap", true, 250, 0x7FFFFF00, 250, true},
      {"not early across the wrap", true, 250, 0x7FFFFF00, 249, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    bench.module_.set_echo(c.on);
    bench.module_.set_echo_delay(c.delay);
    bench.clock_.set(c.start);
    bench.reset_normal();
    bench.send({0x01});
    bench.clock_.advance(c.elapsed);
    // SELECT is low when something is offered, hence the negation.
    EXPECT_EQ(!bench.select(), c.offered);
  }
}

// A fault is counted when the module has a nibble out while the PC's direction bit is 0, whichever
// of the two came last. Undoing the conflict adds nothing to the count.
TEST_F(Sim, ContentionIsRecorded) {
  reset_normal();
  module_.offer({0x01});
  ASSERT_FALSE(select());
  set_bits(lpt::kAutoFeed);  // direction 1: the module may drive
  EXPECT_EQ(module_.contention_faults(), 0u);
  clear_bits(lpt::kDirection);  // the PC drives against it
  EXPECT_EQ(module_.contention_faults(), 1u);
  EXPECT_EQ(data(), 0xFF) << "the PC's own latch reads back";
  set_bits(lpt::kDirection);
  clear_bits(lpt::kAutoFeed);
  EXPECT_EQ(module_.contention_faults(), 1u);
  // Asking for a nibble while the PC drives is contention as well.
  module_.offer({0x01});
  clear_bits(lpt::kDirection);
  // Only one nibble of the first Packet has been asked for so far, so this SELECT 0 still
  // announces its high nibble.
  ASSERT_FALSE(select());
  set_bits(lpt::kAutoFeed);
  EXPECT_EQ(module_.contention_faults(), 2u);
}

// Latency is counted in status reads: with latency 20 the old state is read 20 times and read 21
// shows the reaction. The polling itself is what lets the module proceed.
TEST_F(Sim, LatencyDelaysEveryReaction) {
  struct Case {
    const char* name;
    std::uint32_t latency;
  } cases[] = {{"none", 0}, {"one read", 1}, {"twenty reads", 20}, {"longer than a wait", 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    bench.module_.set_latency(c.latency);
    bench.reset_normal();
    bench.clear_bits(lpt::kDirection);
    bench.set_bits(lpt::kStrobe);
    for (std::uint32_t i = 0; i < c.latency; ++i) ASSERT_TRUE(bench.paper_end()) << i;
    EXPECT_FALSE(bench.paper_end());
  }
}

TEST_F(Sim, StallFreezesTheLinesAfterEveryNNibbles) {
  // After each third nibble the status lines keep their old state for five reads.
  module_.set_stall(3, 5);
  reset_normal();
  send_byte(0x03);  // nibbles 1 and 2
  clear_bits(lpt::kDirection);
  set_bits(lpt::kStrobe);
  ASSERT_FALSE(paper_end());
  write_data(0x01);
  clear_bits(lpt::kStrobe);  // nibble 3: the stall begins
  // The nibble has been taken, but PAPER END goes on showing the ready state from before STROBE
  // fell. The sixth read shows the truth.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(paper_end()) << i;
  EXPECT_TRUE(paper_end());
  set_bits(lpt::kStrobe);
  EXPECT_FALSE(paper_end());
  // Nibble 4 is answered without delay, as the count to the next stall has started again.
  write_data(0x04);
  clear_bits(lpt::kStrobe);
  EXPECT_TRUE(paper_end());
}

// A stall in the middle of a nibble: the module has seen the PC's first
// step, but its answer shows only once the stall is over.
TEST_F(Sim, MidNibbleStallFreezesTheAnswerToTheFirstStep) {
  {
    SCOPED_TRACE("receiving: AUTO FEED stays raised without the nibble");
    SimBench bench;
    bench.module_.set_stall(2, 5, StallAt::kMidNibble);
    bench.reset_normal();
    bench.module_.offer({0x01});
    bench.set_bits(lpt::kDirection);
    ASSERT_FALSE(bench.select());
    bench.set_bits(lpt::kAutoFeed);  // step 1 of nibble 1
    ASSERT_TRUE(bench.select());
    bench.clear_bits(lpt::kAutoFeed);
    ASSERT_FALSE(bench.select());
    // SELECT stays at 0 as if the request had not been seen. The PC must keep AUTO FEED up and
    // wait.
    bench.set_bits(lpt::kAutoFeed);  // step 1 of nibble 2: the stall begins
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(bench.select()) << i;
    EXPECT_TRUE(bench.select());
    // The high nibble of 0x01 is 0. The mask removes the floating upper lines, which read as ones.
    EXPECT_EQ(bench.data() & 0x0F, 0x0);
  }
  {
    SCOPED_TRACE("sending: STROBE raised and the module not yet ready");
    SimBench bench;
    bench.module_.set_stall(1, 5, StallAt::kMidNibble);
    bench.reset_normal();
    bench.clear_bits(lpt::kDirection);
    bench.set_bits(lpt::kStrobe);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(bench.paper_end()) << i;
    EXPECT_FALSE(bench.paper_end());
    bench.write_data(0x07);
    bench.clear_bits(lpt::kStrobe);
    // The stall belongs to the first step alone, so the handover of the same nibble is confirmed
    // at once.
    EXPECT_TRUE(bench.paper_end());
  }
}

TEST_F(Sim, SilentModule) {
  {
    SCOPED_TRACE("PAPER END held at 0");
    SimBench bench;
    bench.module_.set_silence(Silence::kPaperEndLow);
    bench.reset_normal();
    // PAPER END reads 0 although STROBE was not raised, a state that a working module does not
    // show when idle.
    EXPECT_FALSE(bench.paper_end());
    bench.module_.offer({0x01});
    EXPECT_TRUE(bench.select());
  }
  {
    SCOPED_TRACE("request never answered");
    SimBench bench;
    bench.module_.set_silence(Silence::kNoAnswer);
    bench.reset_normal();
    bench.set_bits(lpt::kStrobe);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(bench.paper_end());
  }
}

// Offered bytes are not checked or framed. The second unit ends after its three given bytes
// although its header says 5, so SELECT stays at 1 afterwards.
TEST_F(Sim, OffersArbitraryBytesAsGiven) {
  reset_normal();
  module_.offer({0x1D});              // a header the PC must reject
  module_.offer({0x05, 0x41, 0x42});  // shorter than its header says
  EXPECT_EQ(receive(1), Bytes{0x1D});
  EXPECT_EQ(receive(3), (Bytes{0x05, 0x41, 0x42}));
  EXPECT_TRUE(select());
}

TEST(SimPort, AnswersAtItsBaseAndLogsTheEcr) {
  kov::testing::FakeClock clock;
  SimModule module(clock);
  // The registers follow from the base: status at 0x279, control at 0x27A and the ECR 0x402 above
  // the base, at 0x67A.
  SimPort port(module, 0x278, 0x75);
  port.write_port(0x27A, 0x34);
  EXPECT_EQ(port.read_port(0x27A), 0x34);
  EXPECT_FALSE(module.in_reset());
  EXPECT_EQ(port.read_port(0x279) & kIdleLines, kIdleLines);
  EXPECT_EQ(port.read_port(0x379), 0xFF) << "the other base is a floating bus";
  EXPECT_EQ(port.read_port(0x77A), 0xFF);
  std::vector<EcrAccess> heard;
  port.set_ecr_listener([&](const EcrAccess& access) { heard.push_back(access); });
  EXPECT_EQ(port.read_port(0x67A), 0x75);
  port.write_port(0x67A, 0x35);
  EXPECT_EQ(port.read_port(0x67A), 0x35);
  // The starting value given to the constructor is not an access, and the read of 0x77A at the
  // other base is not logged either.
  std::vector<EcrAccess> expected = {
      {EcrAccess::kRead, 0x75}, {EcrAccess::kWrite, 0x35}, {EcrAccess::kRead, 0x35}};
  EXPECT_EQ(port.ecr_log(), expected);
  EXPECT_EQ(heard, expected);
}

// The PC's data latch and the module's nibble on one port: what a read of
// the data register gives once the PC has turned the lines to inputs and
// the module has put the low nibble of 0x81 out, in each ECR mode.
TEST(SimPort, OnlyAModeWithAWorkingDirectionBitLetsTheModuleBeRead) {
  // The top three bits of the ECR select the mode: 0x35 gives 1, 0x75 gives 3, 0x15 gives 0 and
  // 0x55 gives 2. In modes 1 and 3 the direction bit turns the PC's drivers off, so 0x1 is read
  // under floating lines as 0xF1. In the others the PC keeps driving its latch against the module.
  struct Case {
    const char* name;
    std::uint8_t ecr;
    std::uint8_t expected_data;
    bool expected_contention;
  };
  const Case cases[] = {
      {"PS/2 (byte) mode", 0x35, 0xF1, false},
      {"ECP FIFO mode", 0x75, 0xF1, false},
      {"standard mode: the PC reads its own latch", 0x15, 0xA5, true},
      {"forward-only FIFO mode", 0x55, 0xA5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kov::testing::FakeClock clock;
    SimModule module(clock);
    SimPort port(module, kBase, c.ecr);
    // INIT rises with STROBE at 0, which is a normal reset, and the direction bit is set along
    // with it.
    port.write_port(kBase + lpt::kControlRegister, 0x24);
    port.write_port(kBase + lpt::kDataRegister, 0xA5);
    module.offer({0x81, 0x10});
    ASSERT_EQ(port.read_port(kBase + lpt::kStatusRegister) & lpt::kSelect, 0) << "no offer";
    port.write_port(kBase + lpt::kControlRegister, 0x26);  // AUTO FEED up: the nibble out
    // This read has to come before the data read, because the nibble appears together with SELECT.
    EXPECT_EQ(port.read_port(kBase + lpt::kStatusRegister) & lpt::kSelect, lpt::kSelect);
    EXPECT_EQ(port.read_port(kBase + lpt::kDataRegister), c.expected_data);
    // The direction bit reads back as 1 even in modes where it has no effect, so the control
    // register cannot tell whether the lines are really inputs.
    EXPECT_EQ(port.read_port(kBase + lpt::kControlRegister), 0x26) << "reads back as written";
    EXPECT_EQ(module.contention_faults() > 0, c.expected_contention);
  }
}

// lptbyte run while the port is in use: the direction bit already written
// takes effect when the mode changes, and a later lptnorm takes it away.
TEST(SimPort, AModeChangeAppliesTheDirectionBitAlreadyWritten) {
  kov::testing::FakeClock clock;
  SimModule module(clock);
  SimPort port(module, kBase, kPowerUpEcr);
  port.write_port(kBase + lpt::kControlRegister, 0x24);
  port.write_port(kBase + lpt::kDataRegister, 0xA5);
  EXPECT_EQ(port.read_port(kBase + lpt::kDataRegister), 0xA5);
  // The control register is not written again: the mode change alone puts the stored direction bit
  // into effect. Nothing is offered, so all eight lines float.
  port.write_port(kBase + lpt::kEcrOffset, 0x35);
  EXPECT_EQ(port.read_port(kBase + lpt::kDataRegister), 0xFF) << "the lines float: inputs";
  port.write_port(kBase + lpt::kEcrOffset, 0x15);
  // The latch kept 0xA5 while the lines were inputs and drives it again.
  EXPECT_EQ(port.read_port(kBase + lpt::kDataRegister), 0xA5);
}

}  // namespace
}  // namespace kov::testing
