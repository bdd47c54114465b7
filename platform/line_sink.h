// Line-oriented records written for later study (log files).
#pragma once

#include <string_view>

namespace kov::platform {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes `line` and a line feed, at once, so that a reader sees whole
  // lines even while the program runs.
  virtual void write_line(std::string_view line) = 0;
};

}  // namespace kov::platform
