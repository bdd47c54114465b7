// kovsim: serves the simulated module on a Unix socket through the port
// bridge, for kovdemo, lptbyte and lptnorm started with KOV_LPT=bridge:PATH.
// Prints one line per access of the ECR so that the port mode programs can
// be checked. Ends on SIGINT or SIGTERM and removes its socket.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backends/bridge_server.h"
#include "platform/clocks.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"

namespace {

using kov::sim::Bytes;
using kov::sim::Silence;

// The defaults quoted here are plain text; they have to be changed together with the initial
// values in Options.
constexpr const char* kHelp =
    "Usage: kovsim [OPTION]... SOCKET\n"
    "Serves the simulated KOV module on the Unix socket SOCKET, for programs\n"
    "started with KOV_LPT=bridge:SOCKET. Hexadecimal values may start with 0x.\n"
    "\n"
    "  --base HEX           port base the module answers at: 378 (default) or 278\n"
    "  --echo-delay MS      the echo station answers each text after MS ms (default 250)\n"
    "  --no-echo            no echo station\n"
    "  --latency N          each reaction shows N status reads late (21 or more\n"
    "                       makes every wait of the PC time out)\n"
    "  --stall N:M          after every N nibbles the status lines freeze for M reads\n"
    "  --silent KIND        the module does not answer: paper-end-low (PAPER END\n"
    "                       held at 0) or no-answer (a request is never acknowledged)\n"
    "  --offer HEX,HEX,...  offer these bytes to the PC as one unit, valid Packet or\n"
    "                       not (may be given more than once)\n"
    "  --ecr HEX            the ECR's value at start (default 15)\n"
    "  --ecr-log FILE       write the ECR lines to FILE instead of standard output\n"
    "  --help               show this help and exit\n"
    "\n"
    "Each ECR access prints a line such as \"ECR read 0x15\" or \"ECR write 0x35\".\n";

// The initial values are the defaults: an option that is not given leaves its member as it stands
// here.
struct Options {
  std::string socket;
  std::uint16_t base = kov::sim::kDefaultBase;
  bool echo = true;
  std::uint32_t echo_delay_ms = kov::sim::kEchoDelayMs;
  std::uint32_t latency = 0;
  std::uint32_t stall_after = 0;
  std::uint32_t stall_reads = 0;
  Silence silence = Silence::kNone;
  std::vector<Bytes> offers;
  std::uint8_t ecr = kov::sim::kDefaultEcr;
  std::string ecr_log;
  bool help = false;
};

// Whole-string unsigned number in `base` (16 also takes a 0x prefix).
std::optional<unsigned long> parse_number(std::string_view text, int base, unsigned long max) {
  std::string copy(text);
  // strtoul would accept a sign and turn "-1" into a huge value, and would read an empty text as 0
  // without an error, so both are refused first.
  if (copy.empty() || copy[0] == '-' || copy[0] == '+') return std::nullopt;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  unsigned long value = std::strtoul(copy.c_str(), &end, base);
  // The end pointer must have reached the terminator: "12ab" in base 10 stops at the "a" and is
  // refused.
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

std::optional<Bytes> parse_bytes(std::string_view text) {
  Bytes bytes;
  while (true) {
    std::size_t comma = text.find(',');
    // Without a comma, substr takes the whole rest. "01,0xFF" gives the bytes 01 and FF, while an
    // empty piece, as in "01,,02" or after a trailing comma, makes the whole list bad.
    auto byte = parse_number(text.substr(0, comma), 16, 0xFF);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*byte));
    if (comma == std::string_view::npos) return bytes;
    text.remove_prefix(comma + 1);
  }
}

std::optional<Silence> parse_silence(std::string_view text) {
  if (text == "paper-end-low") return Silence::kPaperEndLow;
  if (text == "no-answer") return Silence::kNoAnswer;
  return std::nullopt;
}

// Applies one option that takes a value; false if the value is bad.
bool apply_option(std::string_view name, std::string_view value, Options& options) {
  if (name == "--base") {
    auto base = parse_number(value, 16, 0xFFFF);
    // The value is read as hexadecimal, so "378" and "0x378" both match 0x378.
    if (!base || (*base != 0x378 && *base != 0x278)) return false;
    options.base = static_cast<std::uint16_t>(*base);
  } else if (name == "--echo-delay") {
    auto ms = parse_number(value, 10, 0x7FFFFFFF);
    if (!ms) return false;
    options.echo_delay_ms = static_cast<std::uint32_t>(*ms);
  } else if (name == "--latency") {
    auto reads = parse_number(value, 10, 0xFFFFFFFF);
    if (!reads) return false;
    options.latency = static_cast<std::uint32_t>(*reads);
  } else if (name == "--stall") {
    // "21:5" gives stall_after 21 and stall_reads 5. A second colon ends up in the right-hand
    // part, where parse_number refuses it. Both numbers are checked before either is stored.
    std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    auto after = parse_number(value.substr(0, colon), 10, 0xFFFFFFFF);
    auto reads = parse_number(value.substr(colon + 1), 10, 0xFFFFFFFF);
    if (!after || !reads) return false;
    options.stall_after = static_cast<std::uint32_t>(*after);
    options.stall_reads = static_cast<std::uint32_t>(*reads);
  } else if (name == "--silent") {
    auto silence = parse_silence(value);
    if (!silence) return false;
    options.silence = *silence;
  } else if (name == "--offer") {
    auto bytes = parse_bytes(value);
    if (!bytes) return false;
    // Each use adds a unit instead of replacing the last, and the order of the command line is
    // kept.
    options.offers.push_back(std::move(*bytes));
  } else if (name == "--ecr") {
    auto ecr = parse_number(value, 16, 0xFF);
    if (!ecr) return false;
    options.ecr = static_cast<std::uint8_t>(*ecr);
  } else if (name == "--ecr-log") {
    // An empty name is refused because run takes an empty ecr_log to mean standard output.
    if (value.empty()) return false;
    options.ecr_log = value;
  } else {
    return false;
  }
  return true;
}

