#include "app/bringup_check.h"

#include <cstdio>
#include <string_view>

#include "driver/driver.h"
#include "driver/driver_api.h"
#include "driver/nibble_link.h"
#include "protocol/link_settings.h"
#include "protocol/lpt_registers.h"
#include "protocol/packet_format.h"

namespace kov::app {

using driver::Driver;
using driver::DriverEvent;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_NO_PACKET;
using driver::KOV_NOT_READY;
using driver::KOV_OK;
using driver::KOV_PENDING;
using driver::KOV_RX_FAILED;
using driver::KOV_TX_DONE;
using driver::KOV_TX_FAILED;
using driver::kSendTimeoutMs;
using driver::kWaitReads;
using platform::kPacketMax;
using platform::Packet;
namespace {

namespace lpt = platform::lpt;

// The round trip is timed over at least this long, so that a millisecond
// clock gives a figure to a few per cent.
constexpr std::uint32_t kTimingMs = 100;
// A port so slow that this many reads take no measurable time cannot be;
// the bound keeps a clock that does not move from holding the check.
constexpr long kTimingReadsMax = 10'000'000;

// The only base whose ECR lptbyte sets.
constexpr std::uint16_t kLptbyteBase = platform::kFirstPrinterPort;

std::string hex(unsigned value, int digits = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// The step lines: "OK   step: detail", and on a FAIL an indented line with
// what to do.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}

  void ok(std::string_view step, const std::string& detail) { line("OK", step, detail); }
  void skip(std::string_view step, const std::string& detail) { line("SKIP", step, detail); }
  void fail(std::string_view step, const std::string& detail, const std::string& fix) {
    ++failures_;
    line("FAIL", step, detail);
    out_ << "     what to do: " << fix << '\n';
  }
  void warning(const std::string& text) { out_ << "     warning: " << text << '\n'; }
  int failures() const { return failures_; }

 private:
  void line(std::string_view verdict, std::string_view step, const std::string& detail) {
    out_ << verdict << std::string(5 - verdict.size(), ' ') << step << ": " << detail << '\n';
  }

  std::ostream& out_;
  int failures_ = 0;
};

std::string mode_name(std::uint8_t mode) {
  static constexpr const char* kNames[] = {
      "standard mode",   "PS/2 (byte) mode", "parallel port FIFO mode", "ECP FIFO mode", "EPP mode",
      "reserved mode 5", "test mode",        "configuration mode"};
  return kNames[mode & 0x07];
}

void check_ecr(const CheckTarget& target, std::uint16_t base, Report& report) {
  constexpr std::string_view kStep = "ECR mode";
  if (!target.port_modes.empty()) {
    report.ok("port modes", target.port_modes +
                                " (as the kernel found the port: it can turn the data lines "
                                "into inputs)");
    return;
  }
  if (!target.ecr_port) {
    report.skip(kStep, target.ecr_unreachable);
    return;
  }
  const std::uint16_t address = static_cast<std::uint16_t>(base + lpt::kEcrOffset);
  const std::uint8_t ecr = target.ecr_port->read_port(address);
  const std::string where = "ECR at " + hex(address, 3) + " reads " + hex(ecr);
  // A floating bus: no ECP port here. A plain bidirectional port has no ECR
  // and needs none, so this is no failure.
  if (ecr == 0xFF) {
    report.skip(kStep, where +
                           ": no ECR answers, so this is not an ECP port "
                           "(a bidirectional port set to PS/2 in the BIOS needs none)");
    return;
  }
  const std::uint8_t mode = lpt::ecr_mode(ecr);
  if (mode == lpt::kEcrModePs2) {
    report.ok(kStep, mode_name(mode) + " (" + where + ")");
    return;
  }
  const std::string fix =
      base == kLptbyteBase
          ? "run lptbyte to set PS/2 (byte) mode; without it the module cannot send to the PC"
          : "set the port to PS/2 (byte) or bidirectional mode in the BIOS set-up (lptbyte "
            "sets only the port at 0x378)";
  report.fail(kStep, mode_name(mode) + ", not PS/2 (byte) mode (" + where + ")", fix);
}

bool status_bit(std::uint8_t status, std::uint8_t bit) {
  return (status & bit) != 0;
}

std::string describe_lines(std::uint8_t status) {
  return std::string("PAPER END ") + (status_bit(status, lpt::kPaperEnd) ? "1" : "0") +
         ", SELECT " + (status_bit(status, lpt::kSelect) ? "1" : "0") + " (status " + hex(status) +
         ")";
}

// One memory read over the driver, and how it went.
struct ReadResult {
  enum Kind {
    kAnswered,
    kRequestRefused,   // the module never let the request be raised
    kNotAcknowledged,  // the request stood, the module never answered it
    kNoReply,          // the request went out, no reply came
  };
  Kind kind;
  std::uint8_t value = 0;
};

// The check's use of the driver: read requests out, replies in, and a
// count of the transfer runs that timed out on the way.
class MemoryReader {
 public:
  MemoryReader(Driver& driver, platform::Clock& clock) : driver_(driver), clock_(clock) {}

