// The protocol decoder over hand-made traces: what a clean exchange shows,
// and each fault it names.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/decoder/decoder_fixture.h"
#include "tests/decoder/sigrok_decoder.h"
#include "tests/decoder/wire_trace.h"

namespace kov::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs the decoder over traces built move by move and compares the annotations or bytes it gives
// with the expected ones. A test fills a WireTrace, the fixture writes it as a VCD file in the
// test's folder, and decode hands that file to the decoder and returns its annotations in order.
// One long clean exchange serves the tests of register and pin levels; a table of short broken
// traces, each run through the same parameterised test, covers the faults.
class HandMadeTrace : public DecoderTest {
 protected:
  // The annotations of `classes` that the decoder gives the trace.
  Lines decode(const WireTrace& trace, const std::string& classes,
               const std::string& options = "") {
    const std::string path = write(trace);
    DecoderOutput decoded = decode_trace(path, classes, options);
    // Not fatal, as the function returns a value: the caller still compares whatever annotations
    // came back.
    EXPECT_FALSE(decoder_failed(decoded.errors)) << decoded.errors;
    return decoded.annotations;
  }

  std::string write(const WireTrace& trace) {
    const std::string file = path("trace" + std::to_string(++traces_) + ".vcd");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the decoder opens it.
    std::ofstream(file) << trace.vcd();
    return file;
  }

  // Raised before each use, so a test that decodes several traces writes trace1.vcd, trace2.vcd
  // and so on, and none overwrites another.
  int traces_ = 0;
};

// Faults are asked for too, so a list equal to the expected one also shows that the decoder named
// no fault.
constexpr const char* kWhatCrosses = "packets:resets:faults";

