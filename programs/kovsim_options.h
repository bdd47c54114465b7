// kovsim's command line: its options, each named once in one table with
// how its value is read, and the refusals of a bad command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "sim/air.h"
#include "sim/bytes.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"

namespace kov::programs {

struct KovsimOptions {
  std::vector<std::string> sockets;
  std::uint16_t base = sim::kDefaultBase;
  std::optional<bool> echo;  // unset: on for one socket, off for several
  std::uint32_t echo_delay_ms = sim::kEchoDelayMs;
  std::uint32_t latency = 0;
  std::uint32_t stall_after = 0;
  std::uint32_t stall_reads = 0;
  sim::Silence silence = sim::Silence::kNone;
  std::vector<sim::Bytes> offers;
  std::uint8_t ecr = sim::kDefaultEcr;
  std::string ecr_log;
  sim::AirSettings air;
  std::optional<std::uint64_t> seed;
  std::string air_log;
  bool help = false;
  bool version = false;
};

// Reads the arguments that follow the program name: the options, or the
// refusal of the first bad argument (its fix points to kovsim --help).
// --help and --version end the reading where they stand.
std::variant<KovsimOptions, platform::Error> parse_kovsim_options(
    std::span<const std::string_view> args);

// kovsim --help.
extern const char* const kKovsimHelp;

}  // namespace kov::programs
