// libFuzzer target: the bring-up check of kovdemo --check against a module
// driven by the input. The first byte chooses the settings and whether the
// ECR can be reached; every read of the port after it answers the next
// input byte (a floating bus once they are used up), and the clock moves
// with the reads as on hardware. Whatever the module answers, the check
// ends, writes nothing to the ECR, prints only its step lines and a
// result, and fails exactly when a step failed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/bringup_check.h"
#include "platform/port_io.h"
#include "protocol/lpt_registers.h"
#include "tests/fuzz/require.h"
#include "tests/support/fake_clock.h"

namespace {

using kov::testing::require;

// Reads answer the input; the clock moves 1 ms every 8 reads.
class FuzzModulePort : public kov::platform::PortIo {
 public:
  FuzzModulePort(const std::uint8_t* data, std::size_t size, kov::testing::FakeClock& clock)
      : data_(data), size_(size), clock_(clock) {}

  std::uint8_t read_port(std::uint16_t) override {
    if (++reads_ % 8 == 0) clock_.advance(1);
    return at_ < size_ ? data_[at_++] : 0xFF;
  }
  void write_port(std::uint16_t address, std::uint8_t) override {
    if (address == ecr_address) ++ecr_writes;
  }

  std::uint16_t ecr_address = 0;
  int ecr_writes = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  kov::testing::FakeClock& clock_;
  std::size_t at_ = 0;
  std::uint64_t reads_ = 0;
};

bool starts_with(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  kov::app::Settings settings;
  const std::uint16_t ports[] = {0x378, 0x278, 0x3BC, 0};
  const std::int16_t irqs[] = {7, 5, 10, -1};
  settings.port = ports[choice & 0x03];
  settings.irq = irqs[(choice >> 2) & 0x03];
  kov::testing::FakeClock clock(static_cast<std::int32_t>(0x7FFFF000) + (choice >> 4));
  FuzzModulePort port(data + 1, size - 1, clock);
  port.ecr_address = static_cast<std::uint16_t>(settings.port + kov::platform::lpt::kEcrOffset);
  kov::app::CheckTarget target;
  target.backend_name = "fuzzed module";
  target.port = &port;
  if (choice & 0x40) {
    target.ecr_port = &port;
  } else {
    target.ecr_unreachable = "no ECR here";
  }
  std::ostringstream out;
  const int result = kov::app::run_bringup_check(settings, target, clock, out);
  require(port.ecr_writes == 0);
  std::istringstream lines(out.str());
  std::string line;
  int failed = 0;
  bool result_seen = false;
  while (std::getline(lines, line)) {
    require(!result_seen);  // the result is the last line
    if (starts_with(line, "FAIL ")) ++failed;
    if (starts_with(line, "result: ")) {
      result_seen = true;
      continue;
    }
    require(starts_with(line, "OK   ") || starts_with(line, "FAIL ") ||
            starts_with(line, "SKIP ") || starts_with(line, "     what to do: "));
  }
  require(result_seen);
  require(result == (failed == 0 ? kov::app::kCheckPassed : kov::app::kCheckFailed));
  return 0;
}
