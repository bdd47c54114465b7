/*
 * Feeds bytes with millisecond times to a KeyDecoder and compares the key codes that come out. An
 * ordinary key is one code; an extended key is 0 and then a second code, so up is 0, 72. The
 * tables go through check and decode, which feed each row as one burst and then let the time run
 * out, while the timing tests call feed, tick and take_key by hand with times of their own. Time
 * counts in two places: a tick settles a pending escape after kEscapeDelayMs, and a line feed
 * joins a carriage return within kEnterPairMs.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kov::platform {
namespace {

using Codes = std::vector<int>;

// Feeds `bytes` at one time, as one burst, and lets the escape delay pass.
Codes decode(const std::string& bytes) {
  // A new decoder for each call keeps a half-read sequence or a waiting carriage return out of the
  // next row.
  KeyDecoder decoder;
  for (const char byte : bytes) decoder.feed(static_cast<std::uint8_t>(byte), 1000);
  // Settles what is still open a second later: a lone ESC becomes 27, and ESC [ becomes 27 and
  // '['.
  decoder.tick(2000);
  Codes codes;
  while (decoder.key_ready()) codes.push_back(decoder.take_key());
  return codes;
}

// bytes is a std::string because a row may hold a NUL, at which a C string would end.
struct Case {
  const char* name;
  std::string bytes;
  Codes expected;
};

void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(decode(c->bytes), c->expected);
  }
}

TEST(KeyDecoderTest, OrdinaryKeys) {
  // A line feed right after a carriage return is swallowed, and a key between them ends the
  // pairing. In "\r\r\n" the first CR is one Enter and the second takes the LF with it, so two
  // come out; "\n\r" is the wrong order for a pair and also gives two.
  const Case cases[] = {
      {"letters and digits", "aZ0", {'a', 'Z', '0'}},
      {"space and tilde", " ~", {' ', '~'}},
      {"carriage return is Enter", "\r", {13}},
      {"line feed is Enter", "\n", {13}},
      {"CR LF is one Enter", "\r\n", {13}},
      {"a pasted line and an empty one", "ab\r\n\r\ncd\r\n", {'a', 'b', 13, 13, 'c', 'd', 13}},
      {"LF CR is two", "\n\r", {13, 13}},
      {"LF LF is two", "\n\n", {13, 13}},
      {"CR CR LF is two", "\r\r\n", {13, 13}},
      {"a key between CR and LF", "\ra\n", {13, 'a', 13}},
      {"BS is Backspace", "\x08", {8}},
      {"DEL is Backspace", "\x7f", {8}},
      {"Tab", "\t", {9}},
      {"Ctrl-X", "\x18", {24}},
      {"NUL is dropped, it would start an extended key", std::string("\0a", 2), {'a'}},
      {"other control keys are dropped", "\x01\x03\x07\x13\x1a", {}},
      {"UTF-8 letter e acute is dropped whole", "x\xc3\xa9y", {'x', 'y'}},
      {"bytes 128-255 are dropped", "\x80\x9b\xe0\xff", {}},
  };
  check(std::begin(cases), std::end(cases));
}

// Tries both sides of the limit. The first LF comes exactly kEnterPairMs after its CR and is
// swallowed; the second comes one millisecond later than that and is a key of its own, which makes
// three Enters.
TEST(KeyDecoderTest, LineFeedLongAfterACarriageReturnIsAnotherEnter) {
  KeyDecoder decoder;
  decoder.feed('\r', 1000);
  decoder.feed('\n', 1000 + KeyDecoder::kEnterPairMs);
  decoder.feed('\r', 2000);
  decoder.feed('\n', 2001 + KeyDecoder::kEnterPairMs);
  Codes codes;
  while (decoder.key_ready()) codes.push_back(decoder.take_key());
  EXPECT_EQ(codes, (Codes{13, 13, 13}));
}

TEST(KeyDecoderTest, XtermSequences) {
  // Cursor keys come as ESC [ A or, in application mode, as ESC O A, and both must give 0, 72. In
  // the keypad rows the final byte less 0x40 is the key: 'p' (0x70) gives '0' (0x30), 'm' (0x6D)
  // gives '-' (0x2D) and 'M' (0x4D) gives 13.
  const Case cases[] = {
      {"up", "\x1b[A", {0, 72}},
      {"down", "\x1b[B", {0, 80}},
      {"right", "\x1b[C", {0, 77}},
      {"left", "\x1b[D", {0, 75}},
      {"home", "\x1b[H", {0, 71}},
      {"end", "\x1b[F", {0, 79}},
      {"application up", "\x1bOA", {0, 72}},
      {"application home", "\x1bOH", {0, 71}},
      {"F1", "\x1bOP", {0, 59}},
      {"F2", "\x1bOQ", {0, 60}},
      {"F3", "\x1bOR", {0, 61}},
      {"F4", "\x1bOS", {0, 62}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F6", "\x1b[17~", {0, 64}},
      {"F7", "\x1b[18~", {0, 65}},
      {"F8", "\x1b[19~", {0, 66}},
      {"F9", "\x1b[20~", {0, 67}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F11", "\x1b[23~", {0, 133}},
      {"F12", "\x1b[24~", {0, 134}},
      {"insert", "\x1b[2~", {0, 82}},
      {"delete", "\x1b[3~", {0, 83}},
      {"page up", "\x1b[5~", {0, 73}},
      {"page down", "\x1b[6~", {0, 81}},
      {"explicit plain modifier", "\x1b[1;1A", {0, 72}},
      {"keypad enter", "\x1bOM", {13}},
      {"keypad digit", "\x1bOp\x1bOy", {'0', '9'}},
      {"keypad minus", "\x1bOm", {'-'}},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(KeyDecoderTest, TmuxScreenRxvtAndLinuxConsoleSequences) {
  // The second '[' of the Linux console keys must not end the sequence, or the letter after it
  // would come out as a typed key.
  const Case cases[] = {
      {"tmux home", "\x1b[1~", {0, 71}},       {"tmux end", "\x1b[4~", {0, 79}},
      {"rxvt home", "\x1b[7~", {0, 71}},       {"rxvt end", "\x1b[8~", {0, 79}},
      {"rxvt F1", "\x1b[11~", {0, 59}},        {"rxvt F4", "\x1b[14~", {0, 62}},
      {"linux F1", "\x1b[[A", {0, 59}},        {"linux F3", "\x1b[[C", {0, 61}},
      {"linux F5", "\x1b[[E", {0, 63}},        {"linux F10", "\x1b[21~", {0, 68}},
      {"linux unknown [[ key", "\x1b[[Z", {}},
  };
  check(std::begin(cases), std::end(cases));
}

// No byte of a dropped sequence may show up as text: if ESC [ 1 ; 5 A ended too early, its tail
// would be typed into the input. A control byte cuts a sequence short but keeps its own meaning,
// so Enter and Ctrl-X still arrive while 0x07 vanishes as it does elsewhere. In the runaway row
// the 40 digits and the '~' are swallowed and the 'a' after them is a key again.
TEST(KeyDecoderTest, ModifiedAndUnknownSequencesAreDroppedWhole) {
  const Case cases[] = {
      {"ctrl-up", "\x1b[1;5A", {}},
      {"shift-F3", "\x1b[1;2R", {}},
      {"ctrl-delete", "\x1b[3;5~", {}},
      {"konsole shift-F1", "\x1bO2P", {}},
      {"unknown number", "\x1b[99~", {}},
      {"private marker", "\x1b[?1;2c", {}},
      {"SGR mouse report", "\x1b[<0;10;5M", {}},
      {"back tab", "\x1b[Z", {}},
      {"control byte inside a sequence", "\x1b[1\x07", {}},
      {"Enter inside a sequence is still Enter", "\x1b[1\r", {13}},
      {"Ctrl-X inside a sequence is still Ctrl-X", "\x1bO\x18", {24}},
      {"runaway parameters", "\x1b[" + std::string(40, '1') + "~a", {'a'}},
      {"keys after a dropped sequence", "\x1b[1;5Cab", {'a', 'b'}},
      {"sequences back to back", "\x1b[A\x1bOR", {0, 72, 0, 61}},
  };
  check(std::begin(cases), std::end(cases));
}

// Esc and the next key read together (a paste, a slow ssh link) are both
// keys: no key of the program is an Alt key.
TEST(KeyDecoderTest, EscapeAndAKeyReadTogetherAreBothKeys) {
  // A byte that cannot continue an escape releases it as 27 and is then decoded by itself, so ESC
  // LF gives 27, 13 and ESC 0x01 just 27. The string for the digit is split because \x1b5 would be
  // read as one hex escape.
  const Case cases[] = {
      {"Esc s erases the line, then types s", "\x1bs hi", {27, 's', ' ', 'h', 'i'}},
      {"Esc and a digit",
       "\x1b"
       "5",
       {27, '5'}},
      {"Esc Enter", "\x1b\r", {27, 13}},
      {"Esc and a line feed", "\x1b\n", {27, 13}},
      {"Esc Backspace", "\x1b\x7f", {27, 8}},
      {"Esc Tab", "\x1b\t", {27, 9}},
      {"Esc Ctrl-X", "\x1b\x18", {27, 24}},
      {"Esc and a control byte: the Esc stays", "\x1b\x01", {27}},
      {"Esc and a UTF-8 byte: the Esc stays", "\x1b\xc3\xa9", {27}},
      {"Esc and a key, then a sequence", "\x1bx\x1bOR", {27, 'x', 0, 61}},
      {"Esc [ that never went on", "\x1b[", {27, '['}},
      {"Esc O that never went on", "\x1bO", {27, 'O'}},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(KeyDecoderTest, LoneEscapeAfterTheDelay) {
  KeyDecoder decoder;
  decoder.feed(0x1b, 100);
  // The limit itself still belongs to the delay: at exactly kEscapeDelayMs the ESC is held with 1
  // ms to go, and the next millisecond releases it.
  decoder.tick(100 + KeyDecoder::kEscapeDelayMs);
  EXPECT_FALSE(decoder.key_ready()) << "still within the delay";
  EXPECT_EQ(decoder.ms_until_timeout(100 + KeyDecoder::kEscapeDelayMs), 1);
  decoder.tick(100 + KeyDecoder::kEscapeDelayMs + 1);
  ASSERT_TRUE(decoder.key_ready());
  EXPECT_EQ(decoder.take_key(), 27);
  EXPECT_FALSE(decoder.key_ready());
  // With nothing pending there is no timeout to wait for, which -1 stands for.
  EXPECT_EQ(decoder.ms_until_timeout(200), -1);
}

TEST(KeyDecoderTest, EscapeThenAKeyTypedLater) {
  KeyDecoder decoder;
  decoder.feed(0x1b, 0);
  // This tick settles the ESC as a key, so the '[' that follows opens no sequence and both later
  // bytes are ordinary keys.
  decoder.tick(40);
  decoder.feed('[', 40);
  decoder.feed('A', 41);
  Codes codes;
  while (decoder.key_ready()) codes.push_back(decoder.take_key());
  EXPECT_EQ(codes, (Codes{27, '[', 'A'}));
}

// A busy program may read ESC alone and the rest of the sequence later; as
// long as no tick came between, the pieces still make the key.
TEST(KeyDecoderTest, SequenceReadInPiecesWithoutATick) {
  KeyDecoder decoder;
  decoder.feed(0x1b, 0);
  // Later times on the bytes do not settle the ESC, however long the gap; that takes a tick.
  decoder.feed('O', 60);
  decoder.feed('R', 60);
  Codes codes;
  while (decoder.key_ready()) codes.push_back(decoder.take_key());
  EXPECT_EQ(codes, (Codes{0, 61}));
}

TEST(KeyDecoderTest, UnfinishedSequenceTimesOutWithoutAKey) {
  KeyDecoder decoder;
  decoder.feed(0x1b, 0);
  decoder.feed('[', 0);
  decoder.feed('1', 0);
  // With a parameter read, the sequence is discarded at the timeout and not handed out as keys,
  // unlike a bare ESC [. The 'A' below would have completed it, but now stands alone.
  decoder.tick(100);
  EXPECT_FALSE(decoder.key_ready());
  decoder.feed('A', 101);
  ASSERT_TRUE(decoder.key_ready());
  EXPECT_EQ(decoder.take_key(), 'A');
}

TEST(KeyDecoderTest, TwoEscapesAreTwoEscKeys) {
  EXPECT_EQ(decode("\x1b\x1b"), (Codes{27, 27}));
  EXPECT_EQ(decode("\x1b\x1b[B"), (Codes{27, 0, 80}));
}

// The time is a 32-bit count that wraps. From INT32_MAX - 5 to INT32_MIN + 30 is 5 + 1 + 30 = 36
// ms, enough to release the ESC; comparing the two times directly would put the later one first.
TEST(KeyDecoderTest, EscapeDelayAcrossTheClockWrap) {
  KeyDecoder decoder;
  decoder.feed(0x1b, INT32_MAX - 5);
  decoder.tick(INT32_MAX);
  EXPECT_FALSE(decoder.key_ready());
  decoder.tick(INT32_MIN + 30);
  ASSERT_TRUE(decoder.key_ready());
  EXPECT_EQ(decoder.take_key(), 27);
}

}  // namespace
}  // namespace kov::platform
