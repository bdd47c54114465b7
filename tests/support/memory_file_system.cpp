/*
 * Serves file text from strings. Each reader works on its own copy of the contents, so a later add
 * or remove leaves it unchanged, and it holds a reference to the file system's open count, so it
 * must not outlive the file system.
 */
#include "tests/support/memory_file_system.h"

#include <utility>

namespace kov::testing {
namespace {

class MemoryTextFile : public platform::TextFile {
 public:
  MemoryTextFile(std::string contents, int& open_files)
      : contents_(std::move(contents)), open_files_(open_files) {
    ++open_files_;
  }
  ~MemoryTextFile() override { --open_files_; }
  MemoryTextFile(const MemoryTextFile&) = delete;
  MemoryTextFile& operator=(const MemoryTextFile&) = delete;

  int read_line(char* buffer, int size) override {
    return platform::read_text_line(
        buffer, size,
        [this]() -> int {
          // -1 marks the end; the cast below keeps a byte 0xFF at 255, apart from it.
          if (at_ >= contents_.size()) return -1;
          return static_cast<unsigned char>(contents_[at_++]);
        },
        [this]() -> int {
          // Peeks: at_ stays put, unlike above.
          if (at_ >= contents_.size()) return -1;
          return static_cast<unsigned char>(contents_[at_]);
        });
  }

 private:
  std::string contents_;
  std::size_t at_ = 0;
  int& open_files_;
};

}  // namespace

std::unique_ptr<platform::TextFile> MemoryFileSystem::open_text(const char* name) {
  auto found = files_.find(name);
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryTextFile>(found->second, open_files_);
}

}  // namespace kov::testing
