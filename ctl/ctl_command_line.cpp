/*
 * Turns kovctl's arguments into one CtlRequest, and builds the help texts from the same command
 * table that drives parsing. Options before the command name are read first; the name then picks a
 * table row, and the rest goes through an ArgumentReader to the parser of that command. Parsers
 * return false after storing a message in the request, and the top level wraps it into a full
 * error line. Nothing here opens the link or a file: values are checked for form and range, and
 * the result is a plain request for the caller to act on.
 */
#include "ctl/ctl_command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "ctl/profile.h"
#include "ctl/range_tally.h"

#include "protocol/link_settings.h"

namespace kov::ctl {
namespace {

// One row per command, used both to resolve the typed name to a CommandId and to build the two
// kinds of help. The views point at string literals, so rows and pointers to them stay valid for
// the whole run.
struct CommandInfo {
  std::string_view name;
  CommandId id;
  // Either empty or begins with its own space, because command_help appends it straight to the
  // name.
  std::string_view usage;    // after "kovctl [--port BACKEND] NAME"
  std::string_view summary;  // one line for the program's help
  std::string_view details;  // the rest of the command's help
};

// Row order is the order of the program help. A new command needs a row here and a case in
// command_args; with the row alone its name is found, but its arguments are refused with an empty
// message.
constexpr CommandInfo kCommands[] = {
    {"status", CommandId::kStatus, "",
     "the link, whether the module answers, the driver's counters",
     "Prints the link (ready, test mode), whether the module answers a read of its\n"
     "switches, and the driver's counters, one \"name: value\" line each. Exits 1\n"
     "when the module does not answer.\n"},
    {"reset", CommandId::kReset, " [MODE]", "reset the module, optionally into test mode 0-8",
     "Resets the module into normal operation, or into test mode MODE (0-8). Every\n"
     "command resets the module into normal operation first, so a test mode lasts\n"
     "until the next kovctl command.\n"},
    {"read", CommandId::kRead, " [ADDR | FROM-TO]", "module memory, all 64 bytes by default",
     "Reads module memory (hexadecimal addresses 00-3F) and prints it as the memory\n"
     "display arranges it: the sixteen named settings 00H-0FH, the bits of the\n"
     "switches, then the user EEPROM 10H-3FH in rows of eight.\n"},
    {"write", CommandId::kWrite, " ADDR=VALUE...", "write bytes, then read each one back",
     "Writes each VALUE (hexadecimal 00-FF) to its ADDR (00-3F) as kovdemo's write\n"
     "command does, write enable first, then reads every address back. Exits 1\n"
     "naming every address that does not read back as written.\n"},
    {"save", CommandId::kSave, " FILE", "save the memory as a profile ('-': standard output)",
     "Reads all 64 bytes and writes them to FILE as a memory profile: one\n"
     "\"ADDR = VALUE\" line per byte with the setting's name as a comment, a text\n"
     "to read and edit. FILE '-' is standard output.\n"},
    {"load", CommandId::kLoad, " [--dry-run] [--load-acting ADDR,...] FILE",
     "load a profile: write what differs, then verify it",
     "Reads the profile FILE ('-': standard input) and writes the bytes that differ\n"
     "from the module's, then reads them back; exits 1 naming any that did not\n"
     "take. A profile that does not parse is refused whole, with its line number,\n"
     "before anything is written. The acting bytes (00H Switches, 08H Reset, the\n"
     "reserved 09H-0FH) are loaded only when named.\n"
     "\n"
     "  --dry-run                only print the differences; write nothing\n"
     "  --load-acting ADDR,...   also load these acting bytes (00, 08-0F)\n"},
    {"send", CommandId::kSend, " [--preamble] TEXT... | -",
     "send texts ('-': a line each from stdin)",
     "Sends each TEXT, cut into Packets of at most 27 bytes as kovdemo's send\n"
     "command does; '-' sends each line of standard input as one text, so another\n"
     "program can pipe into the module. Exits 1 saying how many Packets the module\n"
     "did not take.\n"
     "\n"
     "  --preamble   ask for a preamble before every Packet\n"},
    {"listen", CommandId::kListen, " [--count N] [--timeout S] [--format text|json|csv]",
     "print each text received, as it arrives",
     "Prints each text Packet the module receives the moment it arrives, one line\n"
     "each, until N have come, S seconds have passed or SIGINT. Exits 1 when the\n"
     "time-out ends it before the count.\n"
     "\n"
     "  --count N        stop after N Packets\n"
     "  --timeout S      stop after S seconds (decimals allowed)\n"
     "  --format FORMAT  text (the text, with \\xNN for other bytes; the default),\n"
     "                   json (one object per line) or csv (as KOV_LOG writes)\n"},
    {"echo", CommandId::kEcho, " [--count N]", "answer each text received with the same text",
     "Answers each text received with the same text: the far end of a range test.\n"
     "Runs until N texts are answered or SIGINT, then prints how many it answered.\n"
     "\n"
     "  --count N   stop after N echoes\n"},
    {"range", CommandId::kRange,
     " [--count N] [--size BYTES] [--interval MS] [--timeout MS] [--csv FILE]",
     "the range test against an echoing station",
     "Sends N numbered Packets, one every MS milliseconds, to a station that runs\n"
     "kovctl echo, and matches the echoes: lost, duplicated, out of order and\n"
     "corrupted ones are told apart. Shows one status line (updated in place on a\n"
     "terminal, else a line per second) and ends with a table of the counts, the\n"
     "loss and the round trips. Exits 0 when the test ran, whatever the loss; 1\n"
     "when the link failed.\n"
     "\n"
     "  --count N       Packets to send (default 100)\n"
     "  --size BYTES    text bytes of each, 8 to 27 (default 16)\n"
     "  --interval MS   between sends (default 100)\n"
     "  --timeout MS    the end: MS after the last send and the last echo\n"
     "                  (default 2000)\n"
     "  --csv FILE      one row per Packet: sequence, sent time, echo time,\n"
     "                  round trip, outcome\n"},
};

// Exact, case-sensitive match; null when no row has the name, so the caller must test the result
// before using it.
const CommandInfo* find_command(std::string_view name) {
  for (const CommandInfo& info : kCommands)
    if (info.name == name) return &info;
  return nullptr;
}

std::string command_help(const CommandInfo& info) {
  return "Usage: kovctl [--port BACKEND] " + std::string(info.name) + std::string(info.usage) +
         "\n" + std::string(info.details) + "\n  -h, --help   show this help and exit\n";
}

// Reads the arguments of one command; sets `request.error` (without the
// "kovctl NAME: " start) on the first it cannot use.
class ArgumentReader {
 public:
  // Keeps a view of the arguments and a reference to the request, so both must outlive the reader.
  ArgumentReader(std::span<const std::string_view> args, CtlRequest& request)
      : args_(args), request_(request) {}

