// IoPort against the kernel as a fake answers, and the real one only ever
// refusing: a test must not touch real I/O ports.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/raw_io/io_port.h"
#include "tests/support/hardware_fakes.h"

namespace kov::platform {
namespace {

using ::testing::ElementsAre;
using testing::FakeRawIo;

// /proc/ioports as root sees it on a PC whose parport_pc has probed an ECP
// port at 0x378 (base, EPP registers and ECR requested under its name).
constexpr const char* kIoportsWithParport =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0378-037a : parport0\n"
    "  037b-037f : parport0\n"
    "  03f8-03ff : serial\n"
    "  077a-077c : parport0\n"
    "0d00-ffff : PCI Bus 0000:00\n";

// The overload without a fake is used here, so a range that got past the checks would reach the
// real kernel. The ranges in this table must therefore stay ones that no system can grant.
TEST(IoPortTest, RangesIopermCannotGrantAreRefusedBeforeAsking) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t count;
    std::string expected_error;
  };
  // The last port is first + count - 1. For 0xFFFF and 2 that is 0x10000, which no longer fits in
  // 16 bits, and the message must show it whole rather than wrapped to 0x0000. A count of 0 has no
  // last port, so only the first is named.
  const Case cases[] = {
      {"empty range", 0x378, 0, "no access to I/O port 0x378: Invalid argument"},
      {"past the last port", 0xFFFF, 2, "no access to I/O ports 0xFFFF-0x10000: Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kov::platform::Error error;
    EXPECT_EQ(IoPort::open(c.first, c.count, error), nullptr);
    EXPECT_EQ(kov::platform::describe(error), c.expected_error);
  }
}

TEST(IoPortTest, GrantsTheRangeAndReachesOnlyItUntilItIsGivenBack) {
  FakeRawIo fake;
  // Any value but 0xFF will do: 0xFF is what a refused read answers, and the two must be told
  // apart.
  fake.value = 0x7F;
  kov::platform::Error error;
  auto port = IoPort::open(fake, 0x378, 3, error);
  ASSERT_NE(port, nullptr) << kov::platform::describe(error);
  EXPECT_EQ(port->read_port(0x379), 0x7F);
  port->write_port(0x37A, 0x24);
  // The grant of 3 ports from 0x378 ends at 0x37A, so 0x37B is the first port past it. An answer
  // of 0xFF instead of the fake's 0x7F shows that no inb was made.
  EXPECT_EQ(port->read_port(0x37B), 0xFF) << "beyond the grant: a floating bus";
  // One port below the grant. A write returns nothing, so the only evidence that it was dropped is
  // its absence from the call list below.
  port->write_port(0x377, 0x00);
  // Destruction gives the range back, so the list is checked only after it. The fake is declared
  // before the port because it must still be there to record that last call.
  port.reset();
  // ElementsAre matches the whole list in order, so an extra inb or outb for 0x37B or 0x377 would
  // fail here.
  EXPECT_THAT(fake.calls, ElementsAre("ioperm 0x378 3 on", "inb 0x379", "outb 0x37A 0x24",
                                      "ioperm 0x378 3 off"));
}

// ioperm's answers: EPERM for want of CAP_SYS_RAWIO and, even for root,
// from a kernel in lockdown, which says so in its lockdown file.
TEST(IoPortTest, RefusalsNameTheCauseAndAFixThatCanHelp) {
  struct Case {
    const char* name;
    int ioperm_errno;
    bool root;
    // An empty string is a file that exists but names no level, which is a different case from no
    // file at all.
    std::optional<std::string> lockdown;  // the file's text; nullopt: no such file
    std::string expected_error;
  };
  const std::string denied = "no access to I/O ports 0x378-0x37A: Operation not permitted";
  const std::string locked = "; the kernel is locked down (";
  const std::string to_ppdev =
      "), which forbids raw port I/O even to root (use ppdev instead: "
      "KOV_LPT=ppdev:/dev/parport0)";
  // The level in force is the bracketed word. Under EPERM, integrity or confidentiality decides
  // the message whoever asks; with [none], no file or no bracketed word, the advice depends on
  // root: a user is told to run as root, and root is told of the capability. ENOSYS ignores the
  // lockdown file, since unlocking the kernel would not bring the call into being.
  const Case cases[] = {
      {"root locked down for integrity", EPERM, true, "none [integrity] confidentiality\n",
       denied + locked + "integrity" + to_ppdev},
      {"root locked down for confidentiality", EPERM, true, "none integrity [confidentiality]\n",
       denied + locked + "confidentiality" + to_ppdev},
      {"a user under lockdown: root would not help", EPERM, false,
       "none [integrity] confidentiality\n", denied + locked + "integrity" + to_ppdev},
      {"lockdown off", EPERM, true, "[none] integrity confidentiality\n",
       denied + " (run as root with CAP_SYS_RAWIO)"},
      {"a kernel without lockdown, root without the capability", EPERM, true, std::nullopt,
       denied + " (run as root with CAP_SYS_RAWIO)"},
      {"a kernel without lockdown, a user", EPERM, false, std::nullopt, denied + " (run as root)"},
      {"a lockdown file without a level says nothing", EPERM, false, "", denied + " (run as root)"},
      {"no raw I/O in this kernel", ENOSYS, true, "none [integrity] confidentiality\n",
       "no access to I/O ports 0x378-0x37A: Function not implemented "
       "(this system offers no raw port I/O)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRawIo fake;
    fake.ioperm_errno = c.ioperm_errno;
    fake.root = c.root;
    // For nullopt the path is left out of the fake's files, so that reading it fails as on a
    // kernel without the file.
    if (c.lockdown) fake.files[kLockdownPath] = *c.lockdown;
    kov::platform::Error error;
    EXPECT_EQ(IoPort::open(fake, 0x378, 3, error), nullptr);
    EXPECT_EQ(kov::platform::describe(error), c.expected_error);
    // A refused ioperm must not be followed by an "off" call, as it would be if a port object were
    // made before the answer was known.
    EXPECT_THAT(fake.calls, ElementsAre("ioperm 0x378 3 on")) << "nothing granted to give back";
  }
}

TEST(IoPortTest, ABuildWithoutRawIoRefusesWithoutAsking) {
  FakeRawIo fake;
  fake.has_raw_io = false;
  kov::platform::Error error;
  EXPECT_EQ(IoPort::open(fake, 0x378, 3, error), nullptr);
  EXPECT_EQ(kov::platform::describe(error),
            "no access to I/O ports 0x378-0x37A: this build has no raw port I/O, which x86 "
            "machines alone have (use ppdev instead: KOV_LPT=ppdev:/dev/parport0)");
  // This sets the case apart from ENOSYS above, where ioperm is called and fails: here the build's
  // own answer is enough.
  EXPECT_TRUE(fake.calls.empty());
}

// ioperm grants the ports whoever holds them; /proc/ioports shows who does.
TEST(IoPortTest, WarnsWhenTheKernelsParportDriverHoldsThePorts) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t count;
    std::optional<std::string> ioports;
    std::string expected_warning;
  };
  // Both ends of a range count. 3 ports from 0x376 reach 0x378 and so meet 0378-037a, while 3 from
  // 0x375 stop at 0x377 and do not. The warning quotes the range of the matching line, not the one
  // asked for: a request for 0x77A alone reports 0x77A-0x77C. The PCI bus line also covers 0x378
  // but is not a parport, so it must not be named.
  const Case cases[] = {
      {"parport0 holds the port", 0x378, 3, kIoportsWithParport,
       "parport0 of the kernel's parport_pc driver holds I/O ports 0x378-0x37A, and raw I/O "
       "writes under the feet of that driver, of lp and of print spoolers (use "
       "KOV_LPT=ppdev:/dev/parport0, or unload the drivers: modprobe -r lp ppdev parport_pc)"},
      {"and its ECR", 0x77A, 1, kIoportsWithParport,
       "parport0 of the kernel's parport_pc driver holds I/O ports 0x77A-0x77C, and raw I/O "
       "writes under the feet of that driver, of lp and of print spoolers (use "
       "KOV_LPT=ppdev:/dev/parport0, or unload the drivers: modprobe -r lp ppdev parport_pc)"},
      {"the second port names its own device", 0x278, 3, "  0278-027a : parport1\n",
       "parport1 of the kernel's parport_pc driver holds I/O ports 0x278-0x27A, and raw I/O "
       "writes under the feet of that driver, of lp and of print spoolers (use "
       "KOV_LPT=ppdev:/dev/parport1, or unload the drivers: modprobe -r lp ppdev parport_pc)"},
      {"a range that only overlaps the end", 0x376, 3, "  0378-037a : parport0\n",
       "parport0 of the kernel's parport_pc driver holds I/O ports 0x378-0x37A, and raw I/O "
       "writes under the feet of that driver, of lp and of print spoolers (use "
       "KOV_LPT=ppdev:/dev/parport0, or unload the drivers: modprobe -r lp ppdev parport_pc)"},
      {"another port's driver", 0x278, 3, kIoportsWithParport, ""},
      {"a range just past the grant", 0x375, 3, "  0378-037a : parport0\n", ""},
      {"nobody holds the port", 0x378, 3, "  03f8-03ff : serial\n", ""},
      {"addresses hidden from a user", 0x378, 3, "  0000-0000 : parport0\n", ""},
      {"no /proc", 0x378, 3, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRawIo fake;
    if (c.ioports) fake.files[kIoportsPath] = *c.ioports;
    kov::platform::Error error;
    auto port = IoPort::open(fake, c.first, c.count, error);
    // A driver on the ports is grounds for a warning only: the open still succeeds.
    ASSERT_NE(port, nullptr) << kov::platform::describe(error);
    EXPECT_EQ(port->warning(), c.expected_warning);
  }
}

// In a child process that has given up root, so ioperm is sure to refuse:
// with EPERM on a plain kernel, ENOSYS where raw port I/O does not exist.
TEST(IoPortDeathTest, RefusalNamesThePortTheCauseAndTheFix) {
  // The statement runs in a child process, so giving up root there leaves the tests that follow
  // with their rights. The pattern is matched against what the child writes to stderr.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(2);
        kov::platform::Error error;
        auto port = IoPort::open(0x77A, 1, error);
        std::fprintf(stderr, "%s\n", kov::platform::describe(error).c_str());
        std::_Exit(port ? 3 : 0);
      },
      ::testing::ExitedWithCode(0),
      "^no access to I/O port 0x77A: (Operation not permitted \\(run as root\\)|"
      "Operation not permitted; the kernel is locked down .*|"
      "Function not implemented \\(this system offers no raw port I/O\\)|"
      "this build has no raw port I/O.*)\n$");
}

}  // namespace
}  // namespace kov::platform
