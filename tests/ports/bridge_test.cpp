// The port bridge: its bytes on the socket, the server, kovsim in a second
// process, and a connection that breaks mid-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "platform/monotonic_clock.h"
#include "ports/bridge/bridge_port.h"
#include "ports/bridge/bridge_protocol.h"
#include "ports/bridge/bridge_server.h"
#include "ports/bridge/socket_util.h"
#include "tests/support/child_process.h"
#include "tests/support/driver_probe.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_port.h"

namespace kov::platform {

using testing::probe;

using driver::Driver;
using driver::DriverEvent;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_NOT_READY;
using driver::KOV_OK;
using driver::KOV_PENDING;
using platform::Packet;

using testing::FakeClock;
using testing::PortAccess;
using testing::RecordingPort;
namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// A fresh directory for socket files, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kov_bridge_XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(path_.c_str());
  }
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

bool exists(const std::string& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0;
}

// The test as the server: listens on a path and accepts, so that the exact
// bytes BridgePort sends can be read and its answers written.
class RawServer {
 public:
  explicit RawServer(const std::string& path) {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 1);
  }
  ~RawServer() {
    close_connection();
    close(listen_fd_);
  }
  void accept_one() { fd_ = accept(listen_fd_, nullptr, nullptr); }
  Bytes take(std::size_t count) {
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = recv(fd_, bytes.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }
  void answer(std::uint8_t value) { send(fd_, &value, 1, MSG_NOSIGNAL); }
  void close_connection() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
};

TEST(BridgePort, SendsFourByteRequestsAndTakesOneByteAnswers) {
  TempDir dir;
  std::string path = dir.file("raw.sock");
  RawServer server(path);
  kov::platform::Error error;
  auto port = BridgePort::open(path, error);
  ASSERT_TRUE(port) << kov::platform::describe(error);
  server.accept_one();

  port->write_port(0x37A, 0x35);
  EXPECT_EQ(server.take(4), (Bytes{'O', 0x7A, 0x03, 0x35}));
  server.answer(0x6F);  // queued before the request: the read finds it at once
  EXPECT_EQ(port->read_port(0x379), 0x6F);
  EXPECT_EQ(server.take(4), (Bytes{'I', 0x79, 0x03, 0x00}));
  server.answer(0x15);
  EXPECT_EQ(port->read_port(0x77A), 0x15);
  EXPECT_EQ(server.take(4), (Bytes{'I', 0x7A, 0x07, 0x00}));
  port->write_port(0x278, 0xA5);
  EXPECT_EQ(server.take(4), (Bytes{'O', 0x78, 0x02, 0xA5}));
}

TEST(BridgePort, BrokenConnectionIsAFloatingBus) {
  TempDir dir;
  std::string path = dir.file("broken.sock");
  RawServer server(path);
  kov::platform::Error error;
  auto port = BridgePort::open(path, error);
  ASSERT_TRUE(port) << kov::platform::describe(error);
  server.accept_one();
  server.close_connection();

  // Writes into a closed connection must not raise SIGPIPE.
  for (int i = 0; i < 100; ++i) port->write_port(0x37A, 0x34);
  EXPECT_EQ(port->read_port(0x379), 0xFF);
  EXPECT_FALSE(port->connected());
  EXPECT_EQ(port->read_port(0x378), 0xFF);
}

// A server that takes a read and never answers (a stopped emulator): the
// read gives up within the bound and the connection is dropped, so that
// the answer coming late is never taken for a later read's; the loss is
// counted, and the next connection first shows the lines the PC holds.
TEST(BridgePort, AnUnansweredReadDropsTheConnectionWithinItsBound) {
  TempDir dir;
  std::string path = dir.file("hung.sock");
  RawServer server(path);
  FakeClock clock(1000);
  Error error;
  auto port = BridgePort::open(path, error, &clock);
  ASSERT_TRUE(port) << describe(error);
  server.accept_one();
  port->write_port(0x37A, 0x24);
  port->write_port(0x77A, 0x35);  // the ECR: a mode, not shown again
  port->write_port(0x37A, 0x25);
  EXPECT_EQ(server.take(12).size(), 12u);
  EXPECT_EQ(port->connection_losses(), 0u);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->read_port(0x379), 0xFF);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, BridgePort::kAnswerTimeout - std::chrono::milliseconds(5));
  EXPECT_LT(waited, std::chrono::milliseconds(250));
  EXPECT_FALSE(port->connected());
  EXPECT_EQ(port->connection_losses(), 1u);
  EXPECT_EQ(server.take(4), (Bytes{'I', 0x79, 0x03, 0x00}));
  server.answer(0x11);  // too late: it went with the dropped connection
  server.close_connection();

  clock.advance(BridgePort::kReconnectIntervalMs);
  port->write_port(0x378, 0x05);
  server.accept_one();
  EXPECT_EQ(server.take(12),
            (Bytes{'O', 0x7A, 0x03, 0x25, 'O', 0x78, 0x03, 0x05, 'O', 0x78, 0x03, 0x05}))
      << "the control lines as last written, then the data lines, then the new write";
  server.answer(0x7F);
  EXPECT_EQ(port->read_port(0x379), 0x7F) << "a late answer was taken for a later read";
  EXPECT_EQ(port->connection_losses(), 1u);
}

