// How a console cell's PC colours are expressed with curses colour pairs.
// Pair numbers are laid out so that every (foreground, background)
// combination has one: background * 16 + foreground with 16 colours, or
// background * 8 + the foreground's low three bits with 8 colours, where a
// bright foreground (8-15) is shown bold. Pair 0 is black on black; the
// terminal is told so (assume_default_colors), so it needs no spare pair.
#pragma once

#include <cstdint>

#include "console/virtual_console.h"

namespace kov::platform {

enum class ColourDepth : std::uint8_t {
  kNone,     // no colours: only bold and blink
  kEight,    // 8 colours and 64 pairs (TERM=linux, xterm, screen)
  kSixteen,  // 16 colours and at least 128 pairs
};

// The depth a terminal with `colours` colours and `pairs` pairs gets.
ColourDepth colour_depth_for(int colours, int pairs);

// The curses colour number (COLOR_BLACK ... COLOR_WHITE, +8 for bright)
// for a PC colour 0-15; the two sets order the basic colours differently.
short curses_colour(std::uint8_t pc_colour);

struct CellStyle {
  short pair;
  bool bold;
  bool blink;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

CellStyle cell_style(const Cell& cell, ColourDepth depth);

// Number of colour pairs used at a depth, pair 0 included.
int colour_pairs_used(ColourDepth depth);

struct PairColours {
  short foreground;
  short background;
  friend bool operator==(const PairColours&, const PairColours&) = default;
};

// The curses colours of a pair number at a depth.
PairColours pair_colours(int pair, ColourDepth depth);

}  // namespace kov::platform
