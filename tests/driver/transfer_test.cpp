// Whole Packets through the driver against a module that plays the
// handshakes: register values over an exchange, counters, callback events,
// runs that stall part-way and resume, and rejected headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/driver.h"
#include "fake_module.h"
#include "tests/driver/driver_rig.h"
#include "tests/support/driver_probe.h"

namespace kov {

using testing::probe;

using driver::DriverEvent;
using driver::DriverStatus;
using driver::KOV_BUSY;
using driver::KOV_NO_PACKET;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_RX_DONE;
using driver::KOV_RX_FAILED;
using driver::KOV_TX_DONE;
using driver::KOV_TX_FAILED;
using platform::Packet;
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

Packet packet_of(const Bytes& bytes) {
  Packet packet{};
  std::copy(bytes.begin(), bytes.end(), packet.bytes);
  return packet;
}

// A text Packet of n bytes: header n, then letters.
Bytes text_of_length(int n) {
  Bytes bytes{static_cast<std::uint8_t>(n)};
  for (int i = 1; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>('a' + i));
  return bytes;
}

class TransferTest : public ::testing::Test, public DriverOn<ModulePort> {
 protected:
  void SetUp() override {
    driver.kov_init();
    ASSERT_EQ(driver.kov_open(recorder(), 7, kBase), KOV_OK);
    ASSERT_EQ(driver.kov_reset(-1), KOV_OK);
    port.clear_log();
  }
  // Sends a Packet the normal way: request, then the poll that runs it.
  void send(const Bytes& bytes) {
    ASSERT_EQ(driver.kov_send_pkt(packet_of(bytes)), KOV_PENDING);
    ASSERT_EQ(driver.kov_poll(), KOV_OK);
  }
  Bytes control_writes() const { return port.writes_to(kControl); }
  // A receive run that ends without a whole Packet: the caller's buffer and
  // length are left as they were.
  void expect_nothing_handed_out() {
    buffer_.bytes[0] = 0xEE;
    length_ = 0x7777;
    EXPECT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_NO_PACKET);
    EXPECT_EQ(buffer_.bytes[0], 0xEE);
    EXPECT_EQ(length_, 0x7777);
  }

  Packet buffer_{};
  std::uint16_t length_ = 0;
};

TEST_F(TransferTest, NormalExchangeMovesTheControlRegisterThroughItsValues) {
  send({0x03, 'h', 'i'});
  EXPECT_EQ(control_writes(), (Bytes{0x35,                    // request: STROBE raised
                                     0x15,                    // PC drives the data lines
                                     0x14, 0x15, 0x14, 0x15,  // byte 0, then the next request
                                     0x14, 0x15, 0x14, 0x15,  // byte 1, then the next request
                                     0x14, 0x15, 0x14}));     // byte 2, the last
  port.clear_log();

  port.offer({0x85, 0x42});
  ASSERT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_OK);
  EXPECT_EQ(control_writes(), (Bytes{0x04,                    // IRQ enable off
                                     0x24,                    // data lines as inputs
                                     0x26, 0x24, 0x26, 0x24,  // AUTO FEED per nibble, byte 0
                                     0x26, 0x24, 0x26, 0x24,  // byte 1
                                     0x34}));                 // IRQ enable back on

  EXPECT_EQ(port.received(), (Bytes{0x03, 'h', 'i'}));
  EXPECT_EQ(length_, 2);
  EXPECT_EQ(Bytes(buffer_.bytes, buffer_.bytes + 2), (Bytes{0x85, 0x42}));
  EXPECT_EQ(events, (std::vector<DriverEvent>{KOV_TX_DONE, KOV_RX_DONE}));
  EXPECT_FALSE(port.contention());
}

