// The kov_ operations against a port with fixed or scripted status values:
// exact register writes, the lifecycle states, parameter checks, the send
// time-out and the link fault.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "tests/driver/driver_rig.h"
#include "tests/support/driver_probe.h"
#include "tests/support/recording_port.h"

namespace kov {

using testing::probe;

using driver::DriverCallback;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_BAD_PARAM;
using driver::KOV_BUSY;
using driver::KOV_NO_CALLBACK;
using driver::KOV_NO_PACKET;
using driver::KOV_NOT_OPEN;
using driver::KOV_NOT_READY;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_TEST_MODE;
using platform::kPacketMax;
using platform::Packet;

using testing::PortAccess;
using testing::RecordingPort;
namespace {

using namespace testing;
using testing::PortAccess;
using testing::RecordingPort;

PortAccess data(std::uint8_t value) {
  return {PortAccess::kWrite, kData, value};
}
PortAccess control(std::uint8_t value) {
  return {PortAccess::kWrite, kControl, value};
}

Packet packet_with_header(std::uint8_t header) {
  Packet packet{};
  packet.bytes[0] = header;
  return packet;
}

// A driver on a recording port whose module is idle (PAPER END 1, SELECT 1)
// unless a test says otherwise.
struct Rig : DriverOn<RecordingPort> {
  Rig() { port.set_value(kStatus, kIdle); }