  void on_event(DriverEvent event) {
    if (event == KOV_TX_DONE) tx_done_ = true;
    if (event == KOV_TX_FAILED || event == KOV_RX_FAILED) ++runs_failed_;
  }
  // Transfer runs that stopped on a wait of the driver: each means a step
  // of the module's came later than the driver waits for it.
  int runs_failed() const { return runs_failed_; }
  void forget_failed_runs() { runs_failed_ = 0; }

  ReadResult read(std::uint8_t address) {
    const std::uint8_t header = platform::memory_read_header(address);
    const std::int32_t deadline = platform::deadline_after(clock_.now_ms(), kSendTimeoutMs);
    tx_done_ = false;
    if (!hand_over(Packet{{header}}, deadline)) return {ReadResult::kRequestRefused};
    // The driver gives up on the acknowledgement by its own time-out; the
    // check's second one only keeps a driver that never does from holding it.
    const std::int32_t last_resort = platform::deadline_after(deadline, kSendTimeoutMs);
    while (!tx_done_) {
      if (driver_.kov_poll() == KOV_NOT_READY ||
          platform::deadline_passed(clock_.now_ms(), last_resort))
        return {ReadResult::kNotAcknowledged};
    }
    Packet reply{};
    while (!platform::deadline_passed(clock_.now_ms(), deadline)) {
      std::uint16_t length = 0;
      const DriverResult result = driver_.kov_receive_pkt(reply, length);
      if (result == KOV_NOT_READY) break;
      // Anything else the module offers (a text from the air) is passed over.
      if (result == KOV_OK && length == 2 && reply.bytes[0] == header)
        return {ReadResult::kAnswered, reply.bytes[1]};
    }
    return {ReadResult::kNoReply};
  }

  // Takes and passes over what the module offers, until it offers nothing
  // or the time is up; returns the Packets taken.
  int take_offers(std::uint32_t for_ms) {
    const std::int32_t deadline = platform::deadline_after(clock_.now_ms(), for_ms);
    int taken = 0;
    Packet packet{};
    std::uint16_t length = 0;
    while (!platform::deadline_passed(clock_.now_ms(), deadline)) {
      const DriverResult result = driver_.kov_receive_pkt(packet, length);
      if (result == KOV_OK) ++taken;
      if (result != KOV_OK && result != KOV_NO_PACKET) break;
    }
    return taken;
  }

 private:
  // Offers the request until the driver holds or has sent it, taking what
  // the module offers in between as the main loop does; false when the
  // module would not take it in time.
  bool hand_over(const Packet& request, std::int32_t deadline) {
    while (true) {
      Packet offered{};
      std::uint16_t length = 0;
      driver_.kov_receive_pkt(offered, length);
      const DriverResult result = driver_.kov_send_pkt(request);
      if (!ready()) return false;  // also a LINK_FAULT, which answers KOV_OK
      if (result == KOV_PENDING || result == KOV_OK) return true;
      if (platform::deadline_passed(clock_.now_ms(), deadline)) return false;
    }
  }

  bool ready() const {
    DriverStatus status{};
    driver_.kov_get_status(status);
    return status.ready != 0;
  }

