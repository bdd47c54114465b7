// kovdemo used as a user uses it: started in tmux at 80x25 against kovsim
// over the port bridge, keys sent with send-keys, the screen read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tmux_session.h"

namespace kov::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWarning = "KOV not responding.  Check hardware and RESET";

class KovdemoE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kovdemo-e2e-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = (dir_ / "kov.sock").string();
  }
  void TearDown() override {
    session_.reset();
    kovsim_.reset();
    fs::remove_all(dir_);
  }

  void start_kovsim(const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = options;
    arguments.push_back(socket_);
    kovsim_ =
        std::make_unique<ChildProcess>(KOVSIM_PATH, arguments, (dir_ / "kovsim.out").string());
    ASSERT_TRUE(wait_for_path(socket_)) << "kovsim did not create its socket";
  }

  // Starts kovdemo in tmux in the test's folder with the environment given.
  void start_kovdemo(const std::string& environment) {
    // The inner shell writes its process id, then becomes kovdemo.
    const std::string run =
        "echo $$ > pid; exec env LANG=C.UTF-8 " + environment + " " + KOVDEMO_PATH + " 2>stderr";
    TmuxOptions options;
    options.working_directory = dir_.string();
    session_ = std::make_unique<TmuxSession>("sh -c " + shell_quote(run), options);
  }

  void start_on_bridge() {
    start_kovsim();
    start_kovdemo("KOV_LPT=bridge:" + socket_);
    ASSERT_TRUE(session_->wait_for("Command")) << session_->capture();
  }

  void type_line(const std::string& line) {
    session_->send_text(line);
    session_->send_keys("Enter");
  }

  std::string stderr_text() { return read_file(dir_ / "stderr"); }

  fs::path dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> kovsim_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(KovdemoE2eTest, SendTextWriteMemoryAndLeaveWithF3) {
  start_on_bridge();
  TmuxSession& screen = *session_;
  EXPECT_TRUE(screen.wait_for("Port: bridge")) << screen.capture();
  // The memory display fills from the module: the preamble's default 10.
  EXPECT_TRUE(screen.wait_for("(01H) Preamble    : 10")) << screen.capture();

  type_line("s hello");
  EXPECT_TRUE(screen.wait_for("TX> SEND hello")) << screen.capture();
  EXPECT_TRUE(screen.wait_for("RX> hello")) << screen.capture();
  // After the output the cursor is back on the command line, below its title.
  const int cursor_row = std::atoi(screen.tmux("display -p -t 0 '#{cursor_y}'").c_str()) + 1;
  EXPECT_NE(screen.row(cursor_row - 1).find("Command"), std::string::npos) << screen.capture();
  EXPECT_NE(screen.row(cursor_row).find(">"), std::string::npos) << cursor_row;

  type_line("w 20 5a");
  EXPECT_TRUE(screen.wait_for("TX> w 20 5a")) << screen.capture();
  EXPECT_TRUE(screen.wait_for("20 5A FF")) << screen.capture();
  EXPECT_NE(screen.row(9).find("20 5A FF FF"), std::string::npos);

  type_line("bogus");
  EXPECT_TRUE(screen.wait_for("er> bogus")) << screen.capture();

  // A terminal too small for a while: the program waits, then redraws all
  // and goes on where it was.
  screen.tmux("resize-window -t 0 -x 40 -y 10");
  EXPECT_TRUE(screen.wait_until([&] {
    std::string text;
    for (const auto& line : screen.screen()) text += line;
    return text.find("(now 40x10)") != std::string::npos;
  })) << screen.capture();
  screen.tmux("resize-window -t 0 -x 80 -y 25");
  EXPECT_TRUE(screen.wait_for("er> bogus")) << screen.capture();
  type_line("s after resize");
  EXPECT_TRUE(screen.wait_for("RX> after resize")) << screen.capture();

  screen.send_keys("Tab");
  EXPECT_TRUE(screen.wait_for("OUTGOING (TX)")) << screen.capture();
  EXPECT_EQ(screen.capture().find("RESERVED MEMORY"), std::string::npos);

  screen.send_keys("F3");
  screen.wait_for_exit();
  EXPECT_EQ(screen.exit_status(), 0) << screen.capture();
  EXPECT_EQ(screen.capture().find("Command"), std::string::npos) << "the screen was not given back";
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(KovdemoE2eTest, ColoursReachTheTerminal) {
  start_on_bridge();
  // The title is white on green; tmux writes the colours as escape sequences.
  const std::string coloured = session_->capture(true);
  EXPECT_NE(coloured.find("KOV Demonstration Program V1.3b"), std::string::npos);
  EXPECT_NE(coloured.find("42m"), std::string::npos) << "no green background";
  session_->send_keys("F3");
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 0);
}