  void open() { ASSERT_EQ(driver.kov_open(recorder(), 7, kBase), KOV_OK); }
  void open_and_reset() {
    driver.kov_init();
    open();
    ASSERT_EQ(driver.kov_reset(-1), KOV_OK);
    port.clear_log();
  }
  // A send whose request the module takes but never acknowledges.
  void make_pending() { ASSERT_EQ(driver.kov_send_pkt(packet_with_header(0x03)), KOV_PENDING); }
};

class DriverTest : public ::testing::Test, public Rig {};

TEST_F(DriverTest, OpenCloseAndResetWriteExactlyTheseRegisters) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> operation;
    std::vector<PortAccess> writes;
    std::int16_t test_mode;
    std::uint8_t shadow;
  };
  // Both kinds of reset start with what close writes; a normal one then
  // pulses INIT low, one into test mode puts the mode on the data lines first.
  const std::vector<PortAccess> normal_reset = {data(0xFF),    control(0x34), control(0x24),
                                                control(0x04), control(0x00), control(0x04),
                                                control(0x24), control(0x34)};
  const auto test_mode_reset = [](std::uint8_t mode) {
    return std::vector<PortAccess>{data(0xFF), control(0x34), control(0x24), control(0x04),
                                   data(mode), control(0x01), control(0x05), control(0x15)};
  };
  const Case cases[] = {
      {"open",
       [](Rig& r) { r.driver.kov_open(r.recorder(), 5, kBase); },
       {data(0xFF), control(0x34), control(0x34)},
       -1,
       0x34},
      {"close",
       [](Rig& r) { r.driver.kov_close(); },
       {data(0xFF), control(0x34), control(0x24)},
       -1,
       0x24},
      {"reset(-1)", [](Rig& r) { r.driver.kov_reset(-1); }, normal_reset, -1, 0x34},
      {"reset(9) is a normal reset", [](Rig& r) { r.driver.kov_reset(9); }, normal_reset, -1, 0x34},
      {"reset(-7) is a normal reset", [](Rig& r) { r.driver.kov_reset(-7); }, normal_reset, -1,
       0x34},
      {"reset(0)", [](Rig& r) { r.driver.kov_reset(0); }, test_mode_reset(0), 0, 0x15},
      {"reset(3)", [](Rig& r) { r.driver.kov_reset(3); }, test_mode_reset(3), 3, 0x15},
      {"reset(8)", [](Rig& r) { r.driver.kov_reset(8); }, test_mode_reset(8), 8, 0x15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.driver.kov_init();
    r.open();
    r.port.clear_log();

    c.operation(r);
    EXPECT_EQ(r.port.accesses(), c.writes);
    EXPECT_EQ(probe(r.driver).ctrl_shadow(), c.shadow);
    EXPECT_EQ(r.status().test_mode, c.test_mode);
  }
}

TEST_F(DriverTest, OpenRefusesBadSettingsWithoutTouchingThePort) {
  struct Case {
    const char* name;
    bool init;
    bool with_callback;
    std::int16_t irq;
    std::uint16_t port;
    DriverResult expected;
  };
  const Case cases[] = {
      {"before kov_init", false, true, 7, 0x378, KOV_NOT_OPEN},
      {"bad port", true, true, 7, 0x3BC, KOV_BAD_PARAM},
      {"bad irq", true, true, 9, 0x278, KOV_BAD_PARAM},
      {"irq -1", true, true, -1, 0x378, KOV_BAD_PARAM},
      {"no callback outranks the rest", true, false, 9, 0x3BC, KOV_NO_CALLBACK},
      {"no callback, good settings", true, false, 5, 0x378, KOV_NO_CALLBACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.init) r.driver.kov_init();
    const DriverCallback callback = c.with_callback ? r.recorder() : DriverCallback{};

    EXPECT_EQ(r.driver.kov_open(callback, c.irq, c.port), c.expected);
    EXPECT_TRUE(r.port.accesses().empty());
    EXPECT_FALSE(probe(r.driver).is_open());
    EXPECT_EQ(r.driver.kov_port(), 0xFFFF);
    EXPECT_EQ(r.status().irq, -1);
  }
}

TEST_F(DriverTest, OpenAcceptsBothPortsAndBothIrqs) {
  driver.kov_init();
  EXPECT_EQ(driver.kov_open(recorder(), 5, 0x278), KOV_OK);
  EXPECT_EQ(port.writes_to(0x278), std::vector<std::uint8_t>{0xFF});
  EXPECT_EQ(driver.kov_port(), 0x278);
  EXPECT_EQ(driver.kov_open(recorder(), 7, 0x378), KOV_OK);
  EXPECT_EQ(driver.kov_port(), 0x378);
  EXPECT_EQ(status().irq, 7);
}

TEST_F(DriverTest, InitSetsTheStartValuesOnceOnly) {
  driver.kov_init();
  DriverStatus s = status();
  EXPECT_EQ(s.port, 0xFFFF);
  EXPECT_EQ(s.irq, -1);
  EXPECT_EQ(s.test_mode, -1);
  EXPECT_NE(s.ready, 0);
  EXPECT_EQ(s.reset_calls + s.send_calls + s.receive_calls + s.tx_interrupts + s.tx_pkts_out +
                s.tx_pkts_bad + s.tx_bytes_sent + s.rx_interrupts + s.rx_pkts_in + s.rx_pkts_bad +
                s.rx_bytes_in,
            0u);

  open();
  driver.kov_reset(4);
  driver.kov_init();
  s = status();
  EXPECT_EQ(s.reset_calls, 1u);
  EXPECT_EQ(s.test_mode, 4);
  EXPECT_EQ(s.port, kBase);
}

TEST_F(DriverTest, SecondOpenKeepsTestModeReadyAndResetDone) {
  driver.kov_init();
  open();
  driver.kov_reset(3);
  open();
  EXPECT_EQ(status().test_mode, 3);
  EXPECT_TRUE(probe(driver).reset_done());
  EXPECT_EQ(driver.kov_send_pkt(packet_with_header(0x02)), KOV_TEST_MODE);
}

TEST_F(DriverTest, CloseTwiceRepeatsItsWritesAndChangesNoFlag) {
  open_and_reset();
  driver.kov_close();
  driver.kov_close();
  EXPECT_EQ(port.accesses(), (std::vector<PortAccess>{data(0xFF), control(0x34), control(0x24),
                                                      data(0xFF), control(0x34), control(0x24)}));
  EXPECT_TRUE(probe(driver).is_open());
  EXPECT_EQ(driver.kov_port(), kBase);
}

// The driver in each of its states, as every transfer operation finds it.
TEST(DriverStates, EveryStateAnswersEveryOperation) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    DriverResult send;
    DriverResult poll;
    DriverResult receive;  // with SELECT 0 but no nibble ever coming
    bool transfers_touch_port;
    DriverResult reset;
  };
  const Case cases[] = {
      {"not initialised", [](Rig&) {}, KOV_NOT_OPEN, KOV_NOT_OPEN, KOV_NOT_OPEN, false,
       KOV_NOT_OPEN},
      {"initialised, closed", [](Rig& r) { r.driver.kov_init(); }, KOV_NOT_OPEN, KOV_NOT_OPEN,
       KOV_NOT_OPEN, false, KOV_NOT_OPEN},
      {"open, not reset",
       [](Rig& r) {
         r.driver.kov_init();
         r.open();
       },
       KOV_BUSY, KOV_OK, KOV_NO_PACKET, true, KOV_OK},
      {"normal", [](Rig& r) { r.open_and_reset(); }, KOV_PENDING, KOV_OK, KOV_NO_PACKET, true,
       KOV_OK},
      {"normal, then closed: close changes no flag",
       [](Rig& r) {
         r.open_and_reset();
         r.driver.kov_close();
       },
       KOV_PENDING, KOV_OK, KOV_NO_PACKET, true, KOV_OK},
      {"send pending",
       [](Rig& r) {
         r.open_and_reset();
         r.make_pending();
       },
       KOV_BUSY, KOV_OK, KOV_NO_PACKET, true, KOV_OK},
      {"test mode",
       [](Rig& r) {
         r.open_and_reset();
         r.driver.kov_reset(3);
       },
       KOV_TEST_MODE, KOV_TEST_MODE, KOV_TEST_MODE, false, KOV_OK},
      {"not ready",
       [](Rig& r) {
         r.open_and_reset();
         r.make_pending();
         r.clock.advance(1001);
         r.driver.kov_poll();
       },
       KOV_NOT_READY, KOV_NOT_READY, KOV_NOT_READY, false, KOV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.setup(r);
    r.port.clear_log();
    const DriverStatus before = r.status();

    const Packet packet = packet_with_header(0x03);
    EXPECT_EQ(r.driver.kov_send_pkt(packet), c.send);
    EXPECT_EQ(r.driver.kov_poll(), c.poll);
    r.port.set_value(kStatus, kOffering);
    Packet buffer{};
    std::uint16_t length = 0;
    EXPECT_EQ(r.driver.kov_receive_pkt(buffer, length), c.receive);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(!r.port.accesses().empty(), c.transfers_touch_port);

    const DriverStatus after = r.status();
    EXPECT_EQ(after.send_calls, before.send_calls + 1) << "counted before any check";
    EXPECT_EQ(after.receive_calls, before.receive_calls + 1);

    EXPECT_EQ(r.driver.kov_reset(-1), c.reset);
    EXPECT_EQ(r.status().reset_calls, before.reset_calls + 1) << "counted before any check";
    if (c.reset != KOV_OK) continue;
    // Any reset of an open driver leads to the normal state, buffers empty.
    EXPECT_FALSE(probe(r.driver).tx_busy());
    EXPECT_EQ(probe(r.driver).rx_index(), 0);
    EXPECT_EQ(r.status().test_mode, -1);
    EXPECT_NE(r.status().ready, 0);
    r.port.set_value(kStatus, kIdle);
    EXPECT_EQ(r.driver.kov_send_pkt(packet), KOV_PENDING);
  }
}

