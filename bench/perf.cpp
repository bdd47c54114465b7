// kov_perf: the performance figures of the whole system in one table, each
// beside its bound, measured in one run. Exits 1 when a bound is missed.
//
//   kov_perf --build DIR [--short] [--only GROUP]
//
// DIR is the build folder that holds programs/kovdemo and programs/kovsim. --short
// measures for less time, and only the counted figures (port accesses,
// terminal bytes, memory, the queue's time ratio) can fail it; the timed
// ones are shown but do not count, as a shared machine makes them noisy.
// --only runs one group (accesses, cpu, queue, latency, idle, terminal,
// memory, bridge, stations, kovctl).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/link_service.h"
#include "app/tx_queue.h"
#include "console/virtual_console.h"
#include "ctl/commands.h"
#include "driver/driver.h"
#include "platform/monotonic_clock.h"
#include "platform/stdio_file_system.h"
#include "platform/system_heap.h"
#include "ports/bridge/bridge_port.h"
#include "screen/screen.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/app_fakes.h"
#include "tests/support/child_process.h"
#include "tests/support/counting_port.h"
#include "tests/support/driver_probe.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_wall_clock.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/tmux_session.h"

namespace kov::bench {

using app::Application;
using app::ScreenTxEcho;
using app::Settings;
using app::TxQueue;
using driver::Driver;
using driver::DriverEvent;
using driver::DriverResult;
using driver::KOV_OK;
using driver::KOV_PENDING;
using platform::Packet;
using screen::MessageKind;
using screen::Screen;
using testing::CountingPort;
namespace {

using Clock = std::chrono::steady_clock;

// The CPU time this thread has used.
std::int64_t cpu_now_ns() {
  timespec time{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------- the table

struct Row {
  std::string figure;
  std::string value;
  std::string bound;
  bool within;
  bool counted;  // a count, not a time: holds on any machine
};

class Table {
 public:
  explicit Table(bool short_mode) : short_mode_(short_mode) {}
  void add(std::string figure, std::string value, std::string bound, bool within, bool counted) {
    rows_.push_back({std::move(figure), std::move(value), std::move(bound), within, counted});
  }
  void note(std::string text) { notes_.push_back(std::move(text)); }
  // Prints the table; true when every bound that counts in this mode holds.
  bool print() const {
    bool all_within = true;
    std::printf("%-58s %-22s %-18s %s\n", "figure", "measured", "bound", "");
    for (const Row& row : rows_) {
      const bool counts = row.counted || !short_mode_;
      const char* verdict = row.within ? "ok" : counts ? "MISSED" : "missed (timed, not counted)";
      if (row.bound.empty()) verdict = "";
      std::printf("%-58s %-22s %-18s %s\n", row.figure.c_str(), row.value.c_str(),
                  row.bound.c_str(), verdict);
      if (!row.within && counts && !row.bound.empty()) all_within = false;
    }
    for (const std::string& text : notes_) std::printf("  %s\n", text.c_str());
    return all_within;
  }

 private:
  bool short_mode_;
  std::vector<Row> rows_;
  std::vector<std::string> notes_;
};

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

// ------------------------------------------------------- in-process link

Packet text_packet(int length) {
  Packet packet{};
  packet.bytes[0] = static_cast<std::uint8_t>(length);
  for (int i = 1; i < length; ++i) packet.bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
  return packet;
}

sim::Bytes packet_bytes(int length) {
  const Packet packet = text_packet(length);
  return sim::Bytes(packet.bytes, packet.bytes + length);
}

// The whole stack in one process: queue, link service, driver and the
// simulated module, with fakes for the keyboard and the screen.
struct Stack {
  testing::FakeClock clock{1000};
  sim::SimModule module{clock};
  sim::SimPort sim_port{module};
  CountingPort port{sim_port};
  Driver driver{port, clock};
  testing::ScriptedKeyboard keyboard;
  testing::RecordingScreen screen;
  platform::VirtualConsole console;
  testing::MemoryFileSystem files;
  platform::SystemHeap heap;
  Application app{{driver, screen, keyboard, console, files, clock, heap, {}}};
  Stack() {
    module.set_echo(false);
    screen.display_on = 0;
    driver.kov_init();
    driver.kov_open([](DriverEvent) {}, 7, 0x378);
    driver.kov_reset(-1);
  }
  void run_link_until_quiet() {
    for (int i = 0; i < 1000000; ++i) {
      const long before = port.accesses;
      app.link().service_link();
      if (app.link().tx_queue().tx_queue_depth() == 0 && module.offers_waiting() == 0 &&
          port.accesses - before <= 1)
        return;
    }
  }
};

// Port accesses of one Packet at the driver, and of Packets through the
// whole stack, against the protocol's minimum.
void measure_accesses(Table& table) {
  bool driver_exact = true;
  for (const int n : {1, 2, 28}) {
    Stack stack;
    long before = stack.port.accesses;
    if (stack.driver.kov_send_pkt(text_packet(n)) == KOV_PENDING) stack.driver.kov_poll();
    const long tx = stack.port.accesses - before;
    stack.module.offer(packet_bytes(n));
    before = stack.port.accesses;
    Packet buffer{};
    std::uint16_t length = 0;
    stack.driver.kov_receive_pkt(buffer, length);
    const long rx = stack.port.accesses - before;
    driver_exact = driver_exact && tx == 11 * n + 2 && rx == 10 * n + 4;
    table.add("driver: port accesses, one Packet of n=" + std::to_string(n) + " (TX / RX)",
              std::to_string(tx) + " / " + std::to_string(rx),
              std::to_string(11 * n + 2) + " / " + std::to_string(10 * n + 4),
              tx == 11 * n + 2 && rx == 10 * n + 4, true);
  }

  // Whole stack: a file of 54-character lines (two Packets of 28 bytes a
  // line) queued and sent, then as many Packets offered and received. Two
  // runs of different lengths: their difference is the cost per Packet,
  // without what starting and ending a run costs.
  const auto tx_accesses = [](int lines) {
    Stack stack;
    const std::string line(54, 'x');
    const long before = stack.port.accesses;
    for (int i = 0; i < lines; ++i)
      stack.app.link().tx_queue().queue_text(line.c_str(), static_cast<std::int16_t>(line.size()),
                                             0);
    stack.run_link_until_quiet();
    // Counted in all: the module keeps only its latest Packets.
    const bool whole = stack.module.packets_received() == 2u * lines;
    return whole ? stack.port.accesses - before : -1;
  };
  const auto rx_accesses = [](int packets) {
    Stack stack;
    const long before = stack.port.accesses;
    for (int i = 0; i < packets; ++i) stack.module.offer(packet_bytes(28));
    stack.run_link_until_quiet();
    const bool whole = stack.screen.messages.size() == static_cast<std::size_t>(packets);
    return whole ? stack.port.accesses - before : -1;
  };
  constexpr int kPackets = 200;
  const long tx = tx_accesses(kPackets) - tx_accesses(kPackets / 2);
  const long rx = rx_accesses(2 * kPackets) - rx_accesses(kPackets);
  const double tx_minimum = (11.0 * 28 + 2 + 1) / 28;  // the offer check included
  const double rx_minimum = (10.0 * 28 + 4) / 28;
  const double tx_per_byte = static_cast<double>(tx) / (kPackets * 28.0);
  const double rx_per_byte = static_cast<double>(rx) / (kPackets * 28.0);
  table.add("whole stack TX: accesses per byte (28-byte Packets)", format("%.3f", tx_per_byte),
            format("%.3f", tx_minimum), tx == kPackets * (11 * 28 + 3), true);
  table.add("whole stack RX: accesses per byte (28-byte Packets)", format("%.3f", rx_per_byte),
            format("%.3f", rx_minimum), rx == kPackets * (10 * 28 + 4), true);
  table.note(
      "protocol minimum, one access per handshake step when the module answers at once: TX "
      "11n+2 = request (status read, STROBE up, SELECT read; PAPER END read when acknowledged) "
      "4 + direction write 1 + per byte 8 (PAPER END read, data, STROBE down, PAPER END read, "
      "STROBE up, PAPER END read, data, STROBE down) + a request before each further byte 3; "
      "RX 10n+4 = offer read 1 + IRQ-enable and direction writes 2 + per nibble 5 (SELECT "
      "read, AUTO FEED up, SELECT read, data read, AUTO FEED down) + IRQ-enable write 1; the "
      "link service adds one offer check per Packet sent (TX 11n+3)");
}

// Our own CPU per port access, with the simulated module in-process.
// Our own CPU per port access, with the simulated module in-process: the
// CPU time of this thread, so that other programs on a busy machine do not
// count.
void measure_cpu_per_access(Table& table, bool short_mode) {
  Stack stack;
  const int packets = short_mode ? 20000 : 200000;
  const Packet packet = text_packet(28);
  long before = stack.port.accesses;
  std::int64_t start = cpu_now_ns();
  for (int i = 0; i < packets; ++i) {
    if (stack.driver.kov_send_pkt(packet) == KOV_PENDING) stack.driver.kov_poll();
  }
  double per_access =
      static_cast<double>(cpu_now_ns() - start) / static_cast<double>(stack.port.accesses - before);
  table.add("CPU per port access, driver + simulated module", format("%.1f ns", per_access),
            "<= 50 ns", per_access <= 50, false);

  const std::string line(54, 'x');
  const int lines = short_mode ? 5000 : 50000;
  Stack whole;
  before = whole.port.accesses;
  start = cpu_now_ns();
  for (int i = 0; i < lines; i += 100) {
    for (int j = 0; j < 100; ++j)
      whole.app.link().tx_queue().queue_text(line.c_str(), static_cast<std::int16_t>(line.size()),
                                             0);
    whole.run_link_until_quiet();
  }
  per_access =
      static_cast<double>(cpu_now_ns() - start) / static_cast<double>(whole.port.accesses - before);
  table.add("CPU per port access, whole stack (queue, link service)", format("%.1f ns", per_access),
            "<= 50 ns", per_access <= 50, false);
}

// Queuing a whole file must cost the same per Packet however long the queue
// already is. The counted ratio sets the last 100 KB of a 400 KB file beside
// the first 100 KB: the same work on the same amount of memory, so a queue
// that walks to its tail reads about 10 and a linear one 1 (up to 1.3 on a
// busy machine: the first 100 KB reuses what the last clear left warm). The
// whole file against 100 KB is shown too; it also holds a working set four
// times larger, which spills from the CPU's own cache into the one it shares
// with other programs, so it varies with their work and carries no bound.
void measure_queue_ratio(Table& table) {
  platform::SystemHeap heap;
  testing::RecordingScreen screen;
  ScreenTxEcho echo(screen);
  TxQueue queue(heap, echo);
  // CPU time of 100 KB more, not wall time, so that other work on the
  // machine does not count.
  const auto time_to_queue_100_kb = [&queue] {
    const char line[] = "a line of text of about forty characters";
    const int lines = 100 * 1024 / static_cast<int>(sizeof line);
    const std::int64_t start = cpu_now_ns();
    for (int i = 0; i < lines; ++i) queue.queue_text(line, sizeof line - 1, 0);
    return static_cast<double>(cpu_now_ns() - start);
  };
  // The best of 15 rounds, each queuing the whole file from empty.
  double first = 1e300;
  double last = 1e300;
  double whole = 1e300;
  for (int round = 0; round < 15; ++round) {
    double file = 0;
    for (int quarter = 0; quarter < 4; ++quarter) {
      const double spent = time_to_queue_100_kb();
      if (quarter == 0) first = std::min(first, spent);
      if (quarter == 3) last = std::min(last, spent);
      file += spent;
    }
    whole = std::min(whole, file);
    queue.tx_queue_clear();
  }
  const double ratio = last / first;
  table.add("queuing a 400 KB file: its last 100 KB / its first", format("%.2f", ratio), "<= 2",
            ratio <= 2, true);
  table.add("queuing 400 KB / 100 KB (4 is linear; no bound)", format("%.2f", whole / first), "",
            true, false);
}

// ---------------------------------------------- the idle loop's latency

// A screen that notes how long each offered Packet took to be shown.
class TimingScreen : public testing::RecordingScreen {
 public:
  void show_message(const char* text, MessageKind kind) override {
    if (kind == MessageKind::rx && offered_at > 0) {
      latencies_ms.push_back(static_cast<double>(now_ns() - offered_at) / 1e6);
      offered_at = 0;
    }
    (void)text;
  }
  std::int64_t offered_at = 0;  // 0: nothing offered and not yet shown
  std::vector<double> latencies_ms;
};

// A keyboard that really sleeps for the idle wait. While the program sleeps
// the module offers a Packet at a random moment, the next once the last
// was shown; after `offers` of them it ends the program with F3.
class SleepingKeyboard : public platform::Keyboard {
 public:
  SleepingKeyboard(sim::SimModule& module, TimingScreen& screen, int offers)
      : module_(module), screen_(screen), offers_left_(offers) {}
  bool key_waiting() override { return !keys_.empty(); }
  std::uint8_t read_key() override {
    const std::uint8_t code = keys_.front();
    keys_.erase(keys_.begin());
    return code;
  }
  void wait_for_key(int max_ms) override {
    const std::int64_t end = now_ns() + static_cast<std::int64_t>(max_ms) * 1000000;
    if (offer_at_ == 0 && screen_.offered_at == 0) {
      if (offers_left_-- == 0) keys_ = {0, 61};
      offer_at_ = now_ns() + 1000000 + static_cast<std::int64_t>(random_() % 9000000);
    }
    if (offer_at_ > 0 && offer_at_ < end) {
      sleep_until(offer_at_);
      module_.offer(packet_bytes(28));
      screen_.offered_at = now_ns();
      offer_at_ = 0;
    }
    sleep_until(end);
  }

 private:
  static void sleep_until(std::int64_t ns) {
    const std::int64_t left = ns - now_ns();
    if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
  }
  sim::SimModule& module_;
  TimingScreen& screen_;
  int offers_left_;
  std::int64_t offer_at_ = 0;
  std::mt19937 random_{14};
  std::vector<std::uint8_t> keys_;
};

void measure_idle_latency(Table& table, bool short_mode) {
  platform::MonotonicClock clock;
  sim::SimModule module{clock};
  module.set_echo(false);
  sim::SimPort port{module};
  Driver driver{port, clock};
  TimingScreen screen;
  screen.display_on = 0;
  SleepingKeyboard keyboard{module, screen, short_mode ? 100 : 500};
  platform::VirtualConsole console;
  testing::MemoryFileSystem files;
  platform::SystemHeap heap;
  Application app{{driver, screen, keyboard, console, files, clock, heap, {}}};
  app.run(Settings{});
  const double p99 = percentile(screen.latencies_ms, 0.99);
  table.add("Packet offered by an idle module: shown after, p99",
            format("%.2f ms", p99) + format(" (median %.2f)", percentile(screen.latencies_ms, 0.5)),
            "<= 10 ms", p99 <= 10 && !screen.latencies_ms.empty(), false);
}

// ------------------------------------------------- child processes

// Calls `each` with the folder in /proc of every thread the process has now.
void for_each_thread(pid_t pid, const std::function<void(const std::filesystem::path&)>& each) {
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) each(task.path());
}

// The time on a CPU of every thread of a process, in nanoseconds.
std::int64_t cpu_ns(pid_t pid) {
  std::int64_t on_cpu = 0;
  for_each_thread(pid, [&on_cpu](const std::filesystem::path& thread) {
    std::ifstream file(thread / "schedstat");
    std::int64_t thread_ns = 0;
    if (file >> thread_ns) on_cpu += thread_ns;
  });
  return on_cpu;
}

long status_kb(pid_t pid, const char* field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

std::int64_t file_size(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return file ? static_cast<std::int64_t>(file.tellg()) : 0;
}

// kovdemo started in a tmux server of its own, 80x25, in `folder`.
testing::TmuxOptions in_folder(const std::string& folder) {
  testing::TmuxOptions options;
  options.working_directory = folder;
  return options;
}

// The CPUs this process may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// The CPUs of this machine that nobody used over `ms`, by the kernel's
// count of idle time; a busy machine leaves fewer than it has.
double idle_cpus(int ms) {
  const auto times = [] {
    std::ifstream file("/proc/stat");
    std::string name;
    file >> name;  // "cpu": every CPU together
    std::uint64_t total = 0, idle = 0, value = 0;
    for (int field = 0; field < 8 && file >> value; ++field) {
      total += value;
      if (field == 3 || field == 4) idle += value;  // idle and waiting for I/O
    }
    return std::pair{total, idle};
  };
  const auto [total_before, idle_before] = times();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const auto [total_after, idle_after] = times();
  if (total_after <= total_before) return 0;
  return static_cast<double>(std::thread::hardware_concurrency()) *
         static_cast<double>(idle_after - idle_before) /
         static_cast<double>(total_after - total_before);
}

// Pins the process `pid` (0: the calling thread) to `cpus`; empty: every
// allowed CPU.
void pin_to(const std::vector<int>& cpus, pid_t pid = 0) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  if (!cpus.empty()) ::sched_setaffinity(pid, sizeof set, &set);
}

// Pins this process to `cpus` while it lives, then back to where it was.
class Pinned {
 public:
  explicit Pinned(const std::vector<int>& cpus) : before_(allowed_cpus()) { pin_to(cpus); }
  ~Pinned() { pin_to(before_); }

 private:
  std::vector<int> before_;
};

// A kovsim serving on `sockets` until destroyed, its messages silenced;
// pinned with taskset to `cpus` when they are given.
struct Kovsim {
  Kovsim(const std::string& binary, const std::vector<std::string>& sockets,
         std::vector<std::string> options, const std::vector<int>& cpus = {})
      : process(cpus.empty() ? binary : "/usr/bin/taskset",
                arguments(binary, sockets, std::move(options), cpus), "/dev/null", "/dev/null") {
    for (const std::string& socket : sockets) testing::wait_for_path(socket);
  }
  Kovsim(const std::string& binary, const std::string& socket, std::vector<std::string> options,
         const std::vector<int>& cpus = {})
      : Kovsim(binary, std::vector<std::string>{socket}, std::move(options), cpus) {}
  static std::vector<std::string> arguments(const std::string& binary,
                                            const std::vector<std::string>& sockets,
                                            std::vector<std::string> options,
                                            const std::vector<int>& cpus) {
    std::vector<std::string> all;
    if (!cpus.empty()) {
      std::string list;
      for (const int cpu : cpus) {
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
      }
      all = {"-c", list, binary};
    }
    all.insert(all.end(), options.begin(), options.end());
    all.insert(all.end(), sockets.begin(), sockets.end());
    return all;
  }
  pid_t pid() const { return process.pid(); }
  testing::ChildProcess process;
};

struct Paths {
  std::string kovdemo;
  std::string kovctl;
  std::string kovsim;
  std::string folder;  // a scratch folder
};

// Times every thread of the process has given up its CPU to wait: each
// one a wake-up later.
std::int64_t waits_of(pid_t pid) {
  std::int64_t waits = 0;
  for_each_thread(pid, [&waits](const std::filesystem::path& thread) {
    std::ifstream file(thread / "status");
    std::string line;
    while (std::getline(file, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) waits += std::stoll(line.substr(24));
    }
  });
  return waits;
}

// What a process has used since the meter was made: its CPU, and the
// times it gave the CPU up to wait.
class UseSince {
 public:
  explicit UseSince(pid_t pid)
      : pid_(pid), cpu_(cpu_ns(pid)), waits_(waits_of(pid)), start_(now_ns()) {}
  // Percent of a CPU.
  double percent() const { return 100.0 * cpu() / elapsed(); }
  double wakes_per_second() const { return static_cast<double>(wakes()) * 1e9 / elapsed(); }
  // CPU per wake-up, in microseconds; 0 before the first.
  double us_per_wake() const {
    const std::int64_t n = wakes();
    return n > 0 ? cpu() / 1000.0 / static_cast<double>(n) : 0;
  }

 private:
  double cpu() const { return static_cast<double>(cpu_ns(pid_) - cpu_); }
  std::int64_t wakes() const { return waits_of(pid_) - waits_; }
  double elapsed() const { return static_cast<double>(now_ns() - start_); }

  pid_t pid_;
  std::int64_t cpu_;
  std::int64_t waits_;
  std::int64_t start_;
};

double cpu_percent(pid_t pid, double seconds) {
  const UseSince use(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return use.percent();
}

// A bare loop that sleeps in poll() for kovdemo's 8 ms: what any program
// that wakes that often costs on this machine, measured beside the
// program it is compared with.
class BarePollLoop {
 public:
  // On `cpus` (empty: wherever the scheduler puts it).
  explicit BarePollLoop(const std::vector<int>& cpus) : pid_(::fork()) {
    if (pid_ == 0) {
      pin_to(cpus);
      // On a terminal of its own, as kovdemo waits for its keys.
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      const int terminal = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                               ? ::open(::ptsname(master), O_RDWR | O_NOCTTY)
                               : -1;
      pollfd keys{terminal, POLLIN, 0};
      for (;;) ::poll(&keys, terminal >= 0 ? 1 : 0, 8);
    }
    use_.emplace(pid_);
  }
  ~BarePollLoop() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  BarePollLoop(const BarePollLoop&) = delete;
  BarePollLoop& operator=(const BarePollLoop&) = delete;
  // Percent of a CPU since it started.
  double percent() const { return use_->percent(); }

 private:
  pid_t pid_;
  std::optional<UseSince> use_;
};

// A bare echo over a socket pair, asked a byte every 8 ms by a second
// process: what a server woken by a client at rest costs on this machine,
// with nothing of its own to do. It waits in epoll, as a server that also
// watches for new clients and for its stop must. Measured beside kovsim
// at rest.
class BareEcho {
 public:
  BareEcho() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    asker_ = ::fork();
    if (asker_ == 0) {
      char byte = 0;
      for (;;) {
        ::poll(nullptr, 0, 8);
        if (::send(pair[0], &byte, 1, 0) != 1 || ::recv(pair[0], &byte, 1, 0) != 1) ::_exit(0);
      }
    }
    echo_ = ::fork();
    if (echo_ == 0) {
      const int epoll_fd = ::epoll_create1(0);
      epoll_event event{};
      event.events = EPOLLIN;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, pair[1], &event);
      char byte = 0;
      while (::epoll_wait(epoll_fd, &event, 1, -1) >= 0 && ::recv(pair[1], &byte, 1, 0) == 1 &&
             ::send(pair[1], &byte, 1, 0) == 1) {
      }
      ::_exit(0);
    }
    ::close(pair[0]);
    ::close(pair[1]);
    use_.emplace(echo_);
  }
  ~BareEcho() {
    for (const pid_t pid : {asker_, echo_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  BareEcho(const BareEcho&) = delete;
  BareEcho& operator=(const BareEcho&) = delete;
  // The echo's CPU per wake-up so far, in microseconds.
  double us_per_wake() const { return use_ ? use_->us_per_wake() : 0; }

 private:
  pid_t asker_ = -1;
  pid_t echo_ = -1;
  std::optional<UseSince> use_;
};

void measure_idle_cpu(Table& table, const Paths& paths, bool short_mode) {
  const double seconds = short_mode ? 3 : 10;
  {
    testing::TmuxSession tmux("exec " + paths.kovdemo, in_folder(paths.folder));
    if (!tmux.wait_for("Command")) table.note("kovdemo did not start in tmux: " + tmux.capture());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start-up reads
    // Both on the same CPU, so that they meet the same idle states and the
    // same neighbours.
    const std::vector<int> cpu = {allowed_cpus().back()};
    pin_to(cpu, tmux.command_pid());
    BarePollLoop bare(cpu);
    const double idle = cpu_percent(tmux.command_pid(), seconds);
    const double floor = bare.percent();
    const double ratio = floor > 0 ? idle / floor : 0;
    table.add("idle CPU of kovdemo in a terminal (simulated module), " + format("%.0f s", seconds),
              format("%.3f %%", idle) + format(" (a bare poll(8 ms) loop %.3f %%)", floor), "",
              true, false);
    table.add("  its ratio to the bare poll loop", format("%.2fx", ratio), "<= 1.3x",
              floor > 0 && ratio <= 1.3, false);
  }
  const std::string socket = paths.folder + "/idle.sock";
  Kovsim kovsim(paths.kovsim, socket, {});
  const double alone = cpu_percent(kovsim.pid(), seconds);
  table.add("idle CPU of kovsim, no client", format("%.3f %%", alone), "< 0.3 %", alone < 0.3,
            false);
  testing::TmuxSession tmux("KOV_LPT=bridge:" + socket + " exec " + paths.kovdemo,
                            in_folder(paths.folder));
  tmux.wait_for("Command");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // kovsim wakes for every read its client makes, so its cost at rest is
  // judged per wake-up, beside a bare echo woken the same way.
  BareEcho bare;
  const UseSince demo(tmux.command_pid());
  const UseSince served(kovsim.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double served_us_per_wake = served.us_per_wake();
  const double bare_us_per_wake = bare.us_per_wake();
  table.add("idle CPU of kovsim, kovdemo at rest as its client (no bound)",
            format("%.3f %%", served.percent()) +
                format(", %.0f wake-ups a second", served.wakes_per_second()),
            "", true, false);
  table.add("  its CPU per wake-up / a bare socket echo's",
            format("%.1f us", served_us_per_wake) + format(" / %.1f us", bare_us_per_wake),
            "<= 1.3x",
            bare_us_per_wake > 0 && served_us_per_wake > 0 &&
                served_us_per_wake <= 1.3 * bare_us_per_wake,
            false);
  table.add("idle CPU of kovdemo over the bridge (no bound)", format("%.3f %%", demo.percent()), "",
            true, false);
}

// The bytes kovdemo writes to the terminal for one received message, and
// for a redraw of the whole screen (after a resize).
void measure_terminal_bytes(Table& table, const Paths& paths) {
  const std::string log = paths.folder + "/pane.log";
  testing::TmuxSession tmux("exec " + paths.kovdemo, in_folder(paths.folder));
  tmux.wait_for("Command");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.tmux("pipe-pane -o 'cat >> " + log + "'");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // At rest, across a link check (every 2 s), nothing changes on the screen.
  const std::int64_t before_rest = file_size(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::int64_t rest_bytes = file_size(log) - before_rest;
  table.add("terminal bytes written at rest over 2.5 s", std::to_string(rest_bytes), "0",
            rest_bytes == 0, true);
  // Sent text is echoed at once; the echo station's answer comes 250 ms later.
  tmux.tmux("send-keys 'send benchmark' Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const std::int64_t before_rx = file_size(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  const std::int64_t rx_bytes = file_size(log) - before_rx;
  tmux.tmux("resize-window -x 100 -y 30");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t before_redraw = file_size(log);
  tmux.tmux("resize-window -x 80 -y 25");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t redraw_bytes = file_size(log) - before_redraw;
  const bool within = rx_bytes > 0 && redraw_bytes > 0 && rx_bytes * 10 <= redraw_bytes;
  table.add("terminal bytes: one RX message / a full redraw",
            std::to_string(rx_bytes) + " / " + std::to_string(redraw_bytes), "<= 1/10", within,
            true);
}

// ------------------------------------------------------------ memory

// Runs this program again with `arguments` (a fresh process, so that no
// memory of this one counts) and returns the numbers it prints.
std::vector<long> in_fresh_process(const std::string& arguments) {
  std::istringstream output(
      testing::shell_output("/proc/" + std::to_string(::getpid()) + "/exe " + arguments));
  std::vector<long> numbers;
  for (long number; output >> number;) numbers.push_back(number);
  return numbers;
}

// The whole program on the virtual console with the in-process module and
// its echo station: it runs `command`, then `ms` on the fake clock, which
// idle waits move on, calling `at_half` half-way; then F3 ends it.
class Program {
 public:
  Program(const std::string& command, std::int32_t ms, std::function<void()> at_half)
      : keyboard_(clock_, command, ms, std::move(at_half)) {
    // Counted as they go: the module keeps only its latest texts.
    module_.set_transmitter([this](const sim::Bytes& text) { text_bytes_ += text.size() - 1; });
  }
  void run() { app_.run(Settings{}); }
  // The text bytes the module has sent on the air.
  std::size_t text_bytes_sent() const { return text_bytes_; }

 private:
  class Keys : public platform::Keyboard {
   public:
    Keys(testing::FakeClock& clock, const std::string& command, std::int32_t ms,
         std::function<void()> at_half)
        : clock_(clock),
          half_(clock.now_ms() + ms / 2),
          end_(clock.now_ms() + ms),
          at_half_(std::move(at_half)) {
      for (unsigned char c : command) keys_.push_back(c);
      keys_.push_back('\r');
    }
    bool key_waiting() override { return !keys_.empty(); }
    std::uint8_t read_key() override {
      const std::uint8_t code = keys_.front();
      keys_.erase(keys_.begin());
      return code;
    }
    void wait_for_key(int max_ms) override {
      clock_.advance(static_cast<std::uint32_t>(max_ms));
      if (at_half_ && clock_.now_ms() >= half_) {
        at_half_();
        at_half_ = nullptr;
      }
      if (!ended_ && clock_.now_ms() >= end_) {
        keys_ = {0, 61};
        ended_ = true;
      }
    }

   private:
    testing::FakeClock& clock_;
    std::int32_t half_;
    std::int32_t end_;
    std::function<void()> at_half_;
    std::vector<std::uint8_t> keys_;
    bool ended_ = false;
  };

  testing::FakeClock clock_{1000};
  sim::SimModule module_{clock_};
  sim::SimPort port_{module_};
  Driver driver_{port_, clock_};
  std::size_t text_bytes_ = 0;
  Keys keyboard_;
  platform::VirtualConsole console_;
  Screen screen_{console_, "simulated module"};
  platform::StdioFileSystem files_;
  platform::SystemHeap heap_;
  Application app_{{driver_, screen_, keyboard_, console_, files_, clock_, heap_, {}}};
};

void write_file(const std::string& path, std::size_t bytes) {
  std::ofstream file(path);
  const std::string line = "a line of the big file, sixty-four characters in all, ending\n";
  for (std::size_t written = 0; written < bytes; written += line.size()) file << line;
}

// The scenarios of the memory figures, each run in a fresh process: a
// whole file sent once (prints the peak resident memory, kB), and a small
// file repeated every 250 ms for `minutes` on the fake clock (prints the
// resident memory half-way and at the end, kB).
int memory_scenario(const std::string& scenario, const std::string& folder, int minutes) {
  if (::chdir(folder.c_str()) != 0) return 1;  // file names are short
  if (scenario == "send") {
    Program program("file big.txt", 2000, nullptr);
    program.run();
    std::printf("%ld %zu\n", status_kb(::getpid(), "VmHWM:"), program.text_bytes_sent());
    return 0;
  }
  long half = 0;
  Program("file 1 small.txt", minutes * 60000, [&half] {
    half = status_kb(::getpid(), "VmRSS:");
  }).run();
  std::printf("%ld %ld\n", half, status_kb(::getpid(), "VmRSS:"));
  return 0;
}

void measure_memory(Table& table, const Paths& paths, bool short_mode) {
  const std::string big = paths.folder + "/big.txt";
  write_file(big, 1 << 20);
  const std::vector<long> send = in_fresh_process("--memory send " + paths.folder + " 0");
  const long send_peak = send.size() == 2 ? send[0] : -1;
  const bool all_sent = send.size() == 2 && send[1] >= (1 << 20);
  table.add("peak resident memory over a 1 MB file send", format("%.1f MB", send_peak / 1024.0),
            "<= 16 MB", all_sent && send_peak > 0 && send_peak <= 16 * 1024, true);
  if (!all_sent) table.note("the 1 MB file was not sent whole");

  const std::string small = paths.folder + "/small.txt";
  write_file(small, 640);
  const int minutes = short_mode ? 12 : 60;
  const std::vector<long> marks =
      in_fresh_process("--memory repeat " + paths.folder + " " + std::to_string(minutes));
  const long half = marks.size() == 2 ? marks[0] : -1;
  const long end = marks.size() == 2 ? marks[1] : -1;
  const double growth = static_cast<double>(end - half) / 1024.0 * (60.0 / (minutes / 2.0));
  table.add(
      "resident memory after " + std::to_string(minutes) + " min of repeat (file 1, 10 lines)",
      format("%.1f MB", end / 1024.0), "<= 16 MB", end > 0 && end <= 16 * 1024, true);
  table.add("  its growth in the second half, per hour", format("%.2f MB/h", growth), "< 0.5 MB/h",
            end > 0 && growth < 0.5, true);
}

// ------------------------------------------------------------ the bridge

// One byte back and forth between two processes over a socket pair; the
// answering side blocks in read() or polls without blocking. `cpus`: the
// asking side on the first, the answering one on the last (empty: where
// the scheduler puts them).
double ping_pong_us(bool poll_without_blocking, int rounds, const std::vector<int>& cpus) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  const int flags = poll_without_blocking ? MSG_DONTWAIT : 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!cpus.empty()) pin_to({cpus.back()});
    ::close(fds[0]);
    char byte;
    for (;;) {
      const ssize_t got = ::recv(fds[1], &byte, 1, flags);
      if (got == 0) ::_exit(0);
      if (got < 0) continue;
      ::send(fds[1], &byte, 1, 0);
    }
  }
  ::close(fds[1]);
  std::vector<double> times;
  {
    Pinned pinned(cpus.empty() ? std::vector<int>{} : std::vector<int>{cpus.front()});
    char byte = 1;
    for (int i = 0; i < rounds; ++i) {
      const std::int64_t start = now_ns();
      ::send(fds[0], &byte, 1, 0);
      while (::recv(fds[0], &byte, 1, flags) != 1) {
      }
      times.push_back(static_cast<double>(now_ns() - start) / 1000.0);
    }
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return percentile(times, 0.5);
}

// The driver over a bridge to a kovsim, brought up.
struct BridgedDriver {
  explicit BridgedDriver(const std::string& socket)
      : port(platform::BridgePort::open(socket, error)) {
    if (!port) return;
    driver = std::make_unique<Driver>(*port, clock);
    driver->kov_init();
    driver->kov_open([](DriverEvent) {}, 7, 0x378);
    driver->kov_reset(-1);
  }
  bool send(const Packet& packet) {
    DriverResult result = driver->kov_send_pkt(packet);
    while ((result == KOV_OK || result == KOV_PENDING) && testing::DriverProbe(*driver).tx_busy())
      result = driver->kov_poll();
    return result == KOV_OK || result == KOV_PENDING;
  }
  platform::Error error;
  std::unique_ptr<platform::BridgePort> port;
  platform::MonotonicClock clock;
  std::unique_ptr<Driver> driver;
};

// What one placement of the two programs gives over the bridge.
struct BridgeRun {
  double send_seconds = -1;  // the 4 000-Packet send
  double tx_rate = 0;        // Packets per second each way, echoed at once
  double rx_rate = 0;
  double latency_median_ms = -1;  // from the echo's offer to its Packet taken
  double latency_p99_ms = -1;
};

constexpr int kFilePackets = 4000;  // a 2 000-line file of 54-character lines

// `kovsim_cpus` and `our_cpus` empty: where the scheduler puts them.
BridgeRun run_bridge(const Paths& paths, const std::vector<int>& kovsim_cpus,
                     const std::vector<int>& our_cpus, bool short_mode) {
  BridgeRun run;
  const std::string socket = paths.folder + "/send.sock";
  const Packet packet = text_packet(28);
  Pinned pinned(our_cpus);
  {
    Kovsim kovsim(paths.kovsim, socket, {"--no-echo"}, kovsim_cpus);
    BridgedDriver link(socket);
    if (!link.driver) return run;
    const int packets = short_mode ? kFilePackets / 4 : kFilePackets;
    const std::int64_t start = now_ns();
    int sent = 0;
    while (sent < packets && link.send(packet)) ++sent;
    if (sent == packets) run.send_seconds = static_cast<double>(now_ns() - start) / 1e9;
    if (short_mode && sent == packets) run.send_seconds *= 4;
  }
  // Every Packet sent comes back from the echo station at once: its offer
  // shows at the first status read after the send, so the time from the
  // send's end to the Packet taken is the latency of an offer.
  Kovsim kovsim(paths.kovsim, socket, {"--echo-delay", "0"}, kovsim_cpus);
  BridgedDriver link(socket);
  if (!link.driver) return run;
  std::vector<double> latencies;
  long sent = 0, received = 0;
  const std::int64_t start = now_ns();
  const std::int64_t end = start + (short_mode ? 1000000000LL : 3000000000LL);
  while (now_ns() < end) {
    if (!link.send(packet)) break;
    ++sent;
    const std::int64_t offered = now_ns();
    for (int tries = 0; tries < 1000; ++tries) {
      Packet buffer{};
      std::uint16_t length = 0;
      if (link.driver->kov_receive_pkt(buffer, length) == KOV_OK) {
        latencies.push_back(static_cast<double>(now_ns() - offered) / 1e6);
        ++received;
        break;
      }
    }
  }
  const double seconds = static_cast<double>(now_ns() - start) / 1e9;
  run.tx_rate = static_cast<double>(sent) / seconds;
  run.rx_rate = static_cast<double>(received) / seconds;
  run.latency_median_ms = percentile(latencies, 0.5);
  run.latency_p99_ms = percentile(latencies, 0.99);
  return run;
}

void add_bridge_rows(Table& table, const std::string& where, const BridgeRun& run, double min_rate,
                     double max_p99_ms) {
  table.add("bridge, " + where + ": 28-byte Packets per second each way",
            format("%.0f", run.tx_rate) + " TX, " + format("%.0f", run.rx_rate) + " RX",
            format(">= %.0f", min_rate), std::min(run.tx_rate, run.rx_rate) >= min_rate, false);
  table.add("bridge, " + where + ": offer to Packet taken, p99",
            format("%.2f ms", run.latency_p99_ms) + format(" (median %.2f)", run.latency_median_ms),
            format("<= %.0f ms", max_p99_ms),
            run.latency_p99_ms >= 0 && run.latency_p99_ms <= max_p99_ms, false);
}

void measure_bridge(Table& table, const Paths& paths, bool short_mode) {
  const int rounds = short_mode ? 5000 : 50000;
  const std::vector<int> cpus = allowed_cpus();
  const std::vector<int> one_cpu{cpus.back()};
  const std::vector<int> two_cpus{cpus.front(), cpus.back()};
  table.add("floor: 1-byte ping-pong, both sides block",
            format("%.1f us", ping_pong_us(false, rounds, {})), "", true, false);
  table.add("floor: 1-byte ping-pong, both sides poll, two CPUs",
            format("%.1f us", ping_pong_us(true, rounds, two_cpus)), "", true, false);
  table.add("floor: 1-byte ping-pong, both sides block, one CPU",
            format("%.1f us", ping_pong_us(false, rounds, one_cpu)), "", true, false);

  const std::string socket = paths.folder + "/bench.sock";
  {
    Kovsim kovsim(paths.kovsim, socket, {"--no-echo"});
    platform::Error error;
    auto port = platform::BridgePort::open(socket, error);
    if (!port) {
      table.add("bridge read round trip", "no connection: " + platform::describe(error), "<= 10 us",
                false, false);
      return;
    }
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      const std::int64_t start = now_ns();
      port->read_port(0x379);
      times.push_back(static_cast<double>(now_ns() - start) / 1000.0);
    }
    const double median = percentile(times, 0.5);
    table.add("bridge read round trip (status reads back to back), median",
              format("%.1f us", median) + format(" (p99 %.1f", percentile(times, 0.99)) +
                  format(", max %.0f)", percentile(times, 1.0)),
              "<= 10 us", median <= 10, false);
  }

  const BridgeRun two = run_bridge(paths, {two_cpus.back()}, {two_cpus.front()}, short_mode);
  const BridgeRun one = run_bridge(paths, one_cpu, one_cpu, short_mode);
  const BridgeRun free = run_bridge(paths, {}, {}, short_mode);
  const bool sent = two.send_seconds > 0 && one.send_seconds > 0;
  table.add("bridge: " + std::to_string(kFilePackets) + "-Packet send, two CPUs / one CPU",
            format("%.2f s", two.send_seconds) + format(" / %.2f s", one.send_seconds),
            "one <= 3x two", sent && one.send_seconds <= 3 * two.send_seconds, false);
  table.add("bridge: the same send, placed by the scheduler (no bound)",
            format("%.2f s", free.send_seconds), "", true, false);
  add_bridge_rows(table, "two CPUs", two, 400, 5);
  add_bridge_rows(table, "one CPU", one, 200, 10);
}

// ------------------------------------------------------- many stations

// A port that times every read, the round trip over the bridge.
class TimedPort : public platform::PortIo {
 public:
  explicit TimedPort(platform::PortIo& inner) : inner_(inner) {}
  std::uint8_t read_port(std::uint16_t address) override {
    const std::int64_t start = now_ns();
    const std::uint8_t value = inner_.read_port(address);
    reads_us.push_back(static_cast<float>(now_ns() - start) / 1000.0f);
    return value;
  }
  void write_port(std::uint16_t address, std::uint8_t value) override {
    inner_.write_port(address, value);
  }
  std::vector<float> reads_us;

 private:
  platform::PortIo& inner_;
};

struct StationResult {
  double packets_per_second = 0;
  double read_median_us = 0;
  double read_p99_us = 0;
  double read_max_us = 0;
  std::uint32_t losses = 0;  // reads that found no answer in time
};

// One station in a child process: waits until `start_fd` ends, sends
// 28-byte Packets for `seconds`, and writes what it measured to `out_fd`.
[[noreturn]] void run_station(const std::string& socket, int start_fd, int out_fd, double seconds) {
  platform::Error error;
  auto bridge = platform::BridgePort::open(socket, error);
  char byte;
  while (::read(start_fd, &byte, 1) > 0) {
  }
  StationResult result;
  if (bridge) {
    TimedPort port(*bridge);
    port.reads_us.reserve(2000000);
    platform::MonotonicClock clock;
    Driver driver{port, clock};
    driver.kov_init();
    driver.kov_open([](DriverEvent) {}, 7, 0x378);
    driver.kov_reset(-1);
    const Packet packet = text_packet(28);
    port.reads_us.clear();
    long sent = 0;
    const std::int64_t start = now_ns();
    const std::int64_t end = start + static_cast<std::int64_t>(seconds * 1e9);
    while (now_ns() < end) {
      DriverResult r = driver.kov_send_pkt(packet);
      while ((r == KOV_OK || r == KOV_PENDING) && testing::DriverProbe(driver).tx_busy())
        r = driver.kov_poll();
      if (r == KOV_OK || r == KOV_PENDING) ++sent;
    }
    result.packets_per_second =
        static_cast<double>(sent) / (static_cast<double>(now_ns() - start) / 1e9);
    std::vector<double> reads(port.reads_us.begin(), port.reads_us.end());
    result.read_median_us = percentile(reads, 0.5);
    result.read_p99_us = percentile(reads, 0.99);
    result.read_max_us = percentile(reads, 1.0);
    result.losses = bridge->connection_losses();
  }
  (void)!::write(out_fd, &result, sizeof result);
  ::_exit(0);
}

struct StationsRun {
  int stations = 0;
  double worst_median_us = 0;  // the station whose reads cost most
  double worst_p99_us = 0;
  double worst_max_us = 0;
  std::uint32_t losses = 0;
  double least_packets_per_second = 0;
  double total_packets_per_second = 0;
  double least_share_of_mean = 0;  // the least station against the mean
  double kovsim_cpu_us_per_packet = 0;
};

// `stations` kovdemo-like clients, each sending a file on repeat to its
// own module of one kovsim, with the air out of the way (a rate far above
// the link's, no collisions, and every reception lost, so that no PC
// spends its time on what the others send): only the serving is measured.
StationsRun run_stations(const Paths& paths, int stations, double seconds) {
  StationsRun run;
  run.stations = stations;
  std::vector<std::string> sockets;
  for (int i = 0; i < stations; ++i)
    sockets.push_back(paths.folder + "/st" + std::to_string(i) + ".sock");
  Kovsim kovsim(paths.kovsim, sockets,
                {"--no-echo", "--air-rate", "1000000000", "--no-collisions", "--loss", "1",
                 "--seed", "1", "--air-log", "/dev/null"});
  int start_pipe[2];
  int out_pipe[2];
  if (::pipe(start_pipe) != 0 || ::pipe(out_pipe) != 0) return run;
  std::vector<pid_t> children;
  for (const std::string& socket : sockets) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start_pipe[1]);
      ::close(out_pipe[0]);
      run_station(socket, start_pipe[0], out_pipe[1], seconds);
    }
    children.push_back(pid);
  }
  ::close(start_pipe[0]);
  ::close(out_pipe[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every client connected
  const std::int64_t cpu_before = cpu_ns(kovsim.pid());
  ::close(start_pipe[1]);  // go
  std::vector<StationResult> results;
  StationResult result;
  while (::read(out_pipe[0], &result, sizeof result) == sizeof result) results.push_back(result);
  const std::int64_t cpu = cpu_ns(kovsim.pid()) - cpu_before;
  ::close(out_pipe[0]);
  for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  if (results.size() != static_cast<std::size_t>(stations)) return run;
  run.least_packets_per_second = results.front().packets_per_second;
  for (const StationResult& r : results) {
    run.worst_median_us = std::max(run.worst_median_us, r.read_median_us);
    run.worst_p99_us = std::max(run.worst_p99_us, r.read_p99_us);
    run.worst_max_us = std::max(run.worst_max_us, r.read_max_us);
    run.losses += r.losses;
    run.least_packets_per_second = std::min(run.least_packets_per_second, r.packets_per_second);
    run.total_packets_per_second += r.packets_per_second;
  }
  run.least_share_of_mean =
      run.least_packets_per_second * stations / std::max(run.total_packets_per_second, 1.0);
  run.kovsim_cpu_us_per_packet =
      static_cast<double>(cpu) / 1000.0 / (run.total_packets_per_second * seconds);
  return run;
}

// Two runs of the same stations as one: the bounded figures at their best,
// since a single run on a shared machine can meet a moment of others' work
// on one client's CPU, which no server could help; the longest read and the
// unanswered ones at their worst, since those show whenever they happen. A
// run that did not come to an end (no stations) gives way to the other.
StationsRun best_of(const StationsRun& a, const StationsRun& b) {
  if (a.stations == 0) return b;
  if (b.stations == 0) return a;
  StationsRun best = a;
  best.worst_median_us = std::min(a.worst_median_us, b.worst_median_us);
  best.worst_p99_us = std::min(a.worst_p99_us, b.worst_p99_us);
  best.worst_max_us = std::max(a.worst_max_us, b.worst_max_us);
  best.losses = std::max(a.losses, b.losses);
  best.least_packets_per_second = std::max(a.least_packets_per_second, b.least_packets_per_second);
  best.total_packets_per_second = std::max(a.total_packets_per_second, b.total_packets_per_second);
  best.least_share_of_mean = std::max(a.least_share_of_mean, b.least_share_of_mean);
  best.kovsim_cpu_us_per_packet = std::min(a.kovsim_cpu_us_per_packet, b.kovsim_cpu_us_per_packet);
  return best;
}

std::string describe(const StationsRun& run) {
  char text[300];
  std::snprintf(text, sizeof text,
                "%3d stations: reads median %.1f us, p99 %.1f us, max %.1f ms (worst station), %u "
                "unanswered; %.0f Packets/s (least station), %.0f in all; kovsim %.1f us CPU per "
                "Packet",
                run.stations, run.worst_median_us, run.worst_p99_us, run.worst_max_us / 1000,
                run.losses, run.least_packets_per_second, run.total_packets_per_second,
                run.kovsim_cpu_us_per_packet);
  return text;
}

void measure_stations(Table& table, const Paths& paths, bool short_mode, bool wide) {
  const double seconds = short_mode ? 1 : 3;
  // A station sending flat out keeps two CPUs busy, its client and the
  // kovsim thread that serves it; with two CPUs left for the rest (the
  // air's thread, this program, the system), the CPUs that are free carry
  // `fit` of them at full speed. Beyond that the stations share the CPUs.
  const double cpus =
      std::min(static_cast<double>(allowed_cpus().size()), idle_cpus(short_mode ? 300 : 1000));
  const int fit = static_cast<int>((cpus - 2) / 2);
  // Rounds that take turns, so that each count of stations meets the same
  // machine; the CI run shows one round and does not count these rows.
  const int rounds = short_mode ? 1 : 3;
  StationsRun two, fitting, many;
  for (int round = 0; round < rounds; ++round) {
    two = best_of(two, run_stations(paths, 2, seconds));
    if (fit >= 4) fitting = best_of(fitting, run_stations(paths, fit, seconds));
    many = best_of(many, run_stations(paths, 32, seconds));
  }
  table.note(describe(two));
  if (fit >= 4) table.note(describe(fitting));
  if (wide) {
    for (const int n : {8, 16, 64, 128}) table.note(describe(run_stations(paths, n, seconds)));
  }
  table.note(describe(many));
  if (fit >= 4) {
    const std::string n = std::to_string(fit);
    const bool ran = two.stations > 0 && fitting.least_packets_per_second > 0;
    table.add("kovsim, " + n + " stations / 2 (" + format("%.1f", cpus) +
                  " CPUs free): reads, median, p99",
              format("%.2fx", fitting.worst_median_us / two.worst_median_us) +
                  format(" / %.2fx", fitting.worst_p99_us / two.worst_p99_us),
              "<= 2x",
              ran && fitting.worst_median_us <= 2 * two.worst_median_us &&
                  fitting.worst_p99_us <= 2 * two.worst_p99_us,
              false);
    table.add(
        "kovsim, " + n + " stations / 2: Packets per second of the least station",
        format("%.0f %%", 100 * fitting.least_packets_per_second / two.least_packets_per_second),
        ">= 90 %", ran && fitting.least_packets_per_second >= 0.9 * two.least_packets_per_second,
        false);
  } else {
    table.add("kovsim, stations the free CPUs carry / 2 (needs 10 free)",
              format("%.1f CPUs free", cpus), "", true, false);
  }
  const bool ran = two.stations > 0 && many.least_packets_per_second > 0;
  table.add("kovsim, 32 stations / 2: CPU per Packet",
            format("%.1f us", many.kovsim_cpu_us_per_packet) +
                format(" / %.1f us", two.kovsim_cpu_us_per_packet),
            "32 <= 1.2x 2",
            ran && many.kovsim_cpu_us_per_packet <= 1.2 * two.kovsim_cpu_us_per_packet, false);
  // Past the CPUs, more stations share what the machine carries: the
  // total holds, no station is left out.
  const StationsRun& carried = fit >= 4 ? fitting : two;
  table.add(
      "kovsim, 32 stations / " + std::to_string(carried.stations) + ": Packets per second in all",
      format("%.0f", many.total_packets_per_second) +
          format(" / %.0f", carried.total_packets_per_second),
      ">= 90 %", ran && many.total_packets_per_second >= 0.9 * carried.total_packets_per_second,
      false);
  table.add("kovsim, 32 stations: the least station's share of the mean",
            format("%.0f %%", 100 * many.least_share_of_mean), ">= 50 %",
            ran && many.least_share_of_mean >= 0.5, false);
}

// Port accesses of `kovctl send -` per Packet, through kovctl's own link on
// the simulated module in-process, for `lines` lines of 27 characters.
long kovctl_send_accesses(int lines) {
  testing::FakeClock clock{1000};
  sim::SimModule module{clock};
  module.set_echo(false);
  sim::SimPort sim_port{module};
  CountingPort port{sim_port};
  Driver driver{port, clock};
  platform::SystemHeap heap;
  testing::FakeWallClock wall_clock;
  std::string input;
  for (int i = 0; i < lines; ++i) input += std::string(27, 'a' + i % 26) + "\n";
  std::istringstream in(input);
  std::ostringstream out, err;
  ctl::CtlStreams streams{out, err, in, false};
  const std::vector<std::string_view> args = {"send", "-"};
  const ctl::CtlRequest request = ctl::parse_ctl_command_line(args);
  const int status = ctl::run_kovctl(
      request, {driver, heap, clock, wall_clock, [&clock](int ms) { clock.advance(ms); }, {}},
      Settings{}, streams);
  const bool whole = status == 0 && module.texts_sent() == static_cast<std::uint64_t>(lines);
  return whole ? port.accesses : -1;
}

// Packets per second of the built kovctl's `send -`, 28-byte Packets from
// a file of 27-character lines, with KOV_LPT as given.
double kovctl_send_rate(const Paths& paths, const std::string& kov_lpt, int lines) {
  const std::string input = paths.folder + "/send.txt";
  {
    std::ofstream file(input);
    for (int i = 0; i < lines; ++i) file << std::string(27, 'a' + i % 26) << "\n";
  }
  const std::int64_t start = now_ns();
  const std::string status =
      testing::shell_output("cd " + paths.folder + " && KOV_LPT=" + kov_lpt + " " + paths.kovctl +
                            " send - < " + input + " && echo sent");
  const double seconds = static_cast<double>(now_ns() - start) / 1e9;
  return status.find("sent") != std::string::npos ? lines / seconds : 0;
}

void measure_kovctl_send(Table& table, const Paths& paths, bool short_mode) {
  // Two runs of different lengths: their difference is the cost per
  // Packet, without the reset and the start.
  constexpr int kLines = 400;
  const long per_packet =
      (kovctl_send_accesses(2 * kLines) - kovctl_send_accesses(kLines)) / kLines;
  const long minimum = 11 * 28 + 3;
  table.add("kovctl send -: port accesses per 28-byte Packet", std::to_string(per_packet),
            std::to_string(minimum), per_packet == minimum, true);
  const int lines = short_mode ? 2000 : 20000;
  const double in_process = kovctl_send_rate(paths, "sim", lines);
  const std::string socket = paths.folder + "/ctl.sock";
  Kovsim kovsim(paths.kovsim, socket, {"--no-echo"});
  const double bridged = kovctl_send_rate(paths, "bridge:" + socket, lines);
  table.add("kovctl send -: 28-byte Packets per second, in-process", format("%.0f", in_process),
            ">= 10000", in_process >= 10000, false);
  table.add("kovctl send -: 28-byte Packets per second, bridge", format("%.0f", bridged), ">= 500",
            bridged >= 500, false);
}

}  // namespace
}  // namespace kov::bench

int main(int argc, char** argv) {
  using namespace kov::bench;
  bool short_mode = false;
  Paths paths;
  std::string build;
  std::string only;  // one group of figures, for a quick look
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--memory" && i + 3 < argc) {
      return memory_scenario(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]));
    } else if (arg == "--short") {
      short_mode = true;
    } else if (arg == "--build" && i + 1 < argc) {
      build = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kov_perf --build DIR [--short] [--only GROUP]\n");
      return 2;
    }
  }
  if (build.empty()) {
    std::fprintf(stderr, "usage: kov_perf --build DIR [--short] [--only GROUP]\n");
    return 2;
  }
  char* absolute = ::realpath(build.c_str(), nullptr);
  if (!absolute) {
    std::fprintf(stderr, "kov_perf: no build folder %s\n", build.c_str());
    return 2;
  }
  build = absolute;
  std::free(absolute);
  paths.kovdemo = build + "/programs/kovdemo";
  paths.kovsim = build + "/programs/kovsim";
  paths.kovctl = build + "/programs/kovctl";
  char folder[] = "/tmp/kov_perf.XXXXXX";
  if (!::mkdtemp(folder)) return 2;
  paths.folder = folder;
  ::signal(SIGPIPE, SIG_IGN);

  Table table(short_mode);
  const auto wanted = [&only](const char* group) { return only.empty() || only == group; };
  if (wanted("accesses")) measure_accesses(table);
  if (wanted("cpu")) measure_cpu_per_access(table, short_mode);
  if (wanted("queue")) measure_queue_ratio(table);
  if (wanted("latency")) measure_idle_latency(table, short_mode);
  if (wanted("idle")) measure_idle_cpu(table, paths, short_mode);
  if (wanted("terminal")) measure_terminal_bytes(table, paths);
  if (wanted("memory")) measure_memory(table, paths, short_mode);
  if (wanted("bridge")) measure_bridge(table, paths, short_mode);
  if (wanted("stations")) measure_stations(table, paths, short_mode, !only.empty());
  if (wanted("kovctl")) measure_kovctl_send(table, paths, short_mode);
  const bool within = table.print();
  kov::testing::shell_output("rm -rf " + paths.folder);
  std::printf("%s\n", within ? "all bounds held" : "a bound was missed");
  return within ? 0 : 1;
}
