/*
 * Carries port reads and writes over one stream socket that the object owns. Both go through
 * send_request, and a read then waits for a one-byte answer. The first failed send or receive
 * closes the socket for good, since only open connects, and later accesses return without touching
 * it.
 */
#include "platform/backends/bridge_port.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/backends/bridge_protocol.h"
#include "platform/backends/socket_util.h"

namespace kov::platform {
namespace {

// An answer that takes longer than this counts as a broken connection, so
// that a hung emulator cannot freeze the program.
constexpr int kAnswerTimeoutSeconds = 5;
constexpr std::uint8_t kFloatingBus = 0xFF;

std::string connect_failure(const std::string& path, int err) {
  return "cannot connect to the port bridge " + path + ": " + std::strerror(err) +
         " (is kovsim or the emulator listening there?)";
}

}  // namespace

std::unique_ptr<BridgePort> BridgePort::open(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!bridge::make_address(path, address, error)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = connect_failure(path, errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The message is built before close, which may change errno.
    error = connect_failure(path, errno);
    ::close(fd);
    return nullptr;
  }
  timeval timeout{kAnswerTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return std::unique_ptr<BridgePort>(new BridgePort(fd));
}

BridgePort::~BridgePort() {
  disconnect();
}

std::uint8_t BridgePort::read_port(std::uint16_t address) {
  if (!send_request(bridge::kRead, address, 0)) return kFloatingBus;
  std::uint8_t value = kFloatingBus;
  // Within a burst the answer is first awaited by spinning; 0 means none came that way, so the
  // blocking receive takes over, while a negative result ends the connection.
  const ssize_t spun = burst_.in_burst() ? bridge::receive_spinning(fd_, &value, 1) : 0;
  if (spun < 0 || (spun == 0 && !bridge::receive_all(fd_, &value, 1))) {
    // A timeout must disconnect too: answers carry no address, so a late byte would be taken as
    // the answer to the next read.
    disconnect();
    return kFloatingBus;
  }
  burst_.exchanged();
  return value;
}

void BridgePort::write_port(std::uint16_t address, std::uint8_t value) {
  // No answer is awaited, so a write the peer never handles goes unnoticed here.
  send_request(bridge::kWrite, address, value);
}

bool BridgePort::send_request(std::uint8_t kind, std::uint16_t address, std::uint8_t value) {
  if (!connected()) return false;
  bridge::Request request = bridge::make_request(kind, address, value);
  if (bridge::send_all(fd_, request.data(), request.size())) return true;
  disconnect();
  return false;
}

void BridgePort::disconnect() {
  // Lets the destructor run after a failure has already closed the socket, without closing the
  // descriptor twice.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kov::platform