TEST_F(DriverTest, ClosedDriverDoesNothingOnClose) {
  driver.kov_close();
  driver.kov_init();
  driver.kov_close();
  EXPECT_TRUE(port.accesses().empty());
}

TEST_F(DriverTest, TestModeKeepsModeOnTheDataLinesUntilNextReset) {
  open_and_reset();
  driver.kov_reset(3);
  port.clear_log();
  Packet buffer{};
  std::uint16_t length = 0;
  EXPECT_EQ(driver.kov_send_pkt(packet_with_header(0x02)), KOV_TEST_MODE);
  EXPECT_EQ(driver.kov_poll(), KOV_TEST_MODE);
  EXPECT_EQ(driver.kov_receive_pkt(buffer, length), KOV_TEST_MODE);
  EXPECT_TRUE(port.accesses().empty());
  EXPECT_EQ(probe(driver).ctrl_shadow(), 0x15);
  EXPECT_EQ(status().test_mode, 3);

  driver.kov_reset(-1);
  EXPECT_EQ(status().test_mode, -1);
  EXPECT_EQ(probe(driver).ctrl_shadow(), 0x34);
}

TEST_F(DriverTest, SendTakesTheLengthTheHeaderGives) {
  struct Case {
    const char* name;
    std::uint8_t header;
    std::int16_t length;
  };
  const Case cases[] = {
      {"memory read", 0x85, 1},
      {"memory write", 0xC5, 2},
      {"bit 7 and bit 6, address 63", 0xFF, 2},
      {"full text", 0x1C, 28},
      {"text with preamble flag", 0x23, 3},
      {"header only", 0x01, 1},
      {"bit 6 carried in a text", 0x45, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_and_reset();
    Packet packet{};
    for (int i = 0; i < kPacketMax; ++i) packet.bytes[i] = static_cast<std::uint8_t>(i);
    packet.bytes[0] = c.header;
    EXPECT_EQ(driver.kov_send_pkt(packet), KOV_PENDING);
    EXPECT_EQ(probe(driver).tx_len(), c.length);
    EXPECT_EQ(probe(driver).tx_index(), 0);
    EXPECT_TRUE(probe(driver).tx_busy());
    driver.kov_reset(-1);
  }
}

// A text header whose length field is 0 or 29-31 has no length that fits in
// a Packet: refused before anything is copied or sent.
TEST_F(DriverTest, SendRefusesTextHeadersWithoutAFittingLength) {
  const std::uint8_t headers[] = {0x00, 0x20, 0x40, 0x60, 0x1D, 0x1E, 0x1F, 0x3D, 0x7F};
  open_and_reset();
  for (std::uint8_t header : headers) {
    SCOPED_TRACE(static_cast<int>(header));
    const std::uint32_t calls = status().send_calls;
    // Only the 28 bytes of a Packet exist: a copy of 29-31 would overrun it.
    const Packet packet = packet_with_header(header);
    EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BAD_PARAM);
    EXPECT_EQ(status().send_calls, calls + 1);
    EXPECT_FALSE(probe(driver).tx_busy());
    EXPECT_EQ(probe(driver).tx_len(), 0);
    EXPECT_TRUE(port.accesses().empty());
  }
  EXPECT_EQ(driver.kov_send_pkt(packet_with_header(0x01)), KOV_PENDING);
}

