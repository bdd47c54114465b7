// The bring-up check in-process: against the simulated module with its
// fault settings, and against a recording port, on a clock that moves with
// the port accesses as on hardware.
#include "app/bringup_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "protocol/lpt_registers.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_port.h"

namespace kov {

using app::CheckTarget;
using app::kAccessesPerFullPacket;
using app::kCheckFailed;
using app::kCheckPassed;
using app::run_bringup_check;
using app::Settings;
using driver::Driver;
using driver::DriverEvent;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_TX_DONE;
using driver::kWaitReads;
using platform::kPacketMax;
using platform::Packet;

using testing::PortAccess;
namespace {

namespace lpt = platform::lpt;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PortAccess;

// Port base of the default settings; the register addresses below are derived from it, so the
// access log can be compared by address.
constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kData = kBase + lpt::kDataRegister;
constexpr std::uint16_t kStatus = kBase + lpt::kStatusRegister;
constexpr std::uint16_t kControl = kBase + lpt::kControlRegister;
// The ECR lies at a fixed distance from the base: 0x378 gives 0x77A, the address quoted in the
// expected ECR lines.
constexpr std::uint16_t kEcr = kBase + lpt::kEcrOffset;
// The top three bits of an ECR value select the port's mode: 0x35 has 001, PS/2 (byte) mode, while
// 0x15 has 000, standard mode, and 0x75 has 011, ECP FIFO mode.
constexpr std::uint8_t kEcrPs2 = 0x35;

// Hands every access on to `inner`, logs it, and moves the clock by 1 ms
// every 50 accesses: 20 us per port access.
class TimedPort : public platform::PortIo {
 public:
  static constexpr int kAccessesPerMs = 50;

  // Keeps references only, so the inner port and the clock must outlive this object.
  TimedPort(platform::PortIo& inner, testing::FakeClock& clock) : inner_(inner), clock_(clock) {}

  std::uint8_t read_port(std::uint16_t address) override {
    // The access goes to the inner port before the clock moves and the hook runs, so a hook that
    // changes the module affects the next access and not the value returned here.
    const std::uint8_t value = inner_.read_port(address);
    log_.push_back({PortAccess::kRead, address, value});
    tick();
    return value;
  }
  void write_port(std::uint16_t address, std::uint8_t value) override {
    inner_.write_port(address, value);
    log_.push_back({PortAccess::kWrite, address, value});
    tick();
  }
  // Reads and writes in the order they were made, from construction on; a test interested in one
  // stretch has to remember the size at its start.
  const std::vector<PortAccess>& log() const { return log_; }
  // Called after every access, to make the module do something mid-check.
  void set_after_access(std::function<void()> hook) { after_access_ = std::move(hook); }

 private:
  // Accesses 50, 100, 150 and so on each add 1 ms. The remainder carries over between calls, so
  // the average stays exactly 20 us however the accesses are grouped.
  void tick() {
    if (++accesses_ % kAccessesPerMs == 0) clock_.advance(1);
    // Runs after the clock has moved, so the hook sees the time at which the access ended. A hook
    // that used this same port would call itself again.
    if (after_access_) after_access_();
  }

  platform::PortIo& inner_;
  testing::FakeClock& clock_;
  std::vector<PortAccess> log_;
  long accesses_ = 0;
  std::function<void()> after_access_;
};

// The simulated module on a timed port, and the check's output.
class BringupCheckTest : public ::testing::Test {
 protected:
  // The same timed port serves as data port and as ECR port, so ECR accesses are also logged and
  // also cost time. Fault settings must be made on module_ before this call, and the output
  // gathers in out_.
  int run(Settings settings = {}) {
    CheckTarget target;
    target.backend_name = "bridge /tmp/kov.sock";
    target.port = &port_;
    target.ecr_port = &port_;
    return run_bringup_check(settings, target, clock_, out_);
  }
  std::string output() const { return out_.str(); }

