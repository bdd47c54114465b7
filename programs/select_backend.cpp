#include "programs/select_backend.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/privilege.h"
#include "ports/bridge/bridge_port.h"
#include "ports/ppdev/ppdev_port.h"
#include "ports/raw_io/io_port.h"
#include "ports/trace/trace_port.h"
#include "programs/backend_choice.h"
#include "protocol/link_settings.h"

namespace kov::programs {

using platform::BackendChoice;
using platform::BridgePort;
using platform::Clock;
using platform::Error;
using platform::IoPort;
using platform::is_printer_port;
using platform::MicrosecondClock;
using platform::PpdevPort;
using platform::TracePort;
namespace {

// Raw I/O is granted for the three port registers alone: the driver uses
// nothing else, and a wider range would open unrelated devices to it.
constexpr std::uint16_t kIoSpan = 3;

std::string hex(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The backend without its trace; null and `error` when it cannot be opened.
std::optional<PortBackend> open_device(const char* kov_lpt, std::uint16_t base, Clock& clock,
                                       const HardwareCalls& hardware, Error& error) {
  const BackendChoice choice = platform::parse_backend_choice(kov_lpt);
  PortBackend backend;
  switch (choice.kind) {
    case BackendChoice::kSim:
      backend.sim = std::make_unique<sim::SimModule>(clock);
      backend.port = std::make_unique<sim::SimPort>(*backend.sim, base);
      backend.name = "simulated module";
      break;
    case BackendChoice::kPpdev:
      if (choice.argument.empty()) {
        error = {"KOV_LPT=ppdev: names no device", "use ppdev:/dev/parport0"};
        return std::nullopt;
      }
      {
        std::unique_ptr<PpdevPort> port =
            PpdevPort::open(hardware.ppdev, choice.argument, base, error);
        if (port) backend.port_modes = platform::port_mode_names(port->modes());
        backend.port = std::move(port);
        backend.name = "ppdev " + choice.argument;
        break;
      }
    case BackendChoice::kIo:
      if (!is_printer_port(base)) {
        error = {"KOV_LPT=io: kov.dat gives port " + hex(base) +
                     ", and raw I/O is opened only at 378 or 278",
                 "hexadecimal without a prefix"};
        return std::nullopt;
      }
      {
        std::unique_ptr<IoPort> port = IoPort::open(hardware.raw_io, base, kIoSpan, error);
        if (port) backend.warning = port->warning();
        backend.port = std::move(port);
        backend.name = "raw I/O " + hex(base);
        break;
      }
    case BackendChoice::kBridge:
      if (choice.argument.empty()) {
        error = {"KOV_LPT=bridge: names no socket", "use bridge:/path/to/socket"};
        return std::nullopt;
      }
      backend.port = BridgePort::open(choice.argument, error, &clock);
      backend.name = "bridge " + choice.argument;
      break;
    case BackendChoice::kUnknown:
      error = {"KOV_LPT=" + std::string(kov_lpt) + " names no port backend",
               "use sim, ppdev:/dev/parportN, io or bridge:PATH"};
      return std::nullopt;
  }
  if (!backend.port) return std::nullopt;
  return backend;
}

}  // namespace

namespace {

// The trace's bound in bytes from KOV_TRACE_LIMIT; nullopt with `error`
// set when the value is no size.
std::optional<std::uint64_t> trace_limit_bytes(const char* kov_trace_limit, Error& error) {
  constexpr std::uint64_t kMegabyte = 1000 * 1000;
  constexpr std::uint64_t kMostMb = 1000 * 1000;  // a terabyte
  if (!kov_trace_limit || !*kov_trace_limit) return kDefaultTraceLimitMb * kMegabyte;
  std::uint64_t megabytes = 0;
  for (const char* digit = kov_trace_limit; *digit; ++digit) {
    if (*digit < '0' || *digit > '9' || megabytes > kMostMb) {
      megabytes = 0;
      break;
    }
    megabytes = megabytes * 10 + static_cast<std::uint64_t>(*digit - '0');
  }
  if (megabytes == 0 || megabytes > kMostMb) {
    error = {"KOV_TRACE_LIMIT=" + std::string(kov_trace_limit) + " is no size",
             "give the trace's bound in megabytes, 1 to " + std::to_string(kMostMb)};
    return std::nullopt;
  }
  return megabytes * kMegabyte;
}

// Wraps the port of `backend` in the trace; false with `error` set when
// the bound or the file is refused.
bool add_trace(PortBackend& backend, const char* kov_trace, const char* kov_trace_limit,
               std::uint16_t base, MicrosecondClock& trace_clock, Error& error) {
  const std::optional<std::uint64_t> limit = trace_limit_bytes(kov_trace_limit, error);
  if (!limit) return false;
  std::unique_ptr<TracePort> trace =
      TracePort::open(kov_trace, std::move(backend.port), base, trace_clock, *limit, error);
  if (!trace) return false;
  backend.trace = trace.get();
  backend.port = std::move(trace);
  return true;
}

}  // namespace

HardwareCalls system_hardware() {
  // Stateless, so one instance of each serves every port.
  static platform::SystemPpdevIoctl ppdev;
  static platform::SystemRawIo raw_io;
  return {ppdev, raw_io};
}

std::optional<PortBackend> open_backend(const char* kov_lpt, const char* kov_trace,
                                        const char* kov_trace_limit, std::uint16_t base,
                                        Clock& clock, MicrosecondClock& trace_clock, Error& error,
                                        const PrivilegeDrop& drop, const HardwareCalls& hardware) {
  std::optional<PortBackend> backend = open_device(kov_lpt, base, clock, hardware, error);
  // Dropped whether or not the port opened: nothing after this runs with
  // the privilege, the files the user names least of all.
  if (std::optional<Error> refused = drop()) {
    backend.reset();
    error = std::move(*refused);
  }
  if (backend && kov_trace && *kov_trace &&
      !add_trace(*backend, kov_trace, kov_trace_limit, base, trace_clock, error))
    backend.reset();
  return backend;
}

namespace {

EcrBackend refuse_ecr(std::string cause, std::string fix) {
  return {EcrBackend::kRefused, {}, {std::move(cause), std::move(fix)}};
}

}  // namespace

EcrBackend choose_ecr_backend(const char* kov_lpt) {
  const std::string quoted = "KOV_LPT=" + std::string(kov_lpt ? kov_lpt : "");
  // Raw I/O is the default here: only it and the bridge reach an ECR.
  if (!kov_lpt || !*kov_lpt) return {EcrBackend::kIo, {}, {}};
  const BackendChoice choice = platform::parse_backend_choice(kov_lpt);
  switch (choice.kind) {
    case BackendChoice::kIo:
      return {EcrBackend::kIo, {}, {}};
    case BackendChoice::kBridge:
      if (choice.argument.empty())
        return refuse_ecr(quoted + " names no socket", "use bridge:PATH");
      return {EcrBackend::kBridge, choice.argument, {}};
    case BackendChoice::kSim:
    case BackendChoice::kPpdev:
      return refuse_ecr(quoted + " cannot reach the ECR at 0x77A", "use io or bridge:PATH");
    case BackendChoice::kUnknown:
      break;
  }
  return refuse_ecr(quoted + " names no port backend", "use io or bridge:PATH");
}

std::unique_ptr<platform::IoPort> open_ecr_by_raw_io(platform::RawIo& raw_io,
                                                     std::uint16_t ecr_address,
                                                     std::string_view program, Error& error) {
  const std::string not_needed =
      "so " + std::string(program) +
      " cannot set the port's mode here; it is not needed with ppdev: with "
      "KOV_LPT=ppdev:/dev/parport0 the kernel sets the port to PS/2 mode itself whenever "
      "kovdemo claims it";
  return IoPort::open(raw_io, ecr_address, 1, error, not_needed);
}

namespace {

// The file KOV_LOG names (`kov_log`, null when unset), opened to append the
// Packet log to. True with `file` null when it names none; false with
// `error` set when the file cannot be written.
bool open_packet_log_file(const char* kov_log, std::unique_ptr<platform::AppendFile>& file,
                          platform::Error& error) {
  file.reset();
  if (!kov_log || !*kov_log) return true;
  std::string cause;
  file = platform::AppendFile::open(kov_log, "the Packet log", cause);
  if (!file) error = {cause, "set KOV_LOG to a writable file"};
  return file != nullptr;
}

}  // namespace

std::optional<LinkStart> start_link(const char* program, const char* kov_lpt, std::uint16_t base,
                                    platform::Clock& clock, platform::MicrosecondClock& trace_clock,
                                    platform::Error& error) {
  std::optional<PortBackend> backend =
      open_backend(kov_lpt, std::getenv("KOV_TRACE"), std::getenv("KOV_TRACE_LIMIT"), base, clock,
                   trace_clock, error, platform::drop_privileges);
  if (!backend) return std::nullopt;
  if (!backend->warning.empty())
    std::fprintf(stderr, "%s: warning: %s\n", program, backend->warning.c_str());
  LinkStart start{std::move(*backend), nullptr, std::getenv("KOV_LOG")};
  if (!open_packet_log_file(start.log_path, start.log_file, error)) return std::nullopt;
  return start;
}

}  // namespace kov::programs