// The changes of the last time step of a port trace that changed a line,
// as "NAME=value" in file order, and the final value of every line.
struct TraceEnd {
  std::vector<std::string> last_changes;
  std::map<std::string, std::string> final_values;
};

TraceEnd read_trace_end(const std::string& vcd) {
  std::map<std::string, std::string> names;  // id -> name
  TraceEnd end;
  std::vector<std::string> step;
  std::istringstream lines(vcd);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "$var") {
      std::string kind, width, id, name;
      words >> kind >> width >> id >> name;
      names[id] = name;
    } else if (!first.empty() && first[0] == '#') {
      if (!step.empty()) end.last_changes = step;
      step.clear();
    } else if (!first.empty() && first[0] == 'b') {  // a vector: "b0101 id"
      std::string id;
      words >> id;
      if (names.count(id)) step.push_back(names[id] + "=" + first.substr(1));
    } else if (first.size() >= 2 && (first[0] == '0' || first[0] == '1' || first[0] == 'x')) {
      const std::string id = first.substr(1);
      if (names.count(id)) step.push_back(names[id] + "=" + first.substr(0, 1));
    }
    for (const std::string& change : step) {
      const auto equals = change.find('=');
      end.final_values[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  if (!step.empty()) end.last_changes = step;
  return end;
}

// A signal ends kovdemo as F3 does: the driver closes last (the data lines
// released to 0xFF, then the control register idle with the interrupt
// enable dropped), the terminal is given back as it was, and the status
// is 0.
TEST_F(KovdemoE2eTest, SignalsEndThroughTheNormalShutdown) {
  start_kovsim();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    for (const char* file : {"trace.vcd", "pid", "status", "stty.before", "stty.after"})
      fs::remove(dir_ / file);
    // The outer shell notes the terminal's settings before and after; the
    // inner one becomes kovdemo, so that the signal reaches it.
    const std::string inner =
        "echo $$ > pid; exec env LANG=C.UTF-8 KOV_TRACE=trace.vcd "
        "KOV_LPT=bridge:" +
        socket_ + " " + KOVDEMO_PATH + " 2>stderr";
    const std::string outer = "stty -g > stty.before; sh -c " + shell_quote(inner) +
                              "; echo $? > status; stty -g > stty.after; sleep 30";
    TmuxOptions options;
    options.working_directory = dir_.string();
    session_ = std::make_unique<TmuxSession>("sh -c " + shell_quote(outer), options);
    ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10")) << session_->capture();
    const std::string pid = read_file(dir_ / "pid");
    ASSERT_FALSE(pid.empty());
    kill(std::atoi(pid.c_str()), signal);
    ASSERT_TRUE(session_->wait_until([&] { return !read_file(dir_ / "stty.after").empty(); }))
        << session_->capture();
    EXPECT_EQ(read_file(dir_ / "status"), "0\n");
    EXPECT_EQ(read_file(dir_ / "stty.after"), read_file(dir_ / "stty.before"));
    EXPECT_EQ(session_->capture().find("Command"), std::string::npos)
        << "the screen was not given back";
    EXPECT_EQ(stderr_text(), "");
    const TraceEnd end = read_trace_end(read_file(dir_ / "trace.vcd"));
    EXPECT_EQ(end.last_changes, std::vector<std::string>{"IRQ_EN=0"});
    for (const char* data_line : {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"})
      EXPECT_EQ(end.final_values.at(data_line), "1") << data_line;
    EXPECT_EQ(end.final_values.at("INIT"), "1");
    EXPECT_EQ(end.final_values.at("DIR"), "1");
    session_.reset();
  }
}

// Whether the process has ended (gone, or a zombie not yet reaped).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name == std::string::npos || line.substr(end_of_name + 2, 1) == "Z";
}

// The highest N of the "line N " texts sent that the screen shows, or -1.
int last_line_shown(const std::string& screen) {
  int last = -1;
  const std::string mark = "TX> SEND line ";
  for (std::size_t at = screen.find(mark); at != std::string::npos; at = screen.find(mark, at + 1))
    last = std::max(last, std::atoi(screen.c_str() + at + mark.size()));
  return last;
}

using Clock = std::chrono::steady_clock;

// The end on SIGTERM is timed against the rest of the send, measured in the
// same run: a loop that looked at the signal only between files would take
// that long, and a busy machine slows both alike.
TEST_F(KovdemoE2eTest, ALongSendKeepsTheScreenMovingAndEndsAtOnceOnSigterm) {
  constexpr int kLines = 4000;
  {
    std::ofstream file(dir_ / "big.txt");
    for (int i = 0; i < kLines; ++i)
      file << "line " << i << " of a file that takes a while to send\n";
  }
  start_on_bridge();
  type_line("file big.txt");
  ASSERT_TRUE(session_->wait_for("TX> SEND line ")) << session_->capture();
  // Over the bridge the file takes many seconds; meanwhile the screen moves.
  const std::string before = session_->capture();
  const Clock::time_point first_seen = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string after = session_->capture();
  const Clock::time_point second_seen = Clock::now();
  EXPECT_NE(after, before) << "the screen froze during the send";
  const int lines_then = last_line_shown(before);
  const int lines_now = last_line_shown(after);
  ASSERT_GT(lines_now, lines_then) << after;
  ASSERT_LT(lines_now, kLines - 1) << "the send was short";
  const auto per_line = (second_seen - first_seen) / (lines_now - lines_then);
  const auto rest_of_send = per_line * (kLines - 1 - lines_now);

  const pid_t pid = static_cast<pid_t>(std::atoi(read_file(dir_ / "pid").c_str()));
  ASSERT_GT(pid, 0);
  const Clock::time_point sent = Clock::now();
  kill(pid, SIGTERM);
  while (!process_ended(pid) && Clock::now() - sent < rest_of_send + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto took = Clock::now() - sent;
  const auto ms = [](auto duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  };
  EXPECT_LT(took, rest_of_send / 4)
      << "ended after " << ms(took) << " ms; the rest of the send takes " << ms(rest_of_send)
      << " ms";
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 0) << session_->capture();
}

// The number of the last "TX> SEND line N" on the screen, -1 for none.
int last_sent_line(const std::string& screen) {
  const std::string mark = "TX> SEND line ";
  const std::size_t at = screen.rfind(mark);
  return at == std::string::npos ? -1 : std::atoi(screen.c_str() + at + mark.size());
}

// Ctrl-X during a long send stops it and keys work again; F3 ends the
// program, both without waiting for the file to be queued.
TEST_F(KovdemoE2eTest, CtrlXStopsALongSendAndF3EndsTheProgram) {
  {
    std::ofstream file(dir_ / "big.txt");
    for (int i = 0; i < 4000; ++i)
      file << "line " << i << " of a file that takes a while to send\n";
  }
  start_on_bridge();
  TmuxSession& screen = *session_;
  type_line("file 4 big.txt");
  ASSERT_TRUE(screen.wait_until([&] { return last_sent_line(screen.capture()) >= 20; }))
      << screen.capture();
  screen.send_keys("C-x");
  // The echo of queued lines stops; what was queued still goes out.
  int last = -1;
  ASSERT_TRUE(screen.wait_until([&] {
    const int now = last_sent_line(screen.capture());
    const bool still = now == last;
    last = now;
    if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return still;
  })) << screen.capture();
  EXPECT_LT(last, 3999) << "the send was not stopped";
  type_line("s typed after");
  EXPECT_TRUE(screen.wait_for("TX> SEND typed after")) << screen.capture();
  // A list stopped by Ctrl-X does not come back after its delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(screen.capture().find("SEND line 0 "), std::string::npos) << screen.capture();

  type_line("file big.txt");
  ASSERT_TRUE(screen.wait_until([&] { return last_sent_line(screen.capture()) >= 20; }))
      << screen.capture();
  screen.send_keys("F3");
  ASSERT_TRUE(screen.wait_for_exit(std::chrono::seconds(5))) << screen.capture();
  EXPECT_EQ(screen.exit_status(), 0);
}

TEST_F(KovdemoE2eTest, BrokenBridgeShowsTheWarningAndKeepsRunning) {
  start_on_bridge();
  ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10"));
  kovsim_->stop(SIGKILL);
  EXPECT_TRUE(session_->wait_for(kWarning, std::chrono::seconds(15))) << session_->capture();
  type_line("s still here");
  EXPECT_TRUE(session_->wait_for("TX> SEND still here")) << session_->capture();
  session_->send_keys("F3");
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 0);
}