TEST_F(TransferTest, PacketSentWholeInOneRunCountsAllButItsLastByte) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"memory read", {0x85}},
      {"memory write", {0xC5, 0x08}},
      {"28-byte text", text_of_length(28)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriverStatus before = status();
    events.clear();
    port.clear_log();
    send(c.bytes);

    const std::size_t n = c.bytes.size();
    // 3 control writes per byte, one per request between bytes, plus the
    // request and the direction change at the start: no request after the last.
    EXPECT_EQ(control_writes().size(), 2 + 3 * n + (n - 1));
    const DriverStatus after = status();
    EXPECT_EQ(after.tx_interrupts - before.tx_interrupts, 1u);
    EXPECT_EQ(after.tx_pkts_out - before.tx_pkts_out, 1u);
    EXPECT_EQ(after.tx_bytes_sent - before.tx_bytes_sent, n - 1);
    EXPECT_EQ(after.tx_pkts_bad, before.tx_pkts_bad);
    EXPECT_EQ(events, std::vector<DriverEvent>{KOV_TX_DONE});
    EXPECT_FALSE(probe(driver).tx_busy());
    EXPECT_EQ(Bytes(port.received().end() - n, port.received().end()), c.bytes);
  }
}

// Close rewrites the data lines; a module slow to take a Packet's last
// nibble must have it before they change, or it reads the released value.
TEST_F(TransferTest, CloseWaitsForTheModuleToTakeTheLastNibble) {
  port.hold_answer_after_nibbles(5, 10);  // PAPER END 1 for nibble 6 shows 10 reads late
  send({0x03, 'h', 'i'});
  ASSERT_EQ(events, std::vector<DriverEvent>{KOV_TX_DONE});
  port.clear_log();

  driver.kov_close();
  const auto& accesses = port.accesses();
  const auto released =
      std::find(accesses.begin(), accesses.end(), PortAccess{PortAccess::kWrite, kData, 0xFF});
  ASSERT_NE(released, accesses.begin()) << "the data lines changed before any status read";
  ASSERT_NE(released, accesses.end());
  const PortAccess& last_read = *(released - 1);
  EXPECT_EQ(last_read.kind, PortAccess::kRead);
  EXPECT_EQ(last_read.address, kStatus);
  EXPECT_TRUE(last_read.value & platform::lpt::kPaperEnd) << "released before PAPER END rose";
  EXPECT_EQ(port.received(), (Bytes{0x03, 'h', 'i'}));
}

TEST_F(TransferTest, StalledSendResumesFromTheByteThatFailed) {
  const Bytes bytes = text_of_length(10);
  port.stall_after_nibbles(8);  // takes 4 bytes, then freezes
  ASSERT_EQ(driver.kov_send_pkt(packet_of(bytes)), KOV_PENDING);
  EXPECT_EQ(driver.kov_poll(), KOV_OK);

  EXPECT_EQ(events, std::vector<DriverEvent>{KOV_TX_FAILED});
  EXPECT_TRUE(probe(driver).tx_busy());
  EXPECT_EQ(probe(driver).tx_index(), 4);
  DriverStatus s = status();
  EXPECT_EQ(s.tx_pkts_bad, 1u);
  EXPECT_EQ(s.tx_bytes_sent, 4u);
  EXPECT_EQ(s.tx_pkts_out, 0u);

  // Still frozen: the standing request is not acknowledged, nothing runs.
  EXPECT_EQ(driver.kov_poll(), KOV_OK);
  EXPECT_EQ(status().tx_interrupts, 1u);

  port.resume();
  EXPECT_EQ(driver.kov_poll(), KOV_OK);
  EXPECT_EQ(events, (std::vector<DriverEvent>{KOV_TX_FAILED, KOV_TX_DONE}));
  EXPECT_FALSE(probe(driver).tx_busy());
  s = status();
  EXPECT_EQ(s.tx_interrupts, 2u);
  EXPECT_EQ(s.tx_pkts_out, 1u);
  EXPECT_EQ(s.tx_pkts_bad, 1u);
  EXPECT_EQ(s.tx_bytes_sent, 9u);
  EXPECT_EQ(port.received(), bytes) << "no byte lost or sent twice";
}

