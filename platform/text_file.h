// Text files opened by name for reading, line by line.
#pragma once

#include <memory>

namespace kov::platform {

// The longest line a read hands out, in characters; a longer line arrives
// as several reads.
inline constexpr int kMaxLineChars = 254;

class TextFile {
 public:
  virtual ~TextFile() = default;  // closes the file
  // Reads the next line like fgets: at most size - 1 characters, up to and
  // including a line feed, then a terminating 0. A carriage return right
  // before a line feed is not part of the line. Bytes are passed as read, a
  // 0 byte inside the line included. Returns false at end of file.
  virtual bool read_line(char* buffer, int size) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the named file for reading, or returns null when it cannot.
  virtual std::unique_ptr<TextFile> open_text(const char* name) = 0;
};

}  // namespace kov::platform
