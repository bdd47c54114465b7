#include "platform/append_file.h"

#include <cerrno>
#include <cstring>

namespace kov::platform {

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, const std::string& what,
                                             std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) {
    error = "cannot write " + what + " " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // "a" leaves the position at the end, so it tells the size found.
  const bool was_empty = std::ftell(file) == 0;
  return std::unique_ptr<AppendFile>(new AppendFile(file, was_empty));
}

AppendFile::~AppendFile() {
  std::fclose(file_);
}

WriteFailure write_line_to(std::FILE* file, std::string_view line) {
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
