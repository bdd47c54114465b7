/*
 * Checks how NibbleLink moves bytes over the port registers: the values it writes, the status
 * reads it spends and what it returns when a wait runs out. A RecordingPort gives scripted or
 * fixed status values, so a wait can be made to fail at a chosen step, while the send order runs
 * against a ModulePort that reacts to STROBE. Requests come in two cases that the tests steer
 * through the control shadow. With STROBE low (case B) a request waits for PAPER END 1, raises
 * STROBE and needs SELECT 1; with STROBE already up (case A) it only waits for PAPER END 0.
 */
#include "driver/nibble_link.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/driver_api.h"
#include "fake_module.h"
#include "tests/driver/driver_rig.h"
#include "tests/support/recording_port.h"

namespace kov {

using driver::kByteDone;
using driver::kByteTimedOut;
using driver::kDataOffered;
using driver::kNothingOffered;
using driver::kRequestAcknowledged;
using driver::kRequestRaised;
using driver::kRequestUnanswered;
using driver::LINK_FAULT;
using driver::NibbleLink;

using testing::RecordingPort;
namespace {

using namespace testing;
using testing::RecordingPort;

// A link with `shadow` in its control shadow, on a port whose status reads
// give `before` and then `stuck` for ever; nothing logged yet.
struct StuckLink {
  StuckLink(std::uint8_t shadow, std::vector<std::uint8_t> before, std::uint8_t stuck) {
    link.set_control(kBase, shadow);
    // Cleared after the setup, so the counts in a test cover only the call being tested.
    port.clear_log();
    port.script(kStatus, std::move(before));
    port.set_value(kStatus, stuck);
  }

  // Must stay declared before the link: members are built in declaration order, and the link is
  // constructed from this port.
  RecordingPort port;
  NibbleLink link{port};
};

class NibbleLinkTest : public ::testing::Test {
 protected:
  // Starts from the value a normal reset leaves in the shadow.
  void SetUp() override {
    link_.set_control(kBase, 0x34);
    port_.clear_log();
  }

