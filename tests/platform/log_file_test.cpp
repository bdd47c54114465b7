// The append-only log file: lines land at once, a second run appends after
// the first, and a path that cannot be written says why.
#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kov::platform {
namespace {

namespace fs = std::filesystem;

// Opens the file anew, so it sees only what has reached the file and nothing still held in a
// writer's buffer.
std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AppendFile, EachRunAppendsAndKnowsWhetherTheFileWasEmpty) {
  // The process id keeps test runs at the same time apart.
  const fs::path path = fs::temp_directory_path() / ("kov-log-" + std::to_string(getpid()));
  // A leftover file would make the first was_empty() false.
  fs::remove(path);
  std::string error;
  {
    auto first = AppendFile::open(path, "the log", error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(first->was_empty());
    first->write_line("one");
    EXPECT_EQ(contents(path), "one\n") << "a line must be in the file at once";
  }
  {
    // The first handle is closed by now, as it would be between two runs.
    auto second = AppendFile::open(path, "the log", error);
    ASSERT_TRUE(second) << error;
    EXPECT_FALSE(second->was_empty());
    second->write_line("two");
  }
  EXPECT_EQ(contents(path), "one\ntwo\n");
  fs::remove(path);
}

TEST(AppendFile, APathThatCannotBeWrittenSaysWhy) {
  std::string error;
  EXPECT_FALSE(AppendFile::open("/nonexistent/kov.csv", "the Packet log", error));
  EXPECT_EQ(error, "cannot write the Packet log /nonexistent/kov.csv: No such file or directory");
  EXPECT_FALSE(AppendFile::open(fs::temp_directory_path(), "the Packet log", error));
  // Only the reason is compared, because the temporary folder differs between machines.
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

TEST(AppendFile, ALineThatCannotBeWrittenSaysWhy) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string error;
  // This Linux device opens normally and fails on writing, so the error has to come from
  // write_line and not from open.
  auto full = AppendFile::open("/dev/full", "the log", error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->write_line("one"), WriteFailure("No space left on device"));
  // The failure is reported again for the next line, not just once.
  EXPECT_EQ(full->write_line("two"), WriteFailure("No space left on device"));
}

}  // namespace
}  // namespace kov::platform
