// The file systems behind the FileSystem interface: stdio, and an
// in-memory one for tests.
#pragma once

#include <map>
#include <string>

#include "platform/text_file.h"

namespace kov::platform {

// Files of the Linux file system. Names come in DOS form: a '\' is the
// folder separator and opens as '/'. Only a regular file opens.
class StdioFileSystem : public FileSystem {
 public:
  std::unique_ptr<TextFile> open_text(const char* name) override;
};

// Files held in memory by name; counts the files it has open so that tests
// can check every file is closed.
class MemoryFileSystem : public FileSystem {
 public:
  void add(const std::string& name, const std::string& contents) { files_[name] = contents; }
  void remove(const std::string& name) { files_.erase(name); }
  std::unique_ptr<TextFile> open_text(const char* name) override;
  int open_files() const { return open_files_; }
  int opens() const { return opens_; }

 private:
  std::map<std::string, std::string> files_;
  int open_files_ = 0;
  int opens_ = 0;
};

// The line reading rule shared by every TextFile: `next` hands out the
// file's bytes one at a time and returns -1 at the end.
template <typename NextByte, typename PeekByte>
bool read_text_line(char* buffer, int size, NextByte next, PeekByte peek) {
  if (size < 1) return false;
  int count = 0;
  bool any = false;
  while (count < size - 1) {
    int c = next();
    if (c < 0) break;
    any = true;
    if (c == '\r' && peek() == '\n') continue;  // CR LF ends a line as LF
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = '\0';
  return any;
}

}  // namespace kov::platform
