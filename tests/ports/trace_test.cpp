// The VCD trace, read back by a small parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "ports/trace/trace_port.h"
#include "sim/sim_port.h"
#include "tests/support/driver_probe.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_port.h"

namespace kov::platform {

using testing::probe;

using driver::Driver;
using driver::DriverEvent;
using driver::KOV_OK;
using driver::KOV_PENDING;
using platform::Packet;

using testing::FakeClock;
using testing::FakeMicrosecondClock;
using testing::PortAccess;
using testing::RecordingPort;
namespace {

// A size limit that no trace here can reach, for tests that are not about the bound.
constexpr std::uint64_t kUnbounded = UINT64_MAX;

// The name of data line `bit`, "D0" to "D7".
std::string data_line(int bit) {
  // Holds for single digits only; callers pass 0 to 7.
  return {'D', static_cast<char>('0' + bit)};
}

struct Change {
  std::uint64_t time;
  std::string value;  // "0", "1" or "x"
};

// What a VCD file says: its timescale, its signals by name, and every value
// change of each signal in order.
struct Vcd {
  std::string timescale;
  // A declared signal has an entry even if it never changes, so at() throws only for a signal that
  // the header lacks.
  std::map<std::string, std::vector<Change>> changes;
  std::vector<std::uint64_t> times;
  // Cleared at the first breach of the format and never set again; parsing goes on so that a test
  // can still look at the rest.
  bool well_formed = true;

  // The values a signal took, without their times.
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> out;
    auto found = changes.find(name);
    // An undeclared signal gives an empty list, the same as one without changes.
    if (found == changes.end()) return out;
    for (const Change& c : found->second) out.push_back(c.value);
    return out;
  }

  // The data lines D7..D0 as a bit string at each time any of them moved.
  std::vector<std::string> data_values() const {
    // Used as a sorted set of times first: the bare by_time[c.time] makes an empty string for each
    // moment, so lines that move together give one entry. The second loop fills the strings in.
    std::map<std::uint64_t, std::string> by_time;
    for (int bit = 7; bit >= 0; --bit) {
      for (const Change& c : changes.at(data_line(bit))) by_time[c.time];
    }
    std::vector<std::string> out;
    for (auto& [time, bits] : by_time) {
      // D7 goes first, so the string reads like a binary number: 0x05 on the lines gives
      // "00000101".
      for (int bit = 7; bit >= 0; --bit) bits += value_at(data_line(bit), time);
      out.push_back(bits);
    }
    return out;
  }

  // The last change at or before the given time wins, which relies on the changes being in time
  // order. Before the first change the value is "x".
  std::string value_at(const std::string& name, std::uint64_t time) const {
    std::string value = "x";
    for (const Change& c : changes.at(name))
      if (c.time <= time) value = c.value;
    return value;
  }
};

// Reads the file as words split at white space and understands just the parts of VCD these tests
// need: one-bit signals, time stamps and the sections that declare them.
Vcd parse_vcd(const std::string& text) {
  Vcd vcd;
  std::map<std::string, std::string> names;  // id -> name
  std::istringstream in(text);
  std::string word;
  std::uint64_t now = 0;
  while (in >> word) {
    if (word == "$timescale") {
      std::string part;
      while (in >> part && part != "$end")
        vcd.timescale += (vcd.timescale.empty() ? "" : " ") + part;
    } else if (word == "$var") {
      std::string type, width, id, name, rest;
      in >> type >> width >> id >> name;
      while (in >> rest && rest != "$end") name += " " + rest;
      // An identifier with # or $ could be taken for a time stamp or a keyword by a reader that
      // goes word by word, as this one does.
      if (width != "1" || id.find_first_of("#$") != std::string::npos) vcd.well_formed = false;
      names[id] = name;
      // Makes the empty entry that marks the signal as declared.
      vcd.changes[name];
    } else if (word[0] == '$') {
      // $dumpvars is not skipped, since the values inside it are the initial ones and must be
      // recorded as changes. Its $end then arrives as a word of its own and is ignored. Other
      // sections, $comment among them, are read up to their $end.
      if (word != "$dumpvars" && word != "$end") {
        std::string rest;
        while (in >> rest && rest != "$end") {
        }
      }
    } else if (word[0] == '#') {
      std::uint64_t time = std::stoull(word.substr(1));
      // Equal times count as a fault too: changes at one moment belong under one stamp.
      if (!vcd.times.empty() && time <= vcd.times.back()) vcd.well_formed = false;
      vcd.times.push_back(time);
      now = time;
    } else if (word[0] != '0' && word[0] != '1' && word[0] != 'x') {
      vcd.well_formed = false;  // only 1-bit values are written
    } else {
      // A change is the value followed directly by the identifier, so "1!" sets the signal with
      // identifier "!" to 1.
      std::string id = word.substr(1);
      if (!names.count(id)) vcd.well_formed = false;
      vcd.changes[names[id]].push_back({now, word.substr(0, 1)});
    }
  }
  return vcd;
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char name[] = "/tmp/kov_trace_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the name is needed: TracePort opens the file by its path.
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }

  // The tests destroy the trace before calling this, so that everything it still had to write is
  // in the file.
  std::string read_file() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The trace of the port of `module` at 0x378.
  std::unique_ptr<TracePort> trace_of(sim::SimModule& module) {
    kov::platform::Error error;
    auto trace = TracePort::open(path_, std::make_unique<sim::SimPort>(module, 0x378), 0x378,
                                 trace_clock_, kUnbounded, error);
    EXPECT_TRUE(trace) << kov::platform::describe(error);
    return trace;
  }

  // The reset is tried only if the open succeeded, and the result is true only if both did.
  static bool open_and_reset(Driver& driver) {
    driver.kov_init();
    return driver.kov_open([](DriverEvent) {}, 7, 0x378) == KOV_OK &&
           driver.kov_reset(-1) == KOV_OK;
  }

  std::string path_;
  // Paces the driver and the simulated module. The time stamps in the file come from the separate
  // clock below, so moving that one does not disturb the driver.
  FakeClock clock_;
  // Moves a microsecond with every access, as on hardware.
  FakeMicrosecondClock trace_clock_{1};
};

TEST_F(Trace, HeaderDeclaresOneBitSignalsAtOneMicrosecond) {
  kov::platform::Error error;
  auto trace = TracePort::open(path_, std::make_unique<RecordingPort>(), 0x378, trace_clock_,
                               kUnbounded, error);
  ASSERT_TRUE(trace) << kov::platform::describe(error);
  // No access has been made, so what is read back is what the trace writes by itself on opening
  // and closing.
  trace.reset();
  Vcd vcd = parse_vcd(read_file());
  EXPECT_TRUE(vcd.well_formed);
  EXPECT_EQ(vcd.timescale, "1 us");
  EXPECT_TRUE(vcd.well_formed) << "1-bit wires only, no '#' or '$' as an identifier";
  for (const char* name : {"STROBE", "AUTO_FEED", "INIT", "IRQ_EN", "DIR", "D0", "D1", "D2", "D3",
                           "D4", "D5", "D6", "D7", "PAPER_END", "SELECT"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(vcd.changes.count(name), 1u);
    EXPECT_EQ(vcd.values(name).front().find_first_not_of('x'), std::string::npos)
        << "unknown before the first access";
  }
}

TEST_F(Trace, ShortExchangeShowsTheHandshake) {
  sim::SimModule module(clock_);
  module.set_echo(false);
  auto trace = trace_of(module);
  ASSERT_TRUE(trace);
  {
    // The driver works through the trace, so it lives in an inner block and is gone before the
    // trace is destroyed.
    Driver driver(*trace, clock_);
    ASSERT_TRUE(open_and_reset(driver));
    // Puts a gap of 5000 us between the reset and the send, by which the checks at the end tell
    // the two apart.
    trace_clock_.advance(5000);
    Packet packet{{0xA5}};  // a memory read request: one byte
    // Sending only queues the packet, hence KOV_PENDING; the poll carries out the transfer.
    ASSERT_EQ(driver.kov_send_pkt(packet), KOV_PENDING);
    ASSERT_EQ(driver.kov_poll(), KOV_OK);
    ASSERT_FALSE(probe(driver).tx_busy());
  }
  trace.reset();
  Vcd vcd = parse_vcd(read_file());
  EXPECT_TRUE(vcd.well_formed) << "times must rise strictly";
  // open: 0x34; reset: 0x34 0x24 0x04 0x00 0x04 0x24 0x34; send: request, nibbles.
  EXPECT_EQ(vcd.values("INIT"), (std::vector<std::string>{"x", "1", "0", "1"}));
  // DIR follows bit 5 of the control writes: 0x34 and 0x24 give 1, 0x04 and 0x00 give 0, and 0x24
  // on the way back gives 1 again. The final 0 is the send turning the data lines to outputs.
  // Repeated values leave no entry.
  EXPECT_EQ(vcd.values("DIR"), (std::vector<std::string>{"x", "1", "0", "1", "0"}));
  // Two pulses for one byte: each fall hands over a nibble.
  EXPECT_EQ(vcd.values("STROBE"), (std::vector<std::string>{"x", "0", "1", "0", "1", "0"}));
  // 0xA5 goes low nibble first, 5 as 0101 and then A as 1010, on D3 to D0 with the upper four
  // lines at 0.
  EXPECT_EQ(vcd.data_values(),
            (std::vector<std::string>{"xxxxxxxx", "11111111", "00000101", "00001010"}));
  EXPECT_EQ(vcd.values("AUTO_FEED"), (std::vector<std::string>{"x", "0"}));
  std::vector<std::string> paper_end = vcd.values("PAPER_END");
  EXPECT_EQ(paper_end, (std::vector<std::string>{"x", "1", "0", "1", "0"}));
  // The request came after the clock moved by 5 ms; the accesses before
  // it are a microsecond apart, as the clock moved.
  const auto& strobe = vcd.changes["STROBE"];
  // Entry 0 is the unknown value and entry 1 the idle 0, so entry 2 is the first rise, which
  // starts the send.
  EXPECT_GE(strobe[2].time, 5000u);
  EXPECT_LT(vcd.changes["INIT"].back().time, 5000u);
  EXPECT_LT(vcd.changes["INIT"].back().time, 20u);
}

// The words sigrok-cli's parallel decoder reads from the trace, in upper
// case hexadecimal; nullopt when sigrok-cli is absent. Only the decoder's
// lines count: sigrok-cli 0.7.2 with Python 3.11 may abort while it shuts
// down, after its output is written.
std::optional<std::vector<std::string>> sigrok_words(const std::string& vcd_path,
                                                     const std::string& clock_line) {
  // The shell returns non-zero when the command is not found. The caller then skips the check,
  // which an empty list would turn into a failure.
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) return std::nullopt;
  // Two nibbles make a word with the first one lowest: B then 4 gives 4B. Error output is merged
  // in, and the prefix test below drops it along with anything else that is not a decoded word.
  const std::string command = "sigrok-cli -I vcd -i " + vcd_path +
                              " -P parallel:clk=" + clock_line +
                              ":d0=D0:d1=D1:d2=D2:d3=D3:clock_edge=falling:wordsize=2"
                              ":endianness=little -A parallel=words 2>&1";
  std::vector<std::string> words;
  std::FILE* out = popen(command.c_str(), "r");
  if (!out) return words;
  char line[256];
  while (std::fgets(line, sizeof line, out)) {
    std::string text = line;
    const std::string prefix = "parallel-1: ";
    // rfind from position 0 can match only at the start of the line.
    if (text.rfind(prefix, 0) != 0) continue;
    text = text.substr(prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    words.push_back(text);
  }
  // The exit status is not used, because an abort during shutdown would spoil it even when the
  // words are complete.
  pclose(out);
  return words;
}

// A text Packet the PC sends and one the module offers, recorded and read
// back by sigrok's parallel decoder: nibbles on D0-D3, low nibble first,
// taken when STROBE falls (to the module) or AUTO FEED falls (to the PC).
// The decoder shows a word only once the next one starts, so a second
// Packet follows each.
TEST_F(Trace, SigrokDecodesTheBytesOfPacketsBothWays) {
  sim::SimModule module(clock_);
  module.set_echo(false);
  auto trace = trace_of(module);
  ASSERT_TRUE(trace);
  {
    Driver driver(*trace, clock_);
    ASSERT_TRUE(open_and_reset(driver));
    // In these packets the first byte is the length with itself included: 0x04 for three letters,
    // 0x02 for one.
    for (const Packet& sent : {Packet{{0x04, 'K', 'O', 'V'}}, Packet{{0x02, '!'}}}) {
      ASSERT_EQ(driver.kov_send_pkt(sent), KOV_PENDING);
      ASSERT_EQ(driver.kov_poll(), KOV_OK);
      ASSERT_FALSE(probe(driver).tx_busy());
    }
    module.offer({0x04, 'a', 'b', 'c'});
    module.offer({0x02, '?'});
    // The limit of 100 polls turns a stalled exchange into a failed check below instead of an
    // endless loop.
    for (int received = 0, polls = 0; received < 2 && polls < 100; ++polls) {
      driver.kov_poll();
      Packet packet{};
      std::uint16_t length = 0;
      if (driver.kov_receive_pkt(packet, length) == KOV_OK) ++received;
    }
    ASSERT_EQ(module.offers_waiting(), 0u);
  }
  trace.reset();
  auto to_module = sigrok_words(path_, "STROBE");
  if (!to_module) GTEST_SKIP() << "sigrok-cli not found: the trace was not read by sigrok";
  // Cuts off what was decoded of the second packet. A list that came out short is filled up with
  // empty strings, so the comparison fails cleanly.
  to_module->resize(4);
  EXPECT_EQ(*to_module, (std::vector<std::string>{"04", "4B", "4F", "56"}));
  auto to_pc = sigrok_words(path_, "AUTO_FEED");
  to_pc->resize(4);
  EXPECT_EQ(*to_pc, (std::vector<std::string>{"04", "61", "62", "63"}));
}

TEST_F(Trace, EveryAccessIsPassedOn) {
  auto inner = std::make_unique<RecordingPort>();
  // Taken before the port is moved into the trace, which then owns it. The reference is good only
  // until the trace is reset, so the accesses are compared before that.
  RecordingPort& recording = *inner;
  recording.set_value(0x279, 0x6F);
  // The ECR of this port: 0x278 + 0x402.
  recording.set_value(0x67A, 0x15);
  kov::platform::Error error;
  auto trace = TracePort::open(path_, std::move(inner), 0x278, trace_clock_, kUnbounded, error);
  ASSERT_TRUE(trace) << kov::platform::describe(error);
  trace->write_port(0x27A, 0x24);
  EXPECT_EQ(trace->read_port(0x279), 0x6F);
  EXPECT_EQ(trace->read_port(0x67A), 0x15);
  trace->write_port(0x67A, 0x35);
  std::vector<PortAccess> expected = {{PortAccess::kWrite, 0x27A, 0x24},
                                      {PortAccess::kRead, 0x279, 0x6F},
                                      {PortAccess::kRead, 0x67A, 0x15},
                                      {PortAccess::kWrite, 0x67A, 0x35}};
  EXPECT_EQ(recording.accesses(), expected);
  trace.reset();
  Vcd vcd = parse_vcd(read_file());
  // The status byte 0x6F is 0110 1111: bit 4, SELECT, is 0 and bit 5, PAPER_END, is 1.
  EXPECT_EQ(vcd.values("SELECT"), (std::vector<std::string>{"x", "0"}));
  EXPECT_EQ(vcd.values("PAPER_END"), (std::vector<std::string>{"x", "1"}));
  EXPECT_EQ(vcd.data_values(), (std::vector<std::string>{"xxxxxxxx"}))
      << "the ECR is not the data register";
}

TEST_F(Trace, UnwritableFileIsAnError) {
  kov::platform::Error error;
  auto trace = TracePort::open("/nonexistent-dir/trace.vcd", std::make_unique<RecordingPort>(),
                               0x378, trace_clock_, kUnbounded, error);
  EXPECT_FALSE(trace);
  EXPECT_NE(kov::platform::describe(error).find("/nonexistent-dir/trace.vcd"), std::string::npos)
      << kov::platform::describe(error);
  EXPECT_NE(kov::platform::describe(error).find("KOV_TRACE"), std::string::npos)
      << kov::platform::describe(error);
}

// A send grows the trace by megabytes a second: at its bound the trace
// notes it once, stops growing, stays a readable VCD, and the port goes on.
TEST_F(Trace, StopsAtItsBoundSaysSoOnceAndPassesEveryAccessOn) {
  // Small enough that the fifty sends below run well past it.
  constexpr std::uint64_t kLimit = 4000;
  sim::SimModule module(clock_);
  kov::platform::Error error;
  auto trace = TracePort::open(path_, std::make_unique<sim::SimPort>(module, 0x378), 0x378,
                               trace_clock_, kLimit, error);
  ASSERT_TRUE(trace) << kov::platform::describe(error);
  int told = 0;
  trace->set_full_listener([&told] { ++told; });
  module.set_echo(false);
  {
    Driver driver(*trace, clock_);
    ASSERT_TRUE(open_and_reset(driver));
    const Packet text{{0x06, 'h', 'e', 'l', 'l', 'o'}};
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(driver.kov_send_pkt(text), KOV_PENDING) << "send " << i;
      ASSERT_EQ(driver.kov_poll(), KOV_OK);
    }
  }
  EXPECT_TRUE(trace->full());
  EXPECT_EQ(told, 1);
  // Counted in the simulated module, at the far end of the port, so it shows what got through and
  // not just what the driver reported.
  EXPECT_EQ(module.packets_received(), 50u)
      << "the accesses past the bound must still reach the port";
  trace.reset();

  const std::string vcd = read_file();
  // The limit covers the whole file, so the note and the closing time stamp must fit inside it as
  // well.
  EXPECT_LE(vcd.size(), kLimit);
  EXPECT_GT(vcd.size(), kLimit - 200) << "the bound is used, not given away";
  const std::string note = "$comment " + TracePort::full_message(kLimit) + " $end\n";
  // The first and last finds agree when the note occurs once, but also when it is missing, which
  // the next check rules out.
  EXPECT_EQ(vcd.find(note), vcd.rfind(note)) << vcd;
  ASSERT_NE(vcd.find(note), std::string::npos) << vcd;
  // A last line cut short at the bound would lack its newline.
  EXPECT_EQ(vcd.substr(vcd.size() - 1), "\n");
  EXPECT_EQ(vcd.substr(vcd.find(note) + note.size()).front(), '#')
      << "a closing time stamp follows";
  EXPECT_FALSE(parse_vcd(vcd).values("STROBE").empty());
}

