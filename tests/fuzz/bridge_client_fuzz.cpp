// libFuzzer target: the port bridge's client side against an emulator that
// answers with arbitrary bytes and then hangs up. Reads answer what came
// or the floating bus, and nothing blocks once the peer is gone.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "ports/bridge/bridge_port.h"
#include "ports/bridge/socket_util.h"

namespace {

// Removes the socket file when the fuzzer ends.
struct SocketFile {
  explicit SocketFile(std::string name) : path(std::move(name)) {}
  ~SocketFile() { ::unlink(path.c_str()); }
  std::string path;
};

// A listening socket of this process for the client to connect to.
int listener(const std::string& path) {
  static int fd = -1;
  if (fd >= 0) return fd;
  static SocketFile remove_at_exit(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0)
    std::abort();
  return fd;
}

// Takes the client's requests off the socket so that it never blocks.
void drain(int peer) {
  std::uint8_t requests[4096];
  while (::recv(peer, requests, sizeof requests, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kov_bridge_client_fuzz." + std::to_string(::getpid());
  const int listening = listener(path);
  kov::platform::Error error;
  auto port = kov::platform::BridgePort::open(path, error);
  if (!port) std::abort();
  // libFuzzer's timer interrupts blocking calls now and then: retried.
  int peer;
  while ((peer = ::accept(listening, nullptr, nullptr)) < 0 && errno == EINTR) {
  }
  if (peer < 0) std::abort();
  // The emulator's whole answer stream, then end of file.
  if (size > 0 && !kov::platform::bridge::send_all(peer, data, size)) std::abort();
  ::shutdown(peer, SHUT_WR);
  // The first byte chooses the mix of writes and reads; then one access
  // more than there are answer bytes, so the end of the stream is met.
  const std::uint8_t mix = size > 0 ? data[0] : 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if ((mix >> (i % 8)) & 1) port->write_port(0x37A, static_cast<std::uint8_t>(i));
    const std::uint8_t value = port->read_port(0x379);
    drain(peer);
    if (i < size && port->connected() && value != data[i]) std::abort();
  }
  if (port->connected()) std::abort();  // the stream ended
  port->write_port(0x378, 0);           // dropped without harm
  ::close(peer);
  return 0;
}