TEST_F(TransferTest, StalledReceiveResumesAtTheNextByte) {
  Bytes bytes = text_of_length(10);
  port.offer(bytes);
  port.stall_after_nibbles(6);  // gives 3 bytes, then freezes

  expect_nothing_handed_out();
  EXPECT_EQ(probe(driver).rx_index(), 3);
  EXPECT_EQ(probe(driver).rx_len(), 10);
  DriverStatus s = status();
  EXPECT_EQ(s.rx_pkts_bad, 1u);
  EXPECT_EQ(s.rx_bytes_in, 3u);
  EXPECT_EQ(probe(driver).ctrl_shadow(), 0x34) << "IRQ enable back on after a failed run";

  // Frozen with SELECT high: nothing offered, no engine run.
  EXPECT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_BUSY);
  EXPECT_EQ(status().rx_interrupts, 1u);

  port.resume();
  ASSERT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_OK);
  EXPECT_EQ(length_, 10);
  EXPECT_EQ(Bytes(buffer_.bytes, buffer_.bytes + 10), bytes);
  EXPECT_EQ(events, (std::vector<DriverEvent>{KOV_RX_FAILED, KOV_RX_DONE}));
  s = status();
  EXPECT_EQ(s.rx_interrupts, 2u);
  EXPECT_EQ(s.rx_pkts_in, 1u);
  EXPECT_EQ(s.rx_pkts_bad, 1u);
  EXPECT_EQ(s.rx_bytes_in, 10u);
  EXPECT_EQ(probe(driver).rx_index(), 0) << "handed out: the receive half is empty";
}

// A driver opened and reset on a fresh module, for tables of cases that
// each need their own module.
struct ReadyDriver : DriverOn<ModulePort> {
  ReadyDriver() {
    driver.kov_init();
    EXPECT_EQ(driver.kov_open(recorder(), 7, kBase), KOV_OK);
    EXPECT_EQ(driver.kov_reset(-1), KOV_OK);
  }
};

// Where a module stops inside a byte: deaf after some nibbles, or with its
// answer to the next nibble held back.
enum class StallKind { kDeaf, kAnswerHeld };

void stall(ModulePort& port, StallKind kind, int after_nibbles, int held_reads) {
  if (kind == StallKind::kDeaf) {
    port.stall_after_nibbles(after_nibbles);
  } else {
    port.hold_answer_after_nibbles(after_nibbles, held_reads);
  }
}

// A wait can time out inside a byte, after the module has already taken
// the low nibble. The next run must go on from that nibble: starting the
// byte over would double or shift the stream. Each case stops at byte 2.
TEST(StalledSend, ResumesAtTheWaitThatTimedOut) {
  struct Case {
    const char* name;
    StallKind kind;
    int after_nibbles;
    int held_reads;  // 0: until resumed
    std::int16_t stopped_at;
  };
  const Case cases[] = {
      {"waiting for the module to be ready for the low nibble", StallKind::kDeaf, 4, 0, 2},
      {"waiting for the module to take the low nibble", StallKind::kAnswerHeld, 4, 0, 2},
      {"low nibble taken late", StallKind::kAnswerHeld, 4, 25, 2},
      {"waiting for the module to be ready for the high nibble", StallKind::kDeaf, 5, 0, 2},
      // The request between bytes finds PAPER END still 0; the next byte
      // must not start on it.
      {"high nibble taken late", StallKind::kAnswerHeld, 5, 25, 3},
      {"high nibble not taken until resumed", StallKind::kAnswerHeld, 5, 0, 3},
  };
  const Bytes bytes = text_of_length(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDriver r;
    stall(r.port, c.kind, c.after_nibbles, c.held_reads);
    ASSERT_EQ(r.driver.kov_send_pkt(packet_of(bytes)), KOV_PENDING);
    EXPECT_EQ(r.driver.kov_poll(), KOV_OK);
    EXPECT_EQ(r.events, std::vector<DriverEvent>{KOV_TX_FAILED});
    EXPECT_TRUE(probe(r.driver).tx_busy());
    EXPECT_EQ(probe(r.driver).tx_index(), c.stopped_at);
    DriverStatus s = r.status();
    EXPECT_EQ(s.tx_pkts_bad, 1u);
    EXPECT_EQ(s.tx_bytes_sent, static_cast<std::uint32_t>(c.stopped_at));

    // Still stalled (or the request only now raised): no run.
    EXPECT_EQ(r.driver.kov_poll(), KOV_OK);
    EXPECT_EQ(r.status().tx_interrupts, 1u);

    r.port.resume();
    for (int poll = 0; poll < 3 && probe(r.driver).tx_busy(); ++poll)
      EXPECT_EQ(r.driver.kov_poll(), KOV_OK);
    EXPECT_EQ(r.port.received(), bytes) << "nothing lost, doubled or shifted";
    EXPECT_FALSE(probe(r.driver).tx_busy());
    EXPECT_EQ(r.events, (std::vector<DriverEvent>{KOV_TX_FAILED, KOV_TX_DONE}));
    s = r.status();
    EXPECT_EQ(s.tx_interrupts, 2u);
    EXPECT_EQ(s.tx_pkts_out, 1u);
    EXPECT_EQ(s.tx_pkts_bad, 1u);
    EXPECT_EQ(s.tx_bytes_sent, bytes.size() - 1);
    EXPECT_FALSE(r.port.contention());
  }
}