  RecordingPort port_;
  NibbleLink link_{port_};
};

TEST_F(NibbleLinkTest, SendByteGoesLowNibbleFirst) {
  struct Case {
    const char* name;
    std::uint8_t byte;
    std::vector<std::uint8_t> data_writes;
  };
  const Case cases[] = {
      {"0xA5", 0xA5, {0x05, 0x0A}},
      {"0x5A", 0x5A, {0x0A, 0x05}},
      {"0x00", 0x00, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module for each row, so received() holds only this row's byte.
    testing::ModulePort port(kBase);
    NibbleLink link(port);
    link.set_control(kBase, 0x14);
    // The request has to come first: ModulePort lowers PAPER END only on a status read with STROBE
    // up, and the send waits for that before its first nibble.
    ASSERT_EQ(link.link_request_send(kBase), kRequestRaised);
    port.clear_log();

    EXPECT_EQ(link.link_send_byte(c.byte, kBase), kByteDone);
    // 0xA5 goes out as 0x05 and then 0x0A, and the module joins them back as 0x0A << 4 | 0x05.
    EXPECT_EQ(port.writes_to(kData), c.data_writes);
    // STROBE falls for each nibble and rises once in between.
    EXPECT_EQ(port.writes_to(kControl), (std::vector<std::uint8_t>{0x14, 0x15, 0x14}));
    EXPECT_EQ(port.received(), std::vector<std::uint8_t>{c.byte});
  }
}

TEST_F(NibbleLinkTest, ReceiveByteJoinsNibblesAndDropsTheHighBits) {
  link_.set_control(kBase, 0x24);
  port_.clear_log();
  // Two reads per nibble: SELECT 0 is the offer, then SELECT 1 after AUTO FEED rises says the
  // nibble is on the data lines.
  port_.script(kStatus, {kOffering, kIdle, kOffering, kIdle});
  port_.script(kData, {0xF3, 0xFA});

  std::uint8_t byte = 0;
  EXPECT_EQ(link_.link_receive_byte(byte, kBase), kByteDone);
  // 0xF3 gives the low nibble 3 and 0xFA the high nibble A; the upper four bits of both reads are
  // dropped.
  EXPECT_EQ(byte, 0xA3);
  EXPECT_EQ(port_.writes_to(kControl), (std::vector<std::uint8_t>{0x26, 0x24, 0x26, 0x24}));
  EXPECT_EQ(port_.reads_of(kStatus), 4u);
}

// Each wait gives up after exactly 21 reads and leaves the lines as they are.
TEST_F(NibbleLinkTest, SendByteTimesOutAtEachWait) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> status_before_stall;  // then stuck at `stuck`
    std::uint8_t stuck;
    std::size_t status_reads;
    std::uint8_t shadow_after;
    std::size_t data_writes;
  };
  // A wait that succeeds at once costs one read and the one that fails costs 21, so the third row
  // is 1 + 1 + 21 = 23. The shadow shows where the send stopped: 0x34 means STROBE fell and the
  // nibble was not acknowledged, 0x35 means it was still waiting for the module to be ready.
  const Case cases[] = {
      {"never ready", {}, kIdle, 21, 0x35, 0},
      {"low nibble never taken", {kReady}, kReady, 22, 0x34, 1},
      {"never ready for high nibble", {kReady, kIdle}, kIdle, 23, 0x35, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StuckLink s(0x35, c.status_before_stall, c.stuck);

    EXPECT_EQ(s.link.link_send_byte(0xA5, kBase), kByteTimedOut);
    EXPECT_EQ(s.port.reads_of(kStatus), c.status_reads);
    EXPECT_EQ(s.link.ctrl_shadow(), c.shadow_after);
    EXPECT_EQ(s.port.writes_to(kData).size(), c.data_writes);
  }
}

TEST_F(NibbleLinkTest, ReceiveByteTimesOutWithoutTouchingTheByte) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> status_before_stall;
    std::uint8_t stuck;
    std::size_t status_reads;
    std::uint8_t shadow_after;
  };
  // Bit 1 of the shadow is AUTO FEED: 0x26 means the wait for the nibble itself ran out, 0x24 a
  // wait for an offer.
  const Case cases[] = {
      {"nothing offered", {}, kIdle, 21, 0x24},
      {"nibble never driven", {kOffering}, kOffering, 22, 0x26},
      {"second nibble never offered", {kOffering, kIdle}, kIdle, 23, 0x24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StuckLink s(0x24, c.status_before_stall, c.stuck);

    std::uint8_t byte = 0x77;
    EXPECT_EQ(s.link.link_receive_byte(byte, kBase), kByteTimedOut);
    // Holds in the third row too, where the low nibble has already crossed: the caller's byte
    // changes only once both halves are in.
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(s.port.reads_of(kStatus), c.status_reads);
    EXPECT_EQ(s.link.ctrl_shadow(), c.shadow_after);
  }
}

TEST_F(NibbleLinkTest, RequestRaisedWhenModuleIdle) {
  port_.set_value(kStatus, kIdle);
  EXPECT_EQ(link_.link_request_send(kBase), kRequestRaised);
  EXPECT_EQ(port_.writes_to(kControl), std::vector<std::uint8_t>{0x35});
  // A raised request still leaves the count at 1, not 0.
  EXPECT_EQ(link_.link_faults(), 1);
}

TEST_F(NibbleLinkTest, RequestWaitsForPaperEndBeforeRaisingStrobe) {
  // The first two values have PAPER END 0 and keep the request waiting; the third lets STROBE rise
  // and the fourth gives SELECT 1.
  port_.script(kStatus, {kNothingAtAll, kReady, kIdle, kIdle});
  EXPECT_EQ(link_.link_request_send(kBase), kRequestRaised);
  EXPECT_EQ(port_.writes_to(kControl), std::vector<std::uint8_t>{0x35});
  EXPECT_EQ(port_.reads_of(kStatus), 4u);
}

TEST_F(NibbleLinkTest, PaperEndStuckLowNeverWritesControl) {
  port_.set_value(kStatus, kReady);
  EXPECT_EQ(link_.link_request_send(kBase), kRequestUnanswered);
  EXPECT_EQ(port_.reads_of(kStatus), 21u);
  EXPECT_TRUE(port_.writes_to(kControl).empty());
  EXPECT_EQ(link_.ctrl_shadow(), 0x34);
}

TEST_F(NibbleLinkTest, SelectStuckLowLeavesStrobeRaisedForCaseA) {
  port_.set_value(kStatus, kOffering);
  EXPECT_EQ(link_.link_request_send(kBase), kRequestUnanswered);
  EXPECT_EQ(link_.ctrl_shadow(), 0x35);
  EXPECT_EQ(link_.link_faults(), 1);

  // STROBE still stands: only the acknowledgement is awaited, nothing written.
  port_.clear_log();
  EXPECT_EQ(link_.link_request_send(kBase), kRequestUnanswered);
  EXPECT_TRUE(port_.writes_to(kControl).empty());
  EXPECT_EQ(port_.reads_of(kStatus), 21u);
  EXPECT_EQ(link_.link_faults(), 0);

  // SELECT is still 0 here, so the acknowledgement depends on PAPER END alone.
  port_.set_value(kStatus, kNothingAtAll);
  EXPECT_EQ(link_.link_request_send(kBase), kRequestAcknowledged);
}

TEST_F(NibbleLinkTest, FailedRequestsInARowEndInLinkFault) {
  // STROBE is never raised on this path, so repeated calls all stay in case B and add to the
  // count.
  const auto fail = [this] {
    port_.set_value(kStatus, kReady);  // PAPER END stuck at 0
    return link_.link_request_send(kBase);
  };
  const auto succeed = [this] {
    port_.set_value(kStatus, kIdle);
    const std::uint16_t result = link_.link_request_send(kBase);
    // With STROBE left up, the PAPER END 0 that fail() sets would acknowledge the next request
    // instead of failing it.
    link_.clear_control_bits(kBase, 0x01);  // the next request is case B again
    return result;
  };

  // The limit is 20: failures 1 to 20 are plain, and the 21st takes the count past it.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(fail(), kRequestUnanswered) << "failure " << i;
  EXPECT_EQ(fail(), LINK_FAULT);
  EXPECT_EQ(fail(), LINK_FAULT) << "the count stays above the limit";

  EXPECT_EQ(succeed(), kRequestRaised);
  EXPECT_EQ(link_.link_faults(), 1);
  // The successful request already counts as 1, so 19 failures reach 20 and the next one is the
  // fault.
  for (int i = 1; i <= 19; ++i) ASSERT_EQ(fail(), kRequestUnanswered) << "failure " << i;
  EXPECT_EQ(fail(), LINK_FAULT);

  // A case A sets the count back to 0: 21 more failures are needed.
  link_.set_control_bits(kBase, 0x01);
  // The same status that fails a request with STROBE low acknowledges one with STROBE up.
  port_.set_value(kStatus, kReady);
  EXPECT_EQ(link_.link_request_send(kBase), kRequestAcknowledged);
  link_.clear_control_bits(kBase, 0x01);
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(fail(), kRequestUnanswered) << "failure " << i;
  EXPECT_EQ(fail(), LINK_FAULT);
}

TEST_F(NibbleLinkTest, LinkFaultCountDoesNotWrapAfterEndlessFailures) {
  port_.set_value(kStatus, kReady);
  // 40000 is beyond 32767, where a signed 16-bit count that kept growing would turn negative and
  // hide the fault.
  for (int i = 0; i < 40000; ++i) link_.link_request_send(kBase);
  EXPECT_GT(link_.link_faults(), 20);
  EXPECT_EQ(link_.link_request_send(kBase), LINK_FAULT);
}

TEST_F(NibbleLinkTest, DataOfferedIsOneReadOfSelect) {
  struct Case {
    const char* name;
    std::uint8_t status;
    std::uint16_t expected;
  };
  // 0xDF has SELECT (bit 4) set and PAPER END (bit 5) clear, so the last row shows that PAPER END
  // has no say in the answer.
  const Case cases[] = {
      {"SELECT low", kOffering, kDataOffered},
      {"SELECT low, PAPER END low", kNothingAtAll, kDataOffered},
      {"SELECT high", kIdle, kNothingOffered},
      {"SELECT high, other bits set", 0xDF, kNothingOffered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPort port;
    NibbleLink link(port);
    port.set_value(kStatus, c.status);
    EXPECT_EQ(link.link_data_offered(kBase), c.expected);
    // Counts reads and writes together, so the check neither polls nor touches the control
    // register.
    EXPECT_EQ(port.accesses().size(), 1u);
  }
}

}  // namespace
}  // namespace kov
