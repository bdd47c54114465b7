// The emulator's end of the port bridge for fuzz targets: a listening
// socket of this process that a BridgePort connects to, removed when the
// fuzzer ends, and the accepted peer.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace kov::testing {

class BridgeBench {
 public:
  // One bench per fuzzer process, on a socket named after `name`.
  static BridgeBench& instance(const std::string& name) {
    static BridgeBench bench("/tmp/kov_" + name + "." + std::to_string(::getpid()));
    return bench;
  }

  const std::string& path() const { return path_; }

  // The next client's connection; libFuzzer's timer interrupts blocking
  // calls now and then, so an interrupted accept is retried.
  int accept_peer() const {
    int peer;
    while ((peer = ::accept(fd_, nullptr, nullptr)) < 0 && errno == EINTR) {
    }
    if (peer < 0) std::abort();
    return peer;
  }

  // Takes the client's requests off the socket so that it never blocks.
  static void drain(int peer) {
    std::uint8_t requests[4096];
    while (::recv(peer, requests, sizeof requests, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  explicit BridgeBench(std::string path) : path_(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0)
      std::abort();
  }
  ~BridgeBench() { ::unlink(path_.c_str()); }

  std::string path_;
  int fd_ = -1;
};

}  // namespace kov::testing
