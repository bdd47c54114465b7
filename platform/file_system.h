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
  // 0 byte inside the line included. Returns the number of characters put
  // before the terminating 0 (more than strlen when a 0 byte is among
  // them), or 0 at end of file.
  virtual int read_line(char* buffer, int size) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the named file for reading, or returns null when it cannot.
  virtual std::unique_ptr<TextFile> open_text(const char* name) = 0;
};

// The line reading rule shared by every TextFile: `next` hands out the
// file's bytes one at a time and returns -1 at the end.
// A skipped carriage return is always followed by the line feed it stands
// before, so a read that took any byte puts at least one in the buffer.
template <typename NextByte, typename PeekByte>
int read_text_line(char* buffer, int size, NextByte next, PeekByte peek) {
  if (size < 1) return 0;
  int count = 0;
  while (count < size - 1) {
    int c = next();
    if (c < 0) break;
    if (c == '\r' && peek() == '\n') continue;  // CR LF ends a line as LF
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = '\0';
  return count;
}

}  // namespace kov::platform