// Every kind of Packet both ways, resets into normal and test mode, and
// lines moving in test mode, which the link does not use then.
WireTrace clean_exchange(const WireTrace::Options& options = {}) {
  WireTrace trace(options);
  // A text header counts itself in its length: 06 is the header and five letters, 1C is 28, the
  // header and 27 characters, and 01 is an empty text. 25 is length 5 with the preamble bit 20
  // set. In memory Packets the low six bits are the address: A0 reads 20H and C0 writes 00H. From
  // the module both A0 and C5 are replies, C5 for address 05H.
  trace.reset(-1)
      .pc_sends({0x06, 'h', 'e', 'l', 'l', 'o'})
      .module_sends({0x06, 'h', 'e', 'l', 'l', 'o'})
      .pc_sends({0x25, 'a', '"', '\\', 0x01})
      .pc_sends({0xC0, 0x08})
      .pc_sends({0xA0})
      .module_sends({0xA0, 0x5A})
      .module_sends({0xC5, 0x33})
      .pc_sends({0x81})
      .module_sends({0x1C, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                     'n',  'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '!'})
      .module_sends({0x01})
      .reset(3)
      .step({{"SELECT", 0}})
      .step({{"PAPER_END", 0}})
      .step({{"SELECT", 1}})
      .step({{"PAPER_END", 1}})
      .step({{"SELECT", 0}})
      .step({{"AUTO_FEED", 1}})
      .step({{"AUTO_FEED", 0}})
      .step({{"SELECT", 1}})
      .reset(-1)
      .pc_sends({0x02, '!'})
      .reset(8)
      .reset(-1)
      .reset(9);
  return trace;
}

// Quotes, backslashes and unprintable bytes appear as \x and two hex digits, so the quoted text
// stays unambiguous; the source doubles each backslash.
const Lines kCleanExchange = {
    "Reset, normal mode",
    "TX text \"hello\" [06 68 65 6C 6C 6F]",
    "RX text \"hello\" [06 68 65 6C 6C 6F]",
    "TX text \"a\\x22\\x5C\\x01\" preamble [25 61 22 5C 01]",
    "TX write 00H = 08 [C0 08]",
    "TX read 20H [A0]",
    "RX reply 20H = 5A [A0 5A]",
    "RX reply 05H = 33 [C5 33]",
    "TX read 01H [81]",
    "RX text \"abcdefghijklmnopqrstuvwxyz!\" [1C 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 "
    "71 72 73 74 75 76 77 78 79 7A 21]",
    "RX text \"\" [01]",
    "Reset into test mode 3",
    "Reset, normal mode",
    "TX text \"!\" [02 21]",
    "Reset into test mode 8",
    "Reset, normal mode",
    "Reset, normal mode",  // D0-D3 = 9 names no test mode
};

TEST_F(HandMadeTrace, CleanExchangeShowsEveryPacketAndResetAndNoFault) {
  EXPECT_EQ(decode(clean_exchange(), kWhatCrosses), kCleanExchange);
}

// An analyser on a real port sees STROBE and AUTO FEED inverted and has no
// DIR line; told so, the decoder reads the same, its channels wired in its
// order or named one by one.
TEST_F(HandMadeTrace, PinLevelsWithoutDirReadAsTheRegisterTrace) {
  const WireTrace analyser = clean_exchange({.with_dir = false, .pin_levels = true});
  EXPECT_EQ(decode(analyser, kWhatCrosses, ":levels=pins"), kCleanExchange);
  EXPECT_EQ(decode(analyser, kWhatCrosses,
                   ":levels=pins:STROBE=STROBE:AUTO_FEED=AUTO_FEED:INIT=INIT:SELECT=SELECT"
                   ":PAPER_END=PAPER_END:D0=D0:D1=D1:D2=D2:D3=D3"),
            kCleanExchange);
  // Without the levels option the same kind of trace must read differently, or the two checks
  // above would pass even if the option did nothing.
  EXPECT_NE(decode(clean_exchange({.with_dir = true, .pin_levels = true}), kWhatCrosses),
            kCleanExchange)
      << "read as register values, inverted lines cannot give the same";
}

// The module's nibble is the one on the lines before AUTO FEED falls: it may
// let them go as the PC takes it.
TEST_F(HandMadeTrace, NibblesAndBytesCarryTheirDirection) {
  WireTrace trace;
  // The low nibble crosses first: A5 goes as 5, then A.
  trace.pc_sends({0xA5}).module_sends({0x85, 0x3C});
  trace.step({{"SELECT", 0}}).step({{"AUTO_FEED", 1}}).step({{"SELECT", 1}}).data(1);
  // D0 and D1 turn the 1 into a 2 in the very step in which AUTO FEED falls. The decoder must
  // still give nibble 1, and the 0 that follows completes the byte 01.
  trace.step({{"AUTO_FEED", 0}, {"D0", 0}, {"D1", 1}}).module_nibble(0);
  EXPECT_EQ(decode(trace, "nibbles:bytes"),
            (Lines{"TX nibble 5", "TX nibble A", "TX A5", "RX nibble 5", "RX nibble 8", "RX 85",
                   "RX nibble C", "RX nibble 3", "RX 3C", "RX nibble 1", "RX nibble 0", "RX 01"}));
}

TEST_F(HandMadeTrace, BinaryOutputHoldsThePacketBytesOfEachDirection) {
  WireTrace trace;
  // 1D would be a text of length 29, one more than the longest in the clean exchange. The decoder
  // drops that byte and takes the next one, C1, as a header again.
  trace.pc_sends({0x03, 'h', 'i'})
      .module_sends({0x81, 0x10})
      .pc_sends({0x1D})  // an impossible header is no Packet
      .pc_sends({0xC1, 0x00});
  const std::string path = write(trace);
  std::string errors;
  // The length is given because the bytes end in 00, where a plain literal would stop after four.
  EXPECT_EQ(decode_binary(path, "tx", errors), std::string("\x03hi\xC1\x00", 5));
  EXPECT_FALSE(decoder_failed(errors)) << errors;
  EXPECT_EQ(decode_binary(path, "rx", errors), "\x81\x10");
  EXPECT_FALSE(decoder_failed(errors)) << errors;
}

struct FaultCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // Draws the fault on a fresh trace; the test itself adds the reset that ends it.
  std::function<void(WireTrace&)> build;
  // In the order the decoder gives them, with any cut-off that the closing reset causes.
  Lines faults;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const FaultCase& fault_case, std::ostream* out) {
  *out << fault_case.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring a second Test base beside
// the one from DecoderTest.
class Faults : public HandMadeTrace, public ::testing::WithParamInterface<FaultCase> {};

// Each fault gets its annotation and no other, and a Packet after the
// reset that follows is read whole: the decoder finds the link again.
TEST_P(Faults, EachFaultGetsItsAnnotation) {
  WireTrace trace;
  GetParam().build(trace);
  // This reset also cuts off any Packet the case left half sent, which is why some cases expect a
  // second annotation.
  trace.reset(-1).pc_sends({0x02, '!'});
  EXPECT_EQ(decode(trace, "fault"), GetParam().faults);
  const Lines packets = decode(trace, "packet-tx:packet-rx");
  // Calling back() on an empty list is undefined, so the test must stop here. Only the last Packet
  // is compared, since a case may complete others before the reset.
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back(), "TX text \"!\" [02 21]");
}

// The cases break one order of moves. For a nibble from the PC, STROBE rises, PAPER END falls,
// STROBE falls with the nibble valid, and PAPER END rises once it is taken. For one from the
// module, SELECT falls, AUTO FEED rises, SELECT rises and AUTO FEED falls.
INSTANTIATE_TEST_SUITE_P(
    Decoder, Faults,
    ::testing::Values(
        FaultCase{"PaperEndFallsUnasked",
                  [](WireTrace& t) {
                    t.step({{"PAPER_END", 0}}).step({{"PAPER_END", 1}});
                  },
                  Lines{"TX out of order: PAPER END fell before STROBE rose"}},
        FaultCase{"StrobeFallsUnansweredInsideAPacket",
                  [](WireTrace& t) {
                    // C0 starts a write of two bytes, so the reset finds one byte of two.
                    t.pc_sends({0xC0}).step({{"STROBE", 1}}).step({{"STROBE", 0}});
                  },
                  Lines{"TX out of order: STROBE fell before PAPER END fell",
                        "TX Packet cut off by a reset after 1 of 2 bytes"}},
        FaultCase{"PaperEndRisesBeforeTheNibble",
                  [](WireTrace& t) {
                    t.step({{"STROBE", 1}}).step({{"PAPER_END", 0}}).step({{"PAPER_END", 1}});
                  },
                  Lines{"TX out of order: PAPER END rose before STROBE fell"}},
        FaultCase{"StrobeRisesBeforeTheNibbleIsTaken",
                  [](WireTrace& t) {
                    t.step({{"DIR", 0}}).step({{"STROBE", 1}}).step({{"PAPER_END", 0}});
                    // The 5 is offered but never taken, so the reset has no started Packet to
                    // report.
                    t.data(5).step({{"STROBE", 0}}).step({{"STROBE", 1}});
                  },
                  Lines{"TX out of order: STROBE rose before PAPER END rose"}},
        FaultCase{"StrobeAndPaperEndTogether",
                  [](WireTrace& t) {
                    // Both lines change in one step, so neither can be said to answer the other.
                    t.step({{"STROBE", 1}, {"PAPER_END", 0}});
                  },
                  Lines{"TX out of order: STROBE and PAPER END moved together"}},
        FaultCase{"AutoFeedRisesUnoffered",
                  [](WireTrace& t) {
                    t.step({{"AUTO_FEED", 1}});
                  },
                  Lines{"RX out of order: AUTO FEED rose before SELECT fell"}},
        FaultCase{"SelectRisesUntakenInsideAPacket",
                  [](WireTrace& t) {
                    t.module_sends({0x06}).step({{"SELECT", 0}}).step({{"SELECT", 1}});
                  },
                  Lines{"RX out of order: SELECT rose before AUTO FEED rose",
                        "RX Packet cut off by a reset after 1 of 6 bytes"}},
        FaultCase{"AutoFeedFallsBeforeTheNibble",
                  [](WireTrace& t) {
                    t.step({{"SELECT", 0}}).step({{"AUTO_FEED", 1}}).step({{"AUTO_FEED", 0}});
                  },
                  Lines{"RX out of order: AUTO FEED fell before SELECT rose"}},
        FaultCase{"SelectFallsBeforeTheNibbleIsTaken",
                  [](WireTrace& t) {
                    t.step({{"SELECT", 0}}).step({{"AUTO_FEED", 1}}).step({{"SELECT", 1}});
                    t.step({{"SELECT", 0}});
                  },
                  Lines{"RX out of order: SELECT fell before AUTO FEED fell"}},
        FaultCase{"DataMovesWhileThePcNibbleIsValid",
                  [](WireTrace& t) {
                    t.step({{"DIR", 0}}).step({{"STROBE", 1}}).step({{"PAPER_END", 0}});
                    // From 1 to 3 only D1 changes. The closing nibble 8 makes the byte 81 or 83, a
                    // complete read either way, so no cut-off joins the fault.
                    t.data(1).step({{"STROBE", 0}}).data(3).step({{"PAPER_END", 1}});
                    t.pc_nibble(8);
                  },
                  Lines{"TX D1 changed while the nibble was valid"}},
        FaultCase{"DataMovesTwiceWhileTheModuleNibbleIsValid",
                  [](WireTrace& t) {
                    t.step({{"SELECT", 0}}).step({{"AUTO_FEED", 1}}).step({{"SELECT", 1}});
                    // The first change after SELECT rose passes, as the module may still be
                    // setting its nibble; the second, from 3 to 1, is the fault. The nibble taken
                    // is 1, and header 01 is a whole empty text, where 03 would leave a Packet for
                    // the reset to cut.
                    t.data(3).data(1).step({{"AUTO_FEED", 0}}).module_nibble(0);
                  },
                  Lines{"RX D1 changed while the nibble was valid"}},
        FaultCase{"ResetCutsAText",
                  [](WireTrace& t) {
                    t.pc_sends({0x06, 'h', 'e'});
                  },
                  Lines{"TX Packet cut off by a reset after 3 of 6 bytes"}},
        FaultCase{"ResetCutsAByte", [](WireTrace& t) { t.module_sends({0x81}).module_nibble(0); },
                  Lines{"RX Packet cut off by a reset after 1 of 2 bytes and a nibble"}},
        FaultCase{"ResetCutsTheFirstByte",
                  [](WireTrace& t) {
                    // Only the low half of a header has crossed, so the length is unknown and the
                    // message gives no total.
                    t.step({{"DIR", 0}}).pc_nibble(6);
                  },
                  Lines{"TX Packet cut off by a reset after no byte and a nibble"}},
        FaultCase{"TextHeaderOfLength29", [](WireTrace& t) { t.pc_sends({0x1D}); },
                  Lines{"TX header 1D: impossible length 29"}},
        FaultCase{"HeaderZero", [](WireTrace& t) { t.pc_sends({0x00}); },
                  Lines{"TX header 00: impossible length 0"}},
        FaultCase{"ReceivedTextHeaderOfLength0", [](WireTrace& t) { t.module_sends({0x60}); },
                  Lines{"RX header 60: impossible length 0"}},
        FaultCase{"ReceivedTextHeaderOfLength31", [](WireTrace& t) { t.module_sends({0x1F}); },
                  Lines{"RX header 1F: impossible length 31"}},
        FaultCase{"PcNibbleWithTheDataLinesAsInputs",
                  [](WireTrace& t) {
                    // Only the first nibble meets the wrong DIR. The second completes 01, an empty
                    // text, so the reset cuts nothing.
                    t.pc_nibble(1).step({{"DIR", 0}}).pc_nibble(0);
                  },
                  Lines{"TX nibble with the data lines as inputs (DIR 1)"}},
        FaultCase{"ModuleNibbleWhileThePcDrives",
                  [](WireTrace& t) {
                    t.step({{"DIR", 0}}).module_nibble(1).step({{"DIR", 1}}).module_nibble(0);
                  },
                  Lines{"RX nibble while the PC drove the data lines (DIR 0)"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kov::testing
