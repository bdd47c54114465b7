// Line-oriented records written for later study (log files).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kov::platform {

// Why a line was not written ("No space left on device"); empty when it was.
using WriteFailure = std::optional<std::string>;

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes `line` and a line feed, at once, so that a reader sees whole
  // lines even while the program runs.
  [[nodiscard]] virtual WriteFailure write_line(std::string_view line) = 0;
};

}  // namespace kov::platform
