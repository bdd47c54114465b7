#include "ports/bridge/bridge_server.h"

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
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
  const int fd = bridge::connect_to(address, std::chrono::seconds(1), err);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return err == EAGAIN;  // its queue of connections is full: it is there
}

// Carries out one request, adding a read's answer to `answers`; false if
// it is malformed.
bool serve_request(PortIo& port, std::vector<std::uint8_t>& answers,
                   const bridge::Request& request) {
  std::uint16_t address = bridge::request_address(request);
  if (request[0] == bridge::kWrite) {
    port.write_port(address, request[3]);
    return true;
  }
  if (request[0] != bridge::kRead) return false;
  answers.push_back(port.read_port(address));
  return true;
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
  serve_all({{*this, port}}, stop_fd);
}

void BridgeServer::serve_on_threads(const std::vector<Binding>& bindings, int stop_fd,
                                    std::size_t threads) {
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(bindings.size(), 1));
  std::vector<std::vector<Binding>> shares(threads);
  for (std::size_t i = 0; i < bindings.size(); ++i) shares[i % threads].push_back(bindings[i]);
  std::vector<std::thread> started;
  std::vector<Binding> own = shares[0];
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      started.emplace_back([&shares, t, stop_fd] { serve_all(shares[t], stop_fd); });
    } catch (const std::system_error&) {
      // No thread to be had: this one serves that share as well.
      for (const Binding& binding : shares[t]) own.push_back(binding);
    }
  }
  serve_all(own, stop_fd);
  for (std::thread& thread : started) thread.join();
}

namespace {

// What an epoll event is about: the stop, or a server's listener or
// connection.
constexpr std::uint64_t kStopTag = 0;
std::uint64_t listener_tag(std::size_t index) {
  return 2 * index + 1;
}
std::uint64_t connection_tag(std::size_t index) {
  return 2 * index + 2;
}

void watch(int epoll_fd, int op, int fd, std::uint32_t events, std::uint64_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  ::epoll_ctl(epoll_fd, op, fd, &event);
}

}  // namespace

void BridgeServer::serve_all(const std::vector<Binding>& bindings, int stop_fd) {
  // epoll, so that a round costs what is ready, not what is connected.
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return;
  watch(epoll_fd, EPOLL_CTL_ADD, stop_fd, EPOLLIN, kStopTag);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    BridgeServer& server = bindings[i].server;
    server.epoll_fd_ = epoll_fd;
    server.tag_ = connection_tag(i);
    watch(epoll_fd, EPOLL_CTL_ADD, server.fd_, EPOLLIN, listener_tag(i));
    if (server.connection_ >= 0) server.watch_connection(EPOLL_CTL_ADD);
  }
  std::vector<epoll_event> events(bindings.size() * 2 + 1);
  std::vector<std::size_t> waiting;  // servers whose listener has a client
  for (;;) {
    bool looking = false;
    for (const Binding& binding : bindings)
      looking = looking || (binding.server.connection_ >= 0 && binding.server.burst_.looking());
    // During a burst of reads the next request follows within
    // microseconds: looking for it without blocking saves the wake-up a
    // blocking wait costs. Every connection is looked at in each round,
    // and the CPU is offered between rounds, so that neither another
    // client nor the one that is about to ask waits for this loop.
    const int n =
        ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), looking ? 0 : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0 && looking) ::sched_yield();
    bool stop = false;
    waiting.clear();
    for (int e = 0; e < n; ++e) {
      const std::uint64_t tag = events[e].data.u64;
      if (tag == kStopTag) {
        stop = true;
        continue;
      }
      const std::size_t index = static_cast<std::size_t>((tag - 1) / 2);
      BridgeServer& server = bindings[index].server;
      if (tag == listener_tag(index)) {
        waiting.push_back(index);
        continue;
      }
      const std::uint32_t ready = events[e].events;
      if ((ready & EPOLLOUT) && !server.flush_answers()) server.end_connection();
      if (ready & ~static_cast<std::uint32_t>(EPOLLOUT))
        server.serve_requests(bindings[index].port, Drain::kWhatHasCome);
    }
    if (stop) break;
    // Requests before a waiting client, read to the end, so that a client
    // that left and one that came after it find the first one gone.
    for (const std::size_t index : waiting) {
      bindings[index].server.serve_requests(bindings[index].port, Drain::kToTheEnd);
      bindings[index].server.accept_client();
    }
  }
  for (const Binding& binding : bindings) binding.server.epoll_fd_ = -1;
  ::close(epoll_fd);
}

void BridgeServer::watch_connection(int op) {
  if (epoll_fd_ < 0 || connection_ < 0) return;
  const std::uint32_t events = answers_.empty() ? EPOLLIN : (EPOLLIN | EPOLLOUT);
  watch(epoll_fd_, op, connection_, events, tag_);
  watching_output_ = !answers_.empty();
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
    watch_connection(EPOLL_CTL_ADD);
    return;
  }
  // Another is served: the newcomer sees its connection end before any
  // answer.
  ::close(client);
  if (refusal_listener_) refusal_listener_();
}

void BridgeServer::end_connection() {
  if (connection_ < 0) return;
  ::close(connection_);  // which also takes it out of the epoll set
  watching_output_ = false;
  connection_ = -1;
  pending_.clear();
  answers_.clear();
  if (end_listener_) end_listener_();
}

void BridgeServer::serve_requests(PortIo& port, Drain drain) {
  if (connection_ < 0) return;
  std::uint8_t buffer[4096];
  // No more than a turn's worth, so that a client that never stops
  // sending cannot keep the others waiting. A receive that does not fill
  // the buffer took all there was: the next is left to the next wake-up,
  // which saves a receive that finds nothing each time, unless a hang-up
  // must be seen now.
  for (std::size_t taken = 0; taken < kTurnBytes; taken += sizeof buffer) {
    const ssize_t got =
        bridge::receive_spinning(connection_, buffer, sizeof buffer, std::chrono::microseconds{0});
    if (got == 0) break;
    if (got < 0 || !take_requests(port, buffer, static_cast<std::size_t>(got))) {
      // The peer is done sending, or spoke nonsense: what it asked before
      // is still answered, then the next one is waited for.
      flush_answers();
      end_connection();
      return;
    }
    if (drain == Drain::kWhatHasCome && static_cast<std::size_t>(got) < sizeof buffer) break;
  }
  if (!flush_answers()) end_connection();
}

bool BridgeServer::take_requests(PortIo& port, const std::uint8_t* data, std::size_t size) {
  // Requests arrive in bursts of writes ended by a read; a request can be
  // split across two receives.
  pending_.insert(pending_.end(), data, data + size);
  std::size_t used = 0;
  for (; pending_.size() - used >= bridge::kRequestSize; used += bridge::kRequestSize) {
    bridge::Request request;
    std::memcpy(request.data(), pending_.data() + used, bridge::kRequestSize);
    if (!serve_request(port, answers_, request)) return false;
    if (request[0] == bridge::kRead) burst_.exchanged();
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

bool BridgeServer::flush_answers() {
  if (answers_.empty()) {
    if (watching_output_) watch_connection(EPOLL_CTL_MOD);
    return true;
  }
  const ssize_t sent =
      ::send(connection_, answers_.data(), answers_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  if (sent > 0) answers_.erase(answers_.begin(), answers_.begin() + sent);
  if (watching_output_ != !answers_.empty()) watch_connection(EPOLL_CTL_MOD);
  if (answers_.size() <= kOutputBound) return true;
  if (overflow_listener_) overflow_listener_();
  return false;
}

}  // namespace kov::platform
