#include "ports/trace/trace_port.h"

#include <cerrno>
#include <cstring>

#include "protocol/lpt_registers.h"

namespace kov::platform {
namespace {

// One traced line: a bit of one register. Identifiers are letters: '#'
// starts a time stamp and other readers stumble on punctuation.
struct Signal {
  const char* id;
  const char* name;
  enum Source { kControl, kData, kStatus } source;
  std::uint8_t bit;
};

// In the order of the channels of the kov protocol decoder (decoder/kov),
// first those it needs, since sigrok-cli maps a decoder's channels to a
// trace's signals by position when it is given no mapping.
constexpr Signal kSignals[] = {
    {"st", "STROBE", Signal::kControl, lpt::kStrobe},
    {"af", "AUTO_FEED", Signal::kControl, lpt::kAutoFeed},
    {"in", "INIT", Signal::kControl, lpt::kInit},
    {"se", "SELECT", Signal::kStatus, lpt::kSelect},
    {"pe", "PAPER_END", Signal::kStatus, lpt::kPaperEnd},
    {"da", "D0", Signal::kData, 0x01},
    {"db", "D1", Signal::kData, 0x02},
    {"dc", "D2", Signal::kData, 0x04},
    {"dd", "D3", Signal::kData, 0x08},
    {"dr", "DIR", Signal::kControl, lpt::kDirection},
    {"ie", "IRQ_EN", Signal::kControl, lpt::kIrqEnable},
    {"de", "D4", Signal::kData, 0x10},
    {"df", "D5", Signal::kData, 0x20},
    {"dg", "D6", Signal::kData, 0x40},
    {"dh", "D7", Signal::kData, 0x80},
};

// The VCD value of one line, 'x' while its register is unknown (-1).
char value_of(const Signal& signal, int reg) {
  if (reg < 0) return 'x';
  return (reg & signal.bit) ? '1' : '0';
}

}  // namespace

std::unique_ptr<TracePort> TracePort::open(const std::string& path, std::unique_ptr<PortIo> inner,
                                           std::uint16_t base, MicrosecondClock& clock,
                                           Error& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = {"cannot write the port trace " + path + ": " + std::strerror(errno),
             "set KOV_TRACE to a file in a writable directory"};
    return nullptr;
  }
  return std::unique_ptr<TracePort>(new TracePort(file, std::move(inner), base, clock));
}

TracePort::TracePort(std::FILE* file, std::unique_ptr<PortIo> inner, std::uint16_t base,
                     MicrosecondClock& clock)
    : file_(file), inner_(std::move(inner)), base_(base), clock_(clock), start_us_(clock.now_us()) {
  write_header();
}

TracePort::~TracePort() {
  std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(next_time()));
  std::fclose(file_);
}

std::uint8_t TracePort::read_port(std::uint16_t address) {
  std::uint8_t value = inner_->read_port(address);
  record(address, value);
  return value;
}

void TracePort::write_port(std::uint16_t address, std::uint8_t value) {
  inner_->write_port(address, value);
  // A write to the status register moves no line.
  if (address != base_ + lpt::kStatusRegister) record(address, value);
}

void TracePort::write_header() {
  std::fputs("$version kovdemo port trace $end\n$timescale 1 us $end\n$scope module lpt $end\n",
             file_);
  for (const Signal& signal : kSignals) {
    std::fprintf(file_, "$var wire 1 %s %s $end\n", signal.id, signal.name);
  }
  std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
  for (const Signal& signal : kSignals) {
    std::fprintf(file_, "%c%s\n", value_of(signal, -1), signal.id);
  }
  std::fputs("$end\n", file_);
}

void TracePort::record(std::uint16_t address, std::uint8_t value) {
  std::uint64_t time = next_time();
  Lines before = lines_;
  switch (lpt::register_at(base_, address)) {
    case lpt::Register::kData:
      lines_.data = value;
      break;
    case lpt::Register::kStatus:
      lines_.status = value;
      break;
    case lpt::Register::kControl:
      lines_.control = value;
      break;
    default:
      return;  // the ECR and anything else carries no traced line
  }
  dump_changes(before, time);
}

std::uint64_t TracePort::next_time() {
  const std::uint64_t time = clock_.now_us() - start_us_;
  last_time_us_ = time > last_time_us_ ? time : last_time_us_ + 1;
  return last_time_us_;
}

void TracePort::dump_changes(const Lines& before, std::uint64_t time) {
  std::string changes;
  for (const Signal& signal : kSignals) {
    int Lines::*source = signal.source == Signal::kControl ? &Lines::control
                         : signal.source == Signal::kData  ? &Lines::data
                                                           : &Lines::status;
    const char now = value_of(signal, lines_.*source);
    if (now != value_of(signal, before.*source)) changes += now + std::string(signal.id) + "\n";
  }
  if (changes.empty()) return;
  std::fprintf(file_, "#%llu\n%s", static_cast<unsigned long long>(time), changes.c_str());
}

}  // namespace kov::platform
