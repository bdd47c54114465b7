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
#include "tests/fuzz/bridge_bench.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kov::testing::BridgeBench& bench =
      kov::testing::BridgeBench::instance("bridge_client_fuzz");
  kov::platform::Error error;
  // This bench never refuses a client: no wait for a refusal, so that an
  // input takes microseconds, not the 100 ms of that wait.
  auto port = kov::platform::BridgePort::open(bench.path(), error, nullptr, 0);
  if (!port) std::abort();
  const int peer = bench.accept_peer();
  // The emulator's whole answer stream, then end of file.
  if (size > 0 && !kov::platform::bridge::send_all(peer, data, size)) std::abort();
  ::shutdown(peer, SHUT_WR);
  // The first byte chooses the mix of writes and reads; then one access
  // more than there are answer bytes, so the end of the stream is met.
  const std::uint8_t mix = size > 0 ? data[0] : 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if ((mix >> (i % 8)) & 1) port->write_port(0x37A, static_cast<std::uint8_t>(i));
    const std::uint8_t value = port->read_port(0x379);
    kov::testing::BridgeBench::drain(peer);
    if (i < size && port->connected() && value != data[i]) std::abort();
  }
  if (port->connected()) std::abort();  // the stream ended
  port->write_port(0x378, 0);           // dropped without harm
  ::close(peer);
  return 0;
}