// kovsim killed and started again on the same path (its old socket file
// left behind) while kovdemo runs: the warning shows, the program stays
// usable, and one 'r' connects again and brings the link back, as the
// README says.
TEST_F(KovdemoE2eTest, KovsimRestartedUnderARunningKovdemo) {
  start_on_bridge();
  ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10")) << session_->capture();
  kovsim_->stop(SIGKILL);
  ASSERT_TRUE(session_->wait_for(kWarning, std::chrono::seconds(15))) << session_->capture();
  type_line("s while gone");
  EXPECT_TRUE(session_->wait_for("TX> SEND while gone", std::chrono::seconds(2)))
      << "the loop must not block while the bridge is down";

  start_kovsim();
  const auto warning_shown = [this] {
    return session_->capture().find(kWarning) != std::string::npos;
  };
  // While the link is down kovdemo leaves the port alone; the reset is the
  // port access that connects again, and the first one is enough.
  type_line("r");
  ASSERT_TRUE(session_->wait_until([&] { return !warning_shown(); }, std::chrono::seconds(2)))
      << session_->capture();
  ASSERT_FALSE(session_->wait_until(warning_shown, std::chrono::seconds(3)))
      << "the reset did not bring the link back: " << session_->capture();
  type_line("s back again");
  EXPECT_TRUE(session_->wait_for("RX> back again")) << session_->capture();
  session_->send_keys("F3");
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 0);
  EXPECT_EQ(stderr_text(), "");
}