TEST_F(DriverTest, StateRefusalsComeBeforeTheHeaderCheck) {
  const Packet bad = packet_with_header(0x1F);
  driver.kov_init();
  EXPECT_EQ(driver.kov_send_pkt(bad), KOV_NOT_OPEN);
  open();
  EXPECT_EQ(driver.kov_send_pkt(bad), KOV_BUSY) << "not reset";
  driver.kov_reset(-1);
  make_pending();
  EXPECT_EQ(driver.kov_send_pkt(bad), KOV_BUSY) << "pending, and the pending Packet is kept";
  EXPECT_EQ(probe(driver).tx_len(), 3);
  driver.kov_reset(2);
  EXPECT_EQ(driver.kov_send_pkt(bad), KOV_TEST_MODE);
}

TEST_F(DriverTest, PollWithNothingPendingTouchesNothing) {
  open_and_reset();
  EXPECT_EQ(driver.kov_poll(), KOV_OK);
  EXPECT_TRUE(port.accesses().empty());
}

TEST_F(DriverTest, ReceiveWhileNothingOfferedRunsNoEngine) {
  open_and_reset();
  Packet buffer{};
  std::uint16_t length = 0;
  EXPECT_EQ(driver.kov_receive_pkt(buffer, length), KOV_BUSY);
  EXPECT_EQ(port.accesses().size(), 1u);
  EXPECT_EQ(status().receive_calls, 1u);
  EXPECT_EQ(status().rx_interrupts, 0u);
}

// The module takes the request but never acknowledges it; the clock is
// signed 32-bit and wraps, so the deadline must hold across the wrap.
TEST_F(DriverTest, PendingSendTimesOutOneMillisecondPastItsDeadline) {
  struct Case {
    const char* name;
    std::int32_t start;
    std::int32_t deadline;
  };
  const Case cases[] = {
      {"from program start", 0, 1000},
      {"negative clock", -5000, -4000},
      {"deadline at the top", INT_MAX - 1000, INT_MAX},
      {"deadline across the wrap", INT_MAX - 10, INT_MIN + 989},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_and_reset();
    clock.set(c.start);
    make_pending();
    EXPECT_EQ(probe(driver).send_deadline(), c.deadline);

    clock.advance(999);
    EXPECT_EQ(driver.kov_poll(), KOV_OK);
    clock.advance(1);
    EXPECT_EQ(driver.kov_poll(), KOV_OK) << "at the deadline";
    EXPECT_NE(status().ready, 0);
    clock.advance(1);
    EXPECT_EQ(driver.kov_poll(), KOV_NOT_READY) << "one ms past it";
    EXPECT_EQ(status().ready, 0);
    EXPECT_TRUE(probe(driver).tx_busy()) << "the Packet stays until a reset";
    EXPECT_EQ(driver.kov_send_pkt(packet_with_header(0x02)), KOV_NOT_READY);
  }
}

