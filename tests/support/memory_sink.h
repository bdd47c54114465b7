// Lines kept in memory, for tests of what a program logs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/line_sink.h"

namespace kov::testing {

class MemorySink : public platform::LineSink {
 public:
  platform::WriteFailure write_line(std::string_view line) override {
    if (lines.size() >= room) return "No space left on device";
    lines.emplace_back(line);
    return std::nullopt;
  }
  std::vector<std::string> lines;
  // Lines it takes before every further write fails, as a full disk does.
  std::size_t room = static_cast<std::size_t>(-1);
};

}  // namespace kov::testing
