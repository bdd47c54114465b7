// Who may be at either end of the port bridge: the socket file is its
// owner's alone whatever the umask, the server turns away another user's
// client unanswered, and the client refuses another user's socket or
// server, also when it connects again. The tests that need a second user
// run only as root (which can start a child as nobody).
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ports/bridge/bridge_port.h"
#include "ports/bridge/bridge_protocol.h"
#include "ports/bridge/bridge_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_port.h"

namespace kov::platform {

using testing::FakeClock;
using testing::RecordingPort;
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

// A folder every user can reach, removed with everything in it.
class OpenFolder {
 public:
  OpenFolder() {
    char name[] = "/tmp/kov_access_XXXXXX";
    path_ = mkdtemp(name) ? name : "";
    chmod(path_.c_str(), 0777);
  }
  ~OpenFolder() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A child process that becomes `uid` and runs `body`, its exit status the
// answer; ended with SIGKILL if still running when destroyed.
class ChildAs {
 public:
  template <typename Body>
  ChildAs(uid_t uid, Body body) {
    pid_ = fork();
    if (pid_ == 0) {
      const bool became = setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
                          setresuid(uid, uid, uid) == 0;
      _exit(became ? body() : 100);
    }
  }
  ~ChildAs() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// The tests with a second user: they run only as root, each in a folder of
// its own with a port whose status reads 0x7F.
class BridgeAccessAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a second user needs a root test run";
    port_.set_value(0x379, 0x7F);
  }

  OpenFolder folder_;
  const std::string path_ = folder_.file("kov.sock");
  RecordingPort port_;
};

int bound_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A server as another user might plant it: listens at `path`, open to
// everyone, and answers 0x7F to every read of one client after another.
int plant_answering_server(const std::string& path) {
  const int fd = bound_socket(path);
  if (fd < 0) return 1;
  chmod(path.c_str(), 0666);
  for (;;) {
    const int client = accept(fd, nullptr, nullptr);
    bridge::Request request;
    while (recv(client, request.data(), request.size(), MSG_WAITALL) ==
           static_cast<ssize_t>(request.size())) {
      const std::uint8_t answer = 0x7F;
      if (request[0] == bridge::kRead) (void)!send(client, &answer, 1, MSG_NOSIGNAL);
    }
    close(client);
  }
}

// Waits until another process has made the file at `path`.
bool appears(const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A BridgeServer on its own thread, stopped through a pipe.
class Served {
 public:
  Served(const std::string& path, PortIo& port) {
    Error error;
    server_ = BridgeServer::listen(path, error);
    EXPECT_TRUE(server_) << describe(error);
    EXPECT_EQ(pipe(stop_), 0);
    if (!server_) return;
    server_->set_stranger_listener([this](uid_t user) { stranger_ = user; });
    thread_ = std::thread([this, &port] { server_->serve(port, stop_[0]); });
  }
  ~Served() {
    (void)!write(stop_[1], "", 1);
    if (thread_.joinable()) thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  // The last stranger turned away, once the server is stopped.
  uid_t stranger() {
    (void)!write(stop_[1], "", 1);
    if (thread_.joinable()) thread_.join();
    return stranger_;
  }

 private:
  std::unique_ptr<BridgeServer> server_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  uid_t stranger_ = 0;
};

TEST(BridgeAccess, TheSocketIsItsOwnersAloneWhateverTheUmask) {
  OpenFolder folder;
  const std::string path = folder.file("kov.sock");
  const mode_t old_umask = umask(0);
  {
    Error error;
    auto server = BridgeServer::listen(path, error);
    umask(old_umask);
    ASSERT_TRUE(server) << describe(error);
    struct stat found;
    ASSERT_EQ(lstat(path.c_str(), &found), 0);
    EXPECT_TRUE(S_ISSOCK(found.st_mode));
    EXPECT_EQ(found.st_mode & 07777, 0600u);
  }
  umask(old_umask);
}

// Another user reaches the socket (its mode opened up by hand, as a wrong
// folder or an old kovsim would leave it): the server reads nothing from
// it, answers nothing, and says who it turned away.
TEST_F(BridgeAccessAsRoot, TheServerTurnsAwayAnotherUsersClientUnanswered) {
  Served served(path_, port_);
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  ChildAs stranger(kOtherUser, [this] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    const bridge::Request request = bridge::make_request(bridge::kRead, 0x379, 0);
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t answer;
    const ssize_t got = recv(fd, &answer, 1, 0);
    // Closed without an answer: an end of file, or a reset for the request
    // the server never read.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return 0;
    return got > 0 ? 1 : 3;
  });
  EXPECT_EQ(stranger.status(), 0) << "1: answered, 2: cannot connect, 3: neither";
  // The root client is served, then the stranger's user is known.
  Error error;
  auto own = BridgePort::open(path_, error);
  ASSERT_TRUE(own) << describe(error);
  EXPECT_EQ(own->read_port(0x379), 0x7F);
  own.reset();
  EXPECT_EQ(served.stranger(), kOtherUser);
  EXPECT_EQ(port_.accesses().size(), 1u) << "only the root client's read reached the port";
}

// The client checks the socket file and the server behind it: either one
// of another user is refused, with one line that says whose it is.
TEST_F(BridgeAccessAsRoot, TheClientRefusesAnotherUsersSocketOrServer) {
  struct Case {
    const char* name;
    uid_t server_user;
    uid_t file_owner;  // the socket file given to this user after bind
    const char* refusal;
  } cases[] = {
      {"another user's server on another user's file", kOtherUser, kOtherUser,
       ": the socket belongs to user "},
      {"another user's server on a file given to root", kOtherUser, 0,
       ": the server on it belongs to user "},
      {"root's server on a file given to another user", 0, kOtherUser,
       ": the socket belongs to user "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFolder folder;
    const std::string path = folder.file("kov.sock");
    ChildAs server(c.server_user, [&path] { return plant_answering_server(path); });
    ASSERT_TRUE(appears(path));
    ASSERT_EQ(lchown(path.c_str(), c.file_owner, c.file_owner), 0);
    Error error;
    EXPECT_FALSE(BridgePort::open(path, error));
    EXPECT_EQ(error.cause.rfind("refused the port bridge " + path + c.refusal, 0), 0u)
        << error.cause;
    EXPECT_TRUE(error.cause.ends_with(", not to you")) << error.cause;
    EXPECT_EQ(error.fix, "start kovsim yourself on a socket in $XDG_RUNTIME_DIR");
  }
}

// A connection that broke is made again only to a server still trusted:
// whoever took the path meanwhile gets nothing.
TEST_F(BridgeAccessAsRoot, ConnectingAgainRefusesAnotherUsersSocket) {
  FakeClock clock(1000);
  Error error;
  std::unique_ptr<BridgePort> client;
  {
    Served served(path_, port_);
    client = BridgePort::open(path_, error, &clock);
    ASSERT_TRUE(client) << describe(error);
    EXPECT_EQ(client->read_port(0x379), 0x7F);
  }
  EXPECT_EQ(client->read_port(0x379), 0xFF);
  ChildAs planted(kOtherUser, [this] { return plant_answering_server(path_); });
  ASSERT_TRUE(appears(path_));
  clock.advance(BridgePort::kReconnectIntervalMs);
  EXPECT_EQ(client->read_port(0x379), 0xFF) << "the planted server must get no request";
  EXPECT_FALSE(client->connected());
}

}  // namespace
}  // namespace kov::platform
