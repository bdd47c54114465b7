// kovsim's modules served at the same time: the stations' connections
// spread over several threads, and the air settled on a thread of its own.
// Each module is reached under its own lock, held for each port access, and
// the air under another; the sockets are read and written outside both, so
// that a station waits for another only while the air is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/clock.h"
#include "platform/port_io.h"
#include "sim/air.h"

namespace kov::programs {

// A port whose every access holds `lock`.
class LockedPort : public platform::PortIo {
 public:
  LockedPort(platform::PortIo& inner, std::mutex& lock) : inner_(inner), lock_(lock) {}
  std::uint8_t read_port(std::uint16_t address) override {
    const std::lock_guard<std::mutex> held(lock_);
    return inner_.read_port(address);
  }
  void write_port(std::uint16_t address, std::uint8_t value) override {
    const std::lock_guard<std::mutex> held(lock_);
    inner_.write_port(address, value);
  }

 private:
  platform::PortIo& inner_;
  std::mutex& lock_;
};

// Threads to serve `stations` connections on: one for each, but not more
// than the CPUs this process may run on, since a thread serving a burst
// keeps looking for the next request.
std::size_t serving_threads(std::size_t stations);

// Settles the air on a thread of its own: ends each Packet when its air
// time is over, hands it out to the stations outside the air's lock (each
// station takes its module's), and gives every report to `report`.
class AirSettler {
 public:
  using Report = std::function<void(const sim::AirReport&)>;
  // `lock` guards what the stations' threads touch of `air`; all must
  // outlive this.
  AirSettler(sim::Air& air, platform::Clock& clock, std::mutex& lock, Report report);
  ~AirSettler();
  AirSettler(const AirSettler&) = delete;
  AirSettler& operator=(const AirSettler&) = delete;

  // Whether the wake-up could be set up; run refuses to start without it.
  bool ready() const { return wake_fd_ >= 0; }
  // A Packet was put on the air: the settler computes its next wait anew.
  // Safe from any thread, under the lock or not.
  void wake();
  // Settles until `stop_fd` becomes readable, then once more.
  void run(int stop_fd);

 private:
  // Settles what is due; the milliseconds until the next Packet ends, or
  // -1 while the air is quiet.
  int settle();

  sim::Air& air_;
  platform::Clock& clock_;
  std::mutex& lock_;
  Report report_;
  int wake_fd_;
};

}  // namespace kov::programs
