// The port bridge, client side: every port access becomes a request on a
// Unix stream socket to an external emulator or test bench (kovsim).
// When the connection breaks the port behaves like a floating bus: reads
// answer 0xFF and writes are dropped, and the program keeps running; the
// driver then sees a module that does not answer. With a clock handed in,
// the port then tries to connect again, a few times a second and without
// waiting, so that once the emulator is back a reset brings the link back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/port_io.h"
#include "ports/bridge/socket_util.h"

namespace kov::platform {

class BridgePort : public PortIo {
 public:
  // Time between two tries to connect again after the connection broke.
  static constexpr std::uint32_t kReconnectIntervalMs = 250;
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

  bool connected() const { return fd_ >= 0; }

 private:
  BridgePort(int fd, std::string path, Clock* clock)
      : fd_(fd), path_(std::move(path)), clock_(clock) {}
  bool send_request(std::uint8_t kind, std::uint16_t address, std::uint8_t value);
  void disconnect();
  // With the connection broken, connects again if the last try is long
  // enough ago; never waits for the server.
  void reconnect_when_due();

  int fd_;
  std::string path_;
  Clock* clock_;
  std::int32_t next_reconnect_ = 0;
  bridge::BurstTracker burst_;
};

}  // namespace kov::platform
