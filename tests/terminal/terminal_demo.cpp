// Draws a frame, coloured messages and the code page 437 glyphs into a
// VirtualConsole and shows it on the real terminal, for the tests that run
// it inside tmux. Shows its process id and the key codes it receives; 'b'
// rings the bell; F3 (also SIGINT, SIGTERM, SIGHUP) ends it, and it then
// says so on the restored terminal. With --crash it aborts after the first
// frame.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "console/virtual_console.h"
#include "terminal/terminal.h"

namespace {

using kov::platform::VirtualConsole;

void write_at(VirtualConsole& console, int row, int column, const std::string& text) {
  console.move_cursor(row, column);
  console.write_text(text.c_str());
}

void repeat(VirtualConsole& console, std::uint8_t code, int count) {
  for (int i = 0; i < count; ++i) console.write_raw(code);
}

void draw_frame(VirtualConsole& console) {
  console.set_text_colour(15);
  console.move_cursor(1, 1);
  console.write_raw(0xC9);
  repeat(console, 0xCD, 78);
  console.write_raw(0xBB);
  for (int row = 2; row <= 23; ++row) {
    console.move_cursor(row, 1);
    console.write_raw(0xBA);
    console.move_cursor(row, 80);
    console.write_raw(0xBA);
  }
  console.move_cursor(4, 1);
  console.write_raw(0xCC);
  repeat(console, 0xCD, 78);
  console.write_raw(0xB9);
  console.move_cursor(24, 1);
  console.write_raw(0xC8);
  repeat(console, 0xCD, 78);
  console.write_raw(0xBC);
}

void draw_screen(VirtualConsole& console) {
  console.set_wrap(false);
  console.set_background(1);
  console.set_text_colour(7);
  console.clear_screen();
  draw_frame(console);
  console.set_background(2);
  console.set_text_colour(15);
  write_at(console, 2, 14, " KOV terminal check ");
  console.set_background(1);
  console.set_text_colour(14);
  write_at(console, 10, 20, "Yellow on blue");
  console.set_text_colour(11 + 16);
  write_at(console, 12, 20, "Blinking light cyan");
  console.set_text_colour(7);
  console.move_cursor(14, 3);
  for (int code = 0x01; code < 0x20; ++code) console.write_raw(static_cast<std::uint8_t>(code));
  console.write_raw(0x7F);
  console.write_raw(0x00);
  console.write_raw(0xFF);
  console.write_raw('|');
  std::string pid = "pid ";
  pid += std::to_string(getpid());
  write_at(console, 16, 3, pid + " ");
  console.set_background(5);
  console.set_text_colour(15);
  console.move_cursor(25, 1);
  repeat(console, ' ', 79);
  console.write_raw('#');  // the bottom-right cell of the screen
  write_at(console, 25, 2, "notice line");
  console.set_background(1);
  console.set_text_colour(7);
}

void show_keys(VirtualConsole& console, const std::deque<int>& keys) {
  std::string line = "keys:";
  for (const int key : keys) {
    line += ' ';
    line += std::to_string(key);
  }
  line.resize(60, ' ');
  write_at(console, 18, 3, line);
  console.move_cursor(20, 10);
}

}  // namespace

int main(int argc, char** argv) {
  const bool crash = argc > 1 && std::strcmp(argv[1], "--crash") == 0;
  if (const std::string reason = kov::platform::Terminal::unusable_reason(); !reason.empty()) {
    std::fprintf(stderr, "terminal_demo: %s\n", reason.c_str());
    return 1;
  }
  std::string error;
  auto terminal = kov::platform::Terminal::open(error);
  if (!terminal) {
    std::fprintf(stderr, "terminal_demo: %s\n", error.c_str());
    return 1;
  }
  VirtualConsole console;
  draw_screen(console);
  std::deque<int> keys;
  show_keys(console, keys);
  bool extended = false;
  bool done = false;
  while (!done) {
    terminal->present(console);
    if (crash) std::abort();
    terminal->keyboard().wait_for_key(50);
    while (!done && terminal->keyboard().key_waiting()) {
      const int code = terminal->keyboard().read_key();
      done = extended && code == 61;
      extended = !extended && code == 0;
      if (code == 'b') console.bell();
      keys.push_back(code);
      if (keys.size() > 12) keys.pop_front();
      show_keys(console, keys);
    }
  }
  terminal.reset();
  std::printf("terminal_demo: terminal given back\n");
  return 0;
}
