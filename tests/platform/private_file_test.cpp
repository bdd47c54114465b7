// The files the programs write at a path a user names: never through a
// symbolic link, never another user's file or another name of a file, and
// created for their owner alone whatever the umask.
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/tmux_session.h"  // read_file

namespace kov::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kov_private_XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir_ = name;
    old_umask_ = umask(0);  // the most open: every mode bit asked for is given
  }
  void TearDown() override {
    umask(old_umask_);
    fs::remove_all(dir_);
  }
  // Writes `text` through the helper; the reason when refused, else "".
  std::string write(const fs::path& path, WriteMode mode, const std::string& text) {
    std::string reason;
    std::FILE* file = open_private_file(path, mode, reason);
    if (!file) return reason.empty() ? "refused without a reason" : reason;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return "";
  }

  fs::path dir_;
  mode_t old_umask_ = 022;
};

constexpr WriteMode kModes[] = {WriteMode::kTruncate, WriteMode::kAppend};

TEST_F(PrivateFileTest, ANewFileIsItsOwnersAloneWhateverTheUmask) {
  for (const WriteMode mode : kModes) {
    const fs::path path = dir_ / (mode == WriteMode::kAppend ? "log.csv" : "trace.vcd");
    ASSERT_EQ(write(path, mode, "one\n"), "");
    struct stat found;
    ASSERT_EQ(stat(path.c_str(), &found), 0);
    EXPECT_EQ(found.st_mode & 07777, 0600u) << path;
  }
}

TEST_F(PrivateFileTest, AnOwnFileIsTruncatedOrAppendedToAndKeepsItsMode) {
  const fs::path path = dir_ / "own";
  std::ofstream(path) << "before\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(write(path, WriteMode::kAppend, "after\n"), "");
  EXPECT_EQ(read_file(path), "before\nafter\n");
  ASSERT_EQ(write(path, WriteMode::kTruncate, "anew\n"), "");
  EXPECT_EQ(read_file(path), "anew\n");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(write("/dev/null", WriteMode::kTruncate, "gone\n"), "") << "a device is no plant";
}

// What another user may have put at the path before the program runs;
// the file behind it must stay as it was.
TEST_F(PrivateFileTest, WhatAnotherUserPlantedIsRefusedAndLeftUntouched) {
  const fs::path victim = dir_ / "victim";
  struct Case {
    const char* name;
    bool needs_root;  // to give a file to another user
    std::string reason;
  } cases[] = {
      {"a symbolic link to a file", false, "it is a symbolic link, which is not followed"},
      {"a symbolic link to nowhere", false, "it is a symbolic link, which is not followed"},
      {"a hard link to a file", false, "the file has another name (a hard link)"},
      {"a file of another user", true, "the file belongs to another user"},
  };
  for (const Case& c : cases) {
    for (const WriteMode mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + (mode == WriteMode::kAppend ? ", append" : ", truncate"));
      if (c.needs_root && geteuid() != 0) {
        std::printf("skipped %s: only root can give a file to another user\n", c.name);
        continue;
      }
      const fs::path planted = dir_ / "planted";
      fs::remove(planted);
      fs::remove(victim);
      std::ofstream(victim) << "precious\n";
      const std::string name = c.name;
      if (name == "a symbolic link to a file") fs::create_symlink(victim, planted);
      if (name == "a symbolic link to nowhere") fs::create_symlink(dir_ / "missing", planted);
      if (name == "a hard link to a file") fs::create_hard_link(victim, planted);
      if (name == "a file of another user") {
        std::ofstream(planted) << "theirs\n";
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
      }
      EXPECT_EQ(write(planted, mode, "overwritten\n"), c.reason);
      EXPECT_EQ(read_file(victim), "precious\n");
      EXPECT_FALSE(fs::exists(dir_ / "missing")) << "nothing is created behind a link";
      if (name == "a file of another user") {
        EXPECT_EQ(read_file(planted), "theirs\n");
      }
    }
  }
}

TEST_F(PrivateFileTest, AMissingFolderSaysWhy) {
  EXPECT_EQ(write(dir_ / "no" / "file", WriteMode::kAppend, "x"), "No such file or directory");
  EXPECT_EQ(write(dir_, WriteMode::kTruncate, "x"), "Is a directory");
}

}  // namespace
}  // namespace kov::platform