// kovsim stopped (SIGSTOP) while kovdemo uses it: each read that finds no
// answer gives up within the bridge's bound, so the screen and the keys
// never freeze for long and every key typed arrives; the warning shows
// once the driver's time-out has passed; after SIGCONT, 'r' brings the
// link back.
TEST_F(KovdemoE2eTest, AStoppedKovsimNeverFreezesTheScreen) {
  start_on_bridge();
  ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10")) << session_->capture();
  const pid_t kovsim = kovsim_->pid();
  struct ResumeAtEnd {  // a stopped kovsim could not end when the test does
    pid_t pid;
    ~ResumeAtEnd() { kill(pid, SIGCONT); }
  } resume{kovsim};
  ASSERT_EQ(kill(kovsim, SIGSTOP), 0);
  const auto stopped = std::chrono::steady_clock::now();
  type_line("s into the void");

  // One key at a time, each awaited on the command line before the next.
  const std::string keys = "abcdefghijklmnopqrst";
  std::chrono::milliseconds longest{0};
  std::optional<std::chrono::milliseconds> warned;
  const auto since_stop = [stopped] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 stopped);
  };
  std::string typed_so_far = ">";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto typed = std::chrono::steady_clock::now();
    session_->send_text(keys.substr(i, 1));
    typed_so_far += keys[i];
    ASSERT_TRUE(session_->wait_until(
        [&] {
          const std::string screen = session_->capture();
          if (!warned && screen.find(kWarning) != std::string::npos) warned = since_stop();
          return screen.find(typed_so_far) != std::string::npos;
        },
        std::chrono::seconds(5)))
        << "key " << i << " lost: " << session_->capture();
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - typed));
  }
  // The bridge gives up on a read after 200 ms; the rest is tmux and a
  // busy machine.
  EXPECT_LT(longest, std::chrono::milliseconds(1000))
      << "a key waited " << longest.count() << " ms";
  std::printf("longest wait for a key while kovsim was stopped: %lld ms\n",
              static_cast<long long>(longest.count()));

  if (!warned && session_->wait_for(kWarning, std::chrono::seconds(10))) warned = since_stop();
  ASSERT_TRUE(warned) << session_->capture();
  std::printf("warning shown %lld ms after the stop\n", static_cast<long long>(warned->count()));
  // The driver's time-out, and a second for the rest.
  EXPECT_LT(*warned, std::chrono::milliseconds(1000 + 1000));

  session_->send_keys("Escape");
  ASSERT_EQ(kill(kovsim, SIGCONT), 0);
  const auto warning_shown = [this] {
    return session_->capture().find(kWarning) != std::string::npos;
  };
  bool back = false;
  for (int attempt = 0; attempt < 5 && !back; ++attempt) {
    type_line("r");
    if (!session_->wait_until([&] { return !warning_shown(); }, std::chrono::seconds(1))) continue;
    back = !session_->wait_until(warning_shown, std::chrono::seconds(3));
  }
  ASSERT_TRUE(back) << session_->capture();
  type_line("s back again");
  EXPECT_TRUE(session_->wait_for("RX> back again")) << session_->capture();
  session_->send_keys("F3");
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 0);
}

