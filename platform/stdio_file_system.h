// The Linux file system behind the FileSystem interface, through stdio.
#pragma once

#include <memory>

#include "platform/file_system.h"

namespace kov::platform {

// Files of the Linux file system. Names come in DOS form: a '\' is the
// folder separator and opens as '/'. Only a regular file opens, and only
// one the real user may read (a setuid program opens it as that user).
class StdioFileSystem : public FileSystem {
 public:
  std::unique_ptr<TextFile> open_text(const char* name) override;
};

}  // namespace kov::platform
