#include "ports/trace/trace_port.h"

#include <utility>

#include "platform/private_file.h"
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

// Built by appending: GCC 12 warns falsely on a C string plus a temporary.
std::string stamp(std::uint64_t time) {
  std::string text = "#";
  text += std::to_string(time);
  text += '\n';
  return text;
}

// Kept free below the bound for the note and the closing time stamp, so
// that the file never grows past the bound.
constexpr std::size_t kClosingRoom = 24;  // "#" + 20 digits + "\n", rounded up

std::string full_note(std::uint64_t limit_bytes) {
  std::string note = "$comment ";
  note += TracePort::full_message(limit_bytes);
  note += " $end\n";
  return note;
}

}  // namespace

std::string TracePort::full_message(std::uint64_t limit_bytes) {
  std::string message = "Port trace reached its bound of ";
  message += std::to_string(limit_bytes / 1000000);
  message += " MB: later accesses are not recorded";
  return message;
}

std::unique_ptr<TracePort> TracePort::open(const std::string& path, std::unique_ptr<PortIo> inner,
                                           std::uint16_t base, MicrosecondClock& clock,
                                           std::uint64_t limit_bytes, Error& error) {
  std::string reason;
  std::FILE* file = open_private_file(path, WriteMode::kTruncate, reason);
  if (!file) {
    error = {"cannot write the port trace " + path + ": " + reason,
             "set KOV_TRACE to a file in a writable directory"};
    return nullptr;
  }
  return std::unique_ptr<TracePort>(
      new TracePort(file, std::move(inner), base, clock, limit_bytes));
}

TracePort::TracePort(std::FILE* file, std::unique_ptr<PortIo> inner, std::uint16_t base,
                     MicrosecondClock& clock, std::uint64_t limit_bytes)
    : file_(file),
      inner_(std::move(inner)),
      base_(base),
      clock_(clock),
      start_us_(clock.now_us()),
      limit_bytes_(limit_bytes),
      budget_(limit_bytes > full_note(limit_bytes).size() + kClosingRoom
                  ? limit_bytes - full_note(limit_bytes).size() - kClosingRoom
                  : 0) {
  write_header();
}

TracePort::~TracePort() {
  std::fputs(stamp(next_time()).c_str(), file_);  // in the room kept for it
  std::fclose(file_);
}

void TracePort::put(const std::string& text) {
  if (full_) return;
  if (written_ + text.size() <= budget_) {
    std::fputs(text.c_str(), file_);
    written_ += text.size();
    return;
  }
  full_ = true;
  std::fputs(full_note(limit_bytes_).c_str(), file_);
  std::fflush(file_);
  if (full_listener_) full_listener_();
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
  std::string header =
      "$version kovdemo port trace $end\n$timescale 1 us $end\n$scope module lpt $end\n";
  for (const Signal& signal : kSignals)
    header += "$var wire 1 " + std::string(signal.id) + " " + signal.name + " $end\n";
  header += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const Signal& signal : kSignals)
    header += value_of(signal, -1) + std::string(signal.id) + "\n";
  put(header + "$end\n");
}

void TracePort::record(std::uint16_t address, std::uint8_t value) {
  if (full_) return;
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
  if (!changes.empty()) put(stamp(time) + changes);
}

}  // namespace kov::platform
