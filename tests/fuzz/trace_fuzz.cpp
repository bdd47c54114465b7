// libFuzzer target: the VCD trace of the port. The input is a script of
// port accesses (register, read or write, value) and the microseconds
// between them; the trace writes them to a file, which is parsed back and
// compared with what the lines did: every signal declared once, every
// value starting unknown, time stamps rising, and after each access the
// lines at its time stamp exactly as the access left them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/port_io.h"
#include "ports/trace/trace_port.h"
#include "protocol/lpt_registers.h"
#include "tests/fuzz/require.h"
#include "tests/support/fake_clock.h"
#include "tests/support/tmux_session.h"

namespace {

using kov::testing::require;

namespace lpt = kov::platform::lpt;

constexpr std::uint16_t kBase = 0x378;

// The lines as names to '0', '1' or 'x'.
using Lines = std::map<std::string, char>;

// A port whose reads answer the value the script gives.
class AnsweringPort : public kov::platform::PortIo {
 public:
  std::uint8_t read_port(std::uint16_t) override { return answer; }
  void write_port(std::uint16_t, std::uint8_t) override {}
  std::uint8_t answer = 0xFF;
};

struct Named {
  const char* name;
  int reg;  // 0 data, 1 status, 2 control
  std::uint8_t bit;
};

constexpr Named kLines[] = {
    {"STROBE", 2, lpt::kStrobe},
    {"AUTO_FEED", 2, lpt::kAutoFeed},
    {"INIT", 2, lpt::kInit},
    {"IRQ_EN", 2, lpt::kIrqEnable},
    {"DIR", 2, lpt::kDirection},
    {"D0", 0, 0x01},
    {"D1", 0, 0x02},
    {"D2", 0, 0x04},
    {"D3", 0, 0x08},
    {"D4", 0, 0x10},
    {"D5", 0, 0x20},
    {"D6", 0, 0x40},
    {"D7", 0, 0x80},
    {"PAPER_END", 1, lpt::kPaperEnd},
    {"SELECT", 1, lpt::kSelect},
};

Lines lines_of(const int registers[3]) {
  Lines lines;
  for (const Named& line : kLines) {
    const int value = registers[line.reg];
    lines[line.name] = value < 0 ? 'x' : (value & line.bit) ? '1' : '0';
  }
  return lines;
}

// The file as the state of the lines after each time stamp.
std::vector<std::pair<std::uint64_t, Lines>> parse_vcd(const std::string& text) {
  std::istringstream in(text);
  std::map<std::string, std::string> names;  // identifier to line name
  std::string word;
  while (in >> word && word != "$enddefinitions") {
    if (word != "$var") continue;
    std::string type, width, id, name, end;
    in >> type >> width >> id >> name >> end;
    require(type == "wire" && width == "1" && end == "$end" && !names.count(id));
    names[id] = name;
  }
  require(names.size() == std::size(kLines));
  in >> word;
  require(word == "$end");
  std::vector<std::pair<std::uint64_t, Lines>> states;
  Lines lines;
  bool in_dumpvars = false;
  while (in >> word) {
    if (word == "$comment") {
      while (in >> word && word != "$end") {
      }
    } else if (word == "$dumpvars") {
      in_dumpvars = true;
    } else if (word == "$end") {
      require(in_dumpvars);
      in_dumpvars = false;
      for (const auto& [id, name] : names) require(lines.count(name) && lines[name] == 'x');
      states.back().second = lines;
    } else if (word[0] == '#') {
      const std::uint64_t time = std::stoull(word.substr(1));
      require(states.empty() || time > states.back().first);
      states.push_back({time, lines});
    } else {
      require(word.size() >= 2 && (word[0] == '0' || word[0] == '1' || word[0] == 'x'));
      const auto found = names.find(word.substr(1));
      require(found != names.end() && !states.empty());
      lines[found->second] = word[0];
      states.back().second = lines;
    }
  }
  return states;
}

// The trace's file, removed when the fuzzer ends.
struct TraceFile {
  explicit TraceFile(std::string name) : path(std::move(name)) {}
  ~TraceFile() { ::unlink(path.c_str()); }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TraceFile file("/tmp/kov_trace_fuzz." + std::to_string(::getpid()) + ".vcd");
  const std::string& path = file.path;
  kov::testing::FakeMicrosecondClock clock;
  const std::uint8_t first = size > 0 ? data[0] : 0;
  clock.advance(1 + first * 1000ull);
  // A bound the script can reach, or one it cannot.
  const std::uint64_t limit = (first & 0x80) ? 1024 + (first & 0x7F) * 16ull : 1ull << 30;
  bool full = false;
  std::vector<std::pair<std::uint64_t, Lines>> expected;  // after each access that moved a line
  {
    auto inner = std::make_unique<AnsweringPort>();
    AnsweringPort& answers = *inner;
    kov::platform::Error error;
    auto trace = kov::platform::TracePort::open(path, std::move(inner), kBase, clock, limit, error);
    require(trace != nullptr);
    const std::uint64_t start = clock.now_us();
    std::uint64_t last = 0;
    int registers[3] = {-1, -1, -1};
    Lines shown = lines_of(registers);
    for (std::size_t at = 1; at + 2 < size; at += 3) {
      const std::uint8_t op = data[at];
      const std::uint8_t value = data[at + 1];
      clock.advance(data[at + 2] < 0x80 ? data[at + 2] : (data[at + 2] - 0x80) * 4096ull);
      // Offsets 0-3 of the port, or the ECR, which carries no traced line.
      const std::uint16_t offsets[] = {0, 1, 2, 3, lpt::kEcrOffset};
      const std::uint16_t offset = offsets[(op & 0x0F) % 5];
      const bool write = (op & 0x10) != 0;
      // Every access but a write of the status register takes a time
      // stamp: its clock time, or one step after the last when the clock
      // did not move past it.
      if (!(write && offset == lpt::kStatusRegister)) {
        const std::uint64_t now = clock.now_us() - start;
        last = now > last ? now : last + 1;
      }
      if (write) {
        trace->write_port(kBase + offset, value);
      } else {
        answers.answer = value;
        require(trace->read_port(kBase + offset) == value);
      }
      // The ECR and offset 3 carry no traced line; a status write moves none.
      const bool traced = offset <= 2 && !(write && offset == lpt::kStatusRegister);
      if (traced) registers[offset] = value;
      const Lines now_shown = lines_of(registers);
      if (now_shown != shown) expected.push_back({last, now_shown});
      shown = now_shown;
    }
    full = trace->full();
  }  // the trace is complete once closed
  const std::string text = kov::testing::read_file(path);
  require(text.size() <= limit);
  require(full == (text.find("$comment Port trace reached its bound") != std::string::npos));
  const auto states = parse_vcd(text);
  // The first state is the dump at 0, the last the closing time stamp; a
  // trace that reached its bound holds the first of the changes only.
  require(states.size() >= 2 && states.front().first == 0);
  const std::size_t recorded = states.size() - 2;
  require(full ? recorded <= expected.size() : recorded == expected.size());
  for (std::size_t i = 0; i < recorded; ++i) {
    require(states[i + 1].first == expected[i].first);
    require(states[i + 1].second == expected[i].second);
  }
  require(states.back().second == states[states.size() - 2].second);
  return 0;
}
