// The port bridge, client side: every port access becomes a request on a
// Unix stream socket to an external emulator or test bench (kovsim).
// When the connection breaks the port behaves like a floating bus: reads
// answer 0xFF and writes are dropped, and the program keeps running; the
// driver then sees a module that does not answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backends/socket_util.h"
#include "platform/port_io.h"

namespace kov::platform {

class BridgePort : public PortIo {
 public:
  // Connects to the socket at `path`. On failure returns null and sets
  // `error` to one line naming the cause and the fix.
  static std::unique_ptr<BridgePort> open(const std::string& path, std::string& error);

  ~BridgePort() override;
  BridgePort(const BridgePort&) = delete;
  BridgePort& operator=(const BridgePort&) = delete;

  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

  bool connected() const { return fd_ >= 0; }

 private:
  explicit BridgePort(int fd) : fd_(fd) {}
  bool send_request(std::uint8_t kind, std::uint16_t address, std::uint8_t value);
  void disconnect();

  int fd_;
  bridge::BurstTracker burst_;
};

}  // namespace kov::platform
