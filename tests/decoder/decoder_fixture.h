// A test of the protocol decoder: skipped with a message where sigrok-cli
// is absent, with a folder of its own for traces and what sigrok-cli
// writes, removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/decoder/sigrok_decoder.h"

namespace kov::testing {

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sigrok_installed()) GTEST_SKIP() << "sigrok-cli not found: the decoder was not run";
    // A parameterised test's name holds a '/'.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = std::filesystem::temp_directory_path() /
           ("kov-decoder-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& file) const { return (dir_ / file).string(); }

  std::filesystem::path dir_;
};

}  // namespace kov::testing