// A BridgeServer on its own thread, stopped through a pipe.
class ServedPort {
 public:
  ServedPort(const std::string& path, PortIo& served) {
    kov::platform::Error error;
    server_ = BridgeServer::listen(path, error);
    EXPECT_TRUE(server_) << kov::platform::describe(error);
    EXPECT_EQ(pipe(stop_), 0);
    if (server_) thread_ = std::thread([this, &served] { server_->serve(served, stop_[0]); });
  }
  ~ServedPort() {
    char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }

 private:
  std::unique_ptr<BridgeServer> server_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

TEST(BridgeServer, ServesAccessesInOrderToConnectionAfterConnection) {
  TempDir dir;
  std::string path = dir.file("served.sock");
  RecordingPort served;
  served.script(0x379, {0x7F, 0x5F});
  {
    ServedPort server(path, served);
    kov::platform::Error error;
    {
      auto port = BridgePort::open(path, error);
      ASSERT_TRUE(port) << kov::platform::describe(error);
      port->write_port(0x378, 0x05);
      port->write_port(0x37A, 0x14);
      EXPECT_EQ(port->read_port(0x379), 0x7F);
    }
    auto again = BridgePort::open(path, error);
    ASSERT_TRUE(again) << kov::platform::describe(error);
    EXPECT_EQ(again->read_port(0x379), 0x5F);
    again->write_port(0x77A, 0x35);
    EXPECT_EQ(again->read_port(0x77A), 0xFF);  // not set: the recording port floats
  }
  std::vector<PortAccess> expected = {
      {PortAccess::kWrite, 0x378, 0x05}, {PortAccess::kWrite, 0x37A, 0x14},
      {PortAccess::kRead, 0x379, 0x7F},  {PortAccess::kRead, 0x379, 0x5F},
      {PortAccess::kWrite, 0x77A, 0x35}, {PortAccess::kRead, 0x77A, 0xFF}};
  EXPECT_EQ(served.accesses(), expected);
  EXPECT_FALSE(exists(path)) << "the socket file is removed";
}

// A connection that ends, by a malformed request or by the client closing
// its side, gets the answers to what it asked before; only that connection
// ends, and the next client is served.
TEST(BridgeServer, AnEndingConnectionIsAnsweredAndEndsAlone) {
  TempDir dir;
  std::string path = dir.file("ending.sock");
  RecordingPort served;
  served.set_value(0x379, 0x7F);
  ServedPort server(path, served);
  for (const bool malformed : {true, false}) {
    SCOPED_TRACE(malformed ? "a malformed request" : "the client closed its side");
    Error error;
    sockaddr_un address{};
    ASSERT_TRUE(bridge::make_address(path, address, error)) << describe(error);
    int err = 0;
    const int fd = bridge::connect_to(address, std::chrono::seconds(2), err);
    ASSERT_GE(fd, 0) << std::strerror(err);
    const bridge::Request read = bridge::make_request(bridge::kRead, 0x379, 0);
    const bridge::Request bad = {'X', 0x79, 0x03, 0};
    ASSERT_TRUE(bridge::send_all(fd, read.data(), read.size()));
    if (malformed) {
      ASSERT_TRUE(bridge::send_all(fd, bad.data(), bad.size()));
    } else {
      ::shutdown(fd, SHUT_WR);
    }
    std::uint8_t answer = 0;
    EXPECT_EQ(recv(fd, &answer, 1, 0), 1) << "the answer went with the connection";
    EXPECT_EQ(answer, 0x7F);
    EXPECT_EQ(recv(fd, &answer, 1, 0), 0) << "the server should close the connection";
    close(fd);
    auto port = BridgePort::open(path, error);
    ASSERT_TRUE(port) << describe(error);
    EXPECT_EQ(port->read_port(0x379), 0x7F);
  }
}

// A second server on a path that is served is refused, and the first
// keeps its socket; a socket file that nobody serves is taken over.
TEST(BridgeServer, RefusesALiveSocketAndReplacesAStaleOne) {
  TempDir dir;
  RecordingPort served;
  served.set_value(0x379, 0x7F);
  {
    std::string path = dir.file("live.sock");
    ServedPort first(path, served);
    kov::platform::Error error;
    EXPECT_FALSE(BridgeServer::listen(path, error));
    EXPECT_NE(kov::platform::describe(error).find("already serving on " + path), std::string::npos)
        << kov::platform::describe(error);
    auto port = BridgePort::open(path, error);
    ASSERT_TRUE(port) << "the first server still serves: " << kov::platform::describe(error);
    EXPECT_EQ(port->read_port(0x379), 0x7F);
  }
  {
    std::string path = dir.file("stale.sock");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the file stays, with nobody behind it
    ASSERT_TRUE(exists(path));
    ServedPort second(path, served);
    kov::platform::Error error;
    auto port = BridgePort::open(path, error);
    ASSERT_TRUE(port) << kov::platform::describe(error);
    EXPECT_EQ(port->read_port(0x379), 0x7F);
  }
}

// While one client is served a second is turned away at once, with a
// reason, and the first goes on undisturbed.
TEST(BridgeServer, SecondClientIsRefusedAtOnce) {
  TempDir dir;
  std::string path = dir.file("busy.sock");
  RecordingPort served;
  served.set_value(0x379, 0x7F);
  ServedPort server(path, served);
  kov::platform::Error error;
  auto first = BridgePort::open(path, error);
  ASSERT_TRUE(first) << kov::platform::describe(error);
  EXPECT_EQ(first->read_port(0x379), 0x7F);
  auto second = BridgePort::open(path, error);
  EXPECT_FALSE(second);
  EXPECT_NE(
      kov::platform::describe(error).find("refused the connection: it serves another program"),
      std::string::npos)
      << kov::platform::describe(error);
  EXPECT_EQ(first->read_port(0x379), 0x7F);
}

// A port whose first write holds the server until the test lets it go, so
// that what clients do meanwhile waits for one wake-up of the server.
class GatedPort : public PortIo {
 public:
  std::uint8_t read_port(std::uint16_t) override { return 0x7F; }
  void write_port(std::uint16_t, std::uint8_t) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (writes_++ > 0) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void wait_until_held() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int writes_ = 0;
  bool held_ = false;
  bool released_ = false;
};

// A client that sends its last request and leaves while the server is
// busy, and the next client that comes meanwhile: the server sees the
// first one gone before it judges the next, so the next is served.
TEST(BridgeServer, AClientThatLeftWhileTheServerWasBusyMakesRoomForTheNext) {
  TempDir dir;
  const std::string path = dir.file("busy.sock");
  GatedPort gated;
  ServedPort server(path, gated);
  kov::platform::Error error;
  auto first = BridgePort::open(path, error);
  ASSERT_TRUE(first) << kov::platform::describe(error);
  first->write_port(0x378, 1);
  gated.wait_until_held();
  first->write_port(0x378, 2);
  first.reset();  // gone, with a request still unread

  sockaddr_un address{};
  ASSERT_TRUE(bridge::make_address(path, address, error)) << kov::platform::describe(error);
  int err = 0;
  const int next = bridge::connect_to(address, std::chrono::seconds(2), err);
  ASSERT_GE(next, 0) << std::strerror(err);
  gated.release();
  const bridge::Request read = bridge::make_request(bridge::kRead, 0x379, 0);
  ASSERT_TRUE(bridge::send_all(next, read.data(), read.size()));
  std::uint8_t value = 0;
  EXPECT_TRUE(bridge::receive_all(next, &value, 1)) << "the next client was turned away";
  EXPECT_EQ(value, 0x7F);
  close(next);
}

// kovsim's shape with several modules: one loop serves every socket, each
// with its own client at the same time.
TEST(BridgeServer, ServesSeveralSocketsAtOnce) {
  TempDir dir;
  RecordingPort served_a, served_b;
  served_a.set_value(0x379, 0x7A);
  served_b.set_value(0x379, 0x7B);
  kov::platform::Error error;
  auto server_a = BridgeServer::listen(dir.file("a.sock"), error);
  auto server_b = BridgeServer::listen(dir.file("b.sock"), error);
  ASSERT_TRUE(server_a && server_b) << kov::platform::describe(error);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::thread loop([&] {
    BridgeServer::serve_all({{*server_a, served_a}, {*server_b, served_b}}, stop[0]);
  });
  {
    auto a = BridgePort::open(server_a->path(), error);
    auto b = BridgePort::open(server_b->path(), error);
    ASSERT_TRUE(a && b) << kov::platform::describe(error);
    EXPECT_EQ(a->read_port(0x379), 0x7A);
    EXPECT_EQ(b->read_port(0x379), 0x7B);
    a->write_port(0x378, 0x11);
    EXPECT_EQ(b->read_port(0x379), 0x7B);
    EXPECT_FALSE(BridgePort::open(server_b->path(), error)) << "a second client on b was served";
  }
  char byte = 0;
  (void)!write(stop[1], &byte, 1);
  loop.join();
  close(stop[0]);
  close(stop[1]);
  EXPECT_EQ(served_a.accesses(), (std::vector<PortAccess>{{PortAccess::kRead, 0x379, 0x7A},
                                                          {PortAccess::kWrite, 0x378, 0x11}}));
  EXPECT_EQ(served_b.accesses().size(), 2u);
}

// A port whose every read takes `delay`, as a module that answers slowly.
class SlowPort : public kov::platform::PortIo {
 public:
  explicit SlowPort(std::chrono::milliseconds delay) : delay_(delay) {}
  std::uint8_t read_port(std::uint16_t) override {
    std::this_thread::sleep_for(delay_);
    return 0x7A;
  }
  void write_port(std::uint16_t, std::uint8_t) override {}

