// The VCD trace, read back by a small parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/backends/trace_port.h"
#include "platform/clocks.h"
#include "platform/recording_port.h"
#include "sim/sim_port.h"

namespace kov::platform {
namespace {

// The value stays text exactly as the file wrote it, so leading zeros and unknown bits survive: a
// vector can read 00000101 or xxxxxxxx.
struct Change {
  std::uint64_t time;
  std::string value;  // "0", "1", "x" or the bits of a vector
  friend bool operator==(const Change&, const Change&) = default;
};

// What a VCD file says: its timescale, its signals by name, and every value
// change of each signal in order.
struct Vcd {
  std::string timescale;
  std::map<std::string, std::vector<Change>> changes;
  std::vector<std::uint64_t> times;
  // Once false it stays false. The parser reads on after a bad time or an undeclared id, so the
  // values can still be inspected.
  bool well_formed = true;

  // The values a signal took, without their times.
  std::vector<std::string> values(const std::string& name) const {
    // An undeclared name gives an empty list, so a comparison with expected values fails normally.
    // The lookup uses find because operator[] would insert the name and cannot be called on a
    // const map.
    std::vector<std::string> out;
    auto found = changes.find(name);
    if (found == changes.end()) return out;
    for (const Change& c : found->second) out.push_back(c.value);
    return out;
  }
};

// Reads the text word by word; the first character of a word tells a directive, a time, a vector
// change or a scalar change apart. The last time seen is kept in now and stamped on the changes
// that follow it, and changes ahead of the first time get 0.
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
      // A name may span several words: DATA and [7:0] are joined to "DATA [7:0]", the key the
      // tests look up.
      std::string type, width, id, name, rest;
      in >> type >> width >> id >> name;
      while (in >> rest && rest != "$end") name += " " + rest;
      names[id] = name;
      // The bare lookup creates an empty list, so a declared signal is found in the map even if it
      // never gets a value.
      vcd.changes[name];
    } else if (word[0] == '$') {
      // The words inside $dumpvars are ordinary value changes, so only the keyword and its $end
      // are skipped. Any other directive is dropped together with its contents.
      if (word != "$dumpvars" && word != "$end") {
        std::string rest;
        while (in >> rest && rest != "$end") {
        }
      }
    } else if (word[0] == '#') {
      std::uint64_t time = std::stoull(word.substr(1));
      // An equal time counts as a fault too, so all changes of one instant have to stand under a
      // single time mark.
      if (!vcd.times.empty() && time <= vcd.times.back()) vcd.well_formed = false;
      vcd.times.push_back(time);
      now = time;
    } else if (word[0] == 'b') {
      std::string id;
      in >> id;
      // With an unknown id, names[id] below adds an empty name, so the change lands under the
      // empty key instead of being lost.
      if (!names.count(id)) vcd.well_formed = false;
      vcd.changes[names[id]].push_back({now, word.substr(1)});
    } else {
      // A scalar change is one word with no space: the first character is the value and the rest
      // is the id.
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
    // This has to be a writable array, because mkstemp replaces the X's in place with the name it
    // picked. The descriptor is closed at once, since only the unique path is needed.
    char name[] = "/tmp/kov_trace_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }

  std::string read_file() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string path_;
  // As a fixture member the clock outlives the modules, ports and drivers that the test bodies
  // build on it.
  FakeClock clock_;
};

TEST_F(Trace, HeaderDeclaresTheSignalsAtOneMicrosecond) {
  std::string error;
  auto trace = TracePort::open(path_, std::make_unique<RecordingPort>(), 0x378, clock_, error);
  ASSERT_TRUE(trace) << error;
  trace.reset();
  Vcd vcd = parse_vcd(read_file());
  EXPECT_TRUE(vcd.well_formed);
  EXPECT_EQ(vcd.timescale, "1 us");
  for (const char* name :
       {"STROBE", "AUTO_FEED", "INIT", "IRQ_EN", "DIR", "DATA [7:0]", "PAPER_END", "SELECT"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(vcd.changes.count(name), 1u);
    // Searching for anything other than x covers both widths, a single x and the eight of DATA.
    EXPECT_EQ(vcd.values(name).front().find_first_not_of('x'), std::string::npos)
        << "unknown before the first access";
  }
}

TEST_F(Trace, ShortExchangeShowsTheHandshake) {
  sim::SimModule module(clock_);
  module.set_echo(false);
  std::string error;
  auto trace =
      TracePort::open(path_, std::make_unique<sim::SimPort>(module, 0x378), 0x378, clock_, error);
  ASSERT_TRUE(trace) << error;
  {
    // The inner block ends the driver's life before trace.reset() destroys the port it works on.
    Driver driver(*trace, clock_);
    driver.kov_init();
    ASSERT_EQ(driver.kov_open([](DriverEvent) {}, 7, 0x378), KOV_OK);
    ASSERT_EQ(driver.kov_reset(-1), KOV_OK);
    clock_.advance(5);
    Packet packet{{0xA5}};  // a memory read request: one byte
    // Sending only queues the packet, hence KOV_PENDING; the kov_poll that follows carries it out,
    // after which tx_busy is false.
    ASSERT_EQ(driver.kov_send_pkt(packet), KOV_PENDING);
    ASSERT_EQ(driver.kov_poll(), KOV_OK);
    ASSERT_FALSE(driver.tx_busy());
  }
  trace.reset();
  Vcd vcd = parse_vcd(read_file());
  EXPECT_TRUE(vcd.well_formed) << "times must rise strictly";
  // open: 0x34; reset: 0x34 0x24 0x04 0x00 0x04 0x24 0x34; send: request, nibbles.
  EXPECT_EQ(vcd.values("INIT"), (std::vector<std::string>{"x", "1", "0", "1"}));
  // DIR is bit 0x20 of the control values listed above: 1 in 0x34 and 0x24, 0 in 0x04 and 0x00, 1
  // again from the second 0x24. The send then takes it to 0. Repeated equal values add no entry.
  EXPECT_EQ(vcd.values("DIR"), (std::vector<std::string>{"x", "1", "0", "1", "0"}));
  EXPECT_EQ(vcd.values("STROBE"), (std::vector<std::string>{"x", "0", "1", "0", "1", "0"}));
  // The byte 0xA5 goes out low nibble first: 5 is 0101, then A is 1010, each in the lower four
  // data bits.
  EXPECT_EQ(vcd.values("DATA [7:0]"),
            (std::vector<std::string>{"xxxxxxxx", "11111111", "00000101", "00001010"}));
  EXPECT_EQ(vcd.values("AUTO_FEED"), (std::vector<std::string>{"x", "0"}));
  std::vector<std::string> paper_end = vcd.values("PAPER_END");
  EXPECT_EQ(paper_end, (std::vector<std::string>{"x", "1", "0", "1", "0"}));
  // The request came after the clock moved by 5 ms.
  const auto& strobe = vcd.changes["STROBE"];
  // Entry 2 is the first rise of STROBE, after the unknown and the idle 0. The 5 ms advance is
  // 5000 units at 1 us, which separates the reset from the send.
  EXPECT_GE(strobe[2].time, 5000u);
  EXPECT_LT(vcd.changes["INIT"].back().time, 5000u);
}

TEST_F(Trace, EveryAccessIsPassedOn) {
  auto inner = std::make_unique<RecordingPort>();
  // Ownership moves into the trace port below, so this reference is valid only until
  // trace.reset(); the recorded accesses are compared before that.
  RecordingPort& recording = *inner;
  recording.set_value(0x279, 0x6F);
  recording.set_value(0x67A, 0x15);
  std::string error;
  auto trace = TracePort::open(path_, std::move(inner), 0x278, clock_, error);
  ASSERT_TRUE(trace) << error;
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
  // The status byte 0x6F has bit 0x10 clear and bit 0x20 set, which gives SELECT 0 and PAPER_END
  // 1.
  EXPECT_EQ(vcd.values("SELECT"), (std::vector<std::string>{"x", "0"}));
  EXPECT_EQ(vcd.values("PAPER_END"), (std::vector<std::string>{"x", "1"}));
  EXPECT_EQ(vcd.values("DATA [7:0]"), (std::vector<std::string>{"xxxxxxxx"}))
      << "the ECR is not the data register";
}

TEST_F(Trace, UnwritableFileIsAnError) {
  std::string error;
  // The directory does not exist, so the file cannot be created. The failure has to come back as
  // an empty result plus a message naming both the path and KOV_TRACE.
  auto trace = TracePort::open("/nonexistent-dir/trace.vcd", std::make_unique<RecordingPort>(),
                               0x378, clock_, error);
  EXPECT_FALSE(trace);
  EXPECT_NE(error.find("/nonexistent-dir/trace.vcd"), std::string::npos) << error;
  EXPECT_NE(error.find("KOV_TRACE"), std::string::npos) << error;
}

}  // namespace
}  // namespace kov::platform
