/*
 * Reads text files through two file systems, one in memory and one on real files, and holds both
 * to the same line rules: a line keeps its "\n", "\r\n" arrives as "\n", and 0 bytes count as
 * characters. A file is opened by name, gives null when refused, and is read with read_line until
 * that returns 0. The tests on real files create them in the test folder and remove them
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/stdio_file_system.h"
#include "tests/support/memory_file_system.h"

namespace kov::platform {

using testing::MemoryFileSystem;
namespace {

// Builds each line from the returned count and not from a terminator, so 0 bytes inside a line
// survive the comparison.
std::vector<std::string> read_all(TextFile& file, int size = kMaxLineChars + 1) {
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  while (const int count = file.read_line(buffer.data(), size))
    lines.emplace_back(buffer.data(), count);
  return lines;
}

// A line longer than the buffer comes in pieces, and only the last has the "\n": 300 characters
// give 254, then 46 and the "\n". Contents with 0 bytes are built with an explicit length, as the
// string would otherwise end at the first one.
TEST(MemoryFileSystemTest, LinesLikeFgetsWithCrLfAsLf) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain lines", "ab\n\ncd", {"ab\n", "\n", "cd"}},
      {"crlf", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
      {"lone cr kept", "a\rb\n", {"a\rb\n"}},
      {"0 bytes counted",
       std::string("a\0b\r\n\0", 6),
       {std::string("a\0b\n", 4), std::string("\0", 1)}},
      {"300 characters",
       std::string(300, 'x') + "\n",
       {std::string(254, 'x'), std::string(46, 'x') + "\n"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.add("f", c.contents);
    auto file = files.open_text("f");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(*file), c.lines);
  }
}

TEST(MemoryFileSystemTest, MissingFileAndOpenCount) {
  MemoryFileSystem files;
  EXPECT_EQ(files.open_text("nope"), nullptr);
  files.add("f", "x");
  {
    // The block sets the lifetime of the handle: its destruction closes the file and brings the
    // count back to 0.
    auto file = files.open_text("f");
    EXPECT_EQ(files.open_files(), 1);
  }
  EXPECT_EQ(files.open_files(), 0);
}

TEST(StdioFileSystemTest, ReadsARealFileWithNulBytes) {
  const std::string path = ::testing::TempDir() + "stdio_file_test.txt";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite("a\0b\r\nc", 1, 6, out);
  std::fclose(out);
  StdioFileSystem files;
  auto file = files.open_text(path.c_str());
  ASSERT_NE(file, nullptr);
  char buffer[kMaxLineChars + 1];
  // Five bytes are read but 4 are counted, because "\r\n" becomes one character.
  ASSERT_EQ(file->read_line(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\n", 4));
  ASSERT_EQ(file->read_line(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "c");
  EXPECT_EQ(file->read_line(buffer, sizeof buffer), 0);
  // The file is still open here; POSIX lets its name go at once, so the next open finds nothing.
  std::remove(path.c_str());
  EXPECT_EQ(files.open_text(path.c_str()), nullptr);
}

// A folder with one file, a/b.txt, in the test's temporary folder.
class StdioFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder left behind by an interrupted run is accepted.
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700) == 0 || errno == EEXIST, true);
    std::FILE* out = std::fopen((folder_ + "/b.txt").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("inside\n", out);
    std::fclose(out);
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty folder.
    std::remove((folder_ + "/b.txt").c_str());
    ::rmdir(folder_.c_str());
  }

  std::string first_line(const std::string& name) {
    auto file = files_.open_text(name.c_str());
    // The bracketed texts differ from any line written here, so a failed comparison tells a
    // refused open from an empty file.
    if (!file) return "(not opened)";
    char buffer[kMaxLineChars + 1];
    if (!file->read_line(buffer, sizeof buffer)) return "(empty)";
    return buffer;
  }

  std::string folder_ = ::testing::TempDir() + "kov_files_folder";
  StdioFileSystem files_;
};

TEST_F(StdioFolderTest, SlashAndBackslashBothNameTheFolder) {
  EXPECT_EQ(first_line(folder_ + "/b.txt"), "inside\n");
  EXPECT_EQ(first_line(folder_ + "\\b.txt"), "inside\n") << "a backslash opens as '/'";
}

// Only a regular file that can be read opens; anything else is refused at
// once, without blocking.
TEST(StdioFileSystemTest, RefusesWhatIsNoReadableRegularFile) {
  const std::string dir = ::testing::TempDir() + "stdio_refused_dir";
  const std::string fifo = ::testing::TempDir() + "stdio_refused_fifo";
  const std::string locked = ::testing::TempDir() + "stdio_refused_locked";
  ::mkdir(dir.c_str(), 0755);
  ::unlink(fifo.c_str());
  // mkfifo fails on an existing name, hence the unlink before it. With no writer, a plain blocking
  // open of the FIFO would wait, so a mistake here shows as a hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::FILE* out = std::fopen(locked.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("secret\n", out);
  std::fclose(out);
  ::chmod(locked.c_str(), 0);

  StdioFileSystem files;
  for (const std::string& name :
       {dir, std::string("."), std::string(".."), fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files.open_text(name.c_str()), nullptr);
  }
  // Whoever may read anything (root) opens it; everyone else is refused.
  if (::access(locked.c_str(), R_OK) != 0) {
    EXPECT_EQ(files.open_text(locked.c_str()), nullptr);
  }
  ::rmdir(dir.c_str());
  ::unlink(fifo.c_str());
  ::unlink(locked.c_str());
}

}  // namespace
}  // namespace kov::platform
