// A port decorator that records every access of a run as a Value Change
// Dump (IEEE 1364), so that any VCD viewer shows the handshakes as
// waveforms. Timescale 1 us; each access is stamped with the time it
// happened. Signals, all 1 bit wide: the control lines STROBE, AUTO_FEED,
// INIT, IRQ_EN and DIR as last written (or read), the data lines D0-D7 as
// last written or read, and the status lines PAPER_END and SELECT as last
// read. Only 1-bit wires and letter identifiers are used, because sigrok
// (PulseView, sigrok-cli) reads nothing else; GTKWave groups D0-D7 into a
// bus on request.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/port_io.h"

namespace kov::platform {

class TracePort : public PortIo {
 public:
  // Passes every access on to `inner` and records it in the file at
  // `path` (opened as a private file), for the port at `base`, until the
  // file would grow past `limit_bytes`: then the trace says so in a comment
  // and records nothing more, while every access is still passed on. On
  // failure returns null and sets `error` to one line naming the cause and
  // the fix. `clock` stamps the accesses and must outlive the trace.
  static std::unique_ptr<TracePort> open(const std::string& path, std::unique_ptr<PortIo> inner,
                                         std::uint16_t base, MicrosecondClock& clock,
                                         std::uint64_t limit_bytes, Error& error);

  // Completes and closes the file.
  ~TracePort() override;
  TracePort(const TracePort&) = delete;
  TracePort& operator=(const TracePort&) = delete;

  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;
  std::uint32_t connection_losses() const override { return inner_->connection_losses(); }

  // Called once, when the bound is reached.
  void set_full_listener(std::function<void()> listener) { full_listener_ = std::move(listener); }
  bool full() const { return full_; }
  std::uint64_t limit_bytes() const { return limit_bytes_; }
  // The line a program shows when the bound is reached.
  static std::string full_message(std::uint64_t limit_bytes);

 private:
  // The traced lines; -1 while unknown.
  struct Lines {
    int control = -1;
    int data = -1;
    int status = -1;
  };

  TracePort(std::FILE* file, std::unique_ptr<PortIo> inner, std::uint16_t base,
            MicrosecondClock& clock, std::uint64_t limit_bytes);
  // Writes `text` while it fits under the bound; once it does not, notes
  // the bound in the trace and stops recording.
  void put(const std::string& text);
  void write_header();
  // Records the register value an access moved, at the time of the access.
  void record(std::uint16_t address, std::uint8_t value);
  // Microseconds since the trace began, always later than the last step:
  // two accesses within one microsecond get successive steps, so that a
  // reader sees the data lines settle before the strobe that follows.
  std::uint64_t next_time();
  void dump_changes(const Lines& before, std::uint64_t time);

  std::FILE* file_;
  std::unique_ptr<PortIo> inner_;
  std::uint16_t base_;
  MicrosecondClock& clock_;
  std::uint64_t start_us_;
  std::uint64_t last_time_us_ = 0;
  Lines lines_;
  std::uint64_t limit_bytes_;
  // What the records may take: the bound less the room for the note and
  // the closing time stamp.
  std::uint64_t budget_;
  std::uint64_t written_ = 0;
  bool full_ = false;
  std::function<void()> full_listener_;
};

}  // namespace kov::platform
