// IoPort is only ever refused here: a test must not touch real I/O ports.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ports/raw_io/io_port.h"

namespace kov::platform {
namespace {

TEST(IoPortTest, RangesIopermCannotGrantAreRefusedBeforeAsking) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t count;
    std::string expected_error;
  };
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

// In a child process that has given up root, so ioperm is sure to refuse:
// with EPERM on a plain kernel, ENOSYS where raw port I/O does not exist.
TEST(IoPortDeathTest, RefusalNamesThePortTheCauseAndTheFix) {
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
      "Function not implemented \\(this system offers no raw port I/O\\))\n$");
}

}  // namespace
}  // namespace kov::platform
