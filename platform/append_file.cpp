#include "platform/append_file.h"

#include <sys/stat.h>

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
  struct stat found;
  const bool was_empty = ::fstat(::fileno(file), &found) == 0 && found.st_size == 0;
  return std::unique_ptr<AppendFile>(new AppendFile(file, was_empty));
}

AppendFile::~AppendFile() {
  std::fclose(file_);
}

void AppendFile::write_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace kov::platform
