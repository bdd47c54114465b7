// Line-oriented records written for later study: a file opened for
// appending, and an in-memory sink for tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kov::platform {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes `line` and a line feed, at once, so that a reader sees whole
  // lines even while the program runs.
  virtual void write_line(std::string_view line) = 0;
};

class AppendFile : public LineSink {
 public:
  // Opens `path` for appending, creating it if needed. On failure returns
  // null and sets `error` to "cannot write <what> <path>: <reason>".
  static std::unique_ptr<AppendFile> open(const std::string& path, const std::string& what,
                                          std::string& error);
  ~AppendFile() override;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  void write_line(std::string_view line) override;
  // Whether the file held nothing when it was opened.
  bool was_empty() const { return was_empty_; }

 private:
  AppendFile(std::FILE* file, bool was_empty) : file_(file), was_empty_(was_empty) {}
  std::FILE* file_;
  bool was_empty_;
};

class MemorySink : public LineSink {
 public:
  void write_line(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace kov::platform