// Tells parse_options which names use up the argument after them. The list must match the branches
// of apply_option: a name missing here is reported as unexpected, and one missing there as a bad
// value.
bool takes_value(std::string_view name) {
  for (std::string_view known : {"--base", "--echo-delay", "--latency", "--stall", "--silent",
                                 "--offer", "--ecr", "--ecr-log"}) {
    if (name == known) return true;
  }
  return false;
}

// Reads the command line; nullopt after printing the reason on stderr.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Returns at once, so arguments after --help are not looked at and the socket may be missing;
    // a bad argument before it has already failed.
    if (arg == "--help") {
      options.help = true;
      return options;
    }
    if (arg == "--no-echo") {
      options.echo = false;
    } else if (takes_value(arg)) {
      // The bounds test comes first, so argv[i + 1] is read only when it exists. That argument is
      // taken as the value even if it starts with a dash.
      if (i + 1 >= argc || !apply_option(arg, argv[i + 1], options)) {
        std::fprintf(stderr, "kovsim: bad or missing value for %s (see kovsim --help)\n", argv[i]);
        return std::nullopt;
      }
      ++i;
    } else if (arg.starts_with("-") || !options.socket.empty()) {
      std::fprintf(stderr, "kovsim: unexpected argument %s (see kovsim --help)\n", argv[i]);
      return std::nullopt;
    } else {
      options.socket = arg;
    }
  }
  if (options.socket.empty()) {
    std::fprintf(stderr, "kovsim: no socket path given (see kovsim --help)\n");
    return std::nullopt;
  }
  return options;
}

// The write end of the pipe that ends the server; the handler only writes it.
int stop_pipe_write = -1;

// Runs as a signal handler, so it keeps to write, which is async-signal-safe. errno is put back
// because the interrupted code may be about to read it.
void request_stop(int) {
  int saved = errno;
  char byte = 0;
  (void)!::write(stop_pipe_write, &byte, 1);
  errno = saved;
}

bool install_stop_handlers(int write_fd) {
  // Set before the handlers are installed, so that a signal arriving right away finds a valid
  // descriptor.
  stop_pipe_write = write_fd;
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0)
    return false;
  // A reader of the ECR lines that goes away must not end the server.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// Runs before the server listens, so a client meets the module with its delays, faults and offers
// already in place.
void configure(kov::sim::SimModule& module, const Options& options) {
  module.set_echo(options.echo);
  module.set_echo_delay(options.echo_delay_ms);
  module.set_latency(options.latency);
  module.set_stall(options.stall_after, options.stall_reads);
  module.set_silence(options.silence);
  for (const Bytes& bytes : options.offers) module.offer(bytes);
}

// Sets up the log, the stop pipe, the module and the socket in that order, then serves until told
// to stop. A setup step that fails prints its reason and gives exit status 1.
int run(const Options& options) {
  std::FILE* ecr_out = stdout;
  if (!options.ecr_log.empty()) {
    ecr_out = std::fopen(options.ecr_log.c_str(), "w");
    if (!ecr_out) {
      std::fprintf(stderr, "kovsim: cannot write %s: %s\n", options.ecr_log.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  int stop_pipe[2];
  // The handlers are installed only once the pipe exists, since stop_pipe[1] has no value before
  // that.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0 || !install_stop_handlers(stop_pipe[1])) {
    std::fprintf(stderr, "kovsim: cannot set up signal handling: %s\n", std::strerror(errno));
    return 1;
  }

  // Clock, module and port are each built from the one before; as locals they are destroyed in
  // reverse, so none goes before its user.
  kov::platform::MonotonicClock clock;
  kov::sim::SimModule module(clock);
  configure(module, options);
  kov::sim::SimPort port(module, options.base, options.ecr);
  // Prints two hexadecimal digits for each access, so a read of 0x05 gives "ECR read 0x05".
  port.set_ecr_listener([ecr_out](const kov::sim::EcrAccess& access) {
    std::fprintf(ecr_out, "ECR %s 0x%02X\n",
                 access.kind == kov::sim::EcrAccess::kRead ? "read" : "write", access.value);
    // Output to a file or pipe is normally buffered in blocks; flushing lets a program that
    // follows the lines see each access as it happens.
    std::fflush(ecr_out);
  });

  std::string error;
  auto server = kov::platform::BridgeServer::listen(options.socket, error);
  if (!server) {
    std::fprintf(stderr, "kovsim: %s\n", error.c_str());
    return 1;
  }
  server->set_refusal_listener(
      [] { std::fprintf(stderr, "kovsim: refused a second client: another one is connected\n"); });
  // Status messages go to stderr so that standard output carries nothing but ECR lines.
  std::fprintf(stderr, "kovsim: serving the simulated module on %s\n", options.socket.c_str());
  // Gets the read end of the pipe, which becomes readable when request_stop writes its byte. The
  // log is closed only after serve returns, because the listener writes to it while serving.
  server->serve(port, stop_pipe[0]);
  if (ecr_out != stdout) std::fclose(ecr_out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 marks a bad command line, 1 a failed setup in run, and 0 a normal end or --help.
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) return 2;
  // Checked before run, since options returned for --help may hold no socket path.
  if (options->help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  return run(*options);
}
