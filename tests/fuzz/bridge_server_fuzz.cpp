// libFuzzer target: kovsim's side of the port bridge, the server serving
// the simulated module, fed an arbitrary request stream by a client that
// then hangs up. Every read request is answered until a malformed one ends
// the connection.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "ports/bridge/bridge_protocol.h"
#include "ports/bridge/bridge_server.h"
#include "ports/bridge/socket_util.h"
#include "sim/sim_module.h"
#include "sim/sim_port.h"
#include "tests/support/fake_clock.h"

namespace {

namespace bridge = kov::platform::bridge;

// Read requests up to the first malformed one: the answers to expect.
std::size_t answers_due(const std::uint8_t* data, std::size_t size) {
  std::size_t reads = 0;
  for (std::size_t at = 0; at + bridge::kRequestSize <= size; at += bridge::kRequestSize) {
    if (data[at] == bridge::kRead) {
      ++reads;
    } else if (data[at] != bridge::kWrite) {
      break;
    }
  }
  return reads;
}

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kov_bridge_server_fuzz." + std::to_string(::getpid());
  static int stop[2] = {-1, -1};
  if (stop[0] < 0 && ::pipe(stop) != 0) std::abort();
  kov::platform::Error error;
  auto server = kov::platform::BridgeServer::listen(path, error);
  if (!server) std::abort();

  kov::testing::FakeClock clock(1);
  kov::sim::SimModule module(clock);
  kov::sim::SimPort port(module);
  std::thread serving([&] { server->serve(port, stop[0]); });

  const int client = connect_to(path);
  if (size > 0 && !bridge::send_all(client, data, size)) std::abort();
  ::shutdown(client, SHUT_WR);
  std::size_t answers = 0;
  std::uint8_t buffer[256];
  // libFuzzer's timer interrupts blocking calls now and then: retried.
  for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) std::abort();
    answers += static_cast<std::size_t>(got);
  }
  ::close(client);
  // The connection has ended; stop the server and take the stop back out
  // of the pipe for the next input.
  const char stop_byte = 1;
  if (::write(stop[1], &stop_byte, 1) != 1) std::abort();
  serving.join();
  char taken;
  ssize_t taken_back;
  while ((taken_back = ::read(stop[0], &taken, 1)) < 0 && errno == EINTR) {
  }
  if (taken_back != 1) std::abort();
  if (answers != answers_due(data, size)) std::abort();
  return 0;
}
