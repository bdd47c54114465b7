// libFuzzer target: key code sequences through handle_key into the command
// line, with the scanner reading each finished line. The line never holds
// more than it has room for and stays terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input/command_input.h"
#include "input/scanner.h"
#include "tests/support/app_fakes.h"

namespace {

class CountingActions : public kov::input::KeyActions {
 public:
  void echo_command_key(std::int16_t) override {}
  void draw_command_window() override {}
  std::int16_t toggle_memory_display() override { return on_ = !on_; }
  std::int16_t refresh_memory_display(std::int16_t) override { return 1; }
  void stop_file_repeat() override {}
  void bell() override {}

 private:
  std::int16_t on_ = 1;
};

constexpr kov::input::KeywordEntry kWords[] = {{"send", 1}, {"file", 2}, {"lpt", 3}, {nullptr, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kov::input::LineBuffer record{};
  kov::input::Scanner scanner(&record);
  kov::testing::ScriptedKeyboard keyboard;
  CountingActions actions;
  kov::input::CommandInput input(record, scanner, keyboard, actions);
  for (std::size_t i = 0; i < size; ++i) {
    input.handle_key(data[i]);
    const char* text = input.cmdline_text();
    if (std::memchr(text, '\0', sizeof record.text) == nullptr) std::abort();
    if (!input.cmdline_ready()) continue;
    // Read the line as the command interpreter would, then release it.
    char word[20];
    char rest[80];
    std::int16_t number = 0;
    scanner.scan_keyword(kWords);
    scanner.scan_word(word, sizeof word);
    scanner.scan_int(number);
    scanner.scan_hex(number);
    scanner.scan_char('=');
    scanner.scan_rest(rest, sizeof rest);
    scanner.scan_at_end();
    input.cmdline_clear();
  }
  return 0;
}
