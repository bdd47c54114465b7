// The Packet log: its CSV lines, and the driver decorator that writes one
// for every Packet that crosses the port, at the link level against the
// simulated module and with a scripted driver for the pending path.
#include "app/packet_log.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/app_fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_wall_clock.h"
#include "tests/support/memory_sink.h"

namespace kov {

using app::iso8601_utc;
using app::kPacketLogHeader;
using app::LoggedDriver;
using app::packet_log_line;
using app::PacketDirection;
using app::PacketLog;
using driver::Driver;
using driver::DriverCallback;
using driver::DriverEvent;
using driver::DriverResult;
using driver::KOV_BAD_PARAM;
using driver::KOV_BUSY;
using driver::KOV_NO_CALLBACK;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_TX_DONE;
using driver::KOV_TX_FAILED;
using platform::Packet;
namespace {

// The milliseconds count from the epoch and may be negative, so the split into days and time has
// to round down: -1 gives 23:59:59.999 of the day before, not a negative fraction. 951782400123 is
// 11016 whole days and 123 ms, which lands on 29 February 2000.
TEST(Iso8601Utc, DatesAndTimesWithMilliseconds) {
  const struct {
    const char* name;
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {"the epoch", 0, "1970-01-01T00:00:00.000Z"},
      {"a millisecond before it", -1, "1969-12-31T23:59:59.999Z"},
      {"a leap day", 951782400123, "2000-02-29T00:00:00.123Z"},
      {"the last moment of a leap year", 1735689599999, "2024-12-31T23:59:59.999Z"},
      {"an afternoon", 1798115266123, "2026-12-24T12:27:46.123Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iso8601_utc(c.ms), c.text);
  }
}

// The time is held at 0, so every line made here starts with the same timestamp and the cases
// differ only in the columns after it.
std::string line_of(PacketDirection direction, std::vector<std::uint8_t> bytes) {
  return packet_log_line(0, direction, bytes.data(), static_cast<int>(bytes.size()));
}

// After the time come the direction, the first byte in hex, the length in decimal, all the bytes
// in hex, then the text. A first byte with its top bit set marks a memory Packet, whose text
// column stays empty without quotes; a text of no characters still gets a quoted empty string.
TEST(PacketLogLine, OneCsvLinePerPacket) {
  constexpr const char* kT = "1970-01-01T00:00:00.000Z,";
  const struct {
    const char* name;
    PacketDirection direction;
    std::vector<std::uint8_t> bytes;
    std::string line;
  } cases[] = {
      {"a text sent",
       PacketDirection::tx,
       {0x06, 'h', 'e', 'l', 'l', 'o'},
       "TX,06,6,06 68 65 6C 6C 6F,\"hello\""},
      {"a text with the preamble flag",
       PacketDirection::tx,
       {0x23, 'h', 'i'},
       "TX,23,3,23 68 69,\"hi\""},
      {"quotes doubled, a comma kept",
       PacketDirection::rx,
       {0x05, 'a', '"', ',', 'b'},
       "RX,05,5,05 61 22 2C 62,\"a\"\",b\""},
      {"control bytes, backslash and CP437 escaped",
       PacketDirection::rx,
       {0x05, 0x00, '\n', '\\', 0xB0},
       "RX,05,5,05 00 0A 5C B0,\"\\x00\\x0A\\x5C\\xB0\""},
      {"a memory read request", PacketDirection::tx, {0x81}, "TX,81,1,81,"},
      {"a memory write request", PacketDirection::tx, {0xC3, 0x5A}, "TX,C3,2,C3 5A,"},
      {"a memory reply", PacketDirection::rx, {0x81, 0x10}, "RX,81,2,81 10,"},
      {"a text of only its header", PacketDirection::rx, {0x01}, "RX,01,1,01,\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_of(c.direction, c.bytes), kT + c.line);
  }
}

// The last constructor argument decides whether a header goes out ahead of the first Packet's
// line. A log appended to an existing file passes false, or a second header would stand among its
// rows.
TEST(PacketLog, HeaderLineOnlyForAFreshFile) {
  testing::MemorySink fresh, appended;
  testing::FakeWallClock clock(1798115266123);
  PacketLog first(fresh, clock, true);
  PacketLog second(appended, clock, false);
  const std::uint8_t request[] = {0x81};
  first.log(PacketDirection::tx, request, 1);
  second.log(PacketDirection::tx, request, 1);
  EXPECT_EQ(fresh.lines,
            (std::vector<std::string>{kPacketLogHeader, "2026-12-24T12:27:46.123Z,TX,81,1,81,"}));
  EXPECT_EQ(appended.lines, std::vector<std::string>{"2026-12-24T12:27:46.123Z,TX,81,1,81,"});
}

TEST(PacketLog, TheFirstLineThatFailsIsToldOnceAndEveryLaterPacketCounted) {
  testing::MemorySink sink;
  // Room is counted in lines. The first call below uses up both, so the first of the three calls
  // in the loop is the one that fails.
  sink.room = 2;  // the header and one Packet
  testing::FakeWallClock clock(0);
  PacketLog log(sink, clock, true);
  std::vector<std::string> told;
  log.set_failure_listener([&](const std::string& cause) { told.push_back(cause); });
  const std::uint8_t request[] = {0x81};
  log.log(PacketDirection::tx, request, 1);
  EXPECT_FALSE(log.failure());
  for (int i = 0; i < 3; ++i) log.log(PacketDirection::rx, request, 1);
  EXPECT_EQ(told, std::vector<std::string>{"No space left on device"});
  EXPECT_EQ(log.failure(), platform::WriteFailure("No space left on device"));
  // The Packet whose write failed is counted too: all three calls of the loop, though the listener
  // heard of the first alone.
  EXPECT_EQ(log.packets_not_logged(), 3u);
  EXPECT_EQ(sink.lines.size(), 2u);
  sink.room = 10;  // room again: the log stays stopped, the count exact
  log.log(PacketDirection::rx, request, 1);
  EXPECT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(log.packets_not_logged(), 4u);
  EXPECT_EQ(told.size(), 1u);
}

// The header is written together with the first Packet, so one call loses two lines here. That
// still makes one notice and one Packet counted, since the header is no Packet.
TEST(PacketLog, AHeaderThatFailsCountsThePacketAfterIt) {
  testing::MemorySink sink;
  sink.room = 0;
  testing::FakeWallClock clock(0);
  PacketLog log(sink, clock, true);
  int told = 0;
  log.set_failure_listener([&](const std::string&) { ++told; });
  EXPECT_FALSE(log.failure()) << "nothing is written before the first Packet";
  const std::uint8_t request[] = {0x81};
  log.log(PacketDirection::tx, request, 1);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(log.packets_not_logged(), 1u);
}

TEST(PacketLog, TheMessagesNameTheFileTheCauseAndTheCount) {
  EXPECT_EQ(app::packet_log_stopped_message("/dev/full", "No space left on device"),
            "Packet log /dev/full: No space left on device; Packets are no longer logged");
  EXPECT_EQ(platform::error_line("kovdemo", app::packets_not_logged_error(
                                                "/dev/full", "No space left on device", 12)),
            "kovdemo: 12 Packets were not logged to /dev/full: No space left on device (set "
            "KOV_LOG to a file that can be written)");
  // A count of one takes the singular wording. The hint about KOV_LOG is not part of the cause; it
  // shows in the full line above, in brackets.
  EXPECT_EQ(app::packets_not_logged_error("a.csv", "Input/output error", 1).cause,
            "1 Packet was not logged to a.csv: Input/output error");
}

// No length is passed along, so the first byte has to give it: 0x03 heads a Packet of three bytes,
// itself included. The list must fit in the Packet's array, as the copy does not check.
Packet packet_of(std::initializer_list<std::uint8_t> bytes) {
  Packet packet{};
  std::copy(bytes.begin(), bytes.end(), packet.bytes);
  return packet;
}

// The real driver on the simulated module, behind the logging decorator.
class LoggedDriverTest : public ::testing::Test {
 protected:
  // The port is opened through the decorator, not through inner_, so that the driver's events pass
  // the log on their way to events_. The body runs once every member exists, which the callback
  // relies on.
  LoggedDriverTest() {
    driver_.kov_init();
    EXPECT_EQ(driver_.kov_open([this](DriverEvent e) { events_.push_back(e); }, 7, 0x378), KOV_OK);
    driver_.kov_reset(-1);
  }

  // The direction and bytes columns of each line.
  std::vector<std::string> logged() const {
    std::vector<std::string> found;
    for (const std::string& line : sink_.lines) {
      const std::size_t direction = line.find(',') + 1;
      // Steps over the commas that end the direction, first byte and length columns. In a line
      // with "TX,03,3,03 68 69" after its 24-character time, direction is 25 and bytes is 32, so
      // the column taken is the 8 characters from 33. Commas inside the text come later and do no
      // harm.
      const std::size_t bytes = line.find(',', line.find(',', line.find(',', direction) + 1) + 1);
      found.push_back(line.substr(direction, 2) + " " +
                      line.substr(bytes + 1, line.find(',', bytes + 1) - bytes - 1));
    }
    return found;
  }

  // A set number of calls, with results ignored, since the tests look at the log and not at the
  // buffer. Calls that find nothing must add no line.
  void receive_all() {
    Packet buffer{};
    std::uint16_t length = 0;
    for (int i = 0; i < 100; ++i) driver_.kov_receive_pkt(buffer, length);
  }

  // Declaration order matters: each object takes references to ones above it, so those must be
  // built first and destroyed last.
  testing::FakeClock clock_;
  sim::SimModule module_{clock_};
  sim::SimPort port_{module_};
  Driver inner_{port_, clock_};
  testing::MemorySink sink_;
  testing::FakeWallClock wall_{0};
  // No header line, so that each entry of sink_.lines is a Packet and logged() can split it.
  PacketLog log_{sink_, wall_, false};
  LoggedDriver driver_{inner_, log_};
  std::vector<DriverEvent> events_;
};

TEST_F(LoggedDriverTest, TextsAndMemoryPacketsBothWays) {
  EXPECT_EQ(driver_.kov_send_pkt(packet_of({0x03, 'h', 'i'})), KOV_PENDING);
  EXPECT_TRUE(sink_.lines.empty()) << "logged before it was sent";
  driver_.kov_poll();
  EXPECT_EQ(logged(), std::vector<std::string>{"TX 03 68 69"});
  EXPECT_EQ(events_, std::vector<DriverEvent>{KOV_TX_DONE}) << "the callback was not passed on";

  driver_.kov_send_pkt(packet_of({0x81}));
  driver_.kov_poll();
  receive_all();
  // The memory reply is there without any wait, while the echo of the text is held until the clock
  // moves. That is why RX 81 comes before RX 03 although the text was sent first.
  clock_.advance(sim::kEchoDelayMs);
  receive_all();
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"TX 03 68 69", "TX 81", "RX 81 10", "RX 03 68 69"}));
}

// A failed event does not mean the Packet is lost: later polls finish it. The log must therefore
// keep the Packet past KOV_TX_FAILED and write it once it has really gone, one time only.
TEST_F(LoggedDriverTest, AStoppedSendIsLoggedWhenItsLastByteGoes) {
  module_.set_stall(3, 30);  // runs stop on timed-out waits
  driver_.kov_send_pkt(packet_of({0x03, 'h', 'i'}));
  driver_.kov_poll();
  EXPECT_EQ(events_, std::vector<DriverEvent>{KOV_TX_FAILED});
  EXPECT_TRUE(sink_.lines.empty()) << "logged before its last byte went";
  for (int i = 0; i < 40 && sink_.lines.empty(); ++i) driver_.kov_poll();
  EXPECT_EQ(logged(), std::vector<std::string>{"TX 03 68 69"});
  EXPECT_EQ(module_.texts().size(), 1u);
}

// While a send is pending, busy is answered before the Packet is looked at, so even a zero first
// byte gets KOV_BUSY; KOV_BAD_PARAM shows once the poll has freed the driver. A refused Packet
// must not replace the pending one: the line logged holds 61 62, not 63 64.
TEST_F(LoggedDriverTest, RefusedSendsAreNotLogged) {
  driver_.kov_send_pkt(packet_of({0x03, 'a', 'b'}));
  EXPECT_EQ(driver_.kov_send_pkt(packet_of({0x03, 'c', 'd'})), KOV_BUSY);
  EXPECT_EQ(driver_.kov_send_pkt(packet_of({0x00})), KOV_BUSY);
  driver_.kov_poll();
  EXPECT_EQ(driver_.kov_send_pkt(packet_of({0x00})), KOV_BAD_PARAM);
  EXPECT_EQ(logged(), std::vector<std::string>{"TX 03 61 62"});
}

// A driver that sends a Packet inside kov_send_pkt, as the real one does
// when the module has already acknowledged the request.
class AnsweringDriver : public testing::ScriptedDriver {
 public:
  DriverResult kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) override {
    // Copied before the callback is moved on, because both this class and its base need to call
    // it.
    callback_ = callback;
    return ScriptedDriver::kov_open(std::move(callback), irq, port);
  }
  DriverResult kov_send_pkt(const Packet& packet) override {
    const DriverResult result = ScriptedDriver::kov_send_pkt(packet);
    // The event arrives before the caller has seen the result, so a decorator that notes the
    // Packet only after this call returns would have nothing to log.
    if (result == KOV_OK) callback_(KOV_TX_DONE);
    return result;
  }

