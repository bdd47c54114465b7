// kovsim: serves the simulated module on a Unix socket through the port
// bridge, for kovdemo, lptbyte and lptnorm started with KOV_LPT=bridge:PATH.
// Given several sockets it serves one module on each, all on one shared
// air, and prints a line for every Packet on the air. Prints one line per
// access of the ECR so that the port mode programs can be checked. Ends on
// SIGINT or SIGTERM and removes its sockets.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/line_sink.h"
#include "platform/monotonic_clock.h"
#include "platform/private_file.h"
#include "ports/bridge/bridge_server.h"
#include "ports/bridge/socket_access.h"
#include "programs/command_line.h"
#include "programs/kovsim_options.h"
#include "programs/kovsim_serving.h"
#include "sim/air.h"
#include "sim/bytes.h"
#include "sim/module_station.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"

namespace {

using kov::programs::KovsimOptions;
using kov::sim::Bytes;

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
  // A reader of the ECR or air lines that goes away must not end the server.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

void configure(kov::sim::SimModule& module, const KovsimOptions& options) {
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
  std::string reason;
  std::FILE* file =
      kov::platform::open_private_file(path, kov::platform::WriteMode::kTruncate, reason);
  if (!file) std::fprintf(stderr, "kovsim: cannot write %s: %s\n", path.c_str(), reason.c_str());
  return file;
}

// The air lines or the ECR lines, on a file or standard output. The first
// line that cannot be written is told on stderr at once and ends the
// writing; the lines after it are counted, and the program's status is then
// 1. A reader of standard output that goes away is such a failure, not the
// end of the server (SIGPIPE is ignored). Lines come from several threads;
// the logs share `lock`, since both may go to standard output.
class CheckedLog {
 public:
  // `kind` names the lines: "air" or "ECR".
  CheckedLog(std::FILE* out, std::string name, std::string kind, std::mutex& lock)
      : out_(out), name_(std::move(name)), kind_(std::move(kind)), lock_(lock) {}

  void write(const std::string& line) {
    const std::lock_guard<std::mutex> held(lock_);
    if (!failure_) {
      failure_ = kov::platform::write_line_to(out_, line);
      if (failure_) {
        std::fprintf(stderr, "kovsim: cannot write the %s log to %s: %s; no more %s lines\n",
                     kind_.c_str(), name_.c_str(), failure_->c_str(), kind_.c_str());
      }
    }
    if (failure_) ++unwritten_;
  }

  // At the end: false, after one line on stderr, when lines were lost.
  bool report_losses() const {
    if (!failure_) return true;
    std::fprintf(stderr, "kovsim: %llu %s lines were not written to %s: %s\n",
                 static_cast<unsigned long long>(unwritten_), kind_.c_str(), name_.c_str(),
                 failure_->c_str());
    return false;
  }

 private:
  std::FILE* out_;
  std::string name_;
  std::string kind_;
  std::mutex& lock_;
  kov::platform::WriteFailure failure_;
  unsigned long long unwritten_ = 0;
};

std::string output_name(std::FILE* out, const std::string& path) {
  return out == stdout ? "standard output" : path;
}

// One simulated module and the socket it is served on; `served` is the
// port under the module's lock, since the air's thread reaches into the
// module too.
struct Module {
  Module(kov::platform::Clock& clock, const KovsimOptions& options)
      : module(clock), port(module, options.base, options.ecr), served(port, lock) {
    configure(module, options);
  }
  std::mutex lock;
  kov::sim::SimModule module;
  kov::sim::SimPort port;
  kov::programs::LockedPort served;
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

int run(const KovsimOptions& options) {
  std::FILE* ecr_out = open_output(options.ecr_log);
  if (!ecr_out) return 1;
  const bool shared_air = options.sockets.size() > 1;
  std::FILE* air_out = shared_air ? open_output(options.air_log) : stdout;
  if (!air_out) return 1;
  std::mutex log_lock;
  CheckedLog ecr_log(ecr_out, output_name(ecr_out, options.ecr_log), "ECR", log_lock);
  CheckedLog air_log(air_out, output_name(air_out, options.air_log), "air", log_lock);
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0 || !install_stop_handlers(stop_pipe[1])) {
    std::fprintf(stderr, "kovsim: cannot set up signal handling: %s\n", std::strerror(errno));
    return 1;
  }

