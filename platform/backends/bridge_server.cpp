#include "platform/backends/bridge_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/backends/bridge_protocol.h"
#include "platform/backends/socket_util.h"

namespace kov::platform {
namespace {

enum class Ready { kStop, kSocket, kListener, kError };

// Waits until `fd` can be read, `stop_fd` is readable or, if it is not -1,
// a client waits on `listen_fd`; the stop wins, then `fd`.
Ready wait_readable(int fd, int stop_fd, int listen_fd = -1) {
  pollfd fds[3] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ready::kError;
    if (fds[1].revents) return Ready::kStop;
    if (fds[0].revents) return Ready::kSocket;
    if (fds[2].revents) return Ready::kListener;
  }
}

// True if a server accepts connections at `address`: a live socket, as
// opposed to a file left behind by a server that has gone.
bool someone_serves(const sockaddr_un& address) {
  int err = 0;
  const int fd = bridge::connect_to(address, 1, err);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return err == EAGAIN;  // its queue of connections is full: it is there
}

// Carries out one request; false if it is malformed or its answer cannot
// be sent.
bool serve_request(PortIo& port, int connection, const bridge::Request& request) {
  std::uint16_t address = bridge::request_address(request);
  if (request[0] == bridge::kWrite) {
    port.write_port(address, request[3]);
    return true;
  }
  if (request[0] != bridge::kRead) return false;
  std::uint8_t value = port.read_port(address);
  return bridge::send_all(connection, &value, 1);
}

std::string listen_failure(const std::string& path, const char* step, int err) {
  return "cannot " + std::string(step) + " the port bridge socket " + path + ": " +
         std::strerror(err) + " (choose a path in a writable directory)";
}

}  // namespace

std::unique_ptr<BridgeServer> BridgeServer::listen(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!bridge::make_address(path, address, error)) return nullptr;
  struct stat found;
  if (::lstat(path.c_str(), &found) == 0) {
    if (!S_ISSOCK(found.st_mode)) {
      error = "cannot use " + path +
              " as the port bridge socket: the file exists and is no "
              "socket (choose another path)";
      return nullptr;
    }
    if (someone_serves(address)) {
      error = "a server is already serving on " + path + " (stop it first, or choose another path)";
      return nullptr;
    }
    ::unlink(path.c_str());  // left behind by an earlier run
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = listen_failure(path, "create", errno);
    return nullptr;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = listen_failure(path, "bind", errno);
    ::close(fd);
    return nullptr;
  }
  if (::listen(fd, 1) != 0) {
    error = listen_failure(path, "listen on", errno);
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::unique_ptr<BridgeServer>(new BridgeServer(fd, path));
}

BridgeServer::~BridgeServer() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

void BridgeServer::serve(PortIo& port, int stop_fd) {
  while (serve_one(port, stop_fd)) {
  }
}

bool BridgeServer::serve_one(PortIo& port, int stop_fd) {
  if (wait_readable(fd_, stop_fd) != Ready::kSocket) return false;
  int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return errno == EINTR || errno == ECONNABORTED;
  bool go_on = serve_connection(port, connection, stop_fd);
  ::close(connection);
  return go_on;
}

void BridgeServer::refuse_waiting_client() {
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  ::close(client);
  if (refusal_listener_) refusal_listener_();
}

bool BridgeServer::serve_connection(PortIo& port, int connection, int stop_fd) {
  // Requests arrive in bursts of writes ended by a read; a request can be
  // split across two receives.
  std::vector<std::uint8_t> pending;
  std::uint8_t buffer[4096];
  for (;;) {
    Ready ready = wait_readable(connection, stop_fd, fd_);
    if (ready == Ready::kStop) return false;
    if (ready == Ready::kError) return true;
    if (ready == Ready::kListener) {
      refuse_waiting_client();
      continue;
    }
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;  // the peer is gone: wait for the next one
    pending.insert(pending.end(), buffer, buffer + got);
    std::size_t used = 0;
    for (; pending.size() - used >= bridge::kRequestSize; used += bridge::kRequestSize) {
      bridge::Request request;
      std::memcpy(request.data(), pending.data() + used, bridge::kRequestSize);
      if (!serve_request(port, connection, request)) return true;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

}  // namespace kov::platform
