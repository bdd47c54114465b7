// Lines kept in memory, for tests of what a program logs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/line_sink.h"

namespace kov::testing {

class MemorySink : public platform::LineSink {
 public:
  void write_line(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace kov::testing
