/*
 * Checks how a PC text cell becomes curses attributes, stage by stage: the colour depth the
 * terminal's limits allow, the colour numbers, then the pair, bold and blink of a cell. The last
 * test joins the stages by turning the pair of each colour combination back into its two colours.
 */
#include "terminal/cell_style.h"

#include <gtest/gtest.h>

// Last: its macros would clash with the headers above.
#include <curses.h>

namespace kov::platform {
namespace {

// A depth needs a pair for each foreground on each of 8 backgrounds: 16 * 8 = 128 or 8 * 8 = 64.
// One pair fewer, 127 or 63, drops to the next lower depth.
TEST(CellStyleTest, DepthByTheTerminalsColoursAndPairs) {
  struct Case {
    const char* name;
    int colours;
    int pairs;
    ColourDepth expected;
  } cases[] = {
      {"256 colours", 256, 65536, ColourDepth::kSixteen},
      {"16 colours, 128 pairs", 16, 128, ColourDepth::kSixteen},
      {"16 colours, too few pairs for all", 16, 127, ColourDepth::kEight},
      {"8 colours (linux, xterm, screen)", 8, 64, ColourDepth::kEight},
      {"8 colours, too few pairs", 8, 63, ColourDepth::kNone},
      {"monochrome", 0, 0, ColourDepth::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colour_depth_for(c.colours, c.pairs), c.expected);
  }
}

// PC and curses order the basic colours differently (PC 1 is blue, curses
// 1 is red); a slip here paints the whole screen wrong.
TEST(CellStyleTest, PcColoursAsCursesColours) {
  // 0, 2, 5 and 7 have the same number in both orders, so only the other colours reveal a missing
  // swap of red and blue.
  struct Case {
    std::uint8_t pc;
    short expected;
  } cases[] = {
      {0, COLOR_BLACK},      {1, COLOR_BLUE},     {2, COLOR_GREEN},    {3, COLOR_CYAN},
      {4, COLOR_RED},        {5, COLOR_MAGENTA},  {6, COLOR_YELLOW},   {7, COLOR_WHITE},
      {8, COLOR_BLACK + 8},  {9, COLOR_BLUE + 8}, {12, COLOR_RED + 8}, {14, COLOR_YELLOW + 8},
      {15, COLOR_WHITE + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pc));
    EXPECT_EQ(curses_colour(c.pc), c.expected);
  }
}

// Pairs count in PC colour numbers, background * foregrounds + foreground: 14 on 1 is 1 * 16 + 14
// = 30. With eight colours 14 becomes 6 plus bold, so the pair is 1 * 8 + 6 = 14. Without colours
// the pair stays 0.
TEST(CellStyleTest, StylesAtEachDepth) {
  struct Case {
    const char* name;
    Cell cell;
    ColourDepth depth;
    CellStyle expected;
  } cases[] = {
      {"yellow on blue, 16 colours",
       {'A', 14, 1, false},
       ColourDepth::kSixteen,
       {30, false, false}},
      {"yellow on blue, 8 colours: bold brown",
       {'A', 14, 1, false},
       ColourDepth::kEight,
       {14, true, false}},
      {"dark grey on black, 8 colours: bold black in pair 0",
       {'A', 8, 0, false},
       ColourDepth::kEight,
       {0, true, false}},
      {"blinking light grey", {'A', 7, 1, true}, ColourDepth::kEight, {15, false, true}},
      {"no colours: bold for bright", {'A', 15, 4, false}, ColourDepth::kNone, {0, true, false}},
      {"no colours: blink kept", {'A', 7, 0, true}, ColourDepth::kNone, {0, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_style(c.cell, c.depth), c.expected);
  }
}

// Every colour combination gets a pair in range whose colours are its own.
TEST(CellStyleTest, EveryCombinationHasItsOwnPair) {
  for (const ColourDepth depth : {ColourDepth::kEight, ColourDepth::kSixteen}) {
    const bool sixteen = depth == ColourDepth::kSixteen;
    SCOPED_TRACE(sixteen ? "16 colours" : "8 colours");
    for (std::uint8_t background = 0; background < 8; ++background) {
      for (std::uint8_t foreground = 0; foreground < 16; ++foreground) {
        SCOPED_TRACE(::testing::Message() << "fg " << int{foreground} << " bg " << int{background});
        const CellStyle style = cell_style({'x', foreground, background, false}, depth);
        // The range checks end the test on failure, so pair_colours below never gets a pair out of
        // range.
        ASSERT_GE(style.pair, 0);
        ASSERT_LT(style.pair, colour_pairs_used(depth));
        // With eight colours, foregrounds 4 and 12 share a pair; bold, not compared here, tells
        // them apart.
        const std::uint8_t shown = sixteen ? foreground : foreground & 7;
        EXPECT_EQ(pair_colours(style.pair, depth),
                  (PairColours{curses_colour(shown), curses_colour(background)}));
      }
    }
  }
}

}  // namespace
}  // namespace kov::platform