// A second kovsim on a path that is served ends with one line and status
// 1, and the first goes on serving.
TEST_F(KovdemoE2eTest, TwoKovsimOnOnePath) {
  start_kovsim();
  const std::string output = shell_output("timeout 5 " + std::string(KOVSIM_PATH) + " " +
                                          shell_quote(socket_) + " 2>&1; echo status=$?");
  EXPECT_NE(output.find("kovsim: a server is already serving on " + socket_), std::string::npos)
      << output;
  EXPECT_NE(output.find("status=1"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;

  start_kovdemo("KOV_LPT=bridge:" + socket_);
  ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10")) << session_->capture();
  type_line("s first still serves");
  EXPECT_TRUE(session_->wait_for("RX> first still serves")) << session_->capture();
}

// A second kovdemo on a kovsim that serves the first ends before taking
// the terminal, with one line and status 1; the first goes on.
TEST_F(KovdemoE2eTest, TwoKovdemoOnOneKovsim) {
  start_on_bridge();
  ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10")) << session_->capture();
  const std::string run =
      "exec env LANG=C.UTF-8 KOV_LPT=bridge:" + socket_ + " " + KOVDEMO_PATH + " 2>second.stderr";
  TmuxOptions options;
  options.working_directory = dir_.string();
  TmuxSession second("sh -c " + shell_quote(run), options);
  ASSERT_TRUE(second.wait_for_exit(std::chrono::seconds(5))) << second.capture();
  EXPECT_EQ(second.exit_status(), 1);
  EXPECT_EQ(second.capture().find("Command"), std::string::npos) << "it took the terminal";
  const std::string error = read_file(dir_ / "second.stderr");
  EXPECT_EQ(error.rfind("kovdemo: the port bridge " + socket_ +
                            " refused the connection: it serves another program",
                        0),
            0u)
      << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;

  type_line("s first goes on");
  EXPECT_TRUE(session_->wait_for("RX> first goes on")) << session_->capture();
  EXPECT_EQ(session_->capture().find(kWarning), std::string::npos);
}

// A module that pauses a little longer than one wait every 3 nibbles, on
// the real clock: every typed line goes out (its echo comes back), memory
// refreshes run between them, and the warning never shows.
TEST_F(KovdemoE2eTest, ShortModulePausesNeverShowTheWarning) {
  start_kovsim({"--stall", "3:22"});
  start_kovdemo("KOV_LPT=bridge:" + socket_);
  ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10")) << session_->capture();
  for (int line = 1; line <= 12; ++line) {
    SCOPED_TRACE(line);
    const std::string text = "paused line " + std::to_string(line);
    type_line("s " + text);
    if (line % 3 == 0) type_line("u");
    EXPECT_TRUE(session_->wait_for("RX> " + text)) << session_->capture();
    EXPECT_EQ(session_->capture().find(kWarning), std::string::npos) << session_->capture();
  }
  EXPECT_FALSE(session_->wait_for(kWarning, std::chrono::seconds(3))) << session_->capture();
  session_->send_keys("F3");
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 0);
}

// The numbers of the "line NN" texts in the Packet log's entries of one
// direction (",TX," or ",RX,"), in the order logged.
std::vector<int> logged_line_numbers(const std::string& log, const std::string& direction) {
  std::vector<int> numbers;
  std::istringstream lines(log);
  for (std::string entry; std::getline(lines, entry);) {
    const std::size_t text = entry.find("\"line ");
    if (entry.find(direction) == std::string::npos || text == std::string::npos) continue;
    numbers.push_back(std::atoi(entry.c_str() + text + 6));
  }
  return numbers;
}

// Pauses far longer than all the tries of a request (1,000 and 5,000
// reads after every 10 nibbles), on the real clock over the bridge: a file
// of 40 lines goes out whole, every line once and in order, as kovdemo's
// Packet log and kovsim's air (a second station listening) show, and the
// warning never shows.
class LongModulePauses : public KovdemoE2eTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(LongModulePauses, LoseNoLineOfAFile) {
  constexpr int kLines = 40;
  std::vector<int> all_lines;
  {
    std::ofstream file(dir_ / "lines.txt");
    for (int line = 1; line <= kLines; ++line) {
      file << "line " << (line < 10 ? "0" : "") << line << "\n";
      all_lines.push_back(line);
    }
  }
  const std::string listener = (dir_ / "listener.sock").string();
  start_kovsim({"--stall", GetParam(), listener});  // kovdemo's station is the second
  start_kovdemo("KOV_LPT=bridge:" + socket_ + " KOV_LOG=kov.csv");
  ASSERT_TRUE(session_->wait_for("(01H) Preamble    : 10", std::chrono::seconds(30)))
      << session_->capture();
  type_line("file lines.txt");
  // The pauses are counted in status reads, each a round trip over the
  // bridge, so a busy machine stretches the whole send: the wait goes on as
  // long as lines keep going out, and ends when none has for 20 s.
  bool warned = false;
  std::size_t sent = 0;
  bool moving = true;
  while (moving && !warned && sent < kLines) {
    moving = session_->wait_until(
        [&] {
          warned = warned || session_->capture().find(kWarning) != std::string::npos;
          const std::size_t now = logged_line_numbers(read_file(dir_ / "kov.csv"), ",TX,").size();
          if (now <= sent) return warned;
          sent = now;
          return true;
        },
        std::chrono::seconds(20));
  }
  const bool all_sent = sent >= kLines;
  EXPECT_FALSE(warned) << session_->capture();
  EXPECT_TRUE(all_sent) << session_->capture();
  EXPECT_EQ(logged_line_numbers(read_file(dir_ / "kov.csv"), ",TX,"), all_lines)
      << "sent once each, in order";
  // "line NN" and its line feed: 9-byte text Packets, all from kovdemo (the
  // listener has no program on it, so it is off the air).
  const auto on_air = [&] {
    const std::string air = read_file(dir_ / "kovsim.out");
    std::size_t count = 0;
    for (std::size_t at = air.find("from=2 to=1 length=9 "); at != std::string::npos;
         at = air.find("from=2 to=1 length=9 ", at + 1))
      ++count;
    return count;
  };
  EXPECT_TRUE(session_->wait_until([&] { return on_air() >= kLines; }))
      << read_file(dir_ / "kovsim.out");
  EXPECT_EQ(on_air(), static_cast<std::size_t>(kLines)) << "each line on the air once";
  session_->send_keys("F3");
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 0);
}

