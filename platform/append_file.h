// A file opened for appending lines, behind the LineSink interface.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/line_sink.h"

namespace kov::platform {

// Writes `line` and a line feed to `file` and flushes it; every step is
// checked, so a full disk or a closed pipe is told, not lost.
[[nodiscard]] WriteFailure write_line_to(std::FILE* file, std::string_view line);

class AppendFile : public LineSink {
 public:
  // Opens `path` for appending, creating it if needed, as a private file
  // (platform/private_file.h). On failure returns
  // null and sets `error` to "cannot write <what> <path>: <reason>".
  static std::unique_ptr<AppendFile> open(const std::string& path, const std::string& what,
                                          std::string& error);
  ~AppendFile() override;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  WriteFailure write_line(std::string_view line) override;
  // Whether the file held nothing when it was opened.
  bool was_empty() const { return was_empty_; }

 private:
  AppendFile(std::FILE* file, bool was_empty) : file_(file), was_empty_(was_empty) {}
  std::FILE* file_;
  bool was_empty_;
};

}  // namespace kov::platform
