/*
 * Converts a cell's PC colours to a curses pair number and attributes, and a pair number back to
 * its two colours. cell_style and pair_colours are inverse halves of one layout, so a change to
 * either arithmetic needs the matching change in the other. The pairs below colour_pairs_used must
 * be registered before cells are drawn.
 */
#include "terminal/cell_style.h"

#include <array>

// Last: its macros (move, erase, ...) would clash with the standard headers.
#include <curses.h>

namespace kov::platform {
namespace {

// PC order: black, blue, green, cyan, red, magenta, brown, light grey.
constexpr std::array<short, 8> kPcToCurses = {
    COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
};
constexpr std::uint8_t kBright = 8;

int foregrounds(ColourDepth depth) {
  return depth == ColourDepth::kSixteen ? 16 : 8;
}

}  // namespace

ColourDepth colour_depth_for(int colours, int pairs) {
  // 8 backgrounds times 16 foregrounds need 128 pairs; a terminal with 16 colours but only 64
  // pairs gets the eight-colour depth.
  if (colours >= 16 && pairs >= 128) return ColourDepth::kSixteen;
  if (colours >= 8 && pairs >= 64) return ColourDepth::kEight;
  return ColourDepth::kNone;
}

short curses_colour(std::uint8_t pc_colour) {
  const short base = kPcToCurses[pc_colour & 7];
  return (pc_colour & kBright) ? base + 8 : base;
}

CellStyle cell_style(const Cell& cell, ColourDepth depth) {
  const std::uint8_t foreground = cell.foreground & 15;
  const std::uint8_t background = cell.background & 7;
  const bool bright = (foreground & kBright) != 0;
  switch (depth) {
    case ColourDepth::kSixteen:
      // Foreground 14 on background 1 gives 1 * 16 + 14 = 30, which pair_colours splits back into
      // 30 % 16 = 14 and 30 / 16 = 1.
      return {static_cast<short>(background * 16 + foreground), false, cell.blink};
    case ColourDepth::kEight:
      return {static_cast<short>(background * 8 + (foreground & 7)), bright, cell.blink};
    case ColourDepth::kNone:
      break;
  }
  return {0, bright, cell.blink};
}

int colour_pairs_used(ColourDepth depth) {
  return depth == ColourDepth::kNone ? 0 : 8 * foregrounds(depth);
}

PairColours pair_colours(int pair, ColourDepth depth) {
  const int count = foregrounds(depth);
  const auto foreground = static_cast<std::uint8_t>(pair % count);
  const auto background = static_cast<std::uint8_t>(pair / count);
  return {curses_colour(foreground), curses_colour(background)};
}

}  // namespace kov::platform