// Each its own test, so that each has the whole time limit of one.
INSTANTIATE_TEST_SUITE_P(KovsimStalls, LongModulePauses, ::testing::Values("10:1000", "10:5000"),
                         [](const auto& info) {
                           return std::string(info.param[3] == '1' ? "Stall1000" : "Stall5000");
                         });

TEST_F(KovdemoE2eTest, RefusedStartsEndWithOneLineAndStatusOne) {
  const struct {
    const char* name;
    std::string environment;
    std::string kov_dat;
    std::string stderr_part;
  } cases[] = {
      {"unknown backend", "KOV_LPT=floppy", "", "KOV_LPT"},
      {"bridge without a server", "KOV_LPT=bridge:/nonexistent/kov.sock", "",
       "/nonexistent/kov.sock"},
      {"port written with a prefix", "KOV_LPT=sim", "port=0x378\n", "port=0x378 reads as 0"},
      {"irq 10", "", "irq=A\n", "IRQ must be 5 or 7"},
      {"Packet log in a missing folder", "KOV_LOG=/nonexistent/kov.csv", "",
       "cannot write the Packet log /nonexistent/kov.csv"},
      {"Packet log that is a folder", "KOV_LOG=.", "", "KOV_LOG"},
      {"a terminal that cannot move the cursor", "TERM=dumb", "",
       "kovdemo: terminal type 'dumb' cannot move the cursor (kovdemo --check checks the port "
       "and the module without one)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "kov.dat");
    if (!c.kov_dat.empty()) std::ofstream(dir_ / "kov.dat") << c.kov_dat;
    start_kovdemo(c.environment);
    session_->wait_for_exit();
    EXPECT_EQ(session_->exit_status(), 1) << session_->capture();
    const std::string error = stderr_text();
    EXPECT_EQ(error.rfind("kovdemo: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.stderr_part), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    session_.reset();
  }
}

// A Packet log that takes no line: one error in the output window, the
// program runs on, and at the end the count on stderr and status 1.
TEST_F(KovdemoE2eTest, APacketLogThatCannotBeWrittenIsToldAndCounted) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  start_kovsim();
  start_kovdemo("KOV_LPT=bridge:" + socket_ + " KOV_LOG=/dev/full");
  TmuxSession& screen = *session_;
  EXPECT_TRUE(screen.wait_for("er> Packet log /dev/full: No space left on")) << screen.capture();
  EXPECT_TRUE(screen.wait_for("er> device; Packets are no longer logged")) << screen.capture();
  type_line("s hi");
  EXPECT_TRUE(screen.wait_for("RX> hi")) << screen.capture();
  const std::string shown = screen.capture();
  EXPECT_EQ(shown.find("no longer logged"), shown.rfind("no longer logged")) << "told twice";
  screen.send_keys("F3");
  ASSERT_TRUE(screen.wait_for_exit());
  EXPECT_EQ(screen.exit_status(), 1);
  const std::string error = stderr_text();
  EXPECT_EQ(error.rfind("kovdemo: ", 0), 0u) << error;
  EXPECT_NE(error.find(" Packets were not logged to /dev/full: No space left on device"),
            std::string::npos)
      << error;
  // At least the memory display's 64 reads, their replies and the text.
  EXPECT_GE(std::atoi(error.c_str() + std::strlen("kovdemo: ")), 64 * 2 + 2) << error;
}

// A received text with a line feed and a carriage return in it stays on
// its RX row, the two shown as their characters.
TEST_F(KovdemoE2eTest, AReceivedLineFeedKeepsTheLayout) {
  start_kovsim({"--offer", "06,61,0a,62,0d,63"});
  start_kovdemo("KOV_LPT=bridge:" + socket_);
  TmuxSession& screen = *session_;
  ASSERT_TRUE(screen.wait_for("RX> a")) << screen.capture();
  const std::vector<std::string> rows = screen.screen();
  const auto rx = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.find("RX> a") != std::string::npos;
  });
  ASSERT_NE(rx, rows.end());
  // The line feed and carriage return as code page 437 shows them.
  EXPECT_NE(rx->find("RX> a\u25D9b\u266Ac"), std::string::npos) << screen.capture();
  for (const std::string& row : rows) EXPECT_NE(row.rfind("\u2551b", 0), 0u) << screen.capture();
  screen.send_keys("F3");
  ASSERT_TRUE(screen.wait_for_exit());
}

