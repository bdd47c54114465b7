/*
 * Checks how PpdevPort turns port accesses into ppdev ioctls, using a fake device that logs opens,
 * ioctls and closes as text. Opening must go through open, PPGETMODES, PPEXCL and PPCLAIM in that
 * order, and an open that fails partway must still close the device. Tests of single registers
 * start from a helper that empties the log after opening, so only the calls of the access itself
 * are compared. A port logs its release when it is destroyed, so the fake has to outlive it.
 */
#include <linux/parport.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/ppdev/ppdev_port.h"
#include "tests/support/hardware_fakes.h"

namespace kov::platform {
namespace {

using ::testing::ElementsAre;
using testing::FakePpdev;
using ::testing::IsEmpty;
using testing::kEcpPortModes;

// The data register is at this address, status at +1 and control at +2.
constexpr std::uint16_t kBase = 0x378;

// Returns an open port with the opening calls already dropped from the fake's log. A failure is
// reported with EXPECT because ASSERT returns without a value and cannot be used in a function
// that returns one.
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
  // take_calls also empties the log, which is why the check after the reset sees only the release
  // and the close.
  EXPECT_THAT(fake.take_calls(),
              ElementsAre("open /dev/parport0 rw", "PPGETMODES", "PPEXCL", "PPCLAIM"));
  EXPECT_EQ(port->modes(), kEcpPortModes);
  port.reset();
  EXPECT_THAT(fake.calls, ElementsAre("PPRELEASE", "close"));
}

// Each with the kernel's answer: ppdev's open, its PPGETMODES (asked of a
// port number the kernel may not have) and its claim through the parport
// core, which refuses with ENXIO when another device is on the port.
TEST(PpdevPortTest, OpenFailuresSayWhyAndHowToFixAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    int open_errno;
    // 0 means that no ioctl is made to fail.
    unsigned long failing_request;
    int request_errno;
    unsigned modes;
    std::string expected_error;
    std::vector<std::string> expected_calls;
  };
  // The modes are judged before exclusive use is asked for, so an unsuitable port is closed
  // without PPEXCL or PPCLAIM.
  const std::vector<std::string> kUpToModes = {"open /dev/parport0 rw", "PPGETMODES", "close"};
  // A failed claim leaves nothing to release: the list ends in close with no PPRELEASE.
  const std::vector<std::string> kUpToClaim = {"open /dev/parport0 rw", "PPGETMODES", "PPEXCL",
                                               "PPCLAIM", "close"};
  // The advice depends on the step as well as on errno. ENXIO from open means that ppdev is not
  // behind the node, but from PPCLAIM that another device holds the port. EINTR from the claim and
  // EINVAL from PPEXCL get the bare system message, with no advice. Among the modes only TRISTATE
  // decides, and EPP does not make up for it.
  const Case cases[] = {
      {"no permission on the device",
       EACCES,
       0,
       0,
       kEcpPortModes,
       "cannot open /dev/parport0: Permission denied (is the user in group lp?)",
       {"open /dev/parport0 rw"}},
      {"no device node: neither port driver loaded",
       ENOENT,
       0,
       0,
       kEcpPortModes,
       "cannot open /dev/parport0: No such file or directory "
       "(are the port drivers loaded? try modprobe parport_pc ppdev)",
       {"open /dev/parport0 rw"}},
      {"a node without ppdev behind it",
       ENXIO,
       0,
       0,
       kEcpPortModes,
       "cannot open /dev/parport0: No such device or address "
       "(is the ppdev module loaded? try modprobe ppdev)",
       {"open /dev/parport0 rw"}},
      {"a port number the kernel does not have", 0, PPGETMODES, ENODEV, kEcpPortModes,
       "cannot use /dev/parport0: No such device (the kernel has no parallel port with this "
       "number: load parport_pc with modprobe parport_pc, or name a port that exists, see ls "
       "/dev/parport*)",
       kUpToModes},
      {"a port that cannot tristate its data lines", 0, 0, 0,
       PARPORT_MODE_PCSPP | PARPORT_MODE_COMPAT,
       "cannot use /dev/parport0: the kernel found this port with modes PCSPP,COMPAT and no "
       "TRISTATE, so it cannot turn the data lines into inputs and the module cannot send to "
       "the PC (set the port to PS/2, bidirectional or ECP mode in the BIOS set-up, then "
       "reload the drivers: rmmod ppdev parport_pc; modprobe parport_pc ppdev)",
       kUpToModes},
      {"EPP without TRISTATE is refused too", 0, 0, 0, PARPORT_MODE_PCSPP | PARPORT_MODE_EPP,
       "cannot use /dev/parport0: the kernel found this port with modes PCSPP,EPP and no "
       "TRISTATE, so it cannot turn the data lines into inputs and the module cannot send to "
       "the PC (set the port to PS/2, bidirectional or ECP mode in the BIOS set-up, then "
       "reload the drivers: rmmod ppdev parport_pc; modprobe parport_pc ppdev)",
       kUpToModes},
      {"lp has a device on the port", 0, PPCLAIM, ENXIO, kEcpPortModes,
       "cannot claim /dev/parport0: No such device or address (another program or a driver "
       "such as lp holds the port: end that program, or free the port with rmmod lp)",
       kUpToClaim},
      {"claim refused for permission", 0, PPCLAIM, EACCES, kEcpPortModes,
       "cannot claim /dev/parport0: Permission denied (is the user in group lp?)", kUpToClaim},
      {"claim interrupted while another user held the port", 0, PPCLAIM, EINTR, kEcpPortModes,
       "cannot claim /dev/parport0: Interrupted system call", kUpToClaim},
      {"exclusive use refused",
       0,
       PPEXCL,
       EINVAL,
       kEcpPortModes,
       "cannot get exclusive use of /dev/parport0: Invalid argument",
       {"open /dev/parport0 rw", "PPGETMODES", "PPEXCL", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePpdev fake;
    fake.open_errno = c.open_errno;
    fake.modes = c.modes;
    if (c.failing_request) fake.failures[c.failing_request] = c.request_errno;
    kov::platform::Error error;
    EXPECT_EQ(PpdevPort::open(fake, "/dev/parport0", kBase, error), nullptr);
    EXPECT_EQ(kov::platform::describe(error), c.expected_error);
    // When open itself fails there is no descriptor, so the expected list holds no close.
    EXPECT_EQ(fake.calls, c.expected_calls);
  }
}

TEST(PpdevPortTest, ModesAreNamedAsTheKernelNamesThem) {
  struct Case {
    unsigned modes;
    const char* expected;
  };
  // The names come out in a fixed order whatever the order of the flags here: COMPAT is listed
  // last but one of the named flags in the expression, yet printed third. SAFEININT is set in the
  // last case and has no name in the output.
  const Case cases[] = {
      {0, "none"},
      {kEcpPortModes, "PCSPP,TRISTATE,COMPAT,ECP"},
      {PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP | PARPORT_MODE_ECP |
           PARPORT_MODE_COMPAT | PARPORT_MODE_DMA | PARPORT_MODE_SAFEININT,
       "PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA"},
  };
  for (const auto& c : cases) EXPECT_EQ(port_mode_names(c.modes), c.expected) << c.modes;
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
  // An empty list means that the access must not reach the kernel at all. Reads without a register
  // behind them answer 0xFF, and writes to status or the ECR vanish.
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
    // The two registers hold different values, neither of them 0xFF, so a read sent to the wrong
    // ioctl or answered as floating shows up.
    fake.data = 0x5A;
    fake.status = 0x87;
    auto port = open_port(fake, c.base);
    // The sum is cut to 16 bits, which lets an offset of 0xFFFF stand for -1: 0x378 + 0xFFFF =
    // 0x10377, stored as 0x377.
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
  // Both registers hold 0x10 so that 0xFF can only come from the handling of the failed ioctl.
  fake.status = 0x10;
  fake.data = 0x10;
  auto port = open_port(fake);
  // Set after the port is open, so that only the reads fail.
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
  // The steps share one port, and each depends on the direction left by the one before. 0x24 has
  // bit 5 set and low bits 4, hence PPDATADIR 1 and 0x04; 0x25 keeps bit 5, so only 0x05 is sent.
  // 0xE2 also has bit 5 set and follows 0x3F, so no direction call is due.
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
  // Before any write the control register reads as 0x00. Had this read made an ioctl, it would
  // turn up in the first step's list.
  EXPECT_EQ(port->read_port(kBase + 2), 0x00);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    port->write_port(kBase + 2, s.value);
    EXPECT_EQ(fake.take_calls(), s.expected_calls);
    // The whole byte comes back, including the bits that were never sent: 0x13 reads as 0x13
    // although the kernel got 0x03.
    EXPECT_EQ(port->read_port(kBase + 2), s.value);
    EXPECT_THAT(fake.calls, IsEmpty()) << "the control read is answered from the shadow";
  }
}

// 0x04 has bit 5 clear, just as the initial 0x00 has, so comparing the two would find no change.
// The direction must still be sent, because the port has not set it yet.
TEST(PpdevPortTest, FirstControlWriteSetsOutputsToo) {
  FakePpdev fake;
  auto port = open_port(fake);
  port->write_port(kBase + 2, 0x04);
  EXPECT_THAT(fake.calls, ElementsAre("PPWCONTROL 0x04", "PPDATADIR 0"));
}

}  // namespace
}  // namespace kov::platform