  // The declaration order matters: the module is built on the clock, the simulated port on the
  // module, and the timed port on both the simulated port and the clock, each holding on to what
  // was declared before it.
  testing::FakeClock clock_;
  sim::SimModule module_{clock_};
  sim::SimPort sim_port_{module_, kBase, kEcrPs2};
  TimedPort port_{sim_port_, clock_};
  std::ostringstream out_;
};

TEST_F(BringupCheckTest, HealthyModulePassesEveryStep) {
  EXPECT_EQ(run(), kCheckPassed);
  // The whole text is compared, so a changed word, an added line or another order of steps fails
  // here. The rate follows from the port: 310 accesses of 20 us are 6.2 ms, and 1000 / 6.2 is
  // 161.3, rounded down to 161.
  EXPECT_EQ(output(),
            "OK   backend: bridge /tmp/kov.sock\n"
            "OK   settings: port 0x378, IRQ 7\n"
            "OK   ECR mode: PS/2 (byte) mode (ECR at 0x77A reads 0x35)\n"
            "OK   status at rest: PAPER END 1, SELECT 1 (status 0x7F)\n"
            "OK   reset and read: address 0 = 0x00, address 1 = 0x10, answered in 1 ms\n"
            "OK   round trip: one port access takes 20.00 us; a 28-byte Packet needs 310 "
            "accesses, so at most 161 Packets per second\n"
            "result: the module answered; every step passed\n");
}

TEST_F(BringupCheckTest, TheModuleSeesOnlyTheTwoReadRequests) {
  module_.set_echo_delay(0);
  ASSERT_EQ(run(), kCheckPassed);
  // A read request is a single byte, 0x80 with the address in its low bits, so these are the reads
  // of addresses 0 and 1 and nothing else was sent.
  EXPECT_EQ(module_.received(), (std::vector<sim::Bytes>{{0x80}, {0x81}}));
  EXPECT_TRUE(module_.memory_writes().empty());
  EXPECT_TRUE(module_.texts().empty());
  EXPECT_EQ(module_.test_mode(), sim::kNormalMode);
  // One read and no write: the check reports the port's mode but leaves it as it found it.
  EXPECT_EQ(sim_port_.ecr_log(), (std::vector<sim::EcrAccess>{{sim::EcrAccess::kRead, kEcrPs2}}));
}

// Each fault the module can play gives its own FAIL line and status 1.
TEST_F(BringupCheckTest, EachFaultHasItsOwnDiagnosis) {
  struct Case {
    const char* name;
    sim::Silence silence;
    std::uint32_t latency;
    std::uint8_t ecr;
    int expected_status;
    std::string expected_line;
  };
  // PAPER END is bit 5 of the status, so holding it at 0 turns 0x7F into 0x5F. The latencies 20
  // and 21 sit on both sides of the driver's limit of 21 status reads: a change to that limit must
  // move both cases and the number in the message. An ECR reading 0xFF counts as absent, which
  // skips the step without failing the check.
  const Case cases[] = {
      {"PAPER END held at 0", sim::Silence::kPaperEndLow, 0, kEcrPs2, kCheckFailed,
       "FAIL status at rest: PAPER END 0, SELECT 1 (status 0x5F): PAPER END stuck at 0\n"},
      {"the request is never acknowledged", sim::Silence::kNoAnswer, 0, kEcrPs2, kCheckFailed,
       "FAIL reset and read: no answer to the read of address 0: the request to send (STROBE) "
       "was not acknowledged within 1000 ms; PAPER END stayed at 1\n"},
      {"a latency of 20 reads is within the waits", sim::Silence::kNone, 20, kEcrPs2, kCheckPassed,
       "OK   reset and read: address 0 = 0x00, address 1 = 0x10"},
      {"a latency of 21 reads is beyond them", sim::Silence::kNone, 21, kEcrPs2, kCheckFailed,
       "transfer runs timed out on the way: the module answers a handshake step later than "
       "the 21 status reads the driver waits\n"},
      {"a latency far beyond them", sim::Silence::kNone, 500, kEcrPs2, kCheckFailed,
       "transfer runs timed out on the way"},
      {"the ECR in standard mode", sim::Silence::kNone, 0, 0x15, kCheckFailed,
       "FAIL ECR mode: standard mode, not PS/2 (byte) mode (ECR at 0x77A reads 0x15)\n"
       "     what to do: run lptbyte to set PS/2 (byte) mode"},
      {"the ECR in ECP FIFO mode", sim::Silence::kNone, 0, 0x75, kCheckFailed,
       "FAIL ECR mode: ECP FIFO mode, not PS/2 (byte) mode (ECR at 0x77A reads 0x75)\n"},
      {"no ECR at all is no failure", sim::Silence::kNone, 0, 0xFF, kCheckPassed,
       "SKIP ECR mode: ECR at 0x77A reads 0xFF: no ECR answers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own clock, module and ports, so no fault, elapsed time or half-done
    // transfer carries over into the next.
    testing::FakeClock clock;
    sim::SimModule module(clock);
    module.set_silence(c.silence);
    module.set_latency(c.latency);
    sim::SimPort sim_port(module, kBase, c.ecr);
    TimedPort port(sim_port, clock);
    std::ostringstream out;
    const CheckTarget target{"bridge /tmp/kov.sock", &port, {}, &port, "", "", ""};
    EXPECT_EQ(run_bringup_check(Settings{}, target, clock, out), c.expected_status);
    EXPECT_THAT(out.str(), HasSubstr(c.expected_line));
    // Expected in the failing cases too: a failed ECR, status or read step does not end the check,
    // and the cost of an access is still measured.
    EXPECT_THAT(out.str(), HasSubstr("OK   round trip: one port access takes 20.00 us"));
  }
}

// A single handshake step late is enough to fail, in either direction,
// though the driver resumes the transfer and the read gets through.
TEST_F(BringupCheckTest, OneLateStepFailsTheRead) {
  struct Case {
    const char* name;
    std::uint32_t stall_after_nibbles;
    int expected_status;
    std::string expected_line;
  };
  // The stall is placed by counting nibbles. A request is one byte, 2 nibbles, and a reply two
  // bytes, 4 nibbles, so one read moves 6: a count of 4 falls inside the first reply, 6 exactly
  // between the reads and 7 inside the second request.
  const Case cases[] = {
      // 2 request nibbles, then 2 of the reply's 4.
      {"inside the first reply", 4, kCheckFailed,
       "address 1 = 0x10, answered in 2 ms, but 1 transfer run timed out on the way"},
      // 2 + 4 for address 0, then the low nibble of the second request.
      {"inside the second request", 7, kCheckFailed,
       "address 1 = 0x10, answered in 2 ms, but 1 transfer run timed out on the way"},
      // Between the two reads: only a wait for the acknowledgement is late.
      {"between the reads", 6, kCheckPassed, "OK   reset and read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    sim::SimModule module(clock);
    // Four more than the driver waits for one step: the first wait runs out, and the resumed
    // transfer meets the end of the stall within its own wait. That is why exactly 1 timed-out run
    // is reported and the value still arrives.
    module.set_stall(c.stall_after_nibbles, kWaitReads + 4);
    sim::SimPort sim_port(module, kBase, kEcrPs2);
    TimedPort port(sim_port, clock);
    std::ostringstream out;
    const CheckTarget target{"bridge /tmp/kov.sock", &port, {}, &port, "", "", ""};
    EXPECT_EQ(run_bringup_check(Settings{}, target, clock, out), c.expected_status);
    EXPECT_THAT(out.str(), HasSubstr(c.expected_line));
  }
}

TEST_F(BringupCheckTest, PaperEndHeldLowAlsoStopsTheRequest) {
  module_.set_silence(sim::Silence::kPaperEndLow);
  EXPECT_EQ(run(), kCheckFailed);
  EXPECT_THAT(output(), HasSubstr("FAIL reset and read: no answer to the read of address 0: "
                                  "PAPER END stayed at 0, so no request to send could be raised"));
  // One cause, two failed steps: the status at rest is wrong, and the read cannot start because
  // its request needs PAPER END at 1.
  EXPECT_THAT(output(), HasSubstr("result: 2 steps failed\n"));
}

TEST_F(BringupCheckTest, PacketsWaitingAtRestAreTakenBeforeSelectIsJudged) {
  // A waiting Packet holds SELECT at 0, which would look like a fault at rest. Two of different
  // kinds are offered, so taking just one would not be enough to see SELECT return to 1.
  module_.offer({0x85, 0x42});
  module_.offer({0x03, 'h', 'i'});
  EXPECT_EQ(run(), kCheckPassed);
  EXPECT_THAT(output(), HasSubstr("OK   status at rest: PAPER END 1, SELECT 1 (status 0x7F) "
                                  "after taking 2 waiting Packets\n"));
}

// A text from the air offered while the check reads is passed over: it
// neither blocks the request nor counts as the reply.
TEST_F(BringupCheckTest, TextsOfferedDuringTheReadsArePassedOver) {
  struct Case {
    const char* name;
    std::function<bool(const sim::SimModule&)> when;
  };
  // State of the first case's condition, kept outside the table because its lambda captures both
  // by reference; the loop sets them back before each case.
  int resets_released = 0;
  bool was_in_reset = true;
  const Case cases[] = {
      // Out of the check's reset, before the request: SELECT 0 contests it.
      {"before the request",
       [&](const sim::SimModule& module) {
         // Counts changes from in reset to out of reset. Since was_in_reset starts as true, the
         // first sight of the module out of reset already counts as one; the second is the end of
         // the pulse the check itself gives.
         if (was_in_reset && !module.in_reset()) ++resets_released;
         was_in_reset = module.in_reset();
         return resets_released == 2;
       }},
      // Between the request's nibbles: the text is offered before the reply.
      {"before the reply",
       [](const sim::SimModule& module) { return module.nibbles_moved() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    sim::SimModule module(clock);
    sim::SimPort sim_port(module, kBase, kEcrPs2);
    TimedPort port(sim_port, clock);
    bool offered = false;
    resets_released = 0;
    was_in_reset = true;
    port.set_after_access([&] {
      // Once the text is offered, the condition is no longer evaluated, so exactly one text enters
      // each run. Before that it is evaluated after each access, which the reset counting needs in
      // order not to miss a change.
      if (offered || !c.when(module)) return;
      module.offer({0x03, 'h', 'i'});
      offered = true;
    });
    std::ostringstream out;
    const CheckTarget target{"bridge /tmp/kov.sock", &port, {}, &port, "", "", ""};
    EXPECT_EQ(run_bringup_check(Settings{}, target, clock, out), kCheckPassed) << out.str();
    // Without this the case would also pass if its condition never came true and no text was
    // offered.
    EXPECT_TRUE(offered);
    EXPECT_THAT(out.str(), HasSubstr("OK   reset and read: address 0 = 0x00, address 1 = 0x10"));
    // The text was really taken from the module, not just left waiting behind the reply.
    EXPECT_EQ(module.offers_waiting(), 0u);
  }
}

TEST_F(BringupCheckTest, ABadHeaderAtRestIsNoSignOfASlowModule) {
  // A header gives the length of its Packet, itself included: 0x03 for "hi", 0x1C for 28 bytes. A
  // header of 0 describes no Packet, and the trouble it causes at rest must not be counted among
  // the timed-out runs that fail the read step.
  module_.offer({0x00});
  EXPECT_EQ(run(), kCheckPassed) << output();
}

// The settings line says where the settings came from, and each line of
// kov.dat not read as a setting is warned of under it, also when the
// driver refuses what was read.
TEST(BringupCheckSettingsTest, NamesTheKovDatReadOrTheDefaultsAndWarnsOfUnreadLines) {
  // The port is read as hexadecimal digits up to the first character that is not one, so "0x378"
  // stops at the x and yields 0. The message explains this because the 0 appears nowhere in the
  // user's intention.
  const std::string refused_port =
      "FAIL settings: kov.dat gives port 0, but the port must be 378 or 278 (hexadecimal without "
      "a prefix, so port=0x378 reads as 0), from /srv/radio/kov.dat\n"
      "     what to do: correct the port and irq lines of kov.dat\n";
  // Most expected texts run on into the start of the ECR line, which proves that no further
  // warning stands between the two. The refused case runs on into the result instead, as no step
  // follows it. In the root folder the path must come out as /kov.dat, without a doubled slash.
  const struct {
    const char* name;
    std::uint16_t port;
    std::string folder;
    app::ConfigReport config;
    std::string expected;
  } cases[] = {
      {"a kov.dat read",
       0x378,
       "/srv/radio",
       {true, {}},
       "OK   settings: port 0x378, IRQ 7, from /srv/radio/kov.dat\nOK   ECR mode"},
      {"in the root folder",
       0x378,
       "/",
       {true, {}},
       "OK   settings: port 0x378, IRQ 7, from /kov.dat\nOK   ECR mode"},
      {"none found",
       0x378,
       "/srv/radio",
       {false, {}},
       "OK   settings: port 0x378, IRQ 7: no kov.dat in /srv/radio, so the defaults hold\n"
       "OK   ECR mode"},
      {"a line read in part",
       0x378,
       "/srv/radio",
       {true, {"line 1: only 'port 378' is read"}},
       "OK   settings: port 0x378, IRQ 7, from /srv/radio/kov.dat\n"
       "     warning: kov.dat line 1: only 'port 378' is read\nOK   ECR mode"},
      {"refused, with the line that explains it",
       0,
       "/srv/radio",
       {true, {"line 3: only 'port=0' is read"}},
       refused_port + "     warning: kov.dat line 3: only 'port=0' is read\nresult: 1 step failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    sim::SimModule module(clock);
    sim::SimPort sim_port(module, kBase);
    TimedPort port(sim_port, clock);
    CheckTarget target;
    target.port = &port;
    target.ecr_port = &port;
    target.config_folder = c.folder;
    target.config = c.config;
    Settings settings;
    settings.port = c.port;
    std::ostringstream out;
    // The status is not looked at, since the table mixes accepted and refused settings; only the
    // text is judged.
    run_bringup_check(settings, target, clock, out);
    EXPECT_THAT(out.str(), HasSubstr(c.expected));
  }
}

TEST_F(BringupCheckTest, SettingsTheDriverRefusesEndTheCheck) {
  Settings settings;
  // A port address the driver does not accept. The message prints it as 3BC, in the notation
  // kov.dat uses, so that it can be compared with the file.
  settings.port = 0x3BC;
  EXPECT_EQ(run(settings), kCheckFailed);
  EXPECT_THAT(output(), HasSubstr("FAIL settings: kov.dat gives port 3BC, but the port must be "
                                  "378 or 278"));
  EXPECT_THAT(output(), Not(HasSubstr("reset and read")));
  // The settings are judged before any access, the ECR included, so a wrong address never reaches
  // the hardware.
  EXPECT_TRUE(port_.log().empty()) << "the port was touched";
}

TEST_F(BringupCheckTest, ThePortAt278HasItsEcrThereAndNoLptbyteHint) {
  // The fixture's own port answers at 0x378, so this test builds another module and port at 0x278
  // and shares only the clock and the output. The ECR moves with the base, from 0x77A to 0x67A.
  sim::SimModule module(clock_);
  sim::SimPort sim_port(module, 0x278, 0x15);
  TimedPort port(sim_port, clock_);
  Settings settings;
  settings.port = 0x278;
  const CheckTarget target{"raw I/O 0x278", &port, {}, &port, "", "", ""};
  // In standard mode at 0x378 the advice is to run lptbyte; here the expected advice is to set the
  // port to PS/2, without that program.
  EXPECT_EQ(run_bringup_check(settings, target, clock_, out_), kCheckFailed);
  EXPECT_THAT(output(), HasSubstr("FAIL ECR mode: standard mode, not PS/2 (byte) mode (ECR at "
                                  "0x67A reads 0x15)\n     what to do: set the port to PS/2"));
  // Standard mode keeps the data lines outputs, so the module is not heard.
  EXPECT_THAT(output(), HasSubstr("FAIL reset and read: no answer to the read of address 0"));
}

TEST(BringupCheckBackendTest, ABackendThatDidNotOpenFailsWithItsFix) {
  struct Case {
    const char* name;
    platform::Error error;
    std::string expected;
  };
  // The last case has a cause but no fix of its own and gets the general advice about KOV_LPT
  // instead.
  const Case cases[] = {
      {"ppdev permission",
       {"cannot open /dev/parport0: Permission denied", "is the user in group lp?"},
       "FAIL backend: cannot open /dev/parport0: Permission denied\n"
       "     what to do: is the user in group lp?\n"},
      {"no server on the socket",
       {"cannot connect to the port bridge /tmp/kov.sock: Connection refused",
        "is kovsim or the emulator listening there?"},
       "FAIL backend: cannot connect to the port bridge /tmp/kov.sock: Connection refused\n"
       "     what to do: is kovsim or the emulator listening there?\n"},
      {"a cause without a fix",
       {"cannot get exclusive use of /dev/parport0: Invalid argument", ""},
       "FAIL backend: cannot get exclusive use of /dev/parport0: Invalid argument\n"
       "     what to do: check KOV_LPT: sim, ppdev:/dev/parportN, io or bridge:PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    std::ostringstream out;
    // No port is set: when opening the backend failed, the check has to stop before it would use
    // one.
    CheckTarget target;
    target.open_error = c.error;
    EXPECT_EQ(run_bringup_check(Settings{}, target, clock, out), kCheckFailed);
    // The whole output is compared, so the backend line is followed by the result at once, with no
    // settings, ECR or read step between.
    EXPECT_EQ(out.str(), c.expected + "result: 1 step failed\n");
  }
}

TEST(BringupCheckEcrTest, AnUnreachableEcrIsSkippedWithTheReason) {
  testing::FakeClock clock;
  sim::SimModule module(clock);
  sim::SimPort sim_port(module, kBase);
  TimedPort port(sim_port, clock);
  std::ostringstream out;
  // A null ECR port means that the ECR cannot be reached, and the text after it is the reason
  // printed on the SKIP line. A skipped step does not count as failed.
  const CheckTarget target{"ppdev /dev/parport0",   &port, {}, nullptr,
                           "ppdev cannot reach it", "",    ""};
  EXPECT_EQ(run_bringup_check(Settings{}, target, clock, out), kCheckPassed);
  EXPECT_THAT(out.str(), HasSubstr("SKIP ECR mode: ppdev cannot reach it\n"));
  // The simulated port does have an ECR, so an empty log shows that the check did not try to reach
  // it through the data port.
  EXPECT_TRUE(sim_port.ecr_log().empty());
}

// Register level: with a module that never answers, the port sees the
// driver's open, its reset, one raised request, its close, and reads.
TEST(BringupCheckRegisterTest, WritesOnlyTheResetAndTheRequest) {
  testing::FakeClock clock;
  testing::RecordingPort recording;
  recording.set_value(kStatus, 0x7F);  // idle lines that never move
  recording.set_value(kEcr, kEcrPs2);
  TimedPort port(recording, clock);
  std::ostringstream out;
  const CheckTarget target{"raw I/O 0x378", &port, {}, &port, "", "", ""};
  EXPECT_EQ(run_bringup_check(Settings{}, target, clock, out), kCheckFailed);
  // The clock moves with the accesses, so the 1000 ms correspond to about 50,000 logged accesses
  // and cost no real waiting.
  EXPECT_THAT(out.str(), HasSubstr("was not acknowledged within 1000 ms"));

  std::vector<PortAccess> writes;
  for (const PortAccess& access : port.log()) {
    if (access.kind == PortAccess::kWrite) writes.push_back(access);
  }
  // The order counts as well as the values. The reset changes one control bit at a time: from 0x34
  // down through 0x24 and 0x04 to 0x00, where INIT (0x04) is low and the module is held in reset,
  // then back the same way. STROBE is bit 0, so the request turns 0x34 into 0x35, and the 0x34
  // written during the close takes it down again.
  const std::vector<PortAccess> expected = {
      // kov_open
      {PortAccess::kWrite, kData, 0xFF},
      {PortAccess::kWrite, kControl, 0x34},
      {PortAccess::kWrite, kControl, 0x34},
      // kov_reset(-1)
      {PortAccess::kWrite, kData, 0xFF},
      {PortAccess::kWrite, kControl, 0x34},
      {PortAccess::kWrite, kControl, 0x24},
      {PortAccess::kWrite, kControl, 0x04},
      {PortAccess::kWrite, kControl, 0x00},
      {PortAccess::kWrite, kControl, 0x04},
      {PortAccess::kWrite, kControl, 0x24},
      {PortAccess::kWrite, kControl, 0x34},
      // the request to send for the read of address 0: STROBE up
      {PortAccess::kWrite, kControl, 0x35},
      // kov_close
      {PortAccess::kWrite, kData, 0xFF},
      {PortAccess::kWrite, kControl, 0x34},
      {PortAccess::kWrite, kControl, 0x24},
  };
  EXPECT_EQ(writes, expected);
  // Reads are checked here as well, by address only. The ECR may be read but not written; the test
  // `!access.kind` relies on kRead having the value 0.
  for (const PortAccess& access : port.log()) {
    EXPECT_TRUE(access.address == kData || access.address == kStatus ||
                access.address == kControl || (access.address == kEcr && !access.kind))
        << "access to " << access.address;
  }
}

// The figure behind the Packets per second: a 28-byte text Packet sent by
// the driver to a module that answers every step at once.
TEST(BringupCheckFigureTest, AccessesPerFullPacketAreWhatTheDriverMakes) {
  testing::FakeClock clock;
  sim::SimModule module(clock);
  // With the echo on, the module could offer the text back, and taking it would add accesses to
  // the count.
  module.set_echo(false);
  sim::SimPort sim_port(module, kBase);
  TimedPort port(sim_port, clock);
  Driver driver(port, clock);
  int sent = 0;
  driver.kov_init();
  // The callback adds 1 for each KOV_TX_DONE and nothing for other events, so `sent` tells whether
  // the Packet went out completely.
  ASSERT_EQ(driver.kov_open([&sent](DriverEvent e) { sent += e == KOV_TX_DONE; }, 7, kBase),
            KOV_OK);
  driver.kov_reset(-1);
  Packet packet{};
  // The header holds the full length, 0x1C = 28, which leaves 27 bytes of text. It has to agree
  // with kPacketMax, the bound of the loop below.
  packet.bytes[0] = 0x1C;
  for (int i = 1; i < kPacketMax; ++i) packet.bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
  // Taken after the open and the reset, whose accesses do not belong to the figure, and before the
  // send, so that whatever the send itself does at the port is included.
  const std::size_t before = port.log().size();
  ASSERT_EQ(driver.kov_send_pkt(packet), KOV_PENDING);
  // A single poll must carry the whole Packet across; if it took several, the accesses spent
  // between runs would distort the figure.
  ASSERT_EQ(driver.kov_poll(), KOV_OK);
  ASSERT_EQ(sent, 1);
  // Ties the constant to the driver: if a change to the handshake alters the number of accesses,
  // this fails, and the constant has to follow or the reported Packets per second would be wrong.
  EXPECT_EQ(port.log().size() - before, static_cast<std::size_t>(kAccessesPerFullPacket));
}

}  // namespace
}  // namespace kov
