/*
 * Appends lines to a stdio stream that an AppendFile owns from open until its destructor closes
 * it, each line flushed by write_line_to, which works on any stream.
 */
#include "platform/append_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/private_file.h"

namespace kov::platform {

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, const std::string& what,
                                             std::string& error) {
  std::string reason;
  std::FILE* file = open_private_file(path, WriteMode::kAppend, reason);
  if (!file) {
    error = "cannot write " + what + " " + path + ": " + reason;
    return nullptr;
  }
  // Taken before anything is written; if fstat fails, the file counts as not empty.
  struct stat found;
  const bool was_empty = ::fstat(::fileno(file), &found) == 0 && found.st_size == 0;
  return std::unique_ptr<AppendFile>(new AppendFile(file, was_empty));
}

AppendFile::~AppendFile() {
  std::fclose(file_);
}

WriteFailure write_line_to(std::FILE* file, std::string_view line) {
  // A short write need not set errno, so a stale value would name the wrong cause; left at 0, the
  // reason is "write error".
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
                       std::fputc('\n', file) != EOF && std::fflush(file) == 0;
  if (written) return std::nullopt;
  return errno != 0 ? std::strerror(errno) : "write error";
}

WriteFailure AppendFile::write_line(std::string_view line) {
  return write_line_to(file_, line);
}

}  // namespace kov::platform
