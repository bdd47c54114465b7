// The command line of kovctl: `kovctl [--port BACKEND] COMMAND [ARGS]`. Read
// whole before anything is opened, so that help and every usage error are
// answered without touching a port.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctl/memory_map.h"
#include "protocol/packet_format.h"

namespace kov::ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the module or the link failed, a verify failed
inline constexpr int kExitUsage = 2;

enum class CommandId {
  kStatus,
  kReset,
  kRead,
  kWrite,
  kSave,
  kLoad,
  kSend,
  kListen,
  kEcho,
  kRange
};
enum class ListenFormat { kText, kJson, kCsv };

// What a command line asks for, every command's arguments in one record.
struct CtlRequest {
  enum Kind { kRun, kHelp, kVersion, kUsageError } kind = kRun;
  // kUsageError: the line for stderr; or, for an option before the command
  // that is not understood, that option alone in `refused`.
  std::string error;
  std::string refused;
  std::string help;                 // kHelp: the text for stdout
  std::optional<std::string> port;  // --port BACKEND
  CommandId command = CommandId::kStatus;

  std::int16_t mode = -1;                              // reset
  int first = 0, last = platform::kLastMemoryAddress;  // read
  std::vector<std::pair<int, std::uint8_t>> writes;    // write
  std::string file;                                    // save, load
  bool dry_run = false;                                // load
  AddressSet load_acting;                              // load
  bool preamble = false;                               // send
  bool from_stdin = false;                             // send -
  std::vector<std::string> texts;                      // send
  std::optional<std::uint32_t> count;                  // listen, echo, range
  std::optional<double> timeout_s;                     // listen
  ListenFormat format = ListenFormat::kText;           // listen
  int size = 16;                                       // range
  std::int32_t interval_ms = 100;                      // range
  std::int32_t timeout_ms = 2000;                      // range
  std::string csv_file;                                // range
};

// `environment_help` is the Environment part of the program's help, which
// the caller owns (what KOV_LPT names is the programs' business).
CtlRequest parse_ctl_command_line(std::span<const std::string_view> args,
                                  std::string_view environment_help = "");

// The program's help: usage, the commands, the environment.
std::string ctl_help(std::string_view environment_help);

}  // namespace kov::ctl