 private:
  DriverCallback callback_;
};

TEST(LoggedDriver, SendsDoneAtOnceAndLaterAreBothLogged) {
  AnsweringDriver inner;
  testing::MemorySink sink;
  testing::FakeWallClock wall;
  PacketLog log(sink, wall, false);
  LoggedDriver driver(inner, log);
  int events = 0;
  driver.kov_open([&events](DriverEvent) { ++events; }, 7, 0x378);
  inner.send_result = KOV_OK;
  driver.kov_send_pkt(packet_of({0x81}));
  inner.send_result = KOV_PENDING;
  driver.kov_send_pkt(packet_of({0xC3, 0x5A}));
  // The second send is still pending, so only the first has its line; the poll below completes the
  // other.
  EXPECT_EQ(sink.lines.size(), 1u);
  driver.kov_poll();
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_NE(sink.lines[0].find(",TX,81,1,81,"), std::string::npos) << sink.lines[0];
  EXPECT_NE(sink.lines[1].find(",TX,C3,2,C3 5A,"), std::string::npos) << sink.lines[1];
  EXPECT_EQ(events, 2);
}

// The decorator puts a callback of its own in front of the caller's. Wrapping an empty one would
// hide its absence from the inner driver, and the open would wrongly succeed.
TEST(LoggedDriver, AnAbsentCallbackIsStillRefused) {
  testing::FakeClock clock;
  sim::SimModule module(clock);
  sim::SimPort port(module);
  Driver inner(port, clock);
  testing::MemorySink sink;
  testing::FakeWallClock wall;
  PacketLog log(sink, wall, false);
  LoggedDriver driver(inner, log);
  driver.kov_init();
  EXPECT_EQ(driver.kov_open({}, 7, 0x378), KOV_NO_CALLBACK);
}

}  // namespace
}  // namespace kov
