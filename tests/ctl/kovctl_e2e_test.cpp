// The built kovctl against kovsim over the port bridge: two stations on
// one air, one running `kovctl echo` or `listen`, the other the command
// under test; what kovctl reports is checked against kovsim's air log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tmux_session.h"

namespace kov::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number in a line of the range table, such as "lost          36"
// (the table follows the status lines, which start the same way).
long table_value(const std::string& out, const std::string& name) {
  long value = -1;
  for (const std::string& line : lines_of(out))
    if (line.rfind(name + "  ", 0) == 0) value = std::stol(line.substr(name.size()));
  if (value < 0) ADD_FAILURE() << "no line '" << name << "' in\n" << out;
  return value;
}

class KovctlE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kovctl-e2e-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    far_.reset();
    kovsim_.reset();
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Appended, not added up from a literal: GCC 12's -O3 warns on that.
  std::string port(int station) const {
    std::string socket = "s";
    socket += std::to_string(station);
    std::string backend = "bridge:";
    backend += path(socket);
    return backend;
  }
  std::string air_log() const { return read_file(path("air.log")); }

  // kovsim serving two modules on one air.
  void start_kovsim(std::vector<std::string> options) {
    options.insert(options.end(), {"--air-log", path("air.log"), path("s1"), path("s2")});
    kovsim_ = std::make_unique<ChildProcess>(KOVSIM_PATH, options, path("kovsim.out"));
    ASSERT_TRUE(wait_for_path(path("s1")) && wait_for_path(path("s2")));
  }

  // kovctl on a station, in the background: the far end of a test.
  void start_far(int station, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port(station)});
    far_ = std::make_unique<ChildProcess>(KOVCTL_PATH, args, path("far.out"), path("far.err"));
  }
  // The far end's output once it has ended by itself.
  std::string far_output(seconds timeout) {
    const std::optional<int> status = far_->wait(timeout);
    EXPECT_EQ(status, 0) << read_file(path("far.err"));
    return read_file(path("far.out"));
  }

  // Sends probes from station 1 until `heard` says the far end has one:
  // only then does it listen (until a program opens it, a module is held
  // in reset, off the air).
  void probe_until(const std::function<bool()>& heard) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      ASSERT_EQ(kovctl(1, {"send", "probe"}).status, 0);
      for (int wait = 0; wait < 20; ++wait) {
        if (heard()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    FAIL() << "the far end never heard a probe";
  }
  // Until the far end's echo of a probe is on the air.
  void probe_echo() {
    probe_until(
        [&] { return air_log().find("from=2 to=1 length=6 delivered") != std::string::npos; });
  }
  // Until the far end's listen printed a probe.
  void probe_listen() {
    probe_until([&] { return read_file(path("far.out")).find("probe") != std::string::npos; });
  }

  // kovctl on a station until it ends, with `input` on its standard input.
  Result kovctl(int station, std::vector<std::string> args, const std::string& input = "",
                seconds timeout = seconds(120)) {
    args.insert(args.begin(), {"--port", port(station)});
    std::ofstream(path("in.txt")) << input;
    ChildStreams streams{path("out.txt"), path("err.txt")};
    streams.in_file = path("in.txt");
    ChildProcess run(KOVCTL_PATH, args, streams);
    const std::optional<int> status = run.wait(timeout);
    EXPECT_TRUE(status) << "kovctl did not end";
    return {status.value_or(-1), read_file(path("out.txt")), read_file(path("err.txt"))};
  }

  fs::path dir_;
  std::unique_ptr<ChildProcess> kovsim_;
  std::unique_ptr<ChildProcess> far_;
};

// From the air log: the sequence numbers whose round trip was lost, either
// way. Station 1's texts go on the air in sequence order, and station 2
// echoes the ones it got, in the order it got them.
std::vector<long> lost_in_air_log(const std::string& log) {
  std::vector<long> lost;
  std::vector<long> delivered;
  long sent = 0;
  std::size_t echoes = 0;
  for (const std::string& line : lines_of(log)) {
    if (line.find(" from=1 to=2 ") != std::string::npos) {
      if (line.find(" delivered") != std::string::npos)
        delivered.push_back(sent);
      else
        lost.push_back(sent);
      ++sent;
    } else if (line.find(" from=2 to=1 ") != std::string::npos) {
      if (line.find(" delivered") == std::string::npos && echoes < delivered.size())
        lost.push_back(delivered[echoes]);
      ++echoes;
    }
  }
  std::sort(lost.begin(), lost.end());
  return lost;
}

