/*
 * Sends each port access as a request over a socket, with a negative fd_ standing for a broken
 * connection. Reads and writes both pass through send_request, which tries to mend a broken
 * connection before it sends. A failed send or receive ends in disconnect, which counts the loss
 * and sets the time of the next try. Writes are also kept in lines_, which reconnect_when_due
 * replays before the request that triggered it goes out.
 */
#include "ports/bridge/bridge_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "ports/bridge/bridge_protocol.h"
#include "ports/bridge/socket_access.h"
#include "ports/bridge/socket_util.h"

namespace kov::platform {
namespace {

constexpr std::uint8_t kFloatingBus = 0xFF;
// The ECR sits 0x400 above the port's base; its bit tells it from the lines.
constexpr std::uint16_t kEcrOffset = 0x400;

Error connect_failure(const std::string& path, int err) {
  const std::string what = "cannot connect to the port bridge " + path + ": ";
  // On a Unix socket, connect gives EAGAIN when the listener's queue is full, so a server does
  // exist.
  if (err == EAGAIN)
    return {what + "the server takes no more connections", "is another program connected to it?"};
  return {what + std::strerror(err), "is kovsim or the emulator listening there?"};
}

// True if the server closed the connection within `wait_ms`, as a busy
// server does at once.
bool refused_at_once(int fd, int wait_ms) {
  pollfd entry = {fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, wait_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  std::uint8_t byte;
  // A hang-up also makes the socket readable, so only the receive tells: 0 is the end of the
  // stream. Peeking leaves a real byte in place for later reads.
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}

}  // namespace

std::unique_ptr<BridgePort> BridgePort::open(const std::string& path, Error& error, Clock* clock,
                                             int refusal_wait_ms) {
  sockaddr_un address;
  if (!bridge::make_address(path, address, error)) return nullptr;
  int err = 0;
  const int fd = bridge::connect_to(address, kAnswerTimeout, err);
  if (fd < 0) {
    error = connect_failure(path, err);
    return nullptr;
  }
  if (std::optional<Error> foreign = bridge::foreign_server(path, fd)) {
    ::close(fd);
    error = *foreign;
    return nullptr;
  }
  // A connect succeeds once it is queued, before the server accepts it, so a refusal shows only
  // afterwards.
  if (refused_at_once(fd, refusal_wait_ms)) {
    ::close(fd);
    error = {"the port bridge " + path +
                 " refused the connection: it serves another program, or none of your user",
             "end that one first, or start kovsim yourself"};
    return nullptr;
  }
  return std::unique_ptr<BridgePort>(new BridgePort(fd, path, clock));
}

BridgePort::~BridgePort() {
  disconnect();
}

std::uint8_t BridgePort::read_port(std::uint16_t address) {
  if (!send_request(bridge::kRead, address, 0)) return kFloatingBus;
  std::uint8_t value = kFloatingBus;
  const ssize_t spun = burst_.in_burst() ? bridge::receive_spinning(fd_, &value, 1) : 0;
  // A spin result of 0 means no answer yet, so the blocking receive takes over; a negative one
  // means the connection is gone.
  if (spun < 0 || (spun == 0 && !bridge::receive_all(fd_, &value, 1))) {
    disconnect();
    return kFloatingBus;
  }
  burst_.exchanged();
  return value;
}

void BridgePort::write_port(std::uint16_t address, std::uint8_t value) {
  // Remembered before sending, so a value written while disconnected still reaches the server in a
  // later replay.
  remember_line(address, value);
  send_request(bridge::kWrite, address, value);
}

void BridgePort::remember_line(std::uint16_t address, std::uint8_t value) {
  // For example, 0x77A has bit 0x400 set and is skipped, while 0x378 is kept.
  if (address & kEcrOffset) return;  // a mode, not a line
  for (auto& line : lines_) {
    if (line.first == address) {
      line.second = value;
      return;
    }
  }
  lines_.emplace_back(address, value);
}

bool BridgePort::send_request(std::uint8_t kind, std::uint16_t address, std::uint8_t value) {
  if (!connected()) reconnect_when_due();
  if (!connected()) return false;
  bridge::Request request = bridge::make_request(kind, address, value);
  if (bridge::send_all(fd_, request.data(), request.size())) return true;
  disconnect();
  return false;
}

void BridgePort::disconnect() {
  // Repeated calls count one loss only.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ++losses_;
  if (clock_) next_reconnect_ = deadline_after(clock_->now_ms(), kReconnectIntervalMs);
}

void BridgePort::reconnect_when_due() {
  if (!clock_) return;
  const std::int32_t now = clock_->now_ms();
  if (deadline_passed(next_reconnect_, now)) return;  // not yet due
  // Set before the attempt, so a failed one also waits out the interval.
  next_reconnect_ = deadline_after(now, kReconnectIntervalMs);
  sockaddr_un address;
  Error unused;
  if (!bridge::make_address(path_, address, unused)) return;
  int err = 0;
  fd_ = bridge::connect_to(address, kAnswerTimeout, err);
  // Whoever serves the path now must be trusted as at the start.
  if (fd_ >= 0 && bridge::foreign_server(path_, fd_)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  for (const auto& [line, value] : lines_) {
    const bridge::Request request = bridge::make_request(bridge::kWrite, line, value);
    // After a failed send fd_ is -1, which skips the remaining lines.
    if (fd_ >= 0 && !bridge::send_all(fd_, request.data(), request.size())) disconnect();
  }
}

}  // namespace kov::platform
