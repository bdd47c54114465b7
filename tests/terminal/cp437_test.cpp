/*
 * Checks how code page 437 bytes turn into characters a terminal can show, in three forms:
 * Unicode, line-drawing glyphs and plain ASCII. The Unicode form comes from cp437_to_unicode, the
 * other two are the line and ascii fields of what cp437_fallback returns. Some tests sweep the 256
 * codes for general properties such as uniqueness and column width, others compare chosen codes
 * with literal values. Apart from a constant table they share no state, and the width test puts
 * back the thread's locale after switching it.
 */
#include "terminal/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>

namespace kov::platform {
namespace {

// Covers C0, DEL and C1, which a terminal acts on instead of drawing. 0xA0, the no-break space
// expected for code 0xFF, lies just past the upper bound and so counts as printable.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

TEST(Cp437Test, EveryCodeIsAPrintableCharacterOfItsOwn) {
  std::set<char32_t> seen;
  // The counter is an int, as a std::uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t c = cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(is_control(c));
    EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF);  // no surrogate
    // Two codes showing the same character would mean a slip in the table;
    // 0x00 and 0x20 are both blanks by design.
    if (code != 0x00) {
      // insert().second is false when the character was there before. 0xFF gives U+00A0 and so
      // does not collide with the U+0020 of code 0x20.
      EXPECT_TRUE(seen.insert(c).second);
    }
  }
}

TEST(Cp437Test, ControlCodesShowTheirGraphicGlyphs) {
  struct Case {
    const char* name;
    std::uint8_t code;
    char32_t expected;
  } cases[] = {
      {"null is a blank", 0x00, U' '},
      {"smiley", 0x01, U'☺'},
      {"bell code", 0x07, U'•'},
      {"backspace code", 0x08, U'◘'},
      {"tab code", 0x09, U'○'},
      {"line feed code", 0x0A, U'◙'},
      {"carriage return code", 0x0D, U'♪'},
      {"right pointer", 0x10, U'►'},
      {"escape code", 0x1B, U'←'},
      {"down triangle", 0x1F, U'▼'},
      {"delete code", 0x7F, U'⌂'},
      {"space", 0x20, U' '},
      {"tilde", 0x7E, U'~'},
      {"C cedilla", 0x80, U'Ç'},
      {"inverted question mark", 0xA8, U'¿'},
      {"light shade", 0xB0, U'░'},
      {"alpha", 0xE0, U'α'},
      {"square", 0xFE, U'■'},
      {"last code", 0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp437_to_unicode(c.code), c.expected);
  }
}

// The frame characters of the screen's layouts.
struct FrameCase {
  std::uint8_t code;
  char32_t unicode;
  LineGlyph line;
};
// Line glyphs do not tell double lines from single ones: 0xC9 and 0xDA both expect kDownRight,
// 0xCC and 0xC7 both kVerticalRight.
constexpr FrameCase kFrameCases[] = {
    {0xC9, U'╔', LineGlyph::kDownRight},      {0xBB, U'╗', LineGlyph::kDownLeft},
    {0xC8, U'╚', LineGlyph::kUpRight},        {0xBC, U'╝', LineGlyph::kUpLeft},
    {0xCD, U'═', LineGlyph::kHorizontal},     {0xBA, U'║', LineGlyph::kVertical},
    {0xCC, U'╠', LineGlyph::kVerticalRight},  {0xB9, U'╣', LineGlyph::kVerticalLeft},
    {0xC4, U'─', LineGlyph::kHorizontal},     {0xB3, U'│', LineGlyph::kVertical},
    {0xD1, U'╤', LineGlyph::kHorizontalDown}, {0xCF, U'╧', LineGlyph::kHorizontalUp},
    {0xC3, U'├', LineGlyph::kVerticalRight},  {0xB6, U'╢', LineGlyph::kVerticalLeft},
    {0xC7, U'╟', LineGlyph::kVerticalRight},  {0xC5, U'┼', LineGlyph::kCross},
    {0xDA, U'┌', LineGlyph::kDownRight},      {0xD9, U'┘', LineGlyph::kUpLeft},
};

TEST(Cp437Test, FrameCharactersInUnicodeAndLineDrawing) {
  for (const auto& c : kFrameCases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(cp437_to_unicode(c.code), c.unicode);
    EXPECT_EQ(cp437_fallback(c.code).line, c.line);
  }
}

TEST(Cp437Test, EveryBoxDrawingCodeHasALineGlyph) {
  // The box-drawing codes form one unbroken run; the block elements begin right after it, at 0xDB.
  for (int code = 0xB3; code <= 0xDA; ++code) {
    SCOPED_TRACE(code);
    EXPECT_NE(cp437_fallback(static_cast<std::uint8_t>(code)).line, LineGlyph::kNone);
  }
}

TEST(Cp437Test, AsciiStandInsArePrintableAsciiAndAsciiStaysItself) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char ascii = cp437_fallback(static_cast<std::uint8_t>(code)).ascii;
    // Where char is signed, a byte from 0x80 up is negative and fails here.
    EXPECT_GE(ascii, 0x20);
    EXPECT_LT(ascii, 0x7F);
    if (code >= 0x20 && code < 0x7F) {
      EXPECT_EQ(ascii, static_cast<char>(code));
      // A '|' or '-' written as text must stay text and not turn into a frame line.
      EXPECT_EQ(cp437_fallback(static_cast<std::uint8_t>(code)).line, LineGlyph::kNone);
    }
  }
}

TEST(Cp437Test, AsciiStandInsForFramesAndLetters) {
  struct Case {
    const char* name;
    std::uint8_t code;
    char expected;
  } cases[] = {
      {"double horizontal", 0xCD, '='},
      {"single horizontal", 0xC4, '-'},
      {"double vertical", 0xBA, '|'},
      {"corner", 0xC9, '+'},
      {"junction", 0xD1, '+'},
      {"e acute", 0x82, 'e'},
      {"A ring", 0x8F, 'A'},
      {"n tilde", 0xA4, 'n'},
      {"up arrow", 0x18, '^'},
      {"plus minus", 0xF1, '+'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp437_fallback(c.code).ascii, c.expected);
  }
}

// Each glyph must take exactly one terminal column, or the rows would shift.
TEST(Cp437Test, EveryGlyphIsOneColumnWide) {
  // wcwidth judges by the current LC_CTYPE, and the plain C locale may not know these characters.
  // uselocale switches the calling thread alone.
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale";
  const locale_t previous = uselocale(utf8);
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437_to_unicode(static_cast<std::uint8_t>(code)))), 1);
  }
  // The old locale goes back first, since a locale still in use must not be freed. EXPECT does not
  // leave the loop, so a failure also gets here.
  uselocale(previous);
  freelocale(utf8);
}

}  // namespace
}  // namespace kov::platform
