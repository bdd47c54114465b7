// The protocol decoder over the port traces (KOV_TRACE) of real runs:
// kovdemo on the simulated module and on kovsim with stalls, and kovdemo
// --check. The Packets it reads equal, in order and byte for byte, the
// Packet log (KOV_LOG) of the same run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/decoder/decoder_fixture.h"
#include "tests/decoder/sigrok_decoder.h"
#include "tests/support/child_process.h"
#include "tests/support/tmux_session.h"

namespace kov::testing {
namespace {

using Lines = std::vector<std::string>;

// "TX 06 68 69" from a Packet annotation: its direction and its bytes.
std::string direction_and_bytes(const std::string& annotation) {
  const auto open = annotation.rfind('[');
  if (open == std::string::npos || annotation.back() != ']') return "not a Packet: " + annotation;
  return annotation.substr(0, 2) + " " + annotation.substr(open + 1, annotation.size() - open - 2);
}

// "TX 06 68 69" from each line of a Packet log: direction, then bytes.
Lines logged_packets(const std::string& log) {
  Lines packets;
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);  // the header line
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int field = 0; field < 5; ++field) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma - start));
      start = comma == std::string::npos ? line.size() : comma + 1;
    }
    packets.push_back(fields[1] + " " + fields[4]);
  }
  return packets;
}

// The bytes of the Packets of one direction, one after the other.
std::string bytes_of(const Lines& packets, const std::string& direction) {
  std::string bytes;
  for (const std::string& packet : packets) {
    if (packet.rfind(direction, 0) != 0) continue;
    std::istringstream hex(packet.substr(3));
    for (unsigned value; hex >> std::hex >> value;) bytes += static_cast<char>(value);
  }
  return bytes;
}

// Equal, or where the two first part.
::testing::AssertionResult same_packets(const Lines& decoded, const Lines& logged) {
  if (decoded == logged) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < decoded.size() && i < logged.size() && decoded[i] == logged[i]) ++i;
  return ::testing::AssertionFailure()
         << decoded.size() << " Packets decoded, " << logged.size() << " logged; Packet " << i
         << " decoded as '" << (i < decoded.size() ? decoded[i] : "(none)") << "', logged as '"
         << (i < logged.size() ? logged[i] : "(none)") << "'";
}

class RealRun : public DecoderTest {
 protected:
  void TearDown() override {
    session_.reset();
    kovsim_.reset();
    DecoderTest::TearDown();
  }

  // kovsim with `options` on a socket in the test's folder; the
  // environment that points kovdemo at it.
  std::string start_kovsim(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = options;
    arguments.push_back(path("kov.sock"));
    kovsim_ = std::make_unique<ChildProcess>(KOVSIM_PATH, arguments, path("kovsim.out"));
    EXPECT_TRUE(wait_for_path(path("kov.sock"))) << "kovsim did not create its socket";
    return "KOV_LPT=bridge:" + path("kov.sock");
  }

  // kovdemo in tmux, tracing its port and logging its Packets.
  void start_kovdemo(const std::string& environment) {
    const std::string run = "exec env LANG=C.UTF-8 KOV_TRACE=trace.vcd KOV_LOG=log.csv " +
                            environment + " " + KOVDEMO_PATH + " 2>stderr";
    TmuxOptions options;
    options.working_directory = dir_.string();
    session_ = std::make_unique<TmuxSession>("sh -c " + shell_quote(run), options);
    ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10")) << session_->capture();
  }

  // Types a command line and waits until the Packet log holds `text` at
  // least `times` times: what the command sends has crossed.
  void type(const std::string& line, const std::string& text, int times) {
    session_->send_text(line);
    session_->send_keys("Enter");
    EXPECT_TRUE(
        session_->wait_until([&] { return logged(text) >= times; }, std::chrono::seconds(20)))
        << line << ": '" << text << "' logged " << logged(text) << " times\n"
        << session_->capture();
  }

