/*
 * Wraps another port and writes the values passing through it to a VCD waveform file. open()
 * creates the file, and the constructor writes a header that starts every signal as unknown. Reads
 * and writes reach the inner port first; record() then stores the byte in lines_ and passes the
 * old state to dump_changes(), which writes only the signals that differ. Timestamps come from
 * next_time(), which keeps them rising. The object owns the file and closes it when destroyed.
 */
#include "platform/backends/trace_port.h"

#include <cerrno>
#include <cstring>

#include "platform/lpt_registers.h"

namespace kov::platform {
namespace {

struct Signal {
  // Stands for the signal in every value change, so it must be unique within kSignals.
  const char* id;
  const char* name;
  int width;
  enum Source { kControl, kData, kStatus } source;
  std::uint8_t bit;  // for 1-bit signals
};

constexpr Signal kSignals[] = {
    {"!", "STROBE", 1, Signal::kControl, lpt::kStrobe},
    {"\"", "AUTO_FEED", 1, Signal::kControl, lpt::kAutoFeed},
    {"#", "INIT", 1, Signal::kControl, lpt::kInit},
    {"$", "IRQ_EN", 1, Signal::kControl, lpt::kIrqEnable},
    {"%", "DIR", 1, Signal::kControl, lpt::kDirection},
    {"&", "DATA [7:0]", 8, Signal::kData, 0},
    {"'", "PAPER_END", 1, Signal::kStatus, lpt::kPaperEnd},
    {"(", "SELECT", 1, Signal::kStatus, lpt::kSelect},
};

// The VCD text of one signal's value, "x" (or all x) while unknown.
std::string value_text(const Signal& signal, int reg) {
  if (signal.width == 1) {
    if (reg < 0) return "x";
    return (reg & signal.bit) ? "1" : "0";
  }
  // A vector is a b, the bits from the highest down, and a space before the id: 0x41 gives
  // "b01000001 ".
  std::string bits = "b";
  for (int i = signal.width - 1; i >= 0; --i) bits += reg < 0 ? 'x' : ((reg >> i) & 1 ? '1' : '0');
  return bits + " ";
}

}  // namespace

std::unique_ptr<TracePort> TracePort::open(const std::string& path, std::unique_ptr<PortIo> inner,
                                           std::uint16_t base, Clock& clock, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = "cannot write the port trace " + path + ": " + std::strerror(errno) +
            " (set KOV_TRACE to a file in a writable directory)";
    return nullptr;
  }
  return std::unique_ptr<TracePort>(new TracePort(file, std::move(inner), base, clock));
}

TracePort::TracePort(std::FILE* file, std::unique_ptr<PortIo> inner, std::uint16_t base,
                     Clock& clock)
    : file_(file), inner_(std::move(inner)), base_(base), clock_(clock), start_ms_(clock.now_ms()) {
  write_header();
}

TracePort::~TracePort() {
  // A closing timestamp with no change after it gives the last values a visible duration.
  std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(next_time()));
  std::fclose(file_);
}

std::uint8_t TracePort::read_port(std::uint16_t address) {
  std::uint8_t value = inner_->read_port(address);
  // Status lines are sampled only by reads, so a change between two reads appears at the later
  // one.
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
    std::fprintf(file_, "$var wire %d %s %s $end\n", signal.width, signal.id, signal.name);
  }
  std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
  for (const Signal& signal : kSignals) {
    std::fprintf(file_, "%s%s\n", value_text(signal, -1).c_str(), signal.id);
  }
  std::fputs("$end\n", file_);
}

void TracePort::record(std::uint16_t address, std::uint8_t value) {
  std::uint64_t time = next_time();
  Lines before = lines_;
  // The cast wraps an address below the base to a large offset, which falls to the default. With
  // base 0x378, address 0x77A gives 0x402 and is ignored too.
  switch (static_cast<std::uint16_t>(address - base_)) {
    case lpt::kDataRegister:
      lines_.data = value;
      break;
    case lpt::kStatusRegister:
      lines_.status = value;
      break;
    case lpt::kControlRegister:
      lines_.control = value;
      break;
    default:
      return;  // the ECR and anything else carries no traced line
  }
  dump_changes(before, time);
}

std::uint64_t TracePort::next_time() {
  // Unsigned subtraction keeps the elapsed time right when the signed clock wraps from positive to
  // negative.
  std::uint32_t elapsed_ms =
      static_cast<std::uint32_t>(clock_.now_ms()) - static_cast<std::uint32_t>(start_ms_);
  std::uint64_t time = std::uint64_t{elapsed_ms} * 1000;
  // Several accesses can share one millisecond, so a time that has not advanced is moved on by 1
  // us: two accesses at 5 ms get 5000 and 5001.
  last_time_us_ = time > last_time_us_ ? time : last_time_us_ + 1;
  return last_time_us_;
}

void TracePort::dump_changes(const Lines& before, std::uint64_t time) {
  std::string changes;
  for (const Signal& signal : kSignals) {
    int Lines::*source = signal.source == Signal::kControl ? &Lines::control
                         : signal.source == Signal::kData  ? &Lines::data
                                                           : &Lines::status;
    std::string now = value_text(signal, lines_.*source);
    // Comparing the texts ignores register bits that no signal traces, and counts a first known
    // value as a change from x.
    if (now != value_text(signal, before.*source)) changes += now + signal.id + "\n";
  }
  if (changes.empty()) return;
  std::fprintf(file_, "#%llu\n%s", static_cast<unsigned long long>(time), changes.c_str());
}

}  // namespace kov::platform
