#include "platform/stdio_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/privilege.h"

namespace kov::platform {
namespace {

class StdioTextFile : public TextFile {
 public:
  explicit StdioTextFile(std::FILE* file) : file_(file) {}
  ~StdioTextFile() override { std::fclose(file_); }
  StdioTextFile(const StdioTextFile&) = delete;
  StdioTextFile& operator=(const StdioTextFile&) = delete;

  bool read_line(char* buffer, int size) override {
    return read_text_line(
        buffer, size, [this] { return std::getc(file_); },
        [this] {
          int c = std::getc(file_);
          if (c != EOF) std::ungetc(c, file_);
          return c;
        });
  }

 private:
  std::FILE* file_;
};

}  // namespace

// Only a regular file that can be read opens: a directory opens for
// reading on Linux but yields nothing, and a FIFO or device could block or
// never end. Opened without blocking so that a FIFO with no writer is
// refused at once rather than waited on. Opened with the real user's
// rights: a setuid program reads only what the user who started it may.
std::unique_ptr<TextFile> StdioFileSystem::open_text(const char* name) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  int fd = -1;
  if (!as_real_user([&] { fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); })) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (fd < 0) return nullptr;
  struct stat found {};
  if (::fstat(fd, &found) != 0 || !S_ISREG(found.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<StdioTextFile>(file);
}

}  // namespace kov::platform
