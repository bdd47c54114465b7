// libFuzzer target: the ECR path of lptbyte and lptnorm. The first byte is
// the ECR's value as the port answers it; the rest is what an emulator on
// the port bridge answers before it hangs up. For either mode, on a port
// that answers at once and over the bridge, the programs read the ECR
// once and write it once, with its low five bits kept and the mode field
// set, and touch no other register; over a bridge that hung up before the
// answer, the connection is seen lost, so the program can say so.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "portmode/port_mode.h"
#include "ports/bridge/bridge_port.h"
#include "ports/bridge/bridge_protocol.h"
#include "ports/bridge/socket_util.h"
#include "tests/fuzz/bridge_bench.h"
#include "tests/fuzz/require.h"
#include "tests/support/recording_port.h"

namespace {

using kov::testing::require;

using kov::portmode::kEcrAddress;
using kov::testing::PortAccess;

std::uint8_t expected_write(std::uint8_t ecr, std::uint8_t mode) {
  return static_cast<std::uint8_t>((ecr & 0x1F) | (mode << 5));
}

void on_a_port(std::uint8_t ecr, std::uint8_t mode) {
  kov::testing::RecordingPort port;
  port.set_value(kEcrAddress, ecr);
  kov::portmode::set_ecr_mode(port, mode);
  const std::vector<PortAccess> expected = {
      {PortAccess::kRead, kEcrAddress, ecr},
      {PortAccess::kWrite, kEcrAddress, expected_write(ecr, mode)}};
  require(port.accesses() == expected);
}

// The requests the client sent, whole ones only.
std::vector<kov::platform::bridge::Request> requests_of(int peer) {
  std::vector<kov::platform::bridge::Request> requests;
  kov::platform::bridge::Request request;
  std::size_t have = 0;
  std::uint8_t byte;
  while (::recv(peer, &byte, 1, MSG_DONTWAIT) == 1) {
    request[have++] = byte;
    if (have == request.size()) {
      requests.push_back(request);
      have = 0;
    }
  }
  return requests;
}

void over_the_bridge(const std::uint8_t* answers, std::size_t size, std::uint8_t mode) {
  const kov::testing::BridgeBench& bench = kov::testing::BridgeBench::instance("portmode_fuzz");
  kov::platform::Error error;
  auto port = kov::platform::BridgePort::open(bench.path(), error, nullptr, 0);
  require(port != nullptr);
  const int peer = bench.accept_peer();
  if (size > 0) require(kov::platform::bridge::send_all(peer, answers, size));
  ::shutdown(peer, SHUT_WR);
  kov::portmode::set_ecr_mode(*port, mode);
  if (size == 0) {
    require(!port->connected());  // no answer: the program reports the loss
  } else {
    using kov::platform::bridge::make_request;
    const std::vector<kov::platform::bridge::Request> expected = {
        make_request(kov::platform::bridge::kRead, kEcrAddress, 0),
        make_request(kov::platform::bridge::kWrite, kEcrAddress, expected_write(answers[0], mode))};
    require(port->connected());
    port.reset();  // all requests are on the socket once the port is closed
    require(requests_of(peer) == expected);
  }
  ::close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t ecr = size > 0 ? data[0] : 0xFF;
  for (const std::uint8_t mode : {kov::portmode::kModePs2, kov::portmode::kModeStandard}) {
    on_a_port(ecr, mode);
    over_the_bridge(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0, mode);
  }
  return 0;
}
