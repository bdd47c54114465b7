/*
 * Feeds kov.dat texts from an in-memory file system through load_config and checks the settings,
 * the warnings and the message for settings that are refused. Loading does not judge the values:
 * irq 10 or port 0 is returned as read, and open_refusal is what names it as not accepted. The
 * report is optional, and asking for it must not change the settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "tests/support/memory_file_system.h"

namespace kov {

using app::load_config;
using app::open_refusal;
using app::Settings;
using driver::KOV_BAD_PARAM;
using input::Scanner;
namespace {

// With nothing readable the settings stay at irq 7, port 378 and colour 1. Numbers are hexadecimal
// and end at the first other character, so 0x378 stops after the 0. Just the low 16 bits are kept:
// 10278 becomes 0278. A line without digits leaves the value an earlier line set.
TEST(LoadConfigTest, SettingsFromKovDat) {
  const struct {
    const char* name;
    const char* contents;  // null: no kov.dat
    std::int16_t irq;
    std::uint16_t port;
    std::int16_t colour;
  } cases[] = {
      {"no kov.dat", nullptr, 7, 0x378, 1},
      {"empty file", "", 7, 0x378, 1},
      {"the example", "irq=5\nport 278\nCOLOUR = 0\n", 5, 0x278, 0},
      {"a 0x prefix reads as 0", "port=0x378\n", 7, 0, 1},
      {"irq=A is 10", "irq=A\n", 10, 0x378, 1},
      {"irq=10 is 16", "irq=10\n", 16, 0x378, 1},
      {"case and = variants", "IRQ = 5\n", 5, 0x378, 1},
      {"blank before the word", " \t irq 5", 5, 0x378, 1},
      {"colour= without digits keeps the value", "colour=0\ncolour=\n", 7, 0x378, 0},
      {"two port lines: the later wins", "port=278\nport=378\n", 7, 0x378, 1},
      {"an unreadable later line does not win", "port=278\nport=zz\n", 7, 0x278, 1},
      {"file lines are ignored", "file 8 a.txt\nirq 5\n", 5, 0x378, 1},
      {"color is not colour", "color=0\n", 7, 0x378, 1},
      {"comments are lines that start otherwise", "# irq=5\n;port=278\n", 7, 0x378, 1},
      {"value kept to 16 bits", "port=10278\n", 7, 0x278, 1},
      {"crlf lines", "irq=5\r\nport=278\r\n", 5, 0x278, 1},
      {"no final line feed", "irq=5", 5, 0x378, 1},
      {"binary garbage keeps the defaults", "\x01\xff\x80\x1b[2J\x7f\xfe\x00irq=5\n\xc3", 7, 0x378,
       1},
      {"a setting after a garbage line is read", "\x9b\xff\x01\x02\nport=278\n", 7, 0x278, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryFileSystem files;
    // A missing file and an empty one give the same settings; report.found below is what tells
    // them apart.
    if (c.contents) files.add("kov.dat", c.contents);
    // One Scanner serves both loads, so the second also shows that nothing left from the first
    // gets in its way.
    Scanner scanner;
    const Settings settings = load_config(scanner, files);
    EXPECT_EQ(settings.irq, c.irq);
    EXPECT_EQ(settings.port, c.port);
    EXPECT_EQ(settings.colour, c.colour);
    // The file must be closed again however its contents end, garbage or a missing last line feed
    // included.
    EXPECT_EQ(files.open_files(), 0);
    // Asking for a report reads the same settings.
    app::ConfigReport report;
    const Settings reported = load_config(scanner, files, &report);
    EXPECT_EQ(reported.irq, c.irq);
    EXPECT_EQ(reported.port, c.port);
    EXPECT_EQ(reported.colour, c.colour);
    EXPECT_EQ(report.found, c.contents != nullptr);
  }
}

// The lines the bring-up check warns of: meant as a setting, not read as
// one or read only in part. Comments, file lines and settings read whole
// give no warning.
TEST(LoadConfigTest, ReportsTheLinesThatLookLikeSettingsButAreNotRead) {
  const struct {
    const char* name;
    const char* contents;
    std::vector<std::string> warnings;
  } cases[] = {
      {"settings read whole", "port=378\nIRQ = 5\n colour 0 \r\n", {}},
      {"comments and file lines", "# port=278\n;irq=5\nfile = 8 a.txt\n\nhello there\n", {}},
      {"two settings on one line",
       "port 378 irq 5\n",
       {"line 1: only 'port 378' is read, not the rest, 'irq 5' (one setting per line; values "
        "are hexadecimal digits without a prefix)"}},
      {"a 0x prefix",
       "\nport=0x278\n",
       {"line 2: only 'port=0' is read, not the rest, 'x278' (one setting per line; values are "
        "hexadecimal digits without a prefix)"}},
      {"no digits",
       "irq=\ncolour = z\n",
       {"line 1: 'irq=' has no value in hexadecimal digits, so it is not read",
        "line 2: 'colour = z' has no value in hexadecimal digits, so it is not read"}},
      {"a misspelt keyword",
       "color=0\nPrt = 278\n",
       {"line 1: 'color=0' is not read: the settings are port, irq and colour",
        "line 2: 'Prt = 278' is not read: the settings are port, irq and colour"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryFileSystem files;
    files.add("kov.dat", c.contents);
    Scanner scanner;
    app::ConfigReport report;
    load_config(scanner, files, &report);
    EXPECT_TRUE(report.found);
    // Compared whole, so the wording, the number of warnings and their order by line all matter.
    EXPECT_EQ(report.warnings, c.warnings);
  }
}

// The 254 x's fill the first piece exactly, so the second begins with 'irq=5' and is read as a
// setting; 41 blanks bring the line to 254 + 5 + 41 = 300. The port line after it shows that
// reading is in step again.
TEST(LoadConfigTest, LongLinesAreReadIn254CharacterPieces) {
  // The second piece of a 300-character line starts a line of its own.
  const std::string line = std::string(254, 'x') + "irq=5" + std::string(41, ' ') + "\n";
  testing::MemoryFileSystem files;
  files.add("kov.dat", line + "port=278\n");
  Scanner scanner;
  const Settings settings = load_config(scanner, files);
  // Neither value is a default, so both must have come from the file.
  EXPECT_EQ(settings.irq, 5);
  EXPECT_EQ(settings.port, 0x278);
}

TEST(OpenRefusalMessageTest, NamesTheRefusedValueAndWhatIsAccepted) {
  const struct {
    const char* name;
    // In the order irq, port, colour: {7, 0, 1} has an accepted irq and port 0. The message gives
    // values in hexadecimal, as kov.dat does, so irq 10 appears as A and 16 as 10.
    Settings settings;
    const char* message;
  } cases[] = {
      {"port",
       {7, 0, 1},
       "kovdemo: kov.dat gives port 0, but the port must be 378 or 278 (hexadecimal without a "
       "prefix, so port=0x378 reads as 0)"},
      {"irq", {10, 0x378, 1}, "kovdemo: kov.dat gives irq A, but the IRQ must be 5 or 7"},
      {"both",
       {16, 0x3BC, 1},
       "kovdemo: kov.dat gives port 3BC, but the port must be 378 or 278 (hexadecimal without a "
       "prefix, so port=0x378 reads as 0), and irq 10, but the IRQ must be 5 or 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text includes the program name that error_line puts in front. When both values
    // are refused, one message names both, port first.
    EXPECT_EQ(platform::error_line("kovdemo", open_refusal(c.settings, KOV_BAD_PARAM)), c.message);
  }
}

}  // namespace
}  // namespace kov