// Esc and the next key in one read, as a paste or a slow link brings
// them: the line is erased and the key typed, neither is lost.
TEST_F(KovdemoE2eTest, EscapeAndAKeyInOneReadAreBothKeys) {
  start_on_bridge();
  TmuxSession& screen = *session_;
  screen.send_text("abc");
  EXPECT_TRUE(screen.wait_for(">abc")) << screen.capture();
  screen.send_text("\x1bs hi");
  screen.send_keys("Enter");
  EXPECT_TRUE(screen.wait_for("TX> SEND hi")) << screen.capture();
  EXPECT_EQ(screen.capture().find("abc"), std::string::npos) << screen.capture();
  screen.send_keys("F3");
  ASSERT_TRUE(screen.wait_for_exit());
}

// A text typed in a test mode never leaves, and the screen says so.
TEST_F(KovdemoE2eTest, ATextThatNeverLeftIsTold) {
  start_on_bridge();
  TmuxSession& screen = *session_;
  type_line("r 8");
  EXPECT_TRUE(screen.wait_for("TX> r 8")) << screen.capture();
  type_line("s hello");
  EXPECT_TRUE(screen.wait_for("TX> SEND hello")) << screen.capture();
  EXPECT_TRUE(screen.wait_for("er> 1 Packet not sent: test mode")) << screen.capture();
  screen.send_keys("F3");
  ASSERT_TRUE(screen.wait_for_exit());
  EXPECT_EQ(screen.exit_status(), 0);
}

