// The port bridge, client side: every port access becomes a request on a
// Unix stream socket to an external emulator or test bench (kovsim).
// When the connection breaks, or a read gets no answer within
// kAnswerTimeout (the connection is then dropped, so that a late answer is
// never taken for the answer to a later read), the port behaves like a
// floating bus: reads answer 0xFF and writes are dropped, and the program
// keeps running; the driver then sees a module that does not answer, and
// each loss is counted for it. With a clock handed in, a later port access
// connects again, at most a few tries a second and without waiting, so that
// once the emulator is back a reset brings the link back. A new connection
// first gets the lines as the PC holds them (the last value written to each
// printer port register), as a cable plugged in again would show them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/port_io.h"
#include "ports/bridge/socket_util.h"

namespace kov::platform {

class BridgePort : public PortIo {
 public:
  // Time between two tries to connect again after the connection broke.
  static constexpr std::uint32_t kReconnectIntervalMs = 250;
  // The longest a read waits for its answer. Far above what a busy machine
  // takes (a few milliseconds at worst), far below what a user would
  // call a freeze.
  static constexpr std::chrono::milliseconds kAnswerTimeout{200};
  // How long open waits to see whether the server refuses the connection
  // (it serves another client and closes a new one at once).
  static constexpr int kRefusalWaitMs = 100;

  // Connects to the socket at `path`. On failure, also when the server
  // refuses the connection because it serves another client, returns null
  // and sets `error` to one line naming the cause and the fix. `clock`, if
  // given, must outlive the port; without it a broken connection stays
  // broken. `refusal_wait_ms` is the wait for a refusal; a test bench that
  // never refuses may give 0.
  static std::unique_ptr<BridgePort> open(const std::string& path, Error& error,
                                          Clock* clock = nullptr,
                                          int refusal_wait_ms = kRefusalWaitMs);

  ~BridgePort() override;
  BridgePort(const BridgePort&) = delete;
  BridgePort& operator=(const BridgePort&) = delete;

  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

  std::uint32_t connection_losses() const override { return losses_; }

  bool connected() const { return fd_ >= 0; }

 private:
  BridgePort(int fd, std::string path, Clock* clock)
      : fd_(fd), path_(std::move(path)), clock_(clock) {}
  bool send_request(std::uint8_t kind, std::uint16_t address, std::uint8_t value);
  void disconnect();
  // With the connection broken, connects again if the last try is long
  // enough ago; never waits for the server.
  void reconnect_when_due();
  void remember_line(std::uint16_t address, std::uint8_t value);

  int fd_;
  std::string path_;
  Clock* clock_;
  std::int32_t next_reconnect_ = 0;
  std::uint32_t losses_ = 0;
  // The last value written to each printer port register (not the ECR).
  std::vector<std::pair<std::uint16_t, std::uint8_t>> lines_;
  bridge::BurstTracker burst_;
};

}  // namespace kov::platform
