// Chooses the port backend from the environment: KOV_LPT names it and
// KOV_TRACE optionally records every access as a VCD.
//
//   KOV_LPT unset, empty or "sim"  the simulated module, in-process
//   "ppdev:/dev/parportN"          Linux ppdev
//   "io"                           raw I/O at the port base (and its ECR)
//   "bridge:PATH"                  the port bridge on the Unix socket PATH
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/port_io.h"
#include "ports/ppdev/ppdev_port.h"
#include "ports/raw_io/io_port.h"
#include "ports/trace/trace_port.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"

namespace kov::programs {

struct PortBackend {
  // The in-process module of the sim backend (null for the others); it is
  // declared first so that it outlives the port that refers to it.
  std::unique_ptr<sim::SimModule> sim;
  // The port to hand to the driver, trace included.
  std::unique_ptr<platform::PortIo> port;
  // The trace within `port`, when KOV_TRACE asked for one.
  platform::TracePort* trace = nullptr;
  // A short name for the maker's line, e.g. "simulated module",
  // "ppdev /dev/parport0", "bridge /tmp/kov.sock", "raw I/O 0x378".
  std::string name;
  // One line when the port works but something else uses it too (a kernel
  // driver holding the raw I/O ports), for the caller to show; else empty.
  std::string warning;
  // The kernel's modes of a ppdev port ("PCSPP,TRISTATE,COMPAT,ECP"); empty
  // for the other backends.
  std::string port_modes;
};

// The system calls behind the real ports, handed in so that tests can
// fake them.
struct HardwareCalls {
  platform::PpdevIoctl& ppdev;
  platform::RawIo& raw_io;
};

// The real system calls.
HardwareCalls system_hardware();

// Gives up the privileges the port was opened with (platform::drop_privileges
// in the programs, a stand-in in tests); an Error when that failed.
using PrivilegeDrop = std::function<std::optional<platform::Error>()>;

// The trace's bound when KOV_TRACE_LIMIT is unset, in megabytes.
inline constexpr std::uint64_t kDefaultTraceLimitMb = 100;

// Opens the backend that `kov_lpt` names (the value of KOV_LPT, null when
// unset) for the port at `base`, then calls `drop` at once, before any file
// is opened; then traces the port into the file `kov_trace` when that is
// neither null nor empty, its accesses stamped by `trace_clock`, up to
// `kov_trace_limit` megabytes (null or empty: the default). Both clocks
// must outlive the backend, and so must the calls of `hardware` that ppdev
// and raw I/O are reached through. On failure, a failed drop included,
// returns nullopt and sets `error` to what failed and how to fix it, for
// the caller to show.
std::optional<PortBackend> open_backend(const char* kov_lpt, const char* kov_trace,
                                        const char* kov_trace_limit, std::uint16_t base,
                                        platform::Clock& clock,
                                        platform::MicrosecondClock& trace_clock,
                                        platform::Error& error, const PrivilegeDrop& drop,
                                        const HardwareCalls& hardware = system_hardware());

// What a program that drives the link opens first: the backend `kov_lpt`
// names, with the trace KOV_TRACE asks for, its privileges given up once
// the port is open; a warning of the backend told at once on stderr after
// `program`'s name; then the Packet log file KOV_LOG names (`log_path`,
// null when unset). On failure returns nullopt with `error` set.
struct LinkStart {
  PortBackend backend;
  std::unique_ptr<platform::AppendFile> log_file;
  const char* log_path = nullptr;
};
std::optional<LinkStart> start_link(const char* program, const char* kov_lpt, std::uint16_t base,
                                    platform::Clock& clock, platform::MicrosecondClock& trace_clock,
                                    platform::Error& error);

// How the ECR is reached, from the value of KOV_LPT (null when unset).
struct EcrBackend {
  enum Kind { kIo, kBridge, kRefused };
  Kind kind;
  std::string path;       // the socket, for kBridge
  platform::Error error;  // why, for kRefused
};

// Raw I/O when unset or empty or "io", the port bridge for "bridge:PATH";
// every other value is refused, also the backends that cannot reach an
// ECR (the simulated module in-process, ppdev).
EcrBackend choose_ecr_backend(const char* kov_lpt);

// Raw I/O at `ecr_address` alone, for lptbyte or lptnorm (`program`)
// through `raw_io`, which must outlive the port. Where raw I/O cannot be
// had on this machine at all, the refusal says that the program cannot set
// the mode here and is not needed: with ppdev the kernel sets the port to
// PS/2 mode itself whenever kovdemo claims it.
std::unique_ptr<platform::IoPort> open_ecr_by_raw_io(platform::RawIo& raw_io,
                                                     std::uint16_t ecr_address,
                                                     std::string_view program,
                                                     platform::Error& error);

}  // namespace kov::programs
