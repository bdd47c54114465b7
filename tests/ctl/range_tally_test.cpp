// The range test's book-keeping: each echo is told apart as echoed, lost,
// duplicated, out of order or corrupted, and the summary counts them.
#include <gtest/gtest.h>

#include "ctl/range_tally.h"

namespace kov::ctl {
namespace {

// Tests the payloads that carry a sequence number, the tally that matches echoes to sent Packets
// by that number, and the table printed from its summary. A run goes through sent, then echo, then
// summary, with times in milliseconds given by the test, so no clock is involved. The interval is
// handed to summary, not kept by the tally, and so one tally can be judged against several
// intervals.
TEST(RangePayloadTest, EverySizeReadsBackAndAnyChangedByteIsCaught) {
  for (int size = kRangeSizeMin; size <= kRangeSizeMax; ++size) {
    for (std::uint32_t sequence : {0u, 7u, 123456u, kRangeCountMax}) {
      const std::string payload = range_payload(sequence, size);
      ASSERT_EQ(payload.size(), static_cast<std::size_t>(size));
      EXPECT_EQ(range_sequence(payload), sequence) << payload;
      for (std::size_t at = 0; at < payload.size(); ++at) {
        std::string damaged = payload;
        // Flipping the lowest bit turns a digit into its neighbour, such as 2 into 3, so the
        // damaged payload can still look like a number and must be refused all the same.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        EXPECT_FALSE(range_sequence(damaged)) << damaged;
      }
      EXPECT_FALSE(range_sequence(payload.substr(0, payload.size() - 1)));
    }
  }
  EXPECT_FALSE(range_sequence("hello world"));
}

// A tally with Packets 0..count-1 sent 100 ms apart from 0.
RangeTally sent_tally(std::uint32_t count) {
  RangeTally tally;
  for (std::uint32_t i = 0; i < count; ++i) tally.sent(i, static_cast<std::int32_t>(i) * 100);
  return tally;
}

TEST(RangeTallyTest, EchoesAreMatchedToTheirPackets) {
  RangeTally tally = sent_tally(6);
  const auto echo = [&](std::uint32_t sequence, std::int32_t ms) {
    return tally.echo(range_payload(sequence, 16), ms);
  };
  EXPECT_EQ(echo(0, 30), EchoOutcome::kEchoed);
  EXPECT_EQ(echo(2, 240), EchoOutcome::kEchoed);
  EXPECT_EQ(echo(1, 250), EchoOutcome::kOutOfOrder) << "1 came after 2";
  EXPECT_EQ(echo(2, 260), EchoOutcome::kDuplicate);
  EXPECT_EQ(tally.echo("000003ab", 330), EchoOutcome::kCorrupted);
  // The payload itself is sound here; it counts as corrupted because the tally has no sent Packet
  // 9.
  EXPECT_EQ(echo(9, 340), EchoOutcome::kCorrupted) << "a number never sent";
  EXPECT_EQ(echo(5, 560), EchoOutcome::kEchoed);
  // 3 and 4 have no echo: lost.
  const RangeSummary s = tally.summary(100);
  EXPECT_EQ(s.sent, 6u);
  // Packets 0, 1, 2 and 5: one echoed out of order is still echoed, so echoed and lost add up to
  // sent. Duplicates and corrupted echoes are counted apart.
  EXPECT_EQ(s.echoed, 4u);
  EXPECT_EQ(s.lost, 2u);
  EXPECT_EQ(s.duplicated, 1u);
  EXPECT_EQ(s.out_of_order, 1u);
  EXPECT_EQ(s.corrupted, 2u);
  EXPECT_DOUBLE_EQ(s.loss_percent, 100.0 * 2 / 6);
  // Round trips 30, 40, 150, 60.
  EXPECT_EQ(s.rtt_min, 30);
  // Sorted, the trips are 30, 40, 60, 150; the median of an even count is the lower middle one,
  // not the mean of 50.
  EXPECT_EQ(s.rtt_median, 40);
  EXPECT_EQ(s.rtt_p95, 150);
  EXPECT_EQ(s.rtt_max, 150);
  EXPECT_EQ(s.longer_than_interval, 1u);
  EXPECT_EQ(tally.last_round_trip(), 60);
  EXPECT_FALSE(tally.all_echoed());

  // Rows follow the sequence, not arrival. Packet 2 keeps the time of its first echo, 240, though
  // its outcome becomes duplicated, and corrupted echoes get no row.
  EXPECT_EQ(tally.csv(),
            "sequence,sent_ms,echo_ms,round_trip_ms,outcome\n"
            "0,0,30,30,echoed\n"
            "1,100,250,150,out-of-order\n"
            "2,200,240,40,duplicated\n"
            "3,300,,,lost\n"
            "4,400,,,lost\n"
            "5,500,560,60,echoed\n");
}

TEST(RangeTallyTest, OverdueCountsOnlyPacketsPastTheTimeOut) {
  RangeTally tally = sent_tally(3);  // sent at 0, 100, 200
  tally.echo(range_payload(1, 16), 150);
  EXPECT_EQ(tally.overdue(200, 150), 1u) << "only 0 is older than 150 ms";
  // Packet 0 is now 400 ms old and Packet 2 is 200; Packet 1 was echoed and no longer counts.
  EXPECT_EQ(tally.overdue(400, 150), 2u);
  EXPECT_EQ(tally.overdue(400, 1000), 0u);
}

TEST(RangeTallyTest, AnEmptyRunHasNoLossAndNoRoundTrips) {
  // Nothing sent would make the loss 0 / 0, so the summary must give 0 itself.
  const RangeSummary s = RangeTally().summary(100);
  EXPECT_EQ(s.sent, 0u);
  EXPECT_EQ(s.loss_percent, 0.0);
  EXPECT_EQ(s.rtt_max, 0);
}

TEST(RangeTableTest, SaysWhenTheIntervalInvitesCollisions) {
  RangeTally tally = sent_tally(2);
  tally.echo(range_payload(0, 16), 40);
  const std::string slow = range_table(tally.summary(100), 100);
  EXPECT_NE(slow.find("lost          1\n"), std::string::npos) << slow;
  EXPECT_NE(slow.find("loss          50.0 %\n"), std::string::npos) << slow;
  EXPECT_EQ(slow.find("collide"), std::string::npos) << slow;
  // The round trip of 40 ms fits in an interval of 100 but not in one of 20, so only the second
  // table carries the warning.
  const std::string fast = range_table(tally.summary(20), 20);
  EXPECT_NE(fast.find("round trips longer than the interval (20 ms): 1;"), std::string::npos)
      << fast;
}

}  // namespace
}  // namespace kov::ctl
