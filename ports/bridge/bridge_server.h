// The port bridge, server side: listens on a Unix stream socket and serves
// a PortIo to one connection at a time, answering each read request with
// the register's value. Several servers can be served together, each with
// its own client, as kovsim does for several modules, on one thread or
// spread over several; then no client can hold up the others: on a thread
// each is served in turn, what one has sent at most kTurnBytes at a time,
// and one that leaves more than kOutputBound bytes of answers unread is
// dropped. Used by kovsim and by tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/port_io.h"
#include "ports/bridge/socket_util.h"

namespace kov::platform {

class BridgeServer {
 public:
  // The most request bytes one connection is served in one turn.
  static constexpr std::size_t kTurnBytes = 16384;
  // Answers a client may leave unread beyond what its socket holds.
  static constexpr std::size_t kOutputBound = 4096;

  // Listens at `path`, replacing a socket left there by an earlier run that
  // nobody serves any more. A socket where a server still answers, and a
  // file that is not a socket, are refused. The socket file is created
  // mode 0600, and only clients of this user or root are served. On failure returns null and
  // sets `error` to one line naming the cause and the fix.
  static std::unique_ptr<BridgeServer> listen(const std::string& path, Error& error);

  // Ends the connection, stops listening and removes the socket file.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Serves `port` to one connection after another until `stop_fd` becomes
  // readable (or reaches end of file). Requests of a connection are
  // served in order; a malformed request ends that connection.
  void serve(PortIo& port, int stop_fd);

  // A server and the port it serves.
  struct Binding {
    BridgeServer& server;
    PortIo& port;
  };
  // Serves every binding as `serve` serves one, all at once on this
  // thread, until `stop_fd` becomes readable.
  static void serve_all(const std::vector<Binding>& bindings, int stop_fd);
  // As serve_all, with the bindings dealt out over at most `threads`
  // threads (this one included), each binding always served by the same
  // one, so that clients are served at the same time where there are cores
  // for it. The ports must bear being accessed from several threads at
  // once when they share anything. Returns once every thread has seen the
  // stop.
  static void serve_on_threads(const std::vector<Binding>& bindings, int stop_fd,
                               std::size_t threads);

  const std::string& path() const { return path_; }
  // Called each time a client is turned away because another is connected.
  void set_refusal_listener(std::function<void()> listener) {
    refusal_listener_ = std::move(listener);
  }
  // Called each time a connection ends, however it ended, so that the port
  // served can forget a transfer the client left half done.
  void set_end_listener(std::function<void()> listener) { end_listener_ = std::move(listener); }
  // Called when a client is dropped because it leaves its answers unread.
  void set_overflow_listener(std::function<void()> listener) {
    overflow_listener_ = std::move(listener);
  }
  // Called each time a client of another user is turned away, with its
  // user (-1 when unknown).
  void set_stranger_listener(std::function<void(uid_t)> listener) {
    stranger_listener_ = std::move(listener);
  }

 private:
  BridgeServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // A client waits on the listening socket: served if none is, else
  // refused.
  void accept_client();
  // How far serve_requests reads: what one receive finds, or on until
  // nothing more is there (so that a hang-up behind the requests is seen).
  enum class Drain { kWhatHasCome, kToTheEnd };
  // Serves the requests the connection has sent, at most kTurnBytes; ends
  // the connection when the peer has gone or sent a malformed request.
  void serve_requests(PortIo& port, Drain drain);
  // Adds received bytes to the pending ones and serves every whole request;
  // false on a malformed request.
  bool take_requests(PortIo& port, const std::uint8_t* data, std::size_t size);
  // Sends what the socket takes of the answers; false when the connection
  // broke or the client leaves too much unread.
  bool flush_answers();
  void end_connection();
  // Adds the connection to the epoll set of serve_all, or changes what is
  // watched: its requests, and its room for answers while some wait.
  void watch_connection(int op);

  int fd_;
  std::string path_;
  int connection_ = -1;
  // The start of a request split across two receives.
  std::vector<std::uint8_t> pending_;
  // Answers not yet taken by the socket.
  std::vector<std::uint8_t> answers_;
  // While serve_all runs: its epoll set, and this connection's tag in it.
  int epoll_fd_ = -1;
  std::uint64_t tag_ = 0;
  bool watching_output_ = false;
  bridge::BurstTracker burst_;
  std::function<void()> refusal_listener_;
  std::function<void()> end_listener_;
  std::function<void()> overflow_listener_;
  std::function<void(uid_t)> stranger_listener_;
};

}  // namespace kov::platform