TEST_F(Trace, BelowItsBoundNothingIsNoted) {
  kov::platform::Error error;
  {
    // The block ends the trace before the file is read, so a note written on closing would be seen
    // too.
    auto trace = TracePort::open(path_, std::make_unique<RecordingPort>(), 0x378, trace_clock_,
                                 1000000, error);
    ASSERT_TRUE(trace) << kov::platform::describe(error);
    trace->write_port(0x37A, 0x04);
    EXPECT_FALSE(trace->full());
  }
  EXPECT_EQ(read_file().find("$comment"), std::string::npos);
}

TEST_F(Trace, APlantedSymbolicLinkIsRefusedAndItsTargetUntouched) {
  const std::string target = path_ + ".target";
  std::ofstream(target) << "precious\n";
  // The fixture has already created a file under this name, and symlink fails if the name is
  // taken.
  unlink(path_.c_str());
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  kov::platform::Error error;
  EXPECT_FALSE(TracePort::open(path_, std::make_unique<RecordingPort>(), 0x378, trace_clock_,
                               kUnbounded, error));
  EXPECT_NE(error.cause.find("symbolic link"), std::string::npos) << error.cause;
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  // Opening through the link for writing would have truncated or overwritten this text.
  EXPECT_EQ(line, "precious");
  // TearDown unlinks the path itself, which removes the link and not what it points to.
  unlink(target.c_str());
}

}  // namespace
}  // namespace kov::platform
