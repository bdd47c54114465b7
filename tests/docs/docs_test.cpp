// The manual pages render without a warning, and the example kov.dat says
// what its comments say.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "input/scanner.h"
#include "tests/support/memory_file_system.h"

namespace kov {

using app::load_config;
using app::Settings;
using input::Scanner;
namespace {

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command writes to the pipe, and its exit status.
std::string run(const std::string& command, int& status) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run " + command;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  status = pclose(pipe);
  return output;
}

TEST(ManPageTest, EachPageRendersWithoutAWarning) {
  // man -l with its warnings on, or groff itself where man is absent.
  std::string render;
  if (have("man")) {
    render = "MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l ";
  } else if (have("groff")) {
    render = "groff -man -ww -z ";
  } else {
    GTEST_SKIP() << "neither man nor groff found: the manual pages were not rendered";
  }
  for (const char* page : {"kovdemo", "kovsim", "lptbyte", "lptnorm"}) {
    SCOPED_TRACE(page);
    const std::string path = std::string(KOV_MAN_DIR) + "/" + page + ".1";
    ASSERT_TRUE(std::ifstream(path).good()) << path;
    int status = -1;
    // Only the warnings reach the pipe; the page itself goes nowhere.
    const std::string warnings = run(render + path + " 2>&1 >/dev/null", status);
    EXPECT_EQ(status, 0) << warnings;
    EXPECT_EQ(warnings, "");
  }
}

TEST(ExampleKovDatTest, GivesTheDefaultsItsCommentsDescribe) {
  std::ifstream file(KOV_EXAMPLE_KOV_DAT);
  std::stringstream text;
  text << file.rdbuf();
  ASSERT_FALSE(text.str().empty());
  testing::MemoryFileSystem files;
  files.add("kov.dat", text.str());
  Scanner scanner;
  const Settings settings = load_config(scanner, files);
  // A comment that started with a keyword would change one of these.
  EXPECT_EQ(settings.irq, 7);
  EXPECT_EQ(settings.port, 0x378);
  EXPECT_EQ(settings.colour, 1);
}

}  // namespace
}  // namespace kov