  int logged(const std::string& text) const {
    const std::string log = read_file(path("log.csv"));
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // Texts both ways (the echo station answers each), one cut into pieces,
  // with the preamble; a memory write and a read.
  void texts_and_memory() {
    type("s hello", "\"hello\"", 2);
    type("s $ a text longer than one Packet can carry, in pieces", "\"et can carry, in pieces\"",
         2);
    type("w 20 5a", ",A0 5A,", 1);
    type("d 20", ",A0 5A,", 2);
  }

  // Ends kovdemo just after a periodic link check has been answered. The
  // driver leaves the module's answer to its last nibble for the next
  // request to read, and its close writes the data lines without waiting
  // for it; while a stall holds that answer back, the trace shows the data
  // lines moving under a valid nibble. After an answered check the answer
  // has been read, and the next check is two seconds away.
  void quit_after_link_check() {
    const std::string answer = ",RX,80,2,80 00,";
    const int answered = logged(answer);
    EXPECT_TRUE(
        session_->wait_until([&] { return logged(answer) > answered; }, std::chrono::seconds(10)))
        << "no link check was answered";
    session_->send_keys("F3");
    ASSERT_TRUE(session_->wait_for_exit(std::chrono::seconds(20))) << session_->capture();
    EXPECT_EQ(session_->exit_status(), 0) << read_file(path("stderr"));
  }

  DecoderOutput decoded(const std::string& classes) {
    DecoderOutput output = decode_trace(path("trace.vcd"), classes);
    EXPECT_FALSE(decoder_failed(output.errors)) << output.errors;
    return output;
  }

  Lines decoded_packets() {
    Lines packets;
    for (const std::string& line : decoded("packet-tx:packet-rx").annotations)
      packets.push_back(direction_and_bytes(line));
    return packets;
  }

  // What the decoder read of the run against its Packet log.
  void expect_decoded_as_logged(const Lines& resets) {
    const Lines logged = logged_packets(read_file(path("log.csv")));
    EXPECT_TRUE(same_packets(decoded_packets(), logged));
    EXPECT_EQ(decoded("fault").annotations, Lines{});
    EXPECT_EQ(decoded("reset").annotations, resets);
    for (const char* direction : {"tx", "rx"}) {
      SCOPED_TRACE(direction);
      std::string errors;
      const std::string binary = decode_binary(path("trace.vcd"), direction, errors);
      EXPECT_FALSE(decoder_failed(errors)) << errors;
      EXPECT_EQ(binary, bytes_of(logged, direction == std::string("tx") ? "TX" : "RX"));
    }
  }

  std::unique_ptr<ChildProcess> kovsim_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(RealRun, SimulatedModuleWithATestModeReset) {
  start_kovdemo("");
  texts_and_memory();
  type("r 3", "\"hello\"", 2);  // a reset moves no Packet
  type("r", "\"hello\"", 2);
  type("s after", "\"after\"", 2);
  quit_after_link_check();
  expect_decoded_as_logged({"Reset, normal mode", "Reset into test mode 3", "Reset, normal mode"});
}

// The stalls stop transfers half-way (the driver counts bad Packets); the
// decoder joins each stopped Packet with the run that completes it.
TEST_F(RealRun, KovsimWithStalls) {
  start_kovdemo(start_kovsim({"--stall", "7:30"}));
  texts_and_memory();
  session_->send_text("a");
  session_->send_keys("Enter");
  ASSERT_TRUE(session_->wait_for("Tx Pkts Bad")) << session_->capture();
  std::string bad_line;
  for (const std::string& row : session_->screen())
    if (row.find("Tx Pkts Bad") != std::string::npos) bad_line = row;
  EXPECT_EQ(bad_line.find("Tx Pkts Bad   :          0,"), std::string::npos)
      << "no transfer was stopped: " << bad_line;
  quit_after_link_check();
  expect_decoded_as_logged({"Reset, normal mode"});
}

// --check logs no Packet: it reads module memory at addresses 0 and 1.
TEST_F(RealRun, CheckReadsTwoAddresses) {
  const std::string command = "cd " + shell_quote(dir_.string()) + " && KOV_TRACE=trace.vcd " +
                              KOVDEMO_PATH + " --check >check.out";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(path("check.out"));
  EXPECT_TRUE(same_packets(decoded_packets(), {"TX 80", "RX 80 00", "TX 81", "RX 81 10"}));
  EXPECT_EQ(decoded("fault").annotations, Lines{});
  EXPECT_EQ(decoded("reset").annotations, Lines{"Reset, normal mode"});
}

}  // namespace
}  // namespace kov::testing