  bool done() const { return next_ >= args_.size(); }
  std::string_view peek() const { return args_[next_]; }
  // Neither checks the end nor reports it: callers must see done() return false first, or the
  // index runs past the span.
  std::string_view take() { return args_[next_++]; }
  // The value after an option; false when it is missing.
  bool value_of(std::string_view option, std::string_view& value) {
    if (done()) return fail(std::string(option) + " needs a value");
    value = take();
    return true;
  }
  // Keeps only the first message, so a general complaint made further out cannot replace a precise
  // one. The constant false lets parsers write `return reader.fail(...)` or `reader.done() ||
  // reader.fail(...)`.
  bool fail(std::string message) {
    if (request_.error.empty()) request_.error = std::move(message);
    return false;
  }
  // Takes the option's value and accepts it as decimal from 0 to `max`; `out` is written only on
  // success. A lower bound is the caller's job, as --count and --size show.
  bool unsigned_value(std::string_view option, std::uint64_t max, std::uint64_t& out) {
    std::string_view text;
    if (!value_of(option, text)) return false;
    // strtoull needs a terminated string, and a string_view into the arguments promises none.
    const std::string copy(text);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
    // strtoull accepts a leading sign and would wrap a negative number round to a large positive
    // one, so signs are refused by hand. The test of `*end` refuses trailing characters: "10ms"
    // stops at 'm' instead of passing as 10.
    if (copy.empty() || copy[0] == '-' || copy[0] == '+' || errno != 0 || *end != '\0' ||
        value > max)
      return fail(std::string(option) + " takes a whole number up to " + std::to_string(max) +
                  ", not '" + copy + "'");
    out = value;
    return true;
  }