std::vector<long> lost_in_csv(const std::string& csv) {
  std::vector<long> lost;
  for (const std::string& row : lines_of(csv))
    if (row.size() > 5 && row.compare(row.size() - 5, 5, ",lost") == 0)
      lost.push_back(std::stol(row));
  return lost;
}

TEST_F(KovctlE2eTest, RangeLossIsTheAirLogsLossPacketForPacket) {
  start_kovsim({"--loss", "0.1", "--seed", "11", "--no-collisions", "--air-rate", "100000"});
  start_far(2, {"echo"});
  probe_echo();
  const std::size_t probes = air_log().size();
  const int count = 1000;
  const Result range =
      kovctl(1, {"range", "--count", std::to_string(count), "--size", "8", "--interval", "10",
                 "--timeout", "1000", "--csv", path("range.csv")});
  ASSERT_EQ(range.status, 0) << range.err;
  EXPECT_EQ(far_->stop(SIGINT), 0) << "SIGINT ends echo in order";
  kovsim_->stop(SIGTERM);

  const std::vector<long> from_air = lost_in_air_log(air_log().substr(probes));
  const std::vector<long> from_csv = lost_in_csv(read_file(path("range.csv")));
  EXPECT_EQ(table_value(range.out, "sent"), count);
  EXPECT_EQ(table_value(range.out, "lost"), static_cast<long>(from_air.size())) << range.out;
  EXPECT_EQ(from_csv, from_air);
  EXPECT_EQ(table_value(range.out, "duplicated"), 0);
  EXPECT_EQ(table_value(range.out, "corrupted"), 0);
  // A round trip is lost with 1 - 0.9^2 = 0.19; five standard deviations
  // of the binomial either side.
  const double p = 1 - 0.9 * 0.9;
  const double spread = 5 * std::sqrt(count * p * (1 - p));
  const long lost = table_value(range.out, "lost");
  EXPECT_NEAR(lost, count * p, spread) << range.out;
}

TEST_F(KovctlE2eTest, AnIntervalShorterThanTwoAirTimesShowsCollisions) {
  // 28 bytes at 9600 bit/s are 23 ms on the air; a Packet every 10 ms
  // meets the echo of the one before.
  start_kovsim({"--seed", "5"});
  start_far(2, {"echo"});
  probe_echo();
  const std::size_t probes = air_log().size();
  const Result range = kovctl(1, {"range", "--count", "40", "--size", "27", "--interval", "10"});
  ASSERT_EQ(range.status, 0) << range.err;
  far_->stop(SIGINT);
  kovsim_->stop(SIGTERM);
  const std::string log = air_log().substr(probes);
  EXPECT_NE(log.find("lost: collision"), std::string::npos) << log;
  EXPECT_EQ(table_value(range.out, "lost"), static_cast<long>(lost_in_air_log(log).size()))
      << range.out << log;
  EXPECT_GT(table_value(range.out, "lost"), 0);
  EXPECT_NE(range.out.find("can collide on the air"), std::string::npos) << range.out;
}

TEST_F(KovctlE2eTest, SaveAndLoadGiveTwoModulesTheSameMemory) {
  start_kovsim({"--no-echo"});
  ASSERT_EQ(kovctl(1, {"write", "01=20", "06=0C", "10=AB", "2A=5C", "3F=01"}).status, 0);
  ASSERT_EQ(kovctl(1, {"save", path("profile.txt")}).status, 0);
  const Result load = kovctl(2, {"load", path("profile.txt")});
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_NE(load.out.find("5 bytes loaded and verified"), std::string::npos) << load.out;
  const Result first = kovctl(1, {"read"});
  const Result second = kovctl(2, {"read"});
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_NE(first.out.find("(28H) FF FF 5C FF"), std::string::npos) << first.out;
}