 private:
  std::chrono::milliseconds delay_;
};

// Spread over threads, a client whose module answers slowly holds up no
// client served on another thread; on one thread it holds up every other.
TEST(BridgeServer, OnSeveralThreadsASlowModuleHoldsUpNoOtherClient) {
  struct Case {
    std::size_t threads;
    bool held_up;
  } cases[] = {{1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    TempDir dir;
    SlowPort slow(std::chrono::milliseconds(20));
    RecordingPort quick;
    quick.set_value(0x379, 0x7B);
    Error error;
    auto slow_server = BridgeServer::listen(dir.file("slow.sock"), error);
    auto quick_server = BridgeServer::listen(dir.file("quick.sock"), error);
    ASSERT_TRUE(slow_server && quick_server) << describe(error);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::thread serving([&] {
      BridgeServer::serve_on_threads({{*slow_server, slow}, {*quick_server, quick}}, stop[0],
                                     c.threads);
    });
    auto slow_client = BridgePort::open(slow_server->path(), error);
    auto quick_client = BridgePort::open(quick_server->path(), error);
    ASSERT_TRUE(slow_client && quick_client) << describe(error);
    std::atomic<bool> done = false;
    std::thread asking_slowly([&] {
      while (!done) slow_client->read_port(0x379);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the slow one is being served
    std::chrono::steady_clock::duration longest{};
    for (int i = 0; i < 20; ++i) {
      const auto asked = std::chrono::steady_clock::now();
      ASSERT_EQ(quick_client->read_port(0x379), 0x7B);
      longest = std::max(longest, std::chrono::steady_clock::now() - asked);
    }
    done = true;
    asking_slowly.join();
    char byte = 0;
    (void)!write(stop[1], &byte, 1);
    serving.join();
    close(stop[0]);
    close(stop[1]);
    // A read held up waits out the slow read in progress: at least 20 ms
    // at some point, while one served apart takes microseconds.
    if (c.held_up) {
      EXPECT_GE(longest, std::chrono::milliseconds(10));
    } else {
      EXPECT_LT(longest, std::chrono::milliseconds(10)) << "served behind the slow module";
    }
  }
}

// After the connection broke the port floats, and tries to connect again
// every 250 ms of its clock, not more often; then it serves again.
TEST(BridgePort, ReconnectsAFewTimesASecondOnceTheServerIsBack) {
  TempDir dir;
  std::string path = dir.file("back.sock");
  RecordingPort served;
  served.set_value(0x379, 0x7F);
  FakeClock clock(1000);
  auto server = std::make_unique<ServedPort>(path, served);
  kov::platform::Error error;
  auto port = BridgePort::open(path, error, &clock);
  ASSERT_TRUE(port) << kov::platform::describe(error);
  EXPECT_EQ(port->read_port(0x379), 0x7F);
  server.reset();
  EXPECT_EQ(port->read_port(0x379), 0xFF);
  EXPECT_FALSE(port->connected());

  server = std::make_unique<ServedPort>(path, served);
  clock.advance(BridgePort::kReconnectIntervalMs - 1);
  EXPECT_EQ(port->read_port(0x379), 0xFF) << "too soon to try again";
  EXPECT_FALSE(port->connected());
  clock.advance(1);
  EXPECT_EQ(port->read_port(0x379), 0x7F);
  EXPECT_TRUE(port->connected());
}

// A client that sends requests and never reads its answers: the server
// drops it once its answers pile up, says so, and meanwhile another
// socket's client is served without a pause.
TEST(BridgeServer, AClientThatNeverReadsIsDroppedAndStallsNoOther) {
  TempDir dir;
  RecordingPort served_a, served_b;
  served_b.set_value(0x379, 0x7B);
  Error error;
  auto server_a = BridgeServer::listen(dir.file("a.sock"), error);
  auto server_b = BridgeServer::listen(dir.file("b.sock"), error);
  ASSERT_TRUE(server_a && server_b) << describe(error);
  std::atomic<int> overflows = 0, ends = 0;
  server_a->set_overflow_listener([&overflows] { ++overflows; });
  server_a->set_end_listener([&ends] { ++ends; });
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::thread loop([&] {
    BridgeServer::serve_all({{*server_a, served_a}, {*server_b, served_b}}, stop[0]);
  });
  {
    sockaddr_un address{};
    ASSERT_TRUE(bridge::make_address(server_a->path(), address, error)) << describe(error);
    int err = 0;
    const int greedy = bridge::connect_to(address, std::chrono::seconds(1), err);
    ASSERT_GE(greedy, 0) << std::strerror(err);
    auto polite = BridgePort::open(server_b->path(), error);
    ASSERT_TRUE(polite) << describe(error);
    const bridge::Request read = bridge::make_request(bridge::kRead, 0x379, 0);
    std::vector<std::uint8_t> flood;
    for (int i = 0; i < 1024; ++i) flood.insert(flood.end(), read.begin(), read.end());
    const auto start = std::chrono::steady_clock::now();
    bool dropped = false;
    while (!dropped && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      dropped = !bridge::send_all(greedy, flood.data(), flood.size());
      const auto asked = std::chrono::steady_clock::now();
      ASSERT_EQ(polite->read_port(0x379), 0x7B);
      ASSERT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(150))
          << "the other client waited for the one that does not read";
      dropped = dropped || overflows > 0;
    }
    EXPECT_TRUE(dropped);
    for (int i = 0; i < 200 && ends == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(ends, 1);
    close(greedy);
    EXPECT_EQ(polite->read_port(0x379), 0x7B);
  }
  char byte = 0;
  (void)!write(stop[1], &byte, 1);
  loop.join();
  close(stop[0]);
  close(stop[1]);
}

TEST(BridgeServer, RefusesAPathThatIsNoSocket) {
  TempDir dir;
  std::string path = dir.file("plain.txt");
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_TRUE(file);
  fclose(file);
  kov::platform::Error error;
  EXPECT_FALSE(BridgeServer::listen(path, error));
  EXPECT_NE(kov::platform::describe(error).find("no socket"), std::string::npos)
      << kov::platform::describe(error);
  EXPECT_TRUE(exists(path)) << "a user's file must not be removed";
}

// kovsim in a second process, its standard output and error on pipes.
class Kovsim {
 public:
  Kovsim(const std::string& socket, std::vector<std::string> options) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    options.push_back(socket);
    pid_ = testing::spawn_program(KOVSIM_PATH, options, nullptr, {"", "", out[1], err[1]});
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
    // Unbuffered, so that a poll of the pipe tells whether a line is waiting.
    if (err_) setvbuf(err_, nullptr, _IONBF, 0);
  }
  ~Kovsim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
    if (err_) fclose(err_);
  }
  // Blocks until kovsim says it is serving (or ends).
  bool wait_until_serving() {
    std::string line = read_line(err_);
    return line.find("serving the simulated module") != std::string::npos;
  }
  std::string next_output_line() { return read_line(out_); }
  // Closes the only reader of kovsim's standard output.
  void stop_reading_output() {
    if (out_) fclose(out_);
    out_ = nullptr;
  }
  pid_t pid() const { return pid_; }
  std::string next_error_line() { return read_line(err_); }
  // The next line on stderr, or "" when none starts within `timeout_ms`.
  std::string next_error_line_within(int timeout_ms) {
    if (!err_) return "";
    pollfd ready{fileno(err_), POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return "";
    return read_line(err_);
  }
  // Sends `signal` and returns the exit status.
  int end_with(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  static std::string read_line(FILE* file) {
    char line[256];
    if (!file || !fgets(line, sizeof line, file)) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

class OverKovsim : public ::testing::Test {
 protected:
  bool open_driver(BridgePort& port) {
    driver_ = std::make_unique<Driver>(port, clock_);
    driver_->kov_init();
    return driver_->kov_open([](DriverEvent) {}, 7, 0x378) == KOV_OK &&
           driver_->kov_reset(-1) == KOV_OK;
  }
  // Sends a Packet and polls until it has gone.
  bool send(const Bytes& bytes) {
    Packet packet{};
    std::copy(bytes.begin(), bytes.end(), packet.bytes);
    DriverResult result = driver_->kov_send_pkt(packet);
    for (int i = 0; i < 100 && probe(*driver_).tx_busy(); ++i) driver_->kov_poll();
    return (result == KOV_OK || result == KOV_PENDING) && !probe(*driver_).tx_busy();
  }
  std::optional<Bytes> receive() {
    for (int i = 0; i < 100; ++i) {
      Packet packet{};
      std::uint16_t length = 0;
      if (driver_->kov_receive_pkt(packet, length) == KOV_OK)
        return Bytes(packet.bytes, packet.bytes + length);
    }
    return std::nullopt;
  }

  TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(OverKovsim, PacketsCrossBothWays) {
  std::string path = dir_.file("kovsim.sock");
  Kovsim kovsim(path, {"--no-echo", "--offer", "03,6F,6B"});
  ASSERT_TRUE(kovsim.wait_until_serving());
  kov::platform::Error error;
  auto port = BridgePort::open(path, error);
  ASSERT_TRUE(port) << kov::platform::describe(error);
  ASSERT_TRUE(open_driver(*port));

  EXPECT_EQ(receive(), (Bytes{0x03, 'o', 'k'}));
  // A write with WE and its read back make a round trip through the module.
  EXPECT_TRUE(send({0xC0, 0x08}));
  EXPECT_TRUE(send({0xC9, 0x5A}));
  EXPECT_TRUE(send({0x89}));
  EXPECT_EQ(receive(), (Bytes{0x89, 0x5A}));
  EXPECT_TRUE(send({0x80}));
  EXPECT_EQ(receive(), (Bytes{0x80, 0x00})) << "WE must have cleared itself";
}

TEST_F(OverKovsim, ReportsEveryEcrAccess) {
  std::string path = dir_.file("ecr.sock");
  Kovsim kovsim(path, {"--ecr", "75"});
  ASSERT_TRUE(kovsim.wait_until_serving());
  kov::platform::Error error;
  auto port = BridgePort::open(path, error);
  ASSERT_TRUE(port) << kov::platform::describe(error);
  // What lptbyte does: read, keep bits 0-4, mode 001, write.
  std::uint8_t ecr = port->read_port(0x77A);
  EXPECT_EQ(ecr, 0x75);
  port->write_port(0x77A, static_cast<std::uint8_t>((ecr & 0x1F) | 0x20));
  EXPECT_EQ(port->read_port(0x77A), 0x35);
  EXPECT_EQ(kovsim.next_output_line(), "ECR read 0x75");
  EXPECT_EQ(kovsim.next_output_line(), "ECR write 0x35");
  EXPECT_EQ(kovsim.next_output_line(), "ECR read 0x35");
}

TEST_F(OverKovsim, EndsCleanlyOnSigtermAndRemovesItsSocket) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    std::string path = dir_.file("end.sock");
    Kovsim kovsim(path, {});
    ASSERT_TRUE(kovsim.wait_until_serving());
    kov::platform::Error error;
    auto port = BridgePort::open(path, error);  // also while a client is connected
    ASSERT_TRUE(port) << kov::platform::describe(error);
    EXPECT_EQ(port->read_port(0x37A), 0x00);
    int status = kovsim.end_with(signal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(exists(path));
  }
}

// An air log that cannot be written is said at once, and the run ends
// with status 1 and the count of lines lost.
TEST_F(OverKovsim, AnAirLogThatCannotBeWrittenIsToldAndEndsWithStatusOne) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Kovsim kovsim(dir_.file("a.sock"), {"--air-log", "/dev/full", dir_.file("b.sock")});
  EXPECT_EQ(kovsim.next_error_line(),
            "kovsim: cannot write the air log to /dev/full: No space left on device; no more air "
            "lines");
  ASSERT_NE(kovsim.next_error_line().find("serving station 1"), std::string::npos);
  ASSERT_NE(kovsim.next_error_line().find("serving station 2"), std::string::npos);
  const int status = kovsim.end_with(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The settings line and the totals.
  EXPECT_EQ(kovsim.next_error_line(),
            "kovsim: 2 air lines were not written to /dev/full: No space left on device");
}

// ECR lines that cannot be written, to a full file or to a reader that went
// away, are said once at once; the server goes on serving and ends with
// status 1 and the count of lines lost.
TEST_F(OverKovsim, EcrLinesThatCannotBeWrittenAreToldAndEndWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool reader_gone;
    std::string where_and_why;
  } cases[] = {
      {"a full ECR log", {"--ecr-log", "/dev/full"}, false, "/dev/full: No space left on device"},
      {"standard output with no reader", {}, true, "standard output: Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.options.size() == 2 && !exists(c.options[1])) GTEST_SKIP() << "no " << c.options[1];
    std::string path = dir_.file("ecr_fail.sock");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--ecr", "15"});
    Kovsim kovsim(path, options);
    ASSERT_TRUE(kovsim.wait_until_serving());
    if (c.reader_gone) kovsim.stop_reading_output();
    kov::platform::Error error;
    auto port = BridgePort::open(path, error);
    ASSERT_TRUE(port) << kov::platform::describe(error);
    EXPECT_EQ(port->read_port(0x77A), 0x15);
    EXPECT_EQ(kovsim.next_error_line_within(10'000),
              "kovsim: cannot write the ECR log to " + c.where_and_why + "; no more ECR lines");
    port->write_port(0x77A, 0x35);
    EXPECT_EQ(port->read_port(0x77A), 0x35) << "the server must go on serving";
    const int status = kovsim.end_with(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(kovsim.next_error_line(),
              "kovsim: 3 ECR lines were not written to " + c.where_and_why);
  }
}

TEST_F(OverKovsim, KilledMidRunTheDriverReportsNotReady) {
  std::string path = dir_.file("killed.sock");
  auto kovsim = std::make_unique<Kovsim>(path, std::vector<std::string>{"--no-echo"});
  ASSERT_TRUE(kovsim->wait_until_serving());
  kov::platform::Error error;
  auto port = BridgePort::open(path, error);
  ASSERT_TRUE(port) << kov::platform::describe(error);
  ASSERT_TRUE(open_driver(*port));
  ASSERT_TRUE(send({0x02, 'a'}));
  kovsim.reset();  // SIGKILL: no goodbye on the socket

  EXPECT_EQ(port->read_port(0x379), 0xFF);
  port->write_port(0x37A, 0x34);  // dropped, and no SIGPIPE
  EXPECT_FALSE(port->connected());
  Packet packet{{0x02, 'b'}};
  // A floating bus looks idle: the request is raised but never acknowledged.
  EXPECT_EQ(driver_->kov_send_pkt(packet), KOV_PENDING);
  EXPECT_EQ(driver_->kov_poll(), KOV_OK);
  clock_.advance(1001);
  EXPECT_EQ(driver_->kov_poll(), KOV_NOT_READY);
  DriverStatus status{};
  driver_->kov_get_status(status);
  EXPECT_EQ(status.ready, 0);
}

long resident_kb(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!file) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, file))
    if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  std::fclose(file);
  return kb;
}

// The last line of an air log, kovsim's totals, as numbers.
struct AirTotals {
  unsigned long transmitted = 0, collided = 0, delivered = 0, loss = 0, collision = 0, off = 0,
                full = 0;
  unsigned long receptions() const { return delivered + loss + collision + off + full; }
};

// Reads the air log at `path`, handing every line to `each`; the totals,
// or nothing when the log has no totals line.
std::optional<AirTotals> read_air_log(const std::string& path,
                                      const std::function<void(const char*)>& each) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return std::nullopt;
  char line[512];
  std::string totals;
  while (std::fgets(line, sizeof line, file)) {
    each(line);
    if (std::strncmp(line, "air: ", 5) == 0) totals = line;
  }
  std::fclose(file);
  AirTotals t;
  if (std::sscanf(totals.c_str(),
                  "air: %lu Packets on the air, %lu of them collided; receptions: %lu "
                  "delivered, %lu lost by random loss, %lu lost in collisions, %lu lost off "
                  "the air, %lu lost to a full receiver",
                  &t.transmitted, &t.collided, &t.delivered, &t.loss, &t.collision, &t.off,
                  &t.full) != 7)
    return std::nullopt;
  return t;
}

// A PC that sends far faster than the air carries: its module's buffer
// fills and the module holds the PC's requests back, so kovsim's memory
// stays flat and every Packet the PC sent went on the air, where each one
// was delivered or lost; none waits in a queue that grows.
TEST(KovsimAir, APcFasterThanTheAirIsHeldBackAndNothingQueues) {
  TempDir dir;
  const std::string a = dir.file("a.sock");
  const std::string b = dir.file("b.sock");
  const std::string log = dir.file("air.log");
  Kovsim kovsim(b, {"--air-rate", "2400", "--air-log", log, a});
  for (int i = 0; i < 200 && !(exists(a) && exists(b)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Error error;
  auto port = BridgePort::open(a, error);
  ASSERT_TRUE(port) << describe(error);
  MonotonicClock clock;
  Driver driver(*port, clock);
  driver.kov_init();
  ASSERT_EQ(driver.kov_open([](DriverEvent) {}, 7, 0x378), KOV_OK);
  ASSERT_EQ(driver.kov_reset(-1), KOV_OK);
  Packet packet{};
  packet.bytes[0] = 28;
  std::fill(packet.bytes + 1, packet.bytes + 28, 'x');

  // 28 bytes at 2400 bit/s: 94 ms on the air, some 10 Packets a second.
  long first_kb = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
    DriverResult result = driver.kov_send_pkt(packet);
    while ((result == KOV_OK || result == KOV_PENDING) && probe(driver).tx_busy())
      result = driver.kov_poll();
    ASSERT_NE(result, KOV_NOT_READY) << "a module that holds its PC back is busy, not gone";
    if (first_kb == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
      first_kb = resident_kb(kovsim.pid());
  }
  const long last_kb = resident_kb(kovsim.pid());
  // ThreadSanitizer's own memory grows with every byte kovsim touches.
  if (!kUnderThreadSanitizer) {
    EXPECT_LT(last_kb - first_kb, 512) << "kovsim grew from " << first_kb << " to " << last_kb;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the buffer leaves the air
  DriverStatus status{};
  driver.kov_get_status(status);
  EXPECT_GT(status.tx_pkts_out, 20u);
  EXPECT_LT(status.tx_pkts_out, 60u) << "more went than the air carries";
  kovsim.end_with(SIGTERM);

  int waited = 0;
  const auto totals = read_air_log(log, [&waited](const char* line) {
    if (std::strstr(line, ", waited ")) ++waited;
  });
  ASSERT_TRUE(totals) << "no totals in the air log";
  EXPECT_GT(waited, 0) << "no Packet's wait in its buffer was logged";
  EXPECT_EQ(totals->transmitted, status.tx_pkts_out)
      << "a Packet the PC sent never reached the air";
  EXPECT_EQ(totals->receptions(), totals->transmitted) << "one receiver";
}

// Eight stations on one kovsim, served on several threads, all sending and
// receiving at once with collisions on: every Packet a PC sent went on the
// air once, each one was delivered or lost at every other station, and
// each PC read exactly what the air log says was delivered to it.
TEST(KovsimAir, StationsServedAtOnceLoseAndRepeatNothing) {
  constexpr int kStations = 8;
  constexpr int kPackets = 25;
  TempDir dir;
  const std::string log = dir.file("air.log");
  std::vector<std::string> sockets;
  for (int i = 1; i <= kStations; ++i) {
    // Built piece by piece: GCC 12 warns falsely on a sum of strings here.
    std::string name = std::to_string(i);
    name += ".sock";
    sockets.push_back(dir.file(name));
  }
  std::vector<std::string> options = {"--air-rate", "19200", "--air-log", log};
  options.insert(options.end(), sockets.begin(), sockets.end() - 1);
  Kovsim kovsim(sockets.back(), options);
  for (int i = 0; i < 300 && !std::all_of(sockets.begin(), sockets.end(), exists); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  struct Station {
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    bool opened = false;
  };
  std::vector<Station> stations(kStations);
  std::vector<std::thread> pcs;
  for (int i = 0; i < kStations; ++i) {
    pcs.emplace_back([&sockets, &stations, i] {
      Error error;
      auto port = BridgePort::open(sockets[i], error);
      if (!port) return;
      MonotonicClock clock;
      Driver driver(*port, clock);
      driver.kov_init();
      if (driver.kov_open([](DriverEvent) {}, 7, 0x378) != KOV_OK || driver.kov_reset(-1) != KOV_OK)
        return;
      stations[i].opened = true;
      Packet packet{};
      packet.bytes[0] = 9;
      std::fill(packet.bytes + 1, packet.bytes + 9, static_cast<std::uint8_t>('a' + i));
      auto read_what_came = [&driver] {
        Packet in{};
        std::uint16_t length = 0;
        while (driver.kov_receive_pkt(in, length) == KOV_OK) {
        }
      };
      for (int n = 0; n < kPackets; ++n) {
        DriverResult result = driver.kov_send_pkt(packet);
        while ((result == KOV_OK || result == KOV_PENDING) && probe(driver).tx_busy()) {
          result = driver.kov_poll();
          read_what_came();
        }
      }
      const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < quiet_until) {
        read_what_came();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      DriverStatus status{};
      driver.kov_get_status(status);
      stations[i].sent = status.tx_pkts_out;
      stations[i].received = status.rx_pkts_in;
    });
  }
  for (std::thread& pc : pcs) pc.join();
  ASSERT_EQ(WEXITSTATUS(kovsim.end_with(SIGTERM)), 0);

  std::vector<std::uint32_t> delivered_to(kStations + 1);
  const auto totals = read_air_log(log, [&delivered_to](const char* line) {
    int to = 0;
    if (std::strstr(line, " delivered") && std::sscanf(line, "t=%*s from=%*d to=%d", &to) == 1 &&
        to >= 1 && to <= kStations)
      ++delivered_to[to];
  });
  ASSERT_TRUE(totals) << "no totals in the air log";
  std::uint32_t sent = 0;
  for (int i = 0; i < kStations; ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_TRUE(stations[i].opened);
    EXPECT_EQ(stations[i].sent, static_cast<std::uint32_t>(kPackets));
    EXPECT_EQ(stations[i].received, delivered_to[i + 1]) << "read other than the air delivered";
    sent += stations[i].sent;
  }
  EXPECT_EQ(totals->transmitted, sent);
  EXPECT_EQ(totals->receptions(), totals->transmitted * (kStations - 1));
  EXPECT_GT(totals->collided, 0u) << "the stations did not send at the same time";
}

TEST(KovsimOptions, HelpListsEveryOptionAndBadValuesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_status;
  } cases[] = {
      {"help", {"--help"}, 0},
      {"no socket", {}, 2},
      {"bad base", {"--base", "3bc", "/tmp/x"}, 2},
      {"bad stall", {"--stall", "4", "/tmp/x"}, 2},
      {"bad silence", {"--silent", "loud", "/tmp/x"}, 2},
      {"bad offer byte", {"--offer", "1,zz", "/tmp/x"}, 2},
      {"ecr out of range", {"--ecr", "100", "/tmp/x"}, 2},
      {"missing value", {"--latency"}, 2},
      {"loss above 1", {"--loss", "1.5", "/tmp/x", "/tmp/y"}, 2},
      {"loss not a number", {"--loss", "0.1x", "/tmp/x", "/tmp/y"}, 2},
      {"a socket twice", {"/tmp/x", "/tmp/x"}, 2},
      {"air rate 0", {"--air-rate", "0", "/tmp/x", "/tmp/y"}, 2},
      {"negative seed", {"--seed", "-3", "/tmp/x", "/tmp/y"}, 2},
      {"unknown option", {"--fast", "/tmp/x"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = KOVSIM_PATH;
    for (const std::string& a : c.args) command += " " + a;
    command += " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_TRUE(out);
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << text;
    if (c.exit_status == 0) {
      for (const char* option :
           {"--base", "--echo-delay", "--no-echo", "--latency", "--stall", "--silent", "--offer",
            "--ecr ", "--ecr-log", "--help", "--echo ", "--air-rate", "--loss", "--seed",
            "--no-collisions", "--air-log"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
      }
    } else {
      EXPECT_EQ(text.rfind("kovsim: ", 0), 0u) << text;
    }
  }
}

}  // namespace
}  // namespace kov::platform

namespace kov::platform {
namespace {

// The answering side looks for the next request only within a run of close
// exchanges, not after the few reads a program at rest makes together, and
// not once the run is over.
TEST(BurstTracker, LooksOnlyWithinARunOfCloseExchanges) {
  using std::chrono::microseconds;
  const bridge::BurstTracker::Time start = std::chrono::steady_clock::now();
  bridge::BurstTracker burst;
  EXPECT_FALSE(burst.looking(start));
  bridge::BurstTracker::Time at = start;
  for (int i = 0; i < bridge::kBurstRun; ++i) {
    at += microseconds(10);
    burst.exchanged(at);
    EXPECT_TRUE(burst.in_burst(at));
    EXPECT_FALSE(burst.looking(at)) << "after " << i + 1 << " exchanges";
  }
  at += microseconds(10);
  burst.exchanged(at);
  EXPECT_TRUE(burst.looking(at + microseconds(10)));
  EXPECT_FALSE(burst.looking(at + bridge::kSpinTime)) << "a look lasts kSpinTime at most";
  at += bridge::kBurstGap;
  burst.exchanged(at);
  EXPECT_FALSE(burst.looking(at)) << "a gap ends the run; a new one starts from one";
}

// The look for an answer without blocking: it takes what is there, gives
// up after its short time, and tells a closed connection apart.
TEST(ReceiveSpinning, TakesWhatComesGivesUpSoonAndSeesTheEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge::receive_spinning(fds[0], &byte, 1), 0) << "nothing sent";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  const std::uint8_t sent = 0x5A;
  ASSERT_EQ(::send(fds[1], &sent, 1, 0), 1);
  EXPECT_EQ(bridge::receive_spinning(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 0x5A);
  ::close(fds[1]);
  EXPECT_EQ(bridge::receive_spinning(fds[0], &byte, 1), -1) << "the peer has gone";
  ::close(fds[0]);
}

}  // namespace
}  // namespace kov::platform
