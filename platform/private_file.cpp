/*
 * Opens the path, checks the resulting descriptor rather than the name, and only then empties the
 * file and wraps it in a stdio stream. Each step after fstat runs only while reason is empty.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kov::platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

// Empty when the file just opened may be written; else why not.
std::string refusal(const struct stat& found) {
  if (!S_ISREG(found.st_mode)) return {};  // a terminal, a pipe, /dev/null
  if (found.st_uid != ::geteuid()) return "the file belongs to another user";
  if (found.st_nlink > 1) return "the file has another name (a hard link)";
  return {};
}

}  // namespace

std::FILE* open_private_file(const std::string& path, WriteMode mode, std::string& reason) {
  // O_TRUNC is left out because it would empty the file before refusal() has seen it.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                    (mode == WriteMode::kAppend ? O_APPEND : 0);
  const int fd = ::open(path.c_str(), flags, kOwnerOnly);
  if (fd < 0) {
    reason = errno == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(errno);
    return nullptr;
  }
  struct stat found;
  if (::fstat(fd, &found) != 0) {
    reason = std::strerror(errno);
  } else {
    reason = refusal(found);
    // fdopen with "w" does not truncate, so a regular file is emptied here.
    if (reason.empty() && mode == WriteMode::kTruncate && S_ISREG(found.st_mode) &&
        ::ftruncate(fd, 0) != 0)
      reason = std::strerror(errno);
  }
  std::FILE* file = reason.empty() ? ::fdopen(fd, mode == WriteMode::kAppend ? "a" : "w") : nullptr;
  if (!file) {
    // An empty reason here means fdopen failed; errno is read before close can change it.
    if (reason.empty()) reason = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace kov::platform