TEST_F(KovctlE2eTest, ADamagedProfileLeavesTheModuleAsItWas) {
  start_kovsim({"--no-echo"});
  const Result before = kovctl(1, {"read"});
  // Good lines that would change the module, then one that does not parse.
  std::ofstream(path("damaged.txt")) << "01 = 20\n10 = 00\n11 = 00\n12 = zz\n";
  const Result load = kovctl(1, {"load", path("damaged.txt")});
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.err.find("line 4: 'zz' is not a byte value"), std::string::npos) << load.err;
  EXPECT_EQ(kovctl(1, {"read"}).out, before.out);
}

TEST_F(KovctlE2eTest, SendFromAPipeOfTenThousandLines) {
  start_kovsim({"--air-rate", "100000"});
  const int count = 10000;
  start_far(2, {"listen"});
  probe_listen();
  const std::size_t probes = lines_of(read_file(path("far.out"))).size();
  std::string input;
  for (int i = 0; i < count; ++i) input += "line " + std::to_string(i) + "\n";
  const Result send = kovctl(1, {"send", "-"}, input, seconds(150));
  ASSERT_EQ(send.status, 0) << send.err;
  // Every line on the air once and in order: the far station heard them so.
  std::vector<std::string> heard;
  for (int wait = 0; wait < 1500 && heard.size() < probes + count; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    heard = lines_of(read_file(path("far.out")));
  }
  EXPECT_EQ(far_->stop(SIGINT), 0);
  heard = lines_of(read_file(path("far.out")));
  ASSERT_GE(heard.size(), probes);
  heard.erase(heard.begin(), heard.begin() + static_cast<long>(probes));
  EXPECT_EQ(heard, lines_of(input));
}

TEST_F(KovctlE2eTest, ListenJsonParsesWithAJsonParser) {
  if (std::system("python3 -c 'import json' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 is not installed: no JSON parser to check with";
  start_kovsim({"--air-rate", "100000"});
  start_far(2, {"listen", "--count", "4", "--format", "json", "--timeout", "60"});
  probe_listen();
  const Result send = kovctl(1, {"send", "plain", "quote \" and \\ back", "high \x80\xFF\x01"});
  ASSERT_EQ(send.status, 0) << send.err;
  const std::string json = far_output(seconds(60));
  ASSERT_EQ(lines_of(json).size(), 4u) << json;
  std::ofstream(path("check.py")) << "import json, sys\n"
                                     "texts = [json.loads(line)['text'] for line in sys.stdin]\n"
                                     "print(repr(texts))\n";
  std::FILE* pipe =
      popen(("python3 " + path("check.py") + " < " + path("far.out") + " 2>&1").c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[512] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  EXPECT_EQ(pclose(pipe), 0) << std::string(buffer, got);
  EXPECT_EQ(std::string(buffer, got),
            "['probe', 'plain', 'quote \" and \\\\ back', 'high \\x80\xC3\xBF\\x01']\n")
      << "U+00FF is printable to Python";
}

// A Packet log that takes no line is said at once, and the run ends with
// the count and status 1 although the command itself went well.
TEST_F(KovctlE2eTest, APacketLogThatCannotBeWrittenIsToldAndCounted) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  start_kovsim({});
  const std::string command = "KOV_LOG=/dev/full " + std::string(KOVCTL_PATH) + " --port " +
                              port(1) + " send hello 2>&1; echo status=$?";
  const std::string output = shell_output("sh -c " + shell_quote(command));
  const std::string told =
      "kovctl: Packet log /dev/full: No space left on device; Packets are no longer logged";
  EXPECT_NE(output.find(told), std::string::npos) << output;
  EXPECT_EQ(output.find(told), output.rfind(told)) << "told more than once: " << output;
  EXPECT_NE(output.find(" not logged to /dev/full: No space left on device"), std::string::npos)
      << output;
  EXPECT_NE(output.find("status=1"), std::string::npos) << output;
}

TEST_F(KovctlE2eTest, NoModuleIsOneLineAndStatusOne) {
  // No kovsim on the socket.
  const Result status = kovctl(1, {"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(lines_of(status.err).size(), 1u) << status.err;
  EXPECT_NE(status.err.find("kovctl:"), std::string::npos) << status.err;
}

}  // namespace
}  // namespace kov::testing
