// `kovdemo --check` on the real backends, with the kernel's side faked:
// what a user with such a port reads.
#include "programs/check_command.h"

#include <linux/parport.h>

#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/hardware_fakes.h"
#include "tests/support/memory_file_system.h"

namespace kov::programs {
namespace {

using ::testing::Contains;
using testing::FakeClock;
using testing::FakeMicrosecondClock;
using testing::FakePpdev;
using testing::FakeRawIo;
using ::testing::HasSubstr;
using testing::MemoryFileSystem;
using ::testing::Not;

// The check on a machine whose ppdev and raw I/O are the fakes; time moves
// with every call of theirs, as it does with port accesses on hardware.
class CheckCommandTest : public ::testing::Test {
 protected:
  // Both fakes share the fixture's one clock through a pointer. The clock is declared before them,
  // so it is still alive when they are destroyed, and it must stay in that order.
  CheckCommandTest() {
    ppdev_.clock = &clock_;
    raw_io_.clock = &clock_;
    ppdev_.status = 0x7F;  // idle lines of a module that never answers
    // This value is also what the ECR reads back: a raw read of 0x77A yields the same 0x7F as a
    // read of the status port.
    raw_io_.value = 0x7F;
  }

  // Runs one whole check with the given KOV_LPT and returns its exit status, which is 1 when a
  // step failed. Set up the fakes before calling it, since the port is opened inside.
  int run(const char* kov_lpt) {
    // The test keeps the privilege it runs with.
    const PrivilegeDrop no_drop = [] { return std::optional<platform::Error>(); };
    // The first argument is filled by position, so these values must follow the field order of
    // run_check's parameter type.
    return run_check(
        {kov_lpt, nullptr, nullptr, files_, clock_, trace_clock_, {ppdev_, raw_io_}, no_drop},
        out_);
  }
  // The stream is not emptied between runs, so a test that compares the whole text must call run
  // only once.
  std::string output() const { return out_.str(); }

  MemoryFileSystem files_;  // no kov.dat: port 378, IRQ 7
  FakeClock clock_;
  FakeMicrosecondClock trace_clock_;
  FakePpdev ppdev_;
  FakeRawIo raw_io_;
  std::ostringstream out_;
};

TEST_F(CheckCommandTest, APpdevPortWithoutTristateFailsWithItsModesAndTheFix) {
  // TRISTATE is the mode left out; without it the data lines cannot become inputs, and the check
  // has to fail at its first step.
  ppdev_.modes = PARPORT_MODE_PCSPP | PARPORT_MODE_COMPAT;
  EXPECT_EQ(run("ppdev:/dev/parport0"), 1);
  EXPECT_EQ(output(),
            "FAIL backend: cannot use /dev/parport0: the kernel found this port with modes "
            "PCSPP,COMPAT and no TRISTATE, so it cannot turn the data lines into inputs and the "
            "module cannot send to the PC\n"
            "     what to do: set the port to PS/2, bidirectional or ECP mode in the BIOS "
            "set-up, then reload the drivers: rmmod ppdev parport_pc; modprobe parport_pc "
            "ppdev\n"
            "result: 1 step failed\n");
  // The refusal must come before the port is claimed, so a port that cannot be used is not taken
  // from another driver.
  EXPECT_THAT(ppdev_.calls, Not(Contains("PPCLAIM")));
}

TEST_F(CheckCommandTest, APpdevPortReportsItsModesInPlaceOfTheEcr) {
  // The modes stay at the fake's own setting, which includes TRISTATE. The exit status is not
  // looked at, because only the report's opening lines matter here.
  run("ppdev:/dev/parport0");
  EXPECT_THAT(output(), HasSubstr("OK   backend: ppdev /dev/parport0\n"
                                  "OK   settings: port 0x378, IRQ 7\n"
                                  "OK   port modes: PCSPP,TRISTATE,COMPAT,ECP (as the kernel "
                                  "found the port: it can turn the data lines into inputs)\n"
                                  "OK   status at rest"));
  EXPECT_THAT(output(), Not(HasSubstr("ECR")));
}

TEST_F(CheckCommandTest, RawIoBesideParportPcWarnsUnderTheBackendLine) {
  // The first range covers the ports 0x378-0x37A that raw I/O asks for, so it is the one named in
  // the warning. The second holds the ECR, at 0x378 + 0x402 = 0x77A. The hexadecimal has no
  // prefix, as in the kernel's own listing.
  raw_io_.files[platform::kIoportsPath] = "  0378-037a : parport0\n  077a-077c : parport0\n";
  run("io");
  EXPECT_THAT(output(),
              HasSubstr("OK   backend: raw I/O 0x378\n"
                        "     warning: parport0 of the kernel's parport_pc driver holds I/O "
                        "ports 0x378-0x37A, and raw I/O writes under the feet of that driver, of "
                        "lp and of print spoolers (use KOV_LPT=ppdev:/dev/parport0, or unload "
                        "the drivers: modprobe -r lp ppdev parport_pc)\n"
                        "OK   settings"));
  EXPECT_THAT(output(), HasSubstr("ECR at 0x77A reads 0x7F")) << "the ECR through its own grant";
}

TEST_F(CheckCommandTest, RawIoWithNobodyOnThePortHasNoWarning) {
  // 0x3F8-0x3FF does not overlap 0x378-0x37A, so this entry must not raise a warning. The expected
  // text has the settings line directly after the backend line, which leaves no room for one.
  raw_io_.files[platform::kIoportsPath] = "  03f8-03ff : serial\n";
  run("io");
  EXPECT_THAT(output(), HasSubstr("OK   backend: raw I/O 0x378\nOK   settings"));
}

TEST_F(CheckCommandTest, RawIoUnderLockdownPointsToPpdev) {
  // EPERM alone would not explain the refusal. The lockdown file does: the kernel puts brackets
  // round the mode in force, so "[integrity]" becomes "(integrity)" in the message.
  raw_io_.ioperm_errno = EPERM;
  raw_io_.files[platform::kLockdownPath] = "none [integrity] confidentiality\n";
  EXPECT_EQ(run("io"), 1);
  EXPECT_EQ(output(),
            "FAIL backend: no access to I/O ports 0x378-0x37A: Operation not permitted; the "
            "kernel is locked down (integrity), which forbids raw port I/O even to root\n"
            "     what to do: use ppdev instead: KOV_LPT=ppdev:/dev/parport0\n"
            "result: 1 step failed\n");
}

}  // namespace
}  // namespace kov::programs
