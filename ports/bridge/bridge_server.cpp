#include "ports/bridge/bridge_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ports/bridge/bridge_protocol.h"
#include "ports/bridge/socket_access.h"
#include "ports/bridge/socket_util.h"

namespace kov::platform {
namespace {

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

Error listen_failure(const std::string& path, const char* step, int err) {
  return {
      "cannot " + std::string(step) + " the port bridge socket " + path + ": " + std::strerror(err),
      "choose a path in a writable directory"};
}

}  // namespace

std::unique_ptr<BridgeServer> BridgeServer::listen(const std::string& path, Error& error) {
  sockaddr_un address;
  if (!bridge::make_address(path, address, error)) return nullptr;
  struct stat found;
  if (::lstat(path.c_str(), &found) == 0) {
    if (!S_ISSOCK(found.st_mode)) {
      error = {
          "cannot use " + path + " as the port bridge socket: the file exists and is no socket",
          "choose another path"};
      return nullptr;
    }
    if (someone_serves(address)) {
      error = {"a server is already serving on " + path, "stop it first, or choose another path"};
      return nullptr;
    }
    ::unlink(path.c_str());  // left behind by an earlier run
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int err = 0;
  if (fd < 0 || !bridge::restrict_to_owner(fd, err)) {
    error = listen_failure(path, "create", fd < 0 ? errno : err);
    if (fd >= 0) ::close(fd);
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
  end_connection();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void BridgeServer::serve(PortIo& port, int stop_fd) {
  serve_all({{*this, port}}, stop_fd, {});
}

void BridgeServer::serve_all(const std::vector<Binding>& bindings, int stop_fd, const Tick& tick) {
  // The stop first, then for each server its connection and its listener.
  std::vector<pollfd> fds(1 + 2 * bindings.size());
  for (;;) {
    const int timeout = tick ? tick() : -1;
    fds[0] = {stop_fd, POLLIN, 0};
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      fds[1 + 2 * i] = {bindings[i].server.connection_, POLLIN, 0};  // -1 is ignored
      fds[2 + 2 * i] = {bindings[i].server.fd_, POLLIN, 0};
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents) return;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      BridgeServer& server = bindings[i].server;
      // Requests before a waiting client, so that a client that left and
      // one that came after it find the first one gone.
      if (fds[1 + 2 * i].revents) server.serve_requests(bindings[i].port);
      if (fds[2 + 2 * i].revents) server.accept_client();
    }
  }
}

void BridgeServer::accept_client() {
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  uid_t peer = static_cast<uid_t>(-1);
  if (!bridge::peer_user(client, peer) || !bridge::trusted_user(peer, ::geteuid())) {
    ::close(client);  // another user: nothing is read from it, nothing answered
    if (stranger_listener_) stranger_listener_(peer);
    return;
  }
  if (connection_ < 0) {
    connection_ = client;
    pending_.clear();
    return;
  }
  // Another is served: the newcomer sees its connection end before any
  // answer.
  ::close(client);
  if (refusal_listener_) refusal_listener_();
}

void BridgeServer::end_connection() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
  pending_.clear();
}

void BridgeServer::serve_requests(PortIo& port) {
  std::uint8_t buffer[4096];
  ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  for (;;) {
    if (got <= 0) {  // the peer is gone: wait for the next one
      end_connection();
      return;
    }
    const bool in_burst = burst_.in_burst();
    if (!take_requests(port, buffer, static_cast<std::size_t>(got))) {
      end_connection();
      return;
    }
    // Whatever else has come is taken now, a hang-up included, so that a
    // client that has gone is gone before a waiting one is judged. During a
    // burst of reads the next request follows within microseconds: looking
    // for it a little longer without blocking saves the wake-up poll costs.
    got = bridge::receive_spinning(connection_, buffer, sizeof buffer,
                                   in_burst ? bridge::kSpinTime : std::chrono::microseconds{0});
    if (got == 0) return;
  }
}

bool BridgeServer::take_requests(PortIo& port, const std::uint8_t* data, std::size_t size) {
  // Requests arrive in bursts of writes ended by a read; a request can be
  // split across two receives.
  pending_.insert(pending_.end(), data, data + size);
  std::size_t used = 0;
  for (; pending_.size() - used >= bridge::kRequestSize; used += bridge::kRequestSize) {
    bridge::Request request;
    std::memcpy(request.data(), pending_.data() + used, bridge::kRequestSize);
    if (!serve_request(port, connection_, request)) return false;
    if (request[0] == bridge::kRead) burst_.exchanged();
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

}  // namespace kov::platform
