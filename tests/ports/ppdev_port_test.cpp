#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, whose macros it uses.
#include <linux/ppdev.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/ppdev/ppdev_port.h"

namespace kov::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kFd = 7;
constexpr std::uint16_t kBase = 0x378;

std::string request_name(unsigned long request) {
  static const std::map<unsigned long, std::string> names = {
      {PPEXCL, "PPEXCL"},         {PPCLAIM, "PPCLAIM"},    {PPRELEASE, "PPRELEASE"},
      {PPRSTATUS, "PPRSTATUS"},   {PPRDATA, "PPRDATA"},    {PPWDATA, "PPWDATA"},
      {PPWCONTROL, "PPWCONTROL"}, {PPDATADIR, "PPDATADIR"}};
  auto it = names.find(request);
  return it == names.end() ? "unknown ioctl" : it->second;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Records each call as one readable line, e.g. "PPWCONTROL 0x05"; answers
// the read ioctls with set values; fails chosen calls with an errno.
class FakePpdev : public PpdevIoctl {
 public:
  int open(const std::string& path, int flags) override {
    calls.push_back("open " + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " not rw"));
    return open_errno ? -open_errno : kFd;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    std::string line = request_name(request);
    if (fd != kFd) line += " on a wrong fd";
    auto* byte = static_cast<unsigned char*>(arg);
    if (request == PPWDATA || request == PPWCONTROL) line.append(" ").append(hex(*byte));
    if (request == PPDATADIR) line.append(" ").append(std::to_string(*static_cast<int*>(arg)));
    calls.push_back(line);
    auto failure = failures.find(request);
    if (failure != failures.end()) return -failure->second;
    if (request == PPRSTATUS) *byte = status;
    if (request == PPRDATA) *byte = data;
    return 0;
  }

  int close(int fd) override {
    calls.push_back(fd == kFd ? "close" : "close of a wrong fd");
    return 0;
  }

  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  int open_errno = 0;
  std::map<unsigned long, int> failures;  // request -> errno
  std::uint8_t status = 0x00;
  std::uint8_t data = 0x00;
};

std::unique_ptr<PpdevPort> open_port(FakePpdev& fake, std::uint16_t base = kBase) {
  kov::platform::Error error;
  auto port = PpdevPort::open(fake, "/dev/parport0", base, error);
  EXPECT_NE(port, nullptr) << kov::platform::describe(error);
  fake.take_calls();
  return port;
}

TEST(PpdevPortTest, OpensExclusiveThenClaimsAndReleasesOnDestruction) {
  FakePpdev fake;
  kov::platform::Error error;
  auto port = PpdevPort::open(fake, "/dev/parport0", kBase, error);
  ASSERT_NE(port, nullptr) << kov::platform::describe(error);
  EXPECT_THAT(fake.take_calls(), ElementsAre("open /dev/parport0 rw", "PPEXCL", "PPCLAIM"));
  port.reset();
  EXPECT_THAT(fake.calls, ElementsAre("PPRELEASE", "close"));
}