// The same for a receive. A run that stopped with AUTO FEED raised waits
// for the module to show its nibble (SELECT 1), not for an offer (SELECT
// 0), which would never come.
TEST(StalledReceive, ResumesAtTheWaitThatTimedOut) {
  struct Case {
    const char* name;
    StallKind kind;
    int after_nibbles;
  };
  const Case cases[] = {
      {"waiting for the offer of the low nibble", StallKind::kDeaf, 4},
      {"waiting for the low nibble on the data lines", StallKind::kAnswerHeld, 4},
      {"waiting for the offer of the high nibble", StallKind::kDeaf, 5},
      {"waiting for the high nibble on the data lines", StallKind::kAnswerHeld, 5},
  };
  const Bytes bytes = text_of_length(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDriver r;
    r.port.offer(bytes);
    stall(r.port, c.kind, c.after_nibbles, 0);
    Packet buffer{};
    std::uint16_t length = 0;
    EXPECT_EQ(r.driver.kov_receive_pkt(buffer, length), KOV_NO_PACKET);
    EXPECT_EQ(r.events, std::vector<DriverEvent>{KOV_RX_FAILED});
    EXPECT_EQ(probe(r.driver).rx_index(), 2);
    DriverStatus s = r.status();
    EXPECT_EQ(s.rx_pkts_bad, 1u);
    EXPECT_EQ(s.rx_bytes_in, 2u);

    // Still stalled: the module shows nothing new, no run.
    EXPECT_EQ(r.driver.kov_receive_pkt(buffer, length), KOV_BUSY);
    EXPECT_EQ(r.status().rx_interrupts, 1u);

    r.port.resume();
    EXPECT_EQ(r.driver.kov_receive_pkt(buffer, length), KOV_OK);
    EXPECT_EQ(Bytes(buffer.bytes, buffer.bytes + length), bytes)
        << "nothing lost, doubled or shifted";
    EXPECT_EQ(r.events, (std::vector<DriverEvent>{KOV_RX_FAILED, KOV_RX_DONE}));
    s = r.status();
    EXPECT_EQ(s.rx_interrupts, 2u);
    EXPECT_EQ(s.rx_pkts_in, 1u);
    EXPECT_EQ(s.rx_pkts_bad, 1u);
    EXPECT_EQ(s.rx_bytes_in, bytes.size());
    EXPECT_EQ(probe(r.driver).ctrl_shadow(), 0x34) << "AUTO FEED down, IRQ enable back on";
    EXPECT_FALSE(r.port.contention());
  }
}

TEST_F(TransferTest, ReceivedHeaderGivesThePacketLength) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"memory reply", {0x85, 0x10}},   {"memory reply with bit 6 set", {0xC5, 0x10}},
      {"header only", {0x01}},          {"preamble flag", {0x23, 'o', 'k'}},
      {"28 bytes", text_of_length(28)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A byte after the Packet shows the receiver stops at its length.
    Bytes offered = c.bytes;
    offered.push_back(0x01);
    port.offer(offered);
    ASSERT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_OK);
    EXPECT_EQ(length_, c.bytes.size());
    EXPECT_EQ(Bytes(buffer_.bytes, buffer_.bytes + length_), c.bytes);
    ASSERT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_OK);  // the extra byte
  }
}

