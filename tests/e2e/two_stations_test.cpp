// Two kovdemo, each in its own tmux session at 80x25, on one kovsim that
// serves a module on each of two sockets over one shared air.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tmux_session.h"

namespace kov::testing {
namespace {

namespace fs = std::filesystem;

class TwoStationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    dir_ = fs::temp_directory_path() /
           ("kovdemo-two-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    stations_.clear();
    kovsim_.reset();
    fs::remove_all(dir_);
  }

  std::string socket(int station) const {
    std::string name = "s";  // appended: GCC 12 -O3 warns on "s" + a temporary (-Wrestrict)
    name += std::to_string(station);
    return (dir_ / name).string();
  }
  std::string air_log() const { return read_file(dir_ / "air.log"); }

  // kovsim on two sockets, its air lines in air.log; then a kovdemo on
  // each, with a Packet log of its own.
  void start(std::vector<std::string> options) {
    options.push_back(socket(1));
    options.push_back(socket(2));
    kovsim_ = std::make_unique<ChildProcess>(KOVSIM_PATH, options, (dir_ / "air.log").string());
    ASSERT_TRUE(wait_for_path(socket(1)) && wait_for_path(socket(2)));
    for (int station : {1, 2}) {
      const std::string n = std::to_string(station);
      const std::string run = "exec env LANG=C.UTF-8 KOV_LPT=bridge:" + socket(station) +
                              " KOV_LOG=" + n + ".csv " + KOVDEMO_PATH + " 2>stderr" + n;
      TmuxOptions tmux;
      tmux.working_directory = dir_.string();
      stations_.push_back(std::make_unique<TmuxSession>("sh -c " + shell_quote(run), tmux));
    }
    for (auto& station : stations_) {
      // Ready once the memory display has been read from its module.
      ASSERT_TRUE(station->wait_for("(01H) Preamble    : 10")) << station->capture();
    }
  }

  TmuxSession& station(int n) { return *stations_[n - 1]; }
  void type_line(int n, const std::string& line) {
    station(n).send_text(line);
    station(n).send_keys("Enter");
  }
  bool air_log_has(const std::string& text) {
    return station(1).wait_until([&] { return air_log().find(text) != std::string::npos; });
  }

  fs::path dir_;
  std::unique_ptr<ChildProcess> kovsim_;
  std::vector<std::unique_ptr<TmuxSession>> stations_;
};

TEST_F(TwoStationsTest, ATextTypedOnOneIsReceivedOnTheOtherOnlyAndBothLogIt) {
  start({"--seed", "1"});
  EXPECT_NE(air_log().find("air: 9600 bit/s, loss 0, seed 1, collisions on"), std::string::npos)
      << air_log();
  type_line(1, "s hello");
  EXPECT_TRUE(station(1).wait_for("TX> SEND hello")) << station(1).capture();
  EXPECT_TRUE(station(2).wait_for("RX> hello")) << station(2).capture();
  EXPECT_TRUE(air_log_has("from=1 to=2 length=6 delivered")) << air_log();

  // Not heard by its sender: neither from the air nor from an echo
  // station, which would answer after 250 ms.
  EXPECT_FALSE(station(1).wait_for("RX>", std::chrono::milliseconds(600))) << station(1).capture();

  type_line(2, "s back");
  EXPECT_TRUE(station(1).wait_for("RX> back")) << station(1).capture();

  const std::string sent = read_file(dir_ / "1.csv");
  const std::string received = read_file(dir_ / "2.csv");
  EXPECT_EQ(sent.rfind("time,direction,header,length,bytes,text\n", 0), 0u) << sent;
  EXPECT_NE(sent.find(",TX,06,6,06 68 65 6C 6C 6F,\"hello\"\n"), std::string::npos) << sent;
  EXPECT_NE(received.find(",RX,06,6,06 68 65 6C 6C 6F,\"hello\"\n"), std::string::npos) << received;
  EXPECT_EQ(received.find(",TX,06,6,06 68 65 6C 6C 6F"), std::string::npos) << received;
  EXPECT_NE(sent.find(",RX,81,2,81 10,\n"), std::string::npos) << "memory replies are logged";
  EXPECT_NE(sent.find(",TX,81,1,81,\n"), std::string::npos) << "memory requests are logged";
}

TEST_F(TwoStationsTest, WithLossOneNothingArrives) {
  start({"--loss", "1"});
  // One after the other: two Packets typed at once would overlap on the air
  // and be lost to the collision before the loss is drawn.
  type_line(1, "s lost");
  EXPECT_TRUE(air_log_has("from=1 to=2 length=5 lost: random loss")) << air_log();
  type_line(2, "s gone");
  EXPECT_TRUE(air_log_has("from=2 to=1 length=5 lost: random loss")) << air_log();
  for (int n : {1, 2})
    EXPECT_FALSE(station(n).wait_for("RX>", std::chrono::milliseconds(300)))
        << station(n).capture();
}

TEST_F(TwoStationsTest, TwoStationsSendingAtOnceCollideAndBothAreLost) {
  // At 25 bit/s a 6-byte Packet is on the air for almost 2 s: both Enters
  // come well within it, also on a busy machine.
  start({"--air-rate", "25"});
  station(1).send_text("s from1");
  station(2).send_text("s from2");
  station(1).send_keys("Enter");
  station(2).send_keys("Enter");
  EXPECT_TRUE(air_log_has("from=1 to=2 length=6 lost: collision with station 2")) << air_log();
  EXPECT_TRUE(air_log_has("from=2 to=1 length=6 lost: collision with station 1")) << air_log();
  for (int n : {1, 2})
    EXPECT_FALSE(station(n).wait_for("RX>", std::chrono::milliseconds(300)))
        << station(n).capture();
  kovsim_->stop(SIGTERM);
  EXPECT_NE(air_log().find("air: 2 Packets on the air, 2 of them collided"), std::string::npos)
      << air_log();
}

}  // namespace
}  // namespace kov::testing