 private:
  std::span<const std::string_view> args_;
  // Index of the next argument not yet taken; it only grows, and equals the span's size when all
  // are used.
  std::size_t next_ = 0;
  CtlRequest& request_;
};

// Hexadecimal, so "10" is address 16. `address` keeps its old value on failure.
bool parse_address(std::string_view text, int& address) {
  const std::optional<int> value = parse_hex_byte(text);
  if (!value || !platform::is_memory_address(*value)) return false;
  address = *value;
  return true;
}

// With no argument, `first` and `last` keep the defaults of CtlRequest. A single address becomes a
// range of one: "05" gives 5 to 5, while "10-3F" splits at the dash into 16 to 63.
bool read_args(ArgumentReader& reader, CtlRequest& request) {
  if (reader.done()) return true;
  const std::string_view text = reader.take();
  const std::size_t dash = text.find('-');
  bool ok = false;
  if (dash == std::string_view::npos) {
    ok = parse_address(text, request.first);
    request.last = request.first;
  } else {
    // Both ends are inclusive and must ascend, so "3F-10" is refused. A failure may leave `first`
    // already changed; that does no harm, since the error path returns a fresh request.
    ok = parse_address(text.substr(0, dash), request.first) &&
         parse_address(text.substr(dash + 1), request.last) && request.first <= request.last;
  }
  if (!ok) return reader.fail(quoted(text) + " is not an address or range (use 05 or 10-3F)");
  if (!reader.done()) return reader.fail("takes one address or range");
  return true;
}

// Collects pairs in the order typed, repeats included. "10=5A" splits at index 2 into address 16
// and value 90.
bool write_args(ArgumentReader& reader, CtlRequest& request) {
  if (reader.done()) return reader.fail("names no byte to write (use ADDR=VALUE, e.g. 10=5A)");
  while (!reader.done()) {
    const std::string_view text = reader.take();
    // The npos case must be caught before the substr below: npos + 1 wraps to 0, so a bare "10"
    // would be read as both address and value, and 10H would be written with 10H.
    const std::size_t equals = text.find('=');
    int address = 0;
    const std::optional<int> value =
        equals == std::string_view::npos ? std::nullopt : parse_hex_byte(text.substr(equals + 1));
    if (!value || !parse_address(text.substr(0, equals), address))
      return reader.fail(quoted(text) +
                         " is not ADDR=VALUE (hexadecimal, address 00-3F, value 00-FF)");
    request.writes.emplace_back(address, static_cast<std::uint8_t>(*value));
  }
  return true;
}

// An empty `file` means none has been given yet, which is how a second FILE is noticed.
bool file_arg(ArgumentReader& reader, CtlRequest& request, std::string_view text) {
  if (!request.file.empty()) return reader.fail("takes one FILE");
  request.file = std::string(text);
  return true;
}

// Options and FILE may come in any order, so whether a FILE was named can be checked only after
// the loop.
bool load_args(ArgumentReader& reader, CtlRequest& request) {
  while (!reader.done()) {
    const std::string_view text = reader.take();
    std::string_view value;
    if (text == "--dry-run") {
      request.dry_run = true;
    } else if (text == "--load-acting") {
      std::string error;
      if (!reader.value_of(text, value)) return false;
      // parse_acting_list words its own error, which is passed on unchanged.
      if (!parse_acting_list(value, request.load_acting, error)) return reader.fail(error);
    } else if (text.size() > 1 && text[0] == '-') {
      return reader.fail("unknown option " + quoted(text));
    } else if (!file_arg(reader, request, text)) {
      return false;
    }
  }
  if (request.file.empty()) return reader.fail("names no FILE");
  return true;
}

// Only "--preamble" and "-" are special here; other arguments, including ones that start with a
// dash, become texts. The mix of texts and '-' is judged after the loop, so their order does not
// matter.
bool send_args(ArgumentReader& reader, CtlRequest& request) {
  while (!reader.done()) {
    const std::string_view text = reader.take();
    if (text == "--preamble") {
      request.preamble = true;
    } else if (text == "-") {
      request.from_stdin = true;
    } else if (text.empty()) {
      return reader.fail("an empty TEXT cannot be sent");
    } else {
      request.texts.emplace_back(text);
    }
  }
  if (request.from_stdin && !request.texts.empty())
    return reader.fail("takes either texts or '-', not both");
  if (!request.from_stdin && request.texts.empty())
    return reader.fail("names no TEXT (or '-' for standard input)");
  return true;
}

// The options of listen, echo and range; `allowed` lists those the
// command takes.
bool stream_args(ArgumentReader& reader, CtlRequest& request,
                 std::initializer_list<std::string_view> allowed) {
  while (!reader.done()) {
    const std::string_view option = reader.take();
    // Checked before the branches below, so a branch for an option the command does not list is
    // never reached: echo refuses --size here. A repeated option overwrites the earlier value.
    if (std::find(allowed.begin(), allowed.end(), option) == allowed.end())
      return reader.fail("unknown argument " + quoted(option));
    std::uint64_t number = 0;
    std::string_view value;
    if (option == "--count") {
      // Without a tighter range limit the bound is UINT32_MAX, so the cast to 32 bits below loses
      // nothing for listen and echo.
      const std::uint64_t limit =
          request.command == CommandId::kRange ? kRangeCountMax : UINT32_MAX;
      if (!reader.unsigned_value(option, limit, number)) return false;
      // Zero passes unsigned_value, which checks only the upper bound.
      if (number == 0) return reader.fail("--count takes a number from 1");
      request.count = static_cast<std::uint32_t>(number);
    } else if (option == "--timeout" && request.command == CommandId::kListen) {
      if (!reader.value_of(option, value)) return false;
      const std::string copy(value);
      char* end = nullptr;
      const double seconds = std::strtod(copy.c_str(), &end);
      // Written as a negated range so that NaN, which fails every comparison, is refused too;
      // infinity fails the upper bound of 365 days. "2.5" is accepted as two and a half seconds.
      if (copy.empty() || *end != '\0' || !(seconds > 0 && seconds <= 86400.0 * 365))
        return reader.fail("--timeout takes seconds above 0, not " + quoted(value));
      request.timeout_s = seconds;
    } else if (option == "--timeout") {
      // This branch is milliseconds, unlike listen's seconds above, which is why listen must be
      // tested first. The limit is one hour and fits the 32-bit field.
      if (!reader.unsigned_value(option, 3'600'000, number)) return false;
      request.timeout_ms = static_cast<std::int32_t>(number);
    } else if (option == "--format") {
      if (!reader.value_of(option, value)) return false;
      if (value == "text")
        request.format = ListenFormat::kText;
      else if (value == "json")
        request.format = ListenFormat::kJson;
      else if (value == "csv")
        request.format = ListenFormat::kCsv;
      else
        return reader.fail("--format takes text, json or csv, not " + quoted(value));
    } else if (option == "--size") {
      if (!reader.unsigned_value(option, kRangeSizeMax, number)) return false;
      // The upper bound was already enforced by unsigned_value; this adds the lower one.
      if (number < kRangeSizeMin)
        return reader.fail("--size takes " + std::to_string(kRangeSizeMin) + " to " +
                           std::to_string(kRangeSizeMax) + " bytes");
      request.size = static_cast<int>(number);
    } else if (option == "--interval") {
      if (!reader.unsigned_value(option, 3'600'000, number)) return false;
      request.interval_ms = static_cast<std::int32_t>(number);
    } else if (option == "--csv") {
      if (!reader.value_of(option, value)) return false;
      request.csv_file = std::string(value);
    }
  }
  return true;
}

// True when the arguments were all used and stored in the request. False comes with a message in
// `request.error`, which the caller completes.
bool command_args(ArgumentReader& reader, CtlRequest& request) {
  switch (request.command) {
    case CommandId::kStatus:
      return reader.done() || reader.fail("takes no arguments");
    case CommandId::kReset: {
      if (reader.done()) return true;
      const std::string_view text = reader.take();
      // Read as hexadecimal, which agrees with decimal for modes 0 to 8; "10" becomes 16 and is
      // refused. An extra argument after the mode gets the same message.
      const std::optional<int> mode = parse_hex_byte(text);
      if (!mode || !platform::is_test_mode(static_cast<std::int16_t>(*mode)) || !reader.done())
        return reader.fail(quoted(text) + " is not a test mode (0 to 8)");
      request.mode = static_cast<std::int16_t>(*mode);
      return true;
    }
    case CommandId::kRead:
      return read_args(reader, request);
    case CommandId::kWrite:
      return write_args(reader, request);
    case CommandId::kSave:
      if (reader.done()) return reader.fail("names no FILE");
      return file_arg(reader, request, reader.take()) &&
             (reader.done() || reader.fail("takes one FILE"));
    case CommandId::kLoad:
      return load_args(reader, request);
    case CommandId::kSend:
      return send_args(reader, request);
    case CommandId::kListen:
      return stream_args(reader, request, {"--count", "--timeout", "--format"});
    case CommandId::kEcho:
      return stream_args(reader, request, {"--count"});
    case CommandId::kRange:
      // Set before the options are read so that --count can replace it. Listen and echo leave
      // `count` at the default of CtlRequest when the option is absent.
      request.count = 100;
      return stream_args(reader, request,
                         {"--count", "--size", "--interval", "--timeout", "--csv"});
  }
  // Reached only for a CommandId that has no case above.
  return false;
}

bool asks_for_help(std::span<const std::string_view> args) {
  for (const std::string_view arg : args)
    if (arg == "--help" || arg == "-h") return true;
  return false;
}

// Starts from a fresh request, so nothing half parsed reaches the caller along with the error.
CtlRequest usage_error(std::string line) {
  CtlRequest request;
  request.kind = CtlRequest::kUsageError;
  request.error = std::move(line);
  return request;
}

}  // namespace

std::string ctl_help(std::string_view environment_help) {
  std::string help =
      "Usage: kovctl [--port BACKEND] COMMAND [ARGS]\n"
      "Drives the KOV radio data module on a PC printer port from scripts and pipes,\n"
      "on the same driver, port backends and kov.dat as kovdemo; needs no terminal.\n"
      "\n"
      "Commands:\n";
  for (const CommandInfo& info : kCommands) {
    std::string name(info.name);
    // Pads names to a column of 8 so the summaries line up. A longer name would be cut by resize,
    // so the width must grow with it.
    name.resize(8, ' ');
    help += "  " + name + std::string(info.summary) + "\n";
  }
  help +=
      "\n"
      "  --port BACKEND  the port backend, as KOV_LPT takes it; wins over KOV_LPT\n"
      "  -h, --help      show this help (after a command: that command's help)\n"
      "      --version   show the version and exit\n"
      "\n";
  help += environment_help;
  help +=
      "\n"
      "Exit status: 0 done, 1 the module or the link failed or a verify failed,\n"
      "2 a usage error. See kovctl(1) for profiles and the range test.\n";
  return help;
}

// Returns one request whose `kind` tells the caller what to do; for a command to run, `kind` keeps
// its default. `environment_help` is used only for the program's own help.
CtlRequest parse_ctl_command_line(std::span<const std::string_view> args,
                                  std::string_view environment_help) {
  std::optional<std::string> port;
  std::size_t next = 0;
  // Stops at the first argument without a leading dash, which must be the command name; --port is
  // therefore recognised only before it. Help and version return at once, leaving later arguments
  // unread.
  while (next < args.size() && args[next].starts_with("-")) {
    const std::string_view option = args[next++];
    if (option == "--help" || option == "-h") {
      CtlRequest request;
      request.kind = CtlRequest::kHelp;
      request.help = ctl_help(environment_help);
      return request;
    }
    if (option == "--version") {
      CtlRequest request;
      request.kind = CtlRequest::kVersion;
      return request;
    }
    if (option != "--port") {
      // The unknown option travels in `refused` with an empty `error`, unlike the other usage
      // errors, so the caller has to look at both.
      CtlRequest request = usage_error("");
      request.refused = std::string(option);
      return request;
    }
    if (next >= args.size() || args[next].empty())
      return usage_error(
          "kovctl: --port needs a backend such as sim or bridge:PATH (see kovctl --help)");
    // Held aside because the request is created only once the command is known. A repeated --port
    // replaces the earlier one.
    port = std::string(args[next++]);
  }
  if (next >= args.size())
    return usage_error("kovctl: no command given (see kovctl --help for the commands)");
  const CommandInfo* info = find_command(args[next]);
  if (!info)
    return usage_error("kovctl: unknown command '" + std::string(args[next]) +
                       "' (see kovctl --help for the commands)");
  const std::span<const std::string_view> rest = args.subspan(next + 1);
  CtlRequest request;
  request.port = port;
  request.command = info->id;
  // Tested before the arguments are parsed, so `kovctl write --help` shows help instead of
  // complaining that no byte is named. The flag counts anywhere after the command name.
  if (asks_for_help(rest)) {
    request.kind = CtlRequest::kHelp;
    request.help = command_help(*info);
    return request;
  }
  ArgumentReader reader(rest, request);
  if (!command_args(reader, request)) {
    // Adds the command name and a pointer to its help: `kovctl echo --count 0` yields "kovctl
    // echo: --count takes a number from 1 (see kovctl echo --help)".
    std::string line = "kovctl " + std::string(info->name) + ": " + request.error +
                       " (see kovctl " + std::string(info->name) + " --help)";
    return usage_error(std::move(line));
  }
  return request;
}

}  // namespace kov::ctl
