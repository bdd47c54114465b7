/*
 * Records a trace as a list of line changes and writes it out as Value Change Dump text. The
 * sending and reset calls break down into step, which appends to steps_ and keeps the current
 * levels in lines_. Values stay register values until vcd replays the steps from the idle levels,
 * applying options_ as it writes.
 */
#include "tests/decoder/wire_trace.h"

namespace kov::testing {
namespace {

// The signals of kovdemo's trace that the decoder reads, in its order.
const std::vector<std::string> kSignals = {"STROBE", "AUTO_FEED", "INIT", "SELECT", "PAPER_END",
                                           "D0",     "D1",        "D2",   "D3",     "DIR"};

constexpr int kMicrosecondsPerStep = 10;

}  // namespace

WireTrace::WireTrace() : WireTrace(Options{}) {}

WireTrace::WireTrace(const Options& options)
    : options_(options), lines_{{"STROBE", 0},    {"AUTO_FEED", 0}, {"INIT", 1}, {"SELECT", 1},
                                {"PAPER_END", 1}, {"D0", 0},        {"D1", 0},   {"D2", 0},
                                {"D3", 0},        {"DIR", 1}} {}

WireTrace& WireTrace::step(const std::map<std::string, int>& lines) {
  // at() throws for a name the constructor did not list, so a misspelt line is never recorded as a
  // step.
  for (const auto& [name, value] : lines) lines_.at(name) = value;
  steps_.push_back(lines);
  return *this;
}

WireTrace& WireTrace::data(int nibble) {
  // Bits above the low four are ignored: 0xA sets D1 and D3 to 1, D0 and D2 to 0.
  return step({{"D0", nibble & 1},
               {"D1", nibble >> 1 & 1},
               {"D2", nibble >> 2 & 1},
               {"D3", nibble >> 3 & 1}});
}

WireTrace& WireTrace::pc_nibble(int nibble) {
  // The data lines settle before STROBE falls, and both handshake lines end at their idle levels,
  // ready for the next nibble.
  step({{"STROBE", 1}}).step({{"PAPER_END", 0}}).data(nibble);
  return step({{"STROBE", 0}}).step({{"PAPER_END", 1}});
}

WireTrace& WireTrace::module_nibble(int nibble) {
  step({{"SELECT", 0}}).step({{"AUTO_FEED", 1}}).step({{"SELECT", 1}}).data(nibble);
  return step({{"AUTO_FEED", 0}});
}

WireTrace& WireTrace::pc_sends(const std::vector<std::uint8_t>& bytes) {
  // DIR gets a step only when it changes, so repeated sends one way add none. Byte 0x3C then goes
  // as 0xC, 0x3.
  if (lines_.at("DIR") != 0) step({{"DIR", 0}});
  for (const std::uint8_t byte : bytes) pc_nibble(byte & 0x0F).pc_nibble(byte >> 4);
  return *this;
}

WireTrace& WireTrace::module_sends(const std::vector<std::uint8_t>& bytes) {
  if (lines_.at("DIR") != 1) step({{"DIR", 1}});
  for (const std::uint8_t byte : bytes) module_nibble(byte & 0x0F).module_nibble(byte >> 4);
  return *this;
}

WireTrace& WireTrace::reset(int mode) {
  if (mode < 0) {
    step({{"STROBE", 0}, {"AUTO_FEED", 0}, {"DIR", 0}}).step({{"INIT", 0}});
  } else {
    // The mode is on D0-D3 one step before INIT falls.
    step({{"AUTO_FEED", 0}, {"DIR", 0}}).data(mode).step({{"STROBE", 1}, {"INIT", 0}});
  }
  // The module in reset lets its lines go idle.
  return step({{"SELECT", 1}, {"PAPER_END", 1}}).step({{"INIT", 1}});
}

std::string WireTrace::vcd() const {
  std::vector<std::string> signals;
  for (const std::string& name : kSignals)
    if (name != "DIR" || options_.with_dir) signals.push_back(name);
  // Identifiers are letters, as in kovdemo's trace.
  auto id_of = [&](const std::string& name) {
    for (std::size_t i = 0; i < signals.size(); ++i)
      if (signals[i] == name) return std::string(1, static_cast<char>('a' + i));
    // An empty identifier marks a line left out of the trace; the loop over the steps skips its
    // changes.
    return std::string();
  };
  auto level = [&](const std::string& name, int value) {
    const bool inverted = options_.pin_levels && (name == "STROBE" || name == "AUTO_FEED");
    return (value != 0) != inverted ? '1' : '0';
  };
  std::string out = "$timescale 1 us $end\n$scope module lpt $end\n";
  for (const std::string& name : signals)
    out += "$var wire 1 " + id_of(name) + " " + name + " $end\n";
  out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  // lines_ holds the levels after the last step, so the starting levels come from a new trace.
  const WireTrace idle(options_);
  for (const std::string& name : signals)
    out += level(name, idle.lines_.at(name)) + id_of(name) + "\n";
  out += "$end\n";
  // Appended piece by piece: GCC 12's optimiser warns falsely on a C string
  // added to a temporary string.
  auto stamp = [&out](int at) {
    out += '#';
    out += std::to_string(at);
    out += '\n';
  };
  int time = 0;
  for (const auto& changes : steps_) {
    time += kMicrosecondsPerStep;
    stamp(time);
    for (const auto& [name, value] : changes)
      if (!id_of(name).empty()) out += level(name, value) + id_of(name) + "\n";
  }
  // A closing time stamp gives the last step a duration: three steps at 10, 20 and 30 end at 40.
  stamp(time + kMicrosecondsPerStep);
  return out;
}

}  // namespace kov::testing
