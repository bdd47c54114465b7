/*
 * Runs set_ecr_mode on a recording port preloaded with an ECR value, once per table row, and
 * compares the whole access log with the expected read and write.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "portmode/port_mode.h"
#include "tests/support/recording_port.h"

namespace kov::portmode {

using testing::PortAccess;
namespace {

using ::testing::ElementsAre;
using testing::PortAccess;

TEST(SetEcrModeTest, RewritesOnlyTheModeFieldWithOneReadAndOneWrite) {
  struct Case {
    const char* name;
    std::uint8_t ecr;
    std::uint8_t mode_field;
    std::uint8_t expected;
  };
  // Bits 0-4 survive and bits 5-7 are replaced: 0x75 keeps 0x15, and PS/2 mode adds 0x20, giving
  // 0x35.
  const Case cases[] = {
      {"lptbyte from ECP FIFO mode", 0x75, kModePs2, 0x35},
      {"lptnorm from ECP FIFO mode", 0x75, kModeStandard, 0x15},
      {"lptbyte when already PS/2", 0x35, kModePs2, 0x35},
      {"lptnorm from PS/2", 0x35, kModeStandard, 0x15},
      {"lptbyte from a floating bus", 0xFF, kModePs2, 0x3F},
      {"lptnorm from a floating bus", 0xFF, kModeStandard, 0x1F},
      {"lptbyte from all clear", 0x00, kModePs2, 0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new port for each row keeps earlier accesses out of the log.
    testing::RecordingPort port;
    port.set_value(kEcrAddress, c.ecr);
    set_ecr_mode(port, c.mode_field);
    // ElementsAre fixes count and order, so an extra access fails even if the final value is
    // right.
    EXPECT_THAT(port.accesses(),
                ElementsAre(PortAccess{PortAccess::kRead, kEcrAddress, c.ecr},
                            PortAccess{PortAccess::kWrite, kEcrAddress, c.expected}));
  }
}

}  // namespace
}  // namespace kov::portmode
