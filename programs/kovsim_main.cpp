// kovsim: serves the simulated module on a Unix socket through the port
// bridge, for kovdemo, lptbyte and lptnorm started with KOV_LPT=bridge:PATH.
// Given several sockets it serves one module on each, all on one shared
// air, and prints a line for every Packet on the air. Prints one line per
// access of the ECR so that the port mode programs can be checked. Ends on
// SIGINT or SIGTERM and removes its sockets.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/monotonic_clock.h"
#include "ports/bridge/bridge_server.h"
#include "programs/command_line.h"
#include "protocol/link_settings.h"
#include "sim/air.h"
#include "sim/module_station.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"

namespace {

using kov::sim::Bytes;
using kov::sim::Silence;

constexpr const char* kHelp =
    "Usage: kovsim [OPTION]... SOCKET [SOCKET]...\n"
    "Serves the simulated KOV module on the Unix socket SOCKET, for programs\n"
    "started with KOV_LPT=bridge:SOCKET. Given several sockets, serves one module\n"
    "on each, all on one shared air: a text one module sends reaches the others\n"
    "after its air time. Hexadecimal values may start with 0x.\n"
    "\n"
    "  --base HEX           port base the module answers at: 378 (default) or 278\n"
    "  --echo               an echo station for each module (the default with one\n"
    "                       socket)\n"
    "  --echo-delay MS      the echo station answers after MS ms (default 250)\n"
    "  --no-echo            no echo station (the default with several sockets)\n"
    "  --latency N          each reaction shows N status reads late (21 or more\n"
    "                       makes every wait of the PC time out)\n"
    "  --stall N:M          after every N nibbles the status lines freeze for M reads\n"
    "  --silent KIND        the module does not answer: paper-end-low (PAPER END\n"
    "                       held at 0) or no-answer (a request is never acknowledged)\n"
    "  --offer HEX,HEX,...  offer these bytes to the PC as one unit, valid Packet or\n"
    "                       not (may be given more than once)\n"
    "  --ecr HEX            the ECR's value at start (default 15)\n"
    "  --ecr-log FILE       write the ECR lines to FILE instead of standard output\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "The shared air, with several sockets:\n"
    "  --air-rate BPS       bits per second on the air (default 9600); a Packet's\n"
    "                       air time is its bytes, plus the sender's preamble\n"
    "                       (memory 01H, in bytes) when its preamble flag is set\n"
    "  --loss P             each receiver misses each Packet with probability P,\n"
    "                       0 to 1 (default 0)\n"
    "  --seed N             seed of the loss draws (default: a new one, printed)\n"
    "  --no-collisions      Packets whose air times overlap both arrive (by default\n"
    "                       both are lost)\n"
    "  --air-log FILE       write the air lines to FILE instead of standard output\n"
    "\n"
    "The latency, stall, silent and offer settings apply to every module. Each ECR\n"
    "access prints a line such as \"ECR read 0x15\" or \"ECR write 0x35\". With\n"
    "several sockets the air log starts with the settings and the seed, then has a\n"
    "line per Packet and receiver, such as\n"
    "\"t=12.345 from=1 to=2 length=6 delivered\" or \"... lost: collision with\n"
    "station 2\", and ends with the totals; station N serves the Nth SOCKET.\n";

struct Options {
  std::vector<std::string> sockets;
  std::uint16_t base = kov::sim::kDefaultBase;
  std::optional<bool> echo;  // unset: on for one socket, off for several
  std::uint32_t echo_delay_ms = kov::sim::kEchoDelayMs;
  std::uint32_t latency = 0;
  std::uint32_t stall_after = 0;
  std::uint32_t stall_reads = 0;
  Silence silence = Silence::kNone;
  std::vector<Bytes> offers;
  std::uint8_t ecr = kov::sim::kDefaultEcr;
  std::string ecr_log;
  kov::sim::AirSettings air;
  std::optional<std::uint64_t> seed;
  std::string air_log;
  bool help = false;
  bool version = false;
};

// Whole-string unsigned number in `base` (16 also takes a 0x prefix).
std::optional<unsigned long> parse_number(std::string_view text, int base, unsigned long max) {
  std::string copy(text);
  if (copy.empty() || copy[0] == '-' || copy[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(copy.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

// Whole-string probability from 0 to 1.
std::optional<double> parse_probability(std::string_view text) {
  std::string copy(text);
  if (copy.empty() || copy[0] == '-' || copy[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

std::optional<Bytes> parse_bytes(std::string_view text) {
  Bytes bytes;
  while (true) {
    std::size_t comma = text.find(',');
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
    if (!base || !kov::platform::is_printer_port(static_cast<std::uint16_t>(*base))) return false;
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
    options.offers.push_back(std::move(*bytes));
  } else if (name == "--ecr") {
    auto ecr = parse_number(value, 16, 0xFF);
    if (!ecr) return false;
    options.ecr = static_cast<std::uint8_t>(*ecr);
  } else if (name == "--ecr-log") {
    if (value.empty()) return false;
    options.ecr_log = value;
  } else if (name == "--air-rate") {
    auto rate = parse_number(value, 10, 1'000'000'000);
    if (!rate || *rate == 0) return false;
    options.air.bit_rate = static_cast<std::uint32_t>(*rate);
  } else if (name == "--loss") {
    auto loss = parse_probability(value);
    if (!loss) return false;
    options.air.loss = *loss;
  } else if (name == "--seed") {
    auto seed = parse_number(value, 10, 0xFFFFFFFFFFFFFFFFul);
    if (!seed) return false;
    options.seed = *seed;
  } else if (name == "--air-log") {
    if (value.empty()) return false;
    options.air_log = value;
  } else {
    return false;
  }
  return true;
}

bool takes_value(std::string_view name) {
  for (std::string_view known :
       {"--base", "--echo-delay", "--latency", "--stall", "--silent", "--offer", "--ecr",
        "--ecr-log", "--air-rate", "--loss", "--seed", "--air-log"}) {
    if (name == known) return true;
  }
  return false;
}

// Reads the command line; nullopt after printing the reason on stderr.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--version") {
      options.version = true;
      return options;
    }
    if (arg == "--no-echo") {
      options.echo = false;
    } else if (arg == "--echo") {
      options.echo = true;
    } else if (arg == "--no-collisions") {
      options.air.collisions = false;
    } else if (takes_value(arg)) {
      if (i + 1 >= argc || !apply_option(arg, argv[i + 1], options)) {
        std::fprintf(stderr, "kovsim: bad or missing value for %s (see kovsim --help)\n", argv[i]);
        return std::nullopt;
      }
      ++i;
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "kovsim: unexpected argument %s (see kovsim --help)\n", argv[i]);
      return std::nullopt;
    } else if (std::find(options.sockets.begin(), options.sockets.end(), arg) !=
               options.sockets.end()) {
      std::fprintf(stderr, "kovsim: socket %s given twice (see kovsim --help)\n", argv[i]);
      return std::nullopt;
    } else {
      options.sockets.emplace_back(arg);
    }
  }
  if (options.sockets.empty()) {
    std::fprintf(stderr, "kovsim: no socket path given (see kovsim --help)\n");
    return std::nullopt;
  }
  return options;
}

// The write end of the pipe that ends the server; the handler only writes it.
int stop_pipe_write = -1;

void request_stop(int) {
  int saved = errno;
  char byte = 0;
  (void)!::write(stop_pipe_write, &byte, 1);
  errno = saved;
}

bool install_stop_handlers(int write_fd) {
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

void configure(kov::sim::SimModule& module, const Options& options) {
  module.set_echo(options.echo.value_or(options.sockets.size() == 1));
  module.set_echo_delay(options.echo_delay_ms);
  module.set_latency(options.latency);
  module.set_stall(options.stall_after, options.stall_reads);
  module.set_silence(options.silence);
  for (const Bytes& bytes : options.offers) module.offer(bytes);
}

// A file named on the command line, or standard output; null after saying
// why on stderr.
std::FILE* open_output(const std::string& path) {
  if (path.empty()) return stdout;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file)
    std::fprintf(stderr, "kovsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return file;
}

void print_line(std::FILE* out, const std::string& line) {
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

// One simulated module and the socket it is served on.
struct Module {
  Module(kov::platform::Clock& clock, const Options& options)
      : module(clock), port(module, options.base, options.ecr) {
    configure(module, options);
  }
  kov::sim::SimModule module;
  kov::sim::SimPort port;
  std::unique_ptr<kov::platform::BridgeServer> server;
  std::unique_ptr<kov::sim::ModuleStation> station;  // with several modules
};

std::string air_totals(const kov::sim::AirCounters& c) {
  return "air: " + std::to_string(c.transmitted) + " Packets on the air, " +
         std::to_string(c.collided) +
         " of them collided; receptions: " + std::to_string(c.delivered) + " delivered, " +
         std::to_string(c.lost_loss) + " lost by random loss, " + std::to_string(c.lost_collision) +
         " lost in collisions, " + std::to_string(c.lost_off_air) + " lost off the air, " +
         std::to_string(c.lost_full) + " lost to a full receiver";
}

int run(const Options& options) {
  std::FILE* ecr_out = open_output(options.ecr_log);
  if (!ecr_out) return 1;
  const bool shared_air = options.sockets.size() > 1;
  std::FILE* air_out = shared_air ? open_output(options.air_log) : stdout;
  if (!air_out) return 1;
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0 || !install_stop_handlers(stop_pipe[1])) {
    std::fprintf(stderr, "kovsim: cannot set up signal handling: %s\n", std::strerror(errno));
    return 1;
  }

  kov::platform::MonotonicClock clock;
  const std::uint64_t seed = options.seed.value_or(std::random_device{}());
  kov::sim::SeededRandom random(seed);
  kov::sim::Air air(clock, random, options.air);
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<kov::platform::BridgeServer::Binding> bindings;
  for (const std::string& socket : options.sockets) {
    auto& m = *modules.emplace_back(std::make_unique<Module>(clock, options));
    const std::string suffix =
        shared_air ? " (station " + std::to_string(modules.size()) + ")" : std::string();
    m.port.set_ecr_listener([ecr_out, suffix](const kov::sim::EcrAccess& access) {
      std::fprintf(ecr_out, "ECR %s 0x%02X%s\n",
                   access.kind == kov::sim::EcrAccess::kRead ? "read" : "write", access.value,
                   suffix.c_str());
      std::fflush(ecr_out);
    });
    std::string error;
    m.server = kov::platform::BridgeServer::listen(socket, error);
    if (!m.server) {
      std::fprintf(stderr, "kovsim: %s\n", error.c_str());
      return 1;
    }
    m.server->set_refusal_listener([socket] {
      std::fprintf(stderr, "kovsim: refused a second client on %s: another one is connected\n",
                   socket.c_str());
    });
    m.server->set_overflow_listener([socket] {
      std::fprintf(stderr,
                   "kovsim: dropped the client on %s: it leaves its answers unread (more than %zu "
                   "bytes)\n",
                   socket.c_str(), kov::platform::BridgeServer::kOutputBound);
    });
    m.server->set_end_listener([&m, socket] {
      if (m.module.lose_pc())
        std::fprintf(stderr,
                     "kovsim: the client on %s left in the middle of a Packet; that Packet is "
                     "lost\n",
                     socket.c_str());
    });
    if (shared_air) m.station = std::make_unique<kov::sim::ModuleStation>(m.module, air);
    bindings.push_back({*m.server, m.port});
  }

  kov::platform::BridgeServer::Tick tick;
  if (shared_air) {
    print_line(air_out, kov::sim::describe(options.air, seed));
    for (std::size_t i = 0; i < options.sockets.size(); ++i) {
      std::fprintf(stderr, "kovsim: serving station %zu on %s\n", i + 1,
                   options.sockets[i].c_str());
    }
    tick = [&air, &clock, air_out] {
      for (const kov::sim::AirReport& report : air.settle())
        print_line(air_out, kov::sim::air_log_line(report));
      if (!air.busy()) return -1;
      const auto wait = static_cast<std::int32_t>(static_cast<std::uint32_t>(air.next_end()) -
                                                  static_cast<std::uint32_t>(clock.now_ms()));
      return wait > 0 ? static_cast<int>(wait) : 0;
    };
  } else {
    std::fprintf(stderr, "kovsim: serving the simulated module on %s\n",
                 options.sockets[0].c_str());
  }
  kov::platform::BridgeServer::serve_all(bindings, stop_pipe[0], tick);
  if (shared_air) print_line(air_out, air_totals(air.counters()));
  if (ecr_out != stdout) std::fclose(ecr_out);
  if (air_out != stdout) std::fclose(air_out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) return 2;
  if (options->help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s\n", kov::platform::version_line("kovsim").c_str());
    return 0;
  }
  return run(*options);
}
