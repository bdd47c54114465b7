#include "terminal/cp437.h"

#include <array>

namespace kov::platform {
namespace {

// The graphic glyphs of the PC's character generator for the codes that are
// control characters elsewhere, then ASCII, then the upper half.
constexpr std::array<char32_t, 256> kUnicode = {
    // 0x00
    0x0020,
    0x263A,
    0x263B,
    0x2665,
    0x2666,
    0x2663,
    0x2660,
    0x2022,
    0x25D8,
    0x25CB,
    0x25D9,
    0x2642,
    0x2640,
    0x266A,
    0x266B,
    0x263C,
    // 0x10
    0x25BA,
    0x25C4,
    0x2195,
    0x203C,
    0x00B6,
    0x00A7,
    0x25AC,
    0x21A8,
    0x2191,
    0x2193,
    0x2192,
    0x2190,
    0x221F,
    0x2194,
    0x25B2,
    0x25BC,
    // 0x20
    0x0020,
    0x0021,
    0x0022,
    0x0023,
    0x0024,
    0x0025,
    0x0026,
    0x0027,
    0x0028,
    0x0029,
    0x002A,
    0x002B,
    0x002C,
    0x002D,
    0x002E,
    0x002F,
    // 0x30
    0x0030,
    0x0031,
    0x0032,
    0x0033,
    0x0034,
    0x0035,
    0x0036,
    0x0037,
    0x0038,
    0x0039,
    0x003A,
    0x003B,
    0x003C,
    0x003D,
    0x003E,
    0x003F,
    // 0x40
    0x0040,
    0x0041,
    0x0042,
    0x0043,
    0x0044,
    0x0045,
    0x0046,
    0x0047,
    0x0048,
    0x0049,
    0x004A,
    0x004B,
    0x004C,
    0x004D,
    0x004E,
    0x004F,
    // 0x50
    0x0050,
    0x0051,
    0x0052,
    0x0053,
    0x0054,
    0x0055,
    0x0056,
    0x0057,
    0x0058,
    0x0059,
    0x005A,
    0x005B,
    0x005C,
    0x005D,
    0x005E,
    0x005F,
    // 0x60
    0x0060,
    0x0061,
    0x0062,
    0x0063,
    0x0064,
    0x0065,
    0x0066,
    0x0067,
    0x0068,
    0x0069,
    0x006A,
    0x006B,
    0x006C,
    0x006D,
    0x006E,
    0x006F,
    // 0x70
    0x0070,
    0x0071,
    0x0072,
    0x0073,
    0x0074,
    0x0075,
    0x0076,
    0x0077,
    0x0078,
    0x0079,
    0x007A,
    0x007B,
    0x007C,
    0x007D,
    0x007E,
    0x2302,
    // 0x80
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    // 0x90
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    // 0xA0
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    // 0xB0
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    // 0xC0
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    // 0xD0
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    // 0xE0
    0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    // 0xF0
    0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

// ASCII look-alikes for the glyphs of 0x00-0x1F, the accented letters of
// 0x80-0xAF and the Greek and mathematical signs of 0xE0-0xFF.
constexpr char kLowStandIns[] = " oo*****#o#mf***><|!PS_|^v><L-^v";
constexpr char kLatinStandIns[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--%%!<>";
constexpr char kGreekStandIns[] = "aBGpSsutFTOd8fen=+><()/~o..vn2# ";
static_assert(sizeof(kLowStandIns) == 0x20 + 1);
static_assert(sizeof(kLatinStandIns) == 0x30 + 1);
static_assert(sizeof(kGreekStandIns) == 0x20 + 1);

// These bounds size kBoxArms, give its index offset and select the box branch in cp437_fallback,
// so the three stay in step.
constexpr std::uint8_t kFirstBoxCode = 0xB3;
constexpr std::uint8_t kLastBoxCode = 0xDA;

// The arms of the box-drawing characters 0xB3-0xDA, single or double alike.
enum Arm : std::uint8_t { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };
// The arms are separate bits, so they combine by OR: kUD is 3, kLR is 12, and a cross with all
// four arms is 15.
constexpr std::uint8_t kUD = kUp | kDown, kLR = kLeft | kRight;
// Entry i belongs to code 0xB3 + i, 40 entries in all. Too many entries fail to compile, but a
// missing one leaves a zero at the end, which glyph_for_arms would turn into a cross without
// complaint.
constexpr std::array<std::uint8_t, kLastBoxCode - kFirstBoxCode + 1> kBoxArms = {
    kUD,
    kUD | kLeft,
    kUD | kLeft,
    kUD | kLeft,  // B3-B6 │ ┤ ╡ ╢
    kDown | kLeft,
    kDown | kLeft,
    kUD | kLeft,
    kUD,  // B7-BA ╖ ╕ ╣ ║
    kDown | kLeft,
    kUp | kLeft,
    kUp | kLeft,
    kUp | kLeft,  // BB-BE ╗ ╝ ╜ ╛
    kDown | kLeft,
    kUp | kRight,
    kLR | kUp,
    kLR | kDown,  // BF-C2 ┐ └ ┴ ┬
    kUD | kRight,
    kLR,
    kUD | kLR,
    kUD | kRight,  // C3-C6 ├ ─ ┼ ╞
    kUD | kRight,
    kUp | kRight,
    kDown | kRight,
    kLR | kUp,  // C7-CA ╟ ╚ ╔ ╩
    kLR | kDown,
    kUD | kRight,
    kLR,
    kUD | kLR,  // CB-CE ╦ ╠ ═ ╬
    kLR | kUp,
    kLR | kUp,
    kLR | kDown,
    kLR | kDown,  // CF-D2 ╧ ╨ ╤ ╥
    kUp | kRight,
    kUp | kRight,
    kDown | kRight,
    kDown | kRight,  // D3-D6 ╙ ╘ ╒ ╓
    kUD | kLR,
    kUD | kLR,
    kUp | kLeft,
    kDown | kRight,  // D7-DA ╫ ╪ ┘ ┌
};

// Matches the exact set of arms, not single bits, so each combination needs its own case.
LineGlyph glyph_for_arms(std::uint8_t arms) {
  switch (arms) {
    case kLR:
      return LineGlyph::kHorizontal;
    case kUD:
      return LineGlyph::kVertical;
    case kDown | kRight:
      return LineGlyph::kDownRight;
    case kDown | kLeft:
      return LineGlyph::kDownLeft;
    case kUp | kRight:
      return LineGlyph::kUpRight;
    case kUp | kLeft:
      return LineGlyph::kUpLeft;
    case kUD | kRight:
      return LineGlyph::kVerticalRight;
    case kUD | kLeft:
      return LineGlyph::kVerticalLeft;
    case kLR | kDown:
      return LineGlyph::kHorizontalDown;
    case kLR | kUp:
      return LineGlyph::kHorizontalUp;
    // Of the values in kBoxArms only the full set, 15, gets here: codes 0xC5, 0xCE, 0xD7 and 0xD8.
    default:
      return LineGlyph::kCross;
  }
}

// The code must lie in 0xB3-0xDA, because the table index is not checked here; cp437_fallback
// tests the range first. For 0xC9 the index is 22, whose arms are down and right, giving
// kDownRight with '+' as its ASCII form.
AsciiFallback box_fallback(std::uint8_t code) {
  const LineGlyph line = glyph_for_arms(kBoxArms[code - kFirstBoxCode]);
  switch (line) {
    case LineGlyph::kHorizontal:
      // Both horizontal lines have the same arms, so only the code itself can tell the double one,
      // 0xCD, from the single 0xC4.
      return {line, code == 0xCD ? '=' : '-'};
    case LineGlyph::kVertical:
      return {line, '|'};
    default:
      return {line, '+'};
  }
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) {
  // The table has an entry for each value a byte can take, so no range check is needed.
  return kUnicode[code];
}

// The tests run in ascending order and each relies on the earlier ones having returned: they state
// only an upper bound, and the subtracted offsets would go below zero if a lower code got through.
AsciiFallback cp437_fallback(std::uint8_t code) {
  // Code 0x1B, which a terminal would take as the start of an escape sequence, becomes '<' here,
  // matching its left arrow glyph.
  if (code < 0x20) return {LineGlyph::kNone, kLowStandIns[code]};
  if (code < 0x7F) return {LineGlyph::kNone, static_cast<char>(code)};
  // 0x7F is DEL in ASCII, so it cannot be passed through like the codes before it.
  if (code == 0x7F) return {LineGlyph::kNone, '^'};
  if (code < 0xB0) return {LineGlyph::kNone, kLatinStandIns[code - 0x80]};
  // Only the three shades 0xB0-0xB2 are left below the first box code.
  if (code < kFirstBoxCode) return {LineGlyph::kShade, '#'};
  if (code <= kLastBoxCode) return box_fallback(code);
  if (code == 0xDB) return {LineGlyph::kBlock, '#'};
  if (code < 0xE0) return {LineGlyph::kNone, '#'};  // half blocks
  // 0xE0-0xFF remain, exactly the 32 characters of the string: 0xE1 takes index 1, 'B', and 0xFF
  // the final space.
  return {LineGlyph::kNone, kGreekStandIns[code - 0xE0]};
}

}  // namespace kov::platform