  Driver& driver_;
  platform::Clock& clock_;
  bool tx_done_ = false;
  int runs_failed_ = 0;
};

// The lines as the driver's open leaves them, before any reset. A module
// may hold SELECT low because it has Packets waiting; those are taken after
// a reset before SELECT is judged.
void check_status_at_rest(MemoryReader& reader, Driver& driver, platform::PortIo& port,
                          std::uint16_t base, Report& report) {
  constexpr std::string_view kStep = "status at rest";
  const std::uint16_t address = base + lpt::kStatusRegister;
  std::uint8_t status = port.read_port(address);
  std::string taken;
  if (status_bit(status, lpt::kPaperEnd) && !status_bit(status, lpt::kSelect)) {
    driver.kov_reset(-1);
    const int packets = reader.take_offers(kSendTimeoutMs);
    status = port.read_port(address);
    taken =
        " after taking " + std::to_string(packets) + " waiting Packet" + (packets == 1 ? "" : "s");
  }
  const bool paper_end = status_bit(status, lpt::kPaperEnd);
  const bool select = status_bit(status, lpt::kSelect);
  const std::string lines = describe_lines(status) + taken;
  if (paper_end && select) {
    report.ok(kStep, lines);
  } else if (!paper_end && !select) {
    report.fail(kStep, lines + ": PAPER END and SELECT both stuck at 0",
                "nothing pulls the status lines up: check that the module is powered and "
                "cabled (PAPER END is pin 12, SELECT pin 13)");
  } else if (!paper_end) {
    report.fail(kStep, lines + ": PAPER END stuck at 0",
                "the module holds PAPER END (pin 12) low at rest: check its power, that it is "
                "out of reset, and the cable");
  } else {
    report.fail(kStep, lines + ": SELECT stuck at 0",
                "the module holds SELECT (pin 13) low and offers nothing the PC can read: "
                "check the cable, AUTO FEED (pin 14), and that the port is in PS/2 (byte) mode");
  }
}

constexpr std::string_view kReadStep = "reset and read";

// The FAIL line of a read that went wrong, from the lines as they are now.
void report_failed_read(std::uint8_t address, ReadResult::Kind kind, std::uint8_t status,
                        Report& report) {
  const std::string what = "no answer to the read of address " + std::to_string(address) + ": ";
  switch (kind) {
    case ReadResult::kRequestRefused:
      if (!status_bit(status, lpt::kPaperEnd)) {
        report.fail(kReadStep,
                    what + "PAPER END stayed at 0, so no request to send could be raised",
                    "the module is not ready for the PC: check its power and that it runs its "
                    "firmware; PAPER END is pin 12");
      } else {
        report.fail(kReadStep, what + "SELECT stayed at 0, so the request to send was contested",
                    "the module keeps offering data the PC cannot read: check SELECT (pin 13) "
                    "and AUTO FEED (pin 14), and that the port is in PS/2 (byte) mode");
      }
      return;
    case ReadResult::kNotAcknowledged:
      report.fail(kReadStep,
                  what + "the request to send (STROBE) was not acknowledged within " +
                      std::to_string(kSendTimeoutMs) + " ms; PAPER END stayed at 1",
                  "the module does not see STROBE (pin 1) or cannot lower PAPER END (pin 12): "
                  "check the cable and that the module is out of reset (INIT, pin 16)");
      return;
    case ReadResult::kNoReply:
      report.fail(kReadStep,
                  what + "the request went out, but no reply came within " +
                      std::to_string(kSendTimeoutMs) + " ms",
                  "the module takes requests but does not send to the PC: check SELECT (pin "
                  "13), AUTO FEED (pin 14) and D0-D3, and that the port is in PS/2 (byte) mode");
      return;
    case ReadResult::kAnswered:
      return;
  }
}

// A module that answers slower than the driver's waits may still get a
// read through, as the driver resumes a stopped transfer; the link would
// then break off Packets all the time, so this fails too.
void report_slow_answer(const std::string& outcome, int runs_failed, Report& report) {
  const std::string detail = outcome + std::to_string(runs_failed) + " transfer run" +
                             (runs_failed == 1 ? "" : "s") +
                             " timed out on the way: the module answers a handshake step later "
                             "than the " +
                             std::to_string(kWaitReads) + " status reads the driver waits";
  report.fail(kReadStep, detail,
              "the module answers too slowly: check its clock and firmware; over a bridge, the "
              "emulator's latency");
}

void check_reset_and_read(MemoryReader& reader, Driver& driver, platform::PortIo& port,
                          std::uint16_t base, platform::Clock& clock, Report& report) {
  const std::int32_t start = clock.now_ms();
  driver.kov_reset(-1);
  // What was taken at rest (a bad header, say) is no sign of a slow module.
  reader.forget_failed_runs();
  std::uint8_t values[2] = {};
  for (std::uint8_t address : {0, 1}) {
    const ReadResult result = reader.read(address);
    if (result.kind != ReadResult::kAnswered) {
      if (reader.runs_failed() > 0) {
        report_slow_answer("no answer to the read of address " + std::to_string(address) + ": ",
                           reader.runs_failed(), report);
      } else {
        report_failed_read(address, result.kind, port.read_port(base + lpt::kStatusRegister),
                           report);
      }
      return;
    }
    values[address] = result.value;
  }
  const std::int32_t elapsed = clock.now_ms() - start;
  const std::string answer = "address 0 = " + hex(values[0]) + ", address 1 = " + hex(values[1]) +
                             ", answered in " + std::to_string(elapsed) + " ms";
  if (reader.runs_failed() > 0) {
    report_slow_answer(answer + ", but ", reader.runs_failed(), report);
    return;
  }
  report.ok(kReadStep, answer);
}

void check_round_trip(platform::PortIo& port, std::uint16_t base, platform::Clock& clock,
                      Report& report) {
  const std::uint16_t status = base + lpt::kStatusRegister;
  // Start on a tick of the clock, so that the millisecond clock's steps
  // cost no precision at the start.
  const std::int32_t before = clock.now_ms();
  for (long spins = 0; clock.now_ms() == before && spins < kTimingReadsMax; ++spins)
    port.read_port(status);
  const std::int32_t start = clock.now_ms();
  long reads = 0;
  std::int32_t elapsed = 0;
  while (reads < kTimingReadsMax && elapsed < static_cast<std::int32_t>(kTimingMs)) {
    port.read_port(status);
    ++reads;
    elapsed = clock.now_ms() - start;
  }
  const double access_us = elapsed * 1000.0 / static_cast<double>(reads);
  char detail[200];
  if (access_us <= 0.0) {
    std::snprintf(detail, sizeof detail, "%ld port accesses took no measurable time", reads);
  } else {
    std::snprintf(detail, sizeof detail,
                  "one port access takes %.2f us; a %d-byte Packet needs %d accesses, so at "
                  "most %.0f Packets per second",
                  access_us, kPacketMax, kAccessesPerFullPacket,
                  1e6 / (access_us * kAccessesPerFullPacket));
  }
  report.ok("round trip", detail);
}

void summarise(const Report& report, std::ostream& out) {
  if (report.failures() == 0) {
    out << "result: the module answered; every step passed\n";
  } else {
    out << "result: " << report.failures() << (report.failures() == 1 ? " step" : " steps")
        << " failed\n";
  }
}

// The line of a backend that could not be opened, its fix on the fix line.
void report_backend_failure(const platform::Error& error, Report& report) {
  report.fail(
      "backend", error.cause,
      error.fix.empty() ? "check KOV_LPT: sim, ppdev:/dev/parportN, io or bridge:PATH" : error.fix);
}

// Where the settings came from: ", from FOLDER/kov.dat", or that there was
// none and the defaults hold.
std::string settings_source(const CheckTarget& target) {
  if (target.config_folder.empty()) return "";
  const std::string& folder = target.config_folder;
  if (target.config.found)
    return ", from " + folder + (folder.ends_with('/') ? "" : "/") + kConfigFileName;
  return std::string(": no ") + kConfigFileName + " in " + folder + ", so the defaults hold";
}

void report_config_warnings(const CheckTarget& target, Report& report) {
  for (const std::string& warning : target.config.warnings)
    report.warning(std::string(kConfigFileName) + " " + warning);
}

// Runs the steps that need the driver open on the port.
void check_link(const Settings& settings, const CheckTarget& target, platform::Clock& clock,
                Report& report) {
  platform::PortIo& port = *target.port;
  const std::uint16_t base = settings.port;
  Driver driver(port, clock);
  MemoryReader reader(driver, clock);
  driver.kov_init();
  const DriverResult opened =
      driver.kov_open([&reader](DriverEvent event) { reader.on_event(event); }, settings.irq, base);
  if (opened != KOV_OK) {
    report.fail("settings", open_refusal(settings, opened).cause + settings_source(target),
                "correct the port and irq lines of kov.dat");
    report_config_warnings(target, report);
    return;
  }
  report.ok("settings", "port " + hex(base, 3) + ", IRQ " + std::to_string(settings.irq) +
                            settings_source(target));
  report_config_warnings(target, report);
  check_ecr(target, base, report);
  check_status_at_rest(reader, driver, port, base, report);
  check_reset_and_read(reader, driver, port, base, clock, report);
  driver.kov_close();
  check_round_trip(port, base, clock, report);
}

}  // namespace

int run_bringup_check(const Settings& settings, const CheckTarget& target, platform::Clock& clock,
                      std::ostream& out) {
  Report report(out);
  if (target.port) {
    report.ok("backend", target.backend_name);
    if (!target.backend_warning.empty()) report.warning(target.backend_warning);
    check_link(settings, target, clock, report);
  } else {
    report_backend_failure(target.open_error, report);
  }
  summarise(report, out);
  return report.failures() == 0 ? kCheckPassed : kCheckFailed;
}

}  // namespace kov::app
