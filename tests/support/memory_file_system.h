// Files held in memory, for tests of what reads files.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace kov::testing {

// Files held in memory by name; counts the files it has open so that tests
// can check every file is closed.
class MemoryFileSystem : public platform::FileSystem {
 public:
  void add(const std::string& name, const std::string& contents) { files_[name] = contents; }
  void remove(const std::string& name) { files_.erase(name); }
  std::unique_ptr<platform::TextFile> open_text(const char* name) override;
  int open_files() const { return open_files_; }

 private:
  std::map<std::string, std::string> files_;
  int open_files_ = 0;
};

}  // namespace kov::testing