// Without a terminal on either side it says which and points to --check.
TEST_F(KovdemoE2eTest, WithoutATerminalItSaysSoAndTouchesNoPort) {
  start_kovsim();
  const std::string run =
      "cd " + shell_quote(dir_.string()) + " && KOV_LPT=bridge:" + socket_ + " " + KOVDEMO_PATH;
  const std::string hint = " (kovdemo --check checks the port and the module without one)\n";
  const std::string input = shell_output(
      "bash -c " + shell_quote(run + " </dev/null 2>&1 | cat; echo status=${PIPESTATUS[0]}"));
  EXPECT_NE(input.find("kovdemo: standard input is not a terminal" + hint + "status=1"),
            std::string::npos)
      << input;
  // Standard input is the test's own, a terminal or not: the session of
  // tmux gives one.
  start_kovdemo("KOV_LPT=bridge:" + socket_ + " >/dev/null");
  session_->wait_for_exit();
  EXPECT_EQ(session_->exit_status(), 1);
  EXPECT_EQ(stderr_text(), "kovdemo: standard output is not a terminal" + hint);
  kovsim_->stop(SIGTERM);
  EXPECT_EQ(read_file(dir_ / "kovsim.out").find("ECR"), std::string::npos);
}

}  // namespace
}  // namespace kov::testing