TEST(PpdevPortTest, OpenFailuresSayWhyAndHowToFixAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    int open_errno;
    unsigned long failing_request;
    int request_errno;
    std::string expected_error;
    std::vector<std::string> expected_calls;
  };
  const Case cases[] = {
      {"no permission on the device",
       EACCES,
       0,
       0,
       "cannot open /dev/parport0: Permission denied (is the user in group lp?)",
       {"open /dev/parport0 rw"}},
      {"no such device",
       ENOENT,
       0,
       0,
       "cannot open /dev/parport0: No such file or directory "
       "(is the ppdev module loaded? try modprobe ppdev)",
       {"open /dev/parport0 rw"}},
      {"lp holds the port",
       0,
       PPCLAIM,
       EBUSY,
       "cannot claim /dev/parport0: Device or resource busy (another program or a driver such "
       "as lp holds the port: end that program, or free the port with rmmod lp)",
       {"open /dev/parport0 rw", "PPEXCL", "PPCLAIM", "close"}},
      {"claim refused for permission",
       0,
       PPCLAIM,
       EACCES,
       "cannot claim /dev/parport0: Permission denied (is the user in group lp?)",
       {"open /dev/parport0 rw", "PPEXCL", "PPCLAIM", "close"}},
      {"exclusive use refused",
       0,
       PPEXCL,
       EINVAL,
       "cannot get exclusive use of /dev/parport0: Invalid argument",
       {"open /dev/parport0 rw", "PPEXCL", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePpdev fake;
    fake.open_errno = c.open_errno;
    if (c.failing_request) fake.failures[c.failing_request] = c.request_errno;
    kov::platform::Error error;
    EXPECT_EQ(PpdevPort::open(fake, "/dev/parport0", kBase, error), nullptr);
    EXPECT_EQ(kov::platform::describe(error), c.expected_error);
    EXPECT_EQ(fake.calls, c.expected_calls);
  }
}

TEST(PpdevPortTest, RegisterAccessesReachTheirIoctls) {
  struct Case {
    const char* name;
    std::uint16_t base;
    bool write;
    std::uint16_t offset;
    std::uint8_t value;  // written, or expected from the read
    std::vector<std::string> expected_calls;
  };
  const Case cases[] = {
      {"data write", 0x378, true, 0, 0xA5, {"PPWDATA 0xA5"}},
      {"data read", 0x378, false, 0, 0x5A, {"PPRDATA"}},
      {"status read is the raw register", 0x378, false, 1, 0x87, {"PPRSTATUS"}},
      {"port at 0x278", 0x278, false, 1, 0x87, {"PPRSTATUS"}},
      {"status write is dropped", 0x378, true, 1, 0x30, {}},
      {"ECR read floats", 0x378, false, 0x402, 0xFF, {}},
      {"ECR write is dropped", 0x378, true, 0x402, 0x35, {}},
      {"below the port floats", 0x378, false, 0xFFFF, 0xFF, {}},
      {"beyond the port floats", 0x378, false, 3, 0xFF, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePpdev fake;
    fake.data = 0x5A;
    fake.status = 0x87;
    auto port = open_port(fake, c.base);
    std::uint16_t address = c.base + c.offset;
    if (c.write)
      port->write_port(address, c.value);
    else
      EXPECT_EQ(port->read_port(address), c.value);
    EXPECT_EQ(fake.calls, c.expected_calls);
  }
}

TEST(PpdevPortTest, FailedReadsAnswerAsAFloatingBus) {
  FakePpdev fake;
  fake.status = 0x10;
  fake.data = 0x10;
  auto port = open_port(fake);
  fake.failures[PPRSTATUS] = EIO;
  fake.failures[PPRDATA] = EIO;
  EXPECT_EQ(port->read_port(kBase + 1), 0xFF);
  EXPECT_EQ(port->read_port(kBase), 0xFF);
}

// Control writes in order: each sends bits 0-3, moves the direction only when
// bit 5 changes (lines inputs before, outputs after the other lines move),
// never sends IRQ enable, and reads back as written.
TEST(PpdevPortTest, ControlWritesSplitIntoLinesAndDirection) {
  struct Step {
    const char* name;
    std::uint8_t value;
    std::vector<std::string> expected_calls;
  };
  const Step steps[] = {
      {"first write sets the direction", 0x24, {"PPDATADIR 1", "PPWCONTROL 0x04"}},
      {"same direction", 0x25, {"PPWCONTROL 0x05"}},
      {"outputs after the lines", 0x04, {"PPWCONTROL 0x04", "PPDATADIR 0"}},
      {"outputs stay", 0x00, {"PPWCONTROL 0x00"}},
      {"IRQ enable is not sent", 0x13, {"PPWCONTROL 0x03"}},
      {"inputs before the lines", 0x3F, {"PPDATADIR 1", "PPWCONTROL 0x0F"}},
      {"bits 6 and 7 are not sent", 0xE2, {"PPWCONTROL 0x02"}},
  };
  FakePpdev fake;
  auto port = open_port(fake);
  EXPECT_EQ(port->read_port(kBase + 2), 0x00);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    port->write_port(kBase + 2, s.value);
    EXPECT_EQ(fake.take_calls(), s.expected_calls);
    EXPECT_EQ(port->read_port(kBase + 2), s.value);
    EXPECT_THAT(fake.calls, IsEmpty()) << "the control read is answered from the shadow";
  }
}

TEST(PpdevPortTest, FirstControlWriteSetsOutputsToo) {
  FakePpdev fake;
  auto port = open_port(fake);
  port->write_port(kBase + 2, 0x04);
  EXPECT_THAT(fake.calls, ElementsAre("PPWCONTROL 0x04", "PPDATADIR 0"));
}

}  // namespace
}  // namespace kov::platform
