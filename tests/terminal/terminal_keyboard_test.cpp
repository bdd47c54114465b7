/*
 * Drives a TerminalKeyboard from a pipe in place of a terminal, with a fake clock and a quit flag
 * set by hand. Bytes written to the pipe come back from read_key as key codes, while a set flag or
 * a closed write end comes back as F3, the codes 0 and 61. key_waiting looks without blocking and
 * wait_for_key blocks up to a limit; moving the fake clock settles a lone ESC and makes the key
 * tests look at the input again.
 */
#include "terminal/terminal_keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace kov::platform {

using testing::FakeClock;
namespace {

// The keyboard reading from a pipe the test writes to.
class TerminalKeyboardTest : public ::testing::Test {
 protected:
  TerminalKeyboardTest() {
    // EXPECT and not ASSERT, since ASSERT returns from the function, which a constructor does not
    // allow.
    EXPECT_EQ(pipe(fds_), 0);
    keyboard_ = std::make_unique<TerminalKeyboard>(fds_[0], clock_, quit_request_);
  }
  ~TerminalKeyboardTest() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // With its one write end closed, the pipe reports end of file to the keyboard. The -1 keeps the
  // destructor from closing the same number twice.
  void hang_up() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  std::vector<int> read_all() {
    std::vector<int> codes;
    while (keyboard_->key_waiting()) codes.push_back(keyboard_->read_key());
    return codes;
  }

  int fds_[2] = {-1, -1};
  FakeClock clock_{1000};
  volatile std::sig_atomic_t quit_request_ = 0;
  // Declared last, so it is destroyed before the clock and the flag it refers to.
  std::unique_ptr<TerminalKeyboard> keyboard_;
};

TEST_F(TerminalKeyboardTest, NothingWaitingOnAQuietTerminal) {
  EXPECT_FALSE(keyboard_->key_waiting());
  EXPECT_EQ(keyboard_->read_key(), TerminalKeyboard::kNoKeyCode);
}

TEST_F(TerminalKeyboardTest, DecodesWhatTheTerminalSends) {
  type("s hi\r\x1b[A\x7f");
  EXPECT_EQ(read_all(), (std::vector<int>{'s', ' ', 'h', 'i', 13, 0, 72, 8}));
}

TEST_F(TerminalKeyboardTest, LoneEscapeOnlyOnceTheDelayHasPassed) {
  type("\x1b");
  // This call also reads the ESC and so starts its delay at 1000; without it the byte would be
  // read only after the clock had moved.
  EXPECT_FALSE(keyboard_->key_waiting());
  clock_.advance(KeyDecoder::kEscapeDelayMs + 1);
  EXPECT_EQ(read_all(), (std::vector<int>{27}));
}

TEST_F(TerminalKeyboardTest, EscapeSequenceArrivingLateStillDecodes) {
  type("\x1b");
  EXPECT_FALSE(keyboard_->key_waiting());
  type("OR");  // the rest, read before the delay has passed
  EXPECT_EQ(read_all(), (std::vector<int>{0, 61}));
}

// The request waits behind the typed keys, so its 0, 61 cannot split the 0, 80 of the down arrow.
// Taking it up clears the flag.
TEST_F(TerminalKeyboardTest, QuitRequestEndsAsF3AfterTheKeysAlreadyTyped) {
  type("ab\x1b[B");
  quit_request_ = 1;
  EXPECT_EQ(read_all(), (std::vector<int>{'a', 'b', 0, 80, 0, 61}));
  EXPECT_EQ(quit_request_, 0);
  EXPECT_FALSE(keyboard_->key_waiting()) << "delivered once per request";
}

TEST_F(TerminalKeyboardTest, HangUpEndsAsF3Once) {
  type("x");
  hang_up();
  EXPECT_EQ(read_all(), (std::vector<int>{'x', 0, 61}));
  EXPECT_FALSE(keyboard_->key_waiting());
  keyboard_->wait_for_key(1000);  // returns at once: no input can come
  EXPECT_FALSE(keyboard_->key_waiting());
}

TEST_F(TerminalKeyboardTest, WaitReturnsAtOnceWhenAKeyIsWaiting) {
  type("k");
  keyboard_->wait_for_key(60000);
  EXPECT_EQ(read_all(), (std::vector<int>{'k'}));
}

// The fake clock stands still, so the two key tests fall in the same millisecond as the empty wait
// and use its answer without a poll of their own. The count is therefore 1 after the first wait
// and 2 after the second.
TEST_F(TerminalKeyboardTest, AnIdleWakeUpPollsTheTerminalOnce) {
  keyboard_->wait_for_key(1);  // times out: nothing typed
  const std::uint64_t after_first_wait = keyboard_->polls();
  EXPECT_FALSE(keyboard_->key_waiting());  // the key tests of the next cycle
  EXPECT_FALSE(keyboard_->key_waiting());
  keyboard_->wait_for_key(1);
  EXPECT_EQ(after_first_wait, 1u);
  EXPECT_EQ(keyboard_->polls(), 2u) << "one poll() per idle wake-up";
}

// wait_for_key polls even in the same millisecond, so it finds the 'k'. The key tests go by the
// last empty answer until the clock moves, so 'j' needs the advance to be seen.
TEST_F(TerminalKeyboardTest, AKeyTypedJustAfterAnEmptyWaitIsNotLost) {
  keyboard_->wait_for_key(1);
  type("k");
  keyboard_->wait_for_key(60000);  // returns at once: the key is there
  EXPECT_EQ(read_all(), (std::vector<int>{'k'}));
  keyboard_->wait_for_key(1);
  type("j");
  clock_.advance(1);  // a millisecond on, the key tests look again
  EXPECT_EQ(read_all(), (std::vector<int>{'j'}));
}

TEST_F(TerminalKeyboardTest, AStopIsSeenWithoutReadingTheKeysTyped) {
  EXPECT_FALSE(keyboard_->quit_requested());
  type("ab");
  quit_request_ = 1;
  // Looks at the flag and leaves the input alone, so 'a' and 'b' are still read below. The answer
  // stays true although delivering F3 sets the flag back to 0.
  EXPECT_TRUE(keyboard_->quit_requested());
  EXPECT_EQ(read_all(), (std::vector<int>{'a', 'b', 0, 61}));
  EXPECT_TRUE(keyboard_->quit_requested()) << "stays once taken up";
}

TEST_F(TerminalKeyboardTest, AHangUpIsAStop) {
  hang_up();
  EXPECT_FALSE(keyboard_->quit_requested()) << "known only once the input is read";
  read_all();
  EXPECT_TRUE(keyboard_->quit_requested());
}

}  // namespace
}  // namespace kov::platform
