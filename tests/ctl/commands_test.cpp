// kovctl's commands on the simulated module through the real driver.
#include <gtest/gtest.h>

#include "ctl/commands.h"
#include "protocol/packet_format.h"
#include "tests/ctl/ctl_fixture.h"

namespace kov::testing {
namespace {

using ctl::kExitFailed;
using ctl::kExitOk;

// The write test comes first because the address alone does not tell a write from another Packet
// whose header gives the same address. The tests use this to choose which writes get lost on the
// way to the module.
bool is_write_to(const platform::Packet& packet, int address) {
  return platform::is_memory_write(packet.bytes[0]) &&
         platform::memory_address(packet.bytes[0]) == address;
}

// Each run clears the station's output and error streams, so every check below sees only the
// command just before it, while the module's memory carries over from run to run.
TEST(CtlReadTest, ListsMemoryAsTheDisplayArrangesIt) {
  CtlStation station;
  ASSERT_EQ(station.run({"write", "00=A5", "1A=42"}), kExitOk)
      << "the switches are written after 1A, whose write enable would overwrite them: "
      << station.err.str();
  // The range starts among the named bytes and stops inside a row. Addresses below 10H get a line
  // each with their name; from 10H on they come in rows of eight, and the last row ends at 1AH
  // after three values.
  ASSERT_EQ(station.run({"read", "0E-1A"}), kExitOk) << station.err.str();
  EXPECT_EQ(station.out.str(),
            "(0EH) Reserved    : 00\n"
            "(0FH) Reserved    : 00\n"
            "(10H) FF FF FF FF FF FF FF FF\n"
            "(18H) FF FF 42\n");
  // A5 is 1010 0101 in binary, and the flags are listed from the highest bit down, so PC1 shows 1,
  // PC0 shows 0 and DBT, the lowest bit, shows 1.
  ASSERT_EQ(station.run({"read", "0"}), kExitOk);
  EXPECT_EQ(station.out.str(),
            "(00H) Switches    : A5    PC1=1 PC0=0 HTO=1 RTO=0 WE=0 ST=1 LBT=0 DBT=1\n");
  // Only fragments are checked here: two neighbouring named lines, and the row from 38H to 3FH
  // that ends the memory.
  ASSERT_EQ(station.run({"read"}), kExitOk);
  EXPECT_NE(station.out.str().find("(07H) Slot number : 00\n(08H) Reset       : 00\n"),
            std::string::npos)
      << station.out.str();
  EXPECT_NE(station.out.str().find("(38H) FF FF FF FF FF FF FF FF\n"), std::string::npos);
}

TEST(CtlWriteTest, WritesReadBackAndEveryFailureIsNamed) {
  CtlStation station;
  EXPECT_EQ(station.run({"write", "10=5A", "11=A5"}), kExitOk) << station.err.str();
  EXPECT_EQ(station.module.memory(0x10), 0x5A);
  EXPECT_EQ(station.module.memory(0x11), 0xA5);

  // The dropping driver still answers KOV_OK for these two writes, so the command can learn of the
  // loss only by reading the memory back.
  station.dropping.drop = [](const platform::Packet& p) {
    return is_write_to(p, 0x12) || is_write_to(p, 0x15);
  };
  // The write to 13H stands between two that get lost: it must still reach the module, and the
  // error must leave it out.
  EXPECT_EQ(station.run({"write", "12=01", "13=02", "15=03"}), kExitFailed);
  const std::string err = station.err.str();
  EXPECT_NE(err.find("12H reads back FF, not 01"), std::string::npos) << err;
  EXPECT_NE(err.find("15H reads back FF, not 03"), std::string::npos) << err;
  EXPECT_EQ(err.find("13H"), std::string::npos) << err;
  // The first newline is also the last character, so both failures share a single line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
  EXPECT_EQ(station.module.memory(0x13), 0x02);
}

TEST(CtlProfileTest, SaveThenLoadGivesASecondModuleTheSameMemory) {
  CtlStation first, second;
  // Four ordinary bytes and one acting byte, 09H, are changed, so the loads below can tell the two
  // kinds apart.
  ASSERT_EQ(first.run({"write", "01=20", "07=03", "10=11", "3F=77", "09=5C"}), kExitOk);
  ASSERT_EQ(first.run({"save", "-"}), kExitOk) << first.err.str();
  // The profile is copied out at once, since another run on this station would clear the stream.
  const std::string profile = first.out.str();

  // The dry run reads the second module and lists old and new values: 01H still holds 10 there and
  // would become 20.
  ASSERT_EQ(second.run({"load", "--dry-run", "-"}, profile), kExitOk) << second.err.str();
  EXPECT_NE(second.out.str().find("01H (Preamble): 10 -> 20\n"), std::string::npos)
      << second.out.str();
  EXPECT_EQ(second.out.str().find("09H"), std::string::npos) << "acting, not named";
  EXPECT_EQ(second.module.memory_writes_seen(), 0u) << "a dry run writes nothing";

  ASSERT_EQ(second.run({"load", "-"}, profile), kExitOk) << second.err.str();
  // The four are 01H, 07H, 10H and 3FH. 09H is in the profile too but is held back.
  EXPECT_NE(second.out.str().find("4 bytes loaded and verified"), std::string::npos)
      << second.out.str();
  EXPECT_EQ(second.module.memory(0x09), 0x00) << "an acting byte is loaded only when named";
  ASSERT_EQ(second.run({"load", "--load-acting", "09", "-"}, profile), kExitOk) << second.err.str();
  // With 09H loaded as well, the whole memory must match, including the bytes that no command here
  // wrote.
  for (int address = 0; address < platform::kMemorySize; ++address)
    EXPECT_EQ(second.module.memory(address), first.module.memory(address)) << address;

  // Loaded again, nothing differs and nothing is written.
  const std::uint64_t writes = second.module.memory_writes_seen();
  ASSERT_EQ(second.run({"load", "--load-acting", "09", "-"}, profile), kExitOk);
  // The write counter is compared because writing the same values again would leave the memory
  // looking unchanged.
  EXPECT_EQ(second.module.memory_writes_seen(), writes);
}

// A load-acting line inside the profile has the same effect as the option, so 0AH is written
// without one on the command line.
TEST(CtlProfileTest, TheProfileItselfCanNameActingBytes) {
  CtlStation station;
  ASSERT_EQ(station.run({"load", "-"}, "load-acting = 0A\n0A = 33\n02 = 06\n"), kExitOk)
      << station.err.str();
  EXPECT_EQ(station.module.memory(0x0A), 0x33);
  EXPECT_EQ(station.module.memory(0x02), 0x06);
  // The option names 08H, for which this profile has no line. The whole load is refused, so 02H
  // keeps 06 and does not become 07.
  EXPECT_EQ(station.run({"load", "--load-acting", "08", "-"}, "02 = 07\n"), kExitFailed);
  EXPECT_NE(station.err.str().find("08H is named to be loaded but - has no line"),
            std::string::npos)
      << station.err.str();
  EXPECT_EQ(station.module.memory(0x02), 0x06) << "refused before anything was written";
}

TEST(CtlProfileTest, ADamagedProfileWritesNothing) {
  CtlStation station;
  EXPECT_EQ(station.run({"load", "-"}, "01 = 20\n10 = 11\n11 = 1FF\n12 = 00\n"), kExitFailed);
  EXPECT_EQ(station.err.str(),
            "kovctl load: - line 3: '1FF' is not a byte value (00 to FF); nothing was written "
            "(mend the line and load again)\n");
  EXPECT_EQ(station.module.memory_writes_seen(), 0u);
  EXPECT_EQ(station.module.memory(0x01), 0x10);
}

TEST(CtlProfileTest, ALoadThatDoesNotTakeIsNamed) {
  CtlStation station;
  // The write to 20H is lost while the driver reports success, so load has to find it by reading
  // back, as write does. 21H arrives and must not be blamed.
  station.dropping.drop = [](const platform::Packet& p) { return is_write_to(p, 0x20); };
  EXPECT_EQ(station.run({"load", "-"}, "20 = 01\n21 = 02\n"), kExitFailed);
  EXPECT_NE(station.err.str().find("20H reads back FF, not 01"), std::string::npos)
      << station.err.str();
  EXPECT_EQ(station.err.str().find("21H"), std::string::npos);
}

// Both paths are valid as arguments, so parsing succeeds and the failure comes only when the
// command tries to open the file.
TEST(CtlProfileTest, FilesThatCannotBeUsedAreSaidSo) {
  CtlStation station;
  EXPECT_EQ(station.run({"load", "/nonexistent/profile"}), kExitFailed);
  EXPECT_NE(station.err.str().find("cannot read /nonexistent/profile"), std::string::npos);
  EXPECT_EQ(station.run({"save", "/nonexistent/profile"}), kExitFailed);
  EXPECT_NE(station.err.str().find("cannot write /nonexistent/profile"), std::string::npos);
}

// The first byte of a Packet is its header, which is skipped. The Packet must not be empty, or the
// range would start past its end.
std::string text_of(const sim::Bytes& packet) {
  return std::string(packet.begin() + 1, packet.end());
}

TEST(CtlSendTest, EveryLineOfTheInputGoesOnTheAirOnceInOrder) {
  CtlStation station;
  std::string input;
  const int lines = 10000;
  for (int i = 0; i < lines; ++i) input += "line " + std::to_string(i) + "\n";
  input += "\n" + std::string(30, 'x') + "\r\n";  // an empty line, and one of two Packets
  ASSERT_EQ(station.run({"send", "-"}, input), kExitOk) << station.err.str();
  // 10000 numbered lines give one Packet each, the empty line gives none, and the 30 characters
  // are split into 27 and 3, which makes 10002. The assertion also guards the indexing below.
  ASSERT_EQ(station.on_air.size(), static_cast<std::size_t>(lines + 2));
  for (int i = 0; i < lines; ++i)
    ASSERT_EQ(text_of(station.on_air[i]), "line " + std::to_string(i)) << i;
  EXPECT_EQ(text_of(station.on_air[lines]), std::string(27, 'x'));
  // Exactly three characters are left, so the carriage return before the newline was not sent as
  // text.
  EXPECT_EQ(text_of(station.on_air[lines + 1]), "xxx");
  EXPECT_EQ(station.err.str(), "kovctl send: 1 empty lines skipped (a Packet needs a text)\n");
}

TEST(CtlSendTest, ALongPipeIsQueuedAFewTextsAhead) {
  // The lambda returns a value, so it has to use EXPECT; a failing ASSERT returns without one and
  // would not compile here.
  const auto peak_for = [](int lines) {
    CtlStation station;
    std::string input;
    // 250 characters fill nine Packets of 27, which is 243, and leave 7 for a tenth, hence the
    // factor of ten below.
    for (int i = 0; i < lines; ++i) input += std::string(250, 'a' + i % 26) + "\n";
    EXPECT_EQ(station.run({"send", "-"}, input), kExitOk) << station.err.str();
    EXPECT_EQ(station.on_air.size(), static_cast<std::size_t>(lines) * 10);
    // Every block taken during the run has been given back by its end.
    EXPECT_EQ(station.heap.live_blocks(), 0);
    return station.heap.peak_blocks();
  };
  // Each Packet queued holds two blocks; the queue keeps about 64 Packets
  // ahead of the link, however long the input.
  const long short_pipe = peak_for(20);
  // Even the short pipe makes 200 Packets, more than the queue keeps, so both runs fill it and
  // their peaks can be compared.
  const long long_pipe = peak_for(2000);
  // The bound is 150 blocks, while 20000 Packets queued at once would need 40000.
  EXPECT_LE(long_pipe, 2 * (64 + 10 + 1));
  // An input a hundred times longer may add at most 20 blocks, the room for the ten Packets of one
  // line.
  EXPECT_LE(long_pipe, short_pipe + 20);
}

TEST(CtlSendTest, ArgumentsAreTextsAndThePreambleIsAsked) {
  CtlStation station;
  ASSERT_EQ(station.run({"send", "--preamble", "one", "two words"}), kExitOk);
  ASSERT_EQ(station.on_air.size(), 2u);
  // The header 24 is the preamble bit 20 plus the length 4, which counts the header itself and the
  // three letters.
  EXPECT_EQ(station.on_air[0], (sim::Bytes{0x24, 'o', 'n', 'e'}));
  EXPECT_EQ(text_of(station.on_air[1]), "two words");
}

TEST(CtlSendTest, PacketsTheModuleDidNotTakeAreCounted) {
  CtlStation station;
  int texts = 0;
  // Memory accesses are let through before the counter moves, so only texts are counted, and every
  // second one, here b and d, is lost.
  station.dropping.drop = [&](const platform::Packet& p) {
    return !platform::is_memory_header(p.bytes[0]) && ++texts % 2 == 0;
  };
  EXPECT_EQ(station.run({"send", "a", "b", "c", "d"}), kExitFailed);
  EXPECT_NE(station.err.str().find("kovctl send: 2 of 4 Packets were not sent"), std::string::npos)
      << station.err.str();

  CtlStation silent;
  silent.module.set_silence(sim::Silence::kNoAnswer);
  EXPECT_EQ(silent.run({"send", "-"}, "a\nb\nc\n"), kExitFailed);
  // Only the total is pinned down, not how many of the three were counted as unsent.
  EXPECT_NE(silent.err.str().find("of 3 Packets were not sent"), std::string::npos)
      << silent.err.str();
}

TEST(CtlListenTest, PrintsEachTextInTheFormatAsked) {
  const sim::Bytes hello = {0x06, 'h', 'e', 'l', 'l', 'o'};
  // This Packet has the preamble bit set and holds a quote, a backslash, a byte above ASCII and a
  // control character, so each format has to show its own escaping. Text and csv write the
  // backslash as \x5C, which keeps it apart from the start of an escape; csv doubles the quote and
  // json puts a backslash before it.
  const sim::Bytes odd = {0x25, '"', '\\', 0x80, 0x01};
  const struct {
    const char* format;
    std::string expected;
  } cases[] = {
      {"text", "hello\n\"\\x5C\\x80\\x01\n"},
      {"json",
       "{\"time\":\"2026-12-25T12:00:00.000Z\",\"header\":\"06\",\"length\":6,\"preamble\":"
       "false,\"bytes\":\"06 68 65 6C 6C 6F\",\"text\":\"hello\"}\n"
       "{\"time\":\"2026-12-25T12:00:00.000Z\",\"header\":\"25\",\"length\":5,\"preamble\":true,"
       "\"bytes\":\"25 22 5C 80 01\",\"text\":\"\\\"\\\\\\u0080\\u0001\"}\n"},
      {"csv",
       "time,direction,header,length,bytes,text\n"
       "2026-12-25T12:00:00.000Z,RX,06,6,06 68 65 6C 6C 6F,\"hello\"\n"
       "2026-12-25T12:00:00.000Z,RX,25,5,25 22 5C 80 01,\"\"\"\\x5C\\x80\\x01\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Each format gets a fresh station, so Packets from an earlier case cannot be left over. The
    // wall clock is a fake one, which is why both Packets carry the same fixed time.
    CtlStation station;
    station.module.offer(hello);
    station.module.offer(odd);
    ASSERT_EQ(station.run({"listen", "--count", "2", "--format", c.format}), kExitOk)
        << station.err.str();
    EXPECT_EQ(station.out.str(), c.expected);
  }
}

TEST(CtlListenTest, TheTimeOutEndsIt) {
  CtlStation station;
  station.module.offer({0x02, 'a'});
  const std::int32_t start = station.clock.now_ms();
  EXPECT_EQ(station.run({"listen", "--timeout", "1.5"}), kExitOk) << "no count: a normal end";
  // Time here is the simulated clock's, which moves in steps with port accesses and pauses, so the
  // end may come a little after 1500 ms but not before.
  EXPECT_GE(station.clock.now_ms() - start, 1500);
  EXPECT_EQ(station.out.str(), "a\n");
  // The first run already took the only Packet. With a count asked for and not reached, the same
  // time-out is a failure.
  EXPECT_EQ(station.run({"listen", "--count", "2", "--timeout", "0.5"}), kExitFailed);
  EXPECT_NE(station.err.str().find("0 of 2 Packets came within the time-out"), std::string::npos)
      << station.err.str();
}

TEST(CtlEchoTest, AnswersEachTextWithTheSameTextAndPreamble) {
  CtlStation station;
  station.module.offer({0x04, 'a', 'b', 'c'});
  station.module.offer({0x23, 'x', 'y'});
  ASSERT_EQ(station.run({"echo", "--count", "2"}), kExitOk) << station.err.str();
  // The whole Packets are compared, header included: 04 has no preamble and 23 has one, and each
  // must come back as it was.
  EXPECT_EQ(station.on_air, (std::vector<sim::Bytes>{{0x04, 'a', 'b', 'c'}, {0x23, 'x', 'y'}}));
  EXPECT_EQ(station.out.str(), "echoed 2\n");
}

TEST(CtlRangeTest, CountsEveryPacketWhoseEchoDidNotCome) {
  CtlStation station;
  station.module.set_echo(true);  // the module's own echo station answers each text
  station.module.set_echo_delay(30);
  int texts = 0;
  // Texts 4, 8, 12, 16 and 20 are dropped, which leaves 17 echoes out of 22, and 5 of 22 is 22.7
  // percent.
  station.dropping.drop = [&](const platform::Packet& p) {
    return !platform::is_memory_header(p.bytes[0]) && ++texts % 4 == 0;
  };
  // The last Packet is not dropped: its echo must still be waited for.
  ASSERT_EQ(station.run({"range", "--count", "22", "--interval", "50", "--timeout", "500"}),
            kExitOk)
      << station.err.str();
  const std::string out = station.out.str();
  EXPECT_NE(out.find("sent          22\necho"), std::string::npos) << out;
  EXPECT_NE(out.find("echoed        17\n"), std::string::npos) << out;
  EXPECT_NE(out.find("lost          5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("loss          22.7 %\n"), std::string::npos) << out;
  // The echo is delayed by 30 ms, so the shortest round trip should begin with a 3; the exact
  // figure depends on the simulated port accesses.
  EXPECT_NE(out.find("round trip    min 3"), std::string::npos) << out;
  EXPECT_EQ(out.find("collide"), std::string::npos) << out;
}

TEST(CtlRangeTest, AFailedLinkEndsItWithStatusOne) {
  CtlStation station;
  station.module.set_silence(sim::Silence::kNoAnswer);
  // The error text is checked only up to the point where the failure is placed, so the test does
  // not depend on how far the run got.
  EXPECT_EQ(station.run({"range", "--count", "5"}), kExitFailed);
  EXPECT_NE(station.err.str().find("kovctl range: the link failed after"), std::string::npos)
      << station.err.str();
}

TEST(CtlStatusTest, SaysWhetherTheModuleAnswers) {
  CtlStation station;
  ASSERT_EQ(station.run({"status"}), kExitOk);
  EXPECT_NE(station.out.str().find("link: ready\ntest mode: normal\nmodule: answering "
                                   "(switches 00)\nport: 0x378\nirq: 7\n"),
            std::string::npos)
      << station.out.str();
  CtlStation silent;
  silent.module.set_silence(sim::Silence::kPaperEndLow);
  // A module that stays silent still gets its status printed on the output, while the reason for
  // the exit status goes to the error stream.
  EXPECT_EQ(silent.run({"status"}), kExitFailed);
  EXPECT_NE(silent.out.str().find("module: not answering"), std::string::npos);
  EXPECT_NE(silent.err.str().find("kovctl status: the module does not answer"), std::string::npos);
}

TEST(CtlResetTest, ResetsIntoTheTestModeAsked) {
  CtlStation station;
  ASSERT_EQ(station.run({"reset", "3"}), kExitOk);
  EXPECT_EQ(station.module.test_mode(), 3);
  EXPECT_EQ(station.out.str(), "reset into test mode 3\n");
  // A reset without a mode must bring the same module back from test mode 3 to normal, not repeat
  // the last mode.
  ASSERT_EQ(station.run({"reset"}), kExitOk);
  EXPECT_EQ(station.module.test_mode(), sim::kNormalMode);
}

}  // namespace
}  // namespace kov::testing
