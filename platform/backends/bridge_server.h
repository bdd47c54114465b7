// The port bridge, server side: listens on a Unix stream socket and serves
// a PortIo to one connection at a time, answering each read request with
// the register's value. Used by kovsim and by tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/port_io.h"

namespace kov::platform {

class BridgeServer {
 public:
  // Listens at `path`, replacing a socket left there by an earlier run that
  // nobody serves any more. A socket where a server still answers, and a
  // file that is not a socket, are refused. On failure returns null and
  // sets `error` to one line naming the cause and the fix.
  static std::unique_ptr<BridgeServer> listen(const std::string& path, std::string& error);

  // Stops listening and removes the socket file.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Serves `port` to one connection after another until `stop_fd` becomes
  // readable (or reaches end of file). Requests of a connection are
  // served in order; a malformed request ends that connection.
  void serve(PortIo& port, int stop_fd);
  // Accepts one connection and serves it until the peer closes it. False
  // if `stop_fd` became readable first or accepting failed.
  bool serve_one(PortIo& port, int stop_fd);

  const std::string& path() const { return path_; }
  // Called each time a client is turned away because another is connected.
  void set_refusal_listener(std::function<void()> listener) {
    refusal_listener_ = std::move(listener);
  }

 private:
  BridgeServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Serves one connection; false if stopped through `stop_fd`.
  bool serve_connection(PortIo& port, int connection, int stop_fd);
  // Accepts a client that came while another is served and closes it at
  // once: it sees the connection end before any answer.
  void refuse_waiting_client();

  int fd_;
  std::string path_;
  std::function<void()> refusal_listener_;
};

}  // namespace kov::platform