TEST_F(DriverTest, RequestLeftStandingTimesOutLikeAPendingSend) {
  open_and_reset();
  clock.set(5000);
  const Packet packet = packet_with_header(0x02);
  // The module offers data: the request is raised and stays standing.
  port.set_value(kStatus, kOffering);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY);
  ASSERT_TRUE(probe(driver).ctrl_shadow() & platform::lpt::kStrobe);
  // Then the module goes: the lines float high and nothing acknowledges.
  port.set_value(kStatus, 0xFF);
  clock.advance(1000);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY) << "at the deadline";
  EXPECT_NE(status().ready, 0);
  clock.advance(1);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_NOT_READY) << "one ms past it";
  EXPECT_EQ(status().ready, 0);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_NOT_READY);
  EXPECT_EQ(driver.kov_reset(-1), KOV_OK);
  EXPECT_NE(status().ready, 0);
}

TEST_F(DriverTest, StandingRequestAnsweredInTimeKeepsTheLinkReady) {
  open_and_reset();
  const Packet packet = packet_with_header(0x02);
  port.set_value(kStatus, kOffering);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY);
  clock.advance(900);
  port.set_value(kStatus, kIdle);  // the offer was read; no acknowledgement yet
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY);
  port.set_value(kStatus, kReady);  // acknowledged
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_OK);
  // A later standing request gets a time-out of its own.
  port.set_value(kStatus, kOffering);
  driver.kov_reset(-1);
  clock.advance(5000);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY);
  clock.advance(999);
  port.set_value(kStatus, kIdle);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY);
  EXPECT_NE(status().ready, 0);
}

// PAPER END held at 0: no request can rise. However many sends are
// refused, the module is gone only once the send time-out has passed since
// the first refusal of the run; the Packet in hand is then discarded as
// done. A reset starts afresh, and so does any request the module takes.
TEST_F(DriverTest, SilentModuleEndsInLinkFaultByTimeNotByTries) {
  open_and_reset();
  clock.set(7000);
  port.set_value(kStatus, kReady);  // PAPER END stuck at 0
  const Packet packet = packet_with_header(0x02);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "after start-up" : "after the reset");
    const std::int32_t first_refusal = clock.now_ms();
    for (int i = 1; i <= 200; ++i) {
      ASSERT_EQ(driver.kov_send_pkt(packet), KOV_BUSY) << "send " << i << ", far past 21 tries";
      ASSERT_FALSE(probe(driver).tx_busy()) << "no copy kept";
    }
    clock.set(first_refusal + 1000);
    EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY) << "at the time-out";
    EXPECT_NE(status().ready, 0);
    clock.advance(1);
    EXPECT_EQ(driver.kov_send_pkt(packet), KOV_OK) << "discarded on LINK_FAULT";
    EXPECT_FALSE(probe(driver).tx_busy());
    EXPECT_EQ(status().ready, 0);
    EXPECT_EQ(driver.kov_send_pkt(packet), KOV_NOT_READY);

    driver.kov_reset(-1);
    EXPECT_NE(status().ready, 0);
    clock.advance(5000);  // the next run starts at its own first refusal
  }
}

// A second kov_open lowers STROBE like the first, so a request the module
// refuses afterwards is a new one, with a time-out of its own.
TEST_F(DriverTest, SecondOpenForgetsTheStandingRequestOfTheFirst) {
  open_and_reset();
  const Packet packet = packet_with_header(0x02);
  port.set_value(kStatus, kOffering);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY);  // request left standing
  open();
  clock.advance(5000);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY) << "a new standing request";
  EXPECT_NE(status().ready, 0);
  clock.advance(1000);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY) << "at its own deadline";
  clock.advance(1);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_NOT_READY) << "one ms past it";
}

// The module's Packet met the PC's request, so the next Packet starts on
// the acknowledged path. When its run stops part-way, the polls that
// resume it hold it to a deadline of its own from when it started.
TEST_F(DriverTest, PacketStartedOnAnAcknowledgedRequestHasItsOwnDeadline) {
  open_and_reset();
  clock.set(50000);  // long past any deadline an earlier Packet left
  const Packet packet = packet_with_header(0x05);
  port.set_value(kStatus, kOffering);
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_BUSY);
  port.set_value(kStatus, kReady);  // acknowledged, then the module stalls
  EXPECT_EQ(driver.kov_send_pkt(packet), KOV_OK);
  ASSERT_TRUE(probe(driver).tx_busy()) << "the run stopped part-way";
  EXPECT_EQ(probe(driver).send_deadline(), 51000);
  port.set_value(kStatus, kIdle);  // no acknowledgement while the module is busy
  clock.advance(1000);
  EXPECT_EQ(driver.kov_poll(), KOV_OK);
  EXPECT_NE(status().ready, 0);
  clock.advance(1);
  EXPECT_EQ(driver.kov_poll(), KOV_NOT_READY);
}

}  // namespace
}  // namespace kov