  kov::platform::MonotonicClock clock;
  const std::uint64_t seed = options.seed.value_or(std::random_device{}());
  kov::sim::SeededRandom random(seed);
  kov::sim::Air air(clock, random, options.air);
  std::mutex air_lock;
  kov::programs::AirSettler settler(air, clock, air_lock, [&air_log](const kov::sim::AirReport& r) {
    air_log.write(kov::sim::air_log_line(r));
  });
  if (!settler.ready()) {
    std::fprintf(stderr, "kovsim: cannot set up the air's wake-up: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<kov::platform::BridgeServer::Binding> bindings;
  for (const std::string& socket : options.sockets) {
    auto& m = *modules.emplace_back(std::make_unique<Module>(clock, options));
    const std::string suffix =
        shared_air ? " (station " + std::to_string(modules.size()) + ")" : std::string();
    m.port.set_ecr_listener([&ecr_log, suffix](const kov::sim::EcrAccess& access) {
      char value[8];
      std::snprintf(value, sizeof value, "0x%02X", access.value);
      ecr_log.write(std::string("ECR ") +
                    (access.kind == kov::sim::EcrAccess::kRead ? "read " : "write ") + value +
                    suffix);
    });
    kov::platform::Error error;
    m.server = kov::platform::BridgeServer::listen(socket, error);
    if (!m.server) {
      std::fprintf(stderr, "%s\n", kov::platform::error_line("kovsim", error).c_str());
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
      bool cut = false;
      {
        const std::lock_guard<std::mutex> held(m.lock);
        cut = m.module.lose_pc();
      }
      if (cut)
        std::fprintf(stderr,
                     "kovsim: the client on %s left in the middle of a Packet; that Packet is "
                     "lost\n",
                     socket.c_str());
    });
    m.server->set_stranger_listener([socket](uid_t user) {
      std::fprintf(stderr,
                   "kovsim: refused a client of %s on %s: only your own user or root is served\n",
                   kov::platform::bridge::describe_user(user).c_str(), socket.c_str());
    });
    if (shared_air)
      m.station = std::make_unique<kov::sim::ModuleStation>(
          m.module, air,
          kov::sim::StationGuards{&m.lock, &air_lock, [&settler] { settler.wake(); }});
    bindings.push_back({*m.server, m.served});
  }

  std::thread air_thread;
  if (shared_air) {
    air_log.write(kov::sim::describe(options.air, seed));
    for (std::size_t i = 0; i < options.sockets.size(); ++i) {
      std::fprintf(stderr, "kovsim: serving station %zu on %s\n", i + 1,
                   options.sockets[i].c_str());
    }
    try {
      air_thread = std::thread([&settler, &stop_pipe] { settler.run(stop_pipe[0]); });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "kovsim: cannot start the air's thread: %s\n", e.what());
      return 1;
    }
  } else {
    std::fprintf(stderr, "kovsim: serving the simulated module on %s\n",
                 options.sockets[0].c_str());
  }
  kov::platform::BridgeServer::serve_on_threads(bindings, stop_pipe[0],
                                                kov::programs::serving_threads(bindings.size()));
  if (air_thread.joinable()) air_thread.join();
  if (shared_air) air_log.write(air_totals(air.counters()));
  if (ecr_out != stdout) std::fclose(ecr_out);
  if (air_out != stdout) std::fclose(air_out);
  const bool ecr_lines_written = ecr_log.report_losses();
  const bool air_lines_written = air_log.report_losses();
  return ecr_lines_written && air_lines_written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args = kov::platform::arguments_of(argc, argv);
  auto parsed = kov::programs::parse_kovsim_options(args);
  if (const auto* refusal = std::get_if<kov::platform::Error>(&parsed)) {
    std::fprintf(stderr, "%s\n", kov::platform::error_line("kovsim", *refusal).c_str());
    return kov::platform::kUsageExitStatus;
  }
  const auto* options = std::get_if<KovsimOptions>(&parsed);
  if (options->help) return kov::platform::print_answer("kovsim", kov::programs::kKovsimHelp);
  if (options->version)
    return kov::platform::print_answer("kovsim", kov::platform::version_line("kovsim") + "\n");
  return run(*options);
}
