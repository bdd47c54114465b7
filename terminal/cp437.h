// Code page 437, the character set of the PC text screen, as it is shown on
// a terminal: every one of the 256 codes as a printable Unicode character
// (the graphic glyphs included for 0x01-0x1F and 0x7F), and for terminals
// without UTF-8 a line-drawing or ASCII stand-in. No code, whatever bytes a
// received text holds, ever reaches the terminal as a control character.
#pragma once

#include <cstdint>

namespace kov::platform {

// The Unicode character shown for a code page 437 code. 0x00 is a blank,
// 0xFF the no-break space.
char32_t cp437_to_unicode(std::uint8_t code);

// The terminal's line-drawing characters (the ACS set of terminfo), named by
// the arms they have. Double lines have no ACS form and use the single one.
enum class LineGlyph : std::uint8_t {
  kNone,
  kHorizontal,      // ─ ═
  kVertical,        // │ ║
  kDownRight,       // ┌ ╔  (upper left corner)
  kDownLeft,        // ┐ ╗  (upper right corner)
  kUpRight,         // └ ╚  (lower left corner)
  kUpLeft,          // ┘ ╝  (lower right corner)
  kVerticalRight,   // ├ ╠
  kVerticalLeft,    // ┤ ╣
  kHorizontalDown,  // ┬ ╦
  kHorizontalUp,    // ┴ ╩
  kCross,           // ┼ ╬
  kBlock,           // █
  kShade,           // ░ ▒ ▓
};

// How a code is shown when the locale is not UTF-8: a line-drawing glyph
// where the terminal has one, else `ascii`, which is always printable ASCII
// (0x20-0x7E) and also serves when the terminal has no line drawing.
struct AsciiFallback {
  LineGlyph line;
  char ascii;
};

AsciiFallback cp437_fallback(std::uint8_t code);

}  // namespace kov::platform