// A header without a length from 1 to 28 fails the run and is not kept: the
// next run starts a fresh Packet at its header, so no Packet of length 0 is
// ever handed out.
TEST_F(TransferTest, RejectedHeaderFailsTheRunAndIsNotKept) {
  const std::uint8_t headers[] = {0x00, 0x20, 0x40, 0x60, 0x1D, 0x1F, 0x3E};
  for (std::uint8_t header : headers) {
    SCOPED_TRACE(static_cast<int>(header));
    events.clear();
    const DriverStatus before = status();
    port.offer({header, 0x03, 'o', 'k'});

    expect_nothing_handed_out();
    EXPECT_EQ(probe(driver).rx_index(), 0);
    DriverStatus after = status();
    EXPECT_EQ(after.rx_pkts_bad - before.rx_pkts_bad, 1u);
    EXPECT_EQ(after.rx_bytes_in, before.rx_bytes_in) << "a rejected header is not counted";

    ASSERT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_OK);
    EXPECT_EQ(length_, 3);
    EXPECT_EQ(Bytes(buffer_.bytes, buffer_.bytes + 3), (Bytes{0x03, 'o', 'k'}));
    EXPECT_EQ(events, (std::vector<DriverEvent>{KOV_RX_FAILED, KOV_RX_DONE}));
    after = status();
    EXPECT_EQ(after.rx_bytes_in - before.rx_bytes_in, 3u);
    EXPECT_EQ(after.rx_pkts_in - before.rx_pkts_in, 1u);
  }
}

// Before the first reset a received Packet is held, not handed out; later
// runs only toggle IRQ enable until a reset empties the receive half.
TEST(TransferBeforeReset, WholePacketIsHeldAndLaterRunsDoNothing) {
  DriverOn<ModulePort> r;
  r.driver.kov_init();
  ASSERT_EQ(r.driver.kov_open(r.recorder(), 5, kBase), KOV_OK);
  r.port.offer({0x01, 0x01});
  Packet buffer{};
  std::uint16_t length = 0;

  EXPECT_EQ(r.driver.kov_receive_pkt(buffer, length), KOV_NO_PACKET);
  EXPECT_TRUE(probe(r.driver).rx_complete());
  EXPECT_EQ(r.events, std::vector<DriverEvent>{KOV_RX_DONE});
  r.port.clear_log();

  EXPECT_EQ(r.driver.kov_receive_pkt(buffer, length), KOV_NO_PACKET);
  EXPECT_EQ(r.port.writes_to(kControl), (Bytes{0x24, 0x34}));
  EXPECT_EQ(r.events.size(), 1u);
  const DriverStatus status = r.status();
  EXPECT_EQ(status.rx_interrupts, 2u);
  EXPECT_EQ(status.rx_pkts_in, 1u);
  EXPECT_EQ(length, 0);

  r.driver.kov_reset(-1);
  EXPECT_FALSE(probe(r.driver).rx_complete());
  EXPECT_EQ(r.driver.kov_receive_pkt(buffer, length), KOV_OK);
  EXPECT_EQ(length, 1);
}

// The module offers a Packet just as the PC wants to send: the request is
// refused, left standing, and answered once the module's Packet is read.
TEST_F(TransferTest, ContestedRequestIsAnsweredAfterTheModulesPacket) {
  port.offer({0x85, 0x33});
  const Bytes bytes{0x02, 'y'};
  // SELECT is low: the first try raises STROBE and fails; it stays raised.
  EXPECT_EQ(driver.kov_send_pkt(packet_of(bytes)), KOV_BUSY);
  EXPECT_FALSE(probe(driver).tx_busy()) << "no copy kept";
  EXPECT_EQ(probe(driver).ctrl_shadow() & 0x01, 0x01);

  ASSERT_EQ(driver.kov_receive_pkt(buffer_, length_), KOV_OK);
  EXPECT_EQ(Bytes(buffer_.bytes, buffer_.bytes + length_), (Bytes{0x85, 0x33}));

  // The standing request is acknowledged now: the Packet goes at once.
  EXPECT_EQ(driver.kov_send_pkt(packet_of(bytes)), KOV_OK);
  EXPECT_FALSE(probe(driver).tx_busy());
  EXPECT_EQ(events.back(), KOV_TX_DONE);
  EXPECT_EQ(port.received(), bytes);
  EXPECT_FALSE(port.contention());
}

}  // namespace
}  // namespace kov
