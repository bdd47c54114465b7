/*
 * Builds a Unix socket address, connects to it and moves bytes over the stream. The address must
 * be filled before connect_to, whose caller owns the descriptor it returns. The whole-buffer loops
 * hide short transfers and interrupted calls, while the spinning receive hands back whatever part
 * has arrived.
 */
#include "ports/bridge/socket_util.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kov::platform::bridge {

bool make_address(const std::string& path, sockaddr_un& address, Error& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The closing NUL needs a byte too: with a sun_path of 108 bytes, 107 characters just fit and
  // 108 are refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = {"cannot use \"" + path + "\" as the port bridge socket",
             "give a path of 1 to " + std::to_string(sizeof address.sun_path - 1) + " characters"};
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int connect_to(const sockaddr_un& address, std::chrono::milliseconds answer_timeout, int& err) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(answer_timeout).count();
  // 1500 ms becomes 1 s and 500000 us; a timeout of zero would let receives wait without limit.
  const timeval timeout{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  const int flags = ::fcntl(fd, F_GETFL);
  const bool ready =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
  if (!ready) {
    // Saved before close, which may change errno.
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t sent = ::send(fd, next, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    next += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool receive_all(int fd, void* data, std::size_t size) {
  char* next = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = ::recv(fd, next, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // A time-out also ends here. Bytes already received have left the stream, so a retry cannot
    // start the message afresh.
    if (got <= 0) return false;
    next += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

ssize_t receive_spinning(int fd, void* data, std::size_t size, std::chrono::microseconds spin) {
  const auto give_up = std::chrono::steady_clock::now() + spin;
  for (;;) {
    const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
    if (got > 0) return got;
    // A size of 0 would make recv return 0 and pass for a closed connection, so the buffer must
    // not be empty.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    if (std::chrono::steady_clock::now() >= give_up) return 0;
    ::sched_yield();
  }
}

}  // namespace kov::platform::bridge
