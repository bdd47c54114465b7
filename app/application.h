// The life of kovdemo once its settings are read: the driver, the transmit
// queue and the screen brought up in a fixed order, the main loop that
// interleaves the keyboard, command execution, the link to the module and
// the timers, and everything taken down again in a fixed order. The parts
// (link service, command interpreter, file sending) are wired here.
#pragma once

#include <cstdint>
#include <functional>

#include "app/command_interpreter.h"
#include "app/file_sender.h"
#include "app/link_service.h"
#include "app/settings.h"
#include "driver/driver_api.h"
#include "input/command_input.h"
#include "input/scanner.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/keyboard.h"
#include "platform/text_console.h"
#include "screen/screen_api.h"

namespace kov::app {

// Everything the application reaches outside itself, handed in.
struct AppServices {
  driver::DriverApi& driver;
  screen::ScreenApi& screen;
  platform::Keyboard& keyboard;
  platform::TextConsole& console;  // for the bell
  platform::FileSystem& files;
  platform::Clock& clock;
  platform::Heap& heap;
  // Called at the end of every main-loop cycle and every 50 ms of a file
  // send, so that a terminal shows what was drawn; may be empty.
  std::function<void()> end_of_cycle;
};

class Application : private input::KeyActions {
 public:
  explicit Application(AppServices services);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Brings the program up with the settings, runs the main loop while the
  // driver accepts them, and takes everything down. Returns the result of
  // kov_open: KOV_OK, or why the settings were refused.
  driver::DriverResult run(const Settings& settings);

  // The parts of the main loop, public so that a test can drive the program
  // one step at a time.
  void start_main_loop();
  // One cycle of the main loop; false when the user has left.
  bool run_cycle();
  // The timers of a cycle: the link check, then the next file of a list.
  void tick_timers();

  LinkService& link() { return link_; }
  CommandInterpreter& commands() { return commands_; }
  FileSender& file_sender() { return files_; }
  input::CommandInput& command_input() { return input_; }

 private:
  bool cycle_was_idle() const;
  int idle_wait_ms();

  // KeyActions: what keys do on the screen.
  void echo_command_key(std::int16_t key) override { screen_.echo_command_key(key); }
  void draw_command_window() override { screen_.draw_command_window(); }
  std::int16_t toggle_memory_display() override { return screen_.toggle_memory_display(); }
  std::int16_t refresh_memory_display(std::int16_t all) override {
    return link_.refresh_memory_display(all);
  }
  void stop_file_repeat() override { files_.stop(); }
  void bell() override { console_.bell(); }

  driver::DriverApi& driver_;
  screen::ScreenApi& screen_;
  platform::Keyboard& keyboard_;
  platform::TextConsole& console_;
  platform::Clock& clock_;
  std::function<void()> end_of_cycle_;

  LinkService link_;
  input::LineBuffer command_record_{};
  input::Scanner scanner_{&command_record_};
  input::CommandInput input_;
  FileSender files_;
  CommandInterpreter commands_;

  // Whether a key was waiting when the current cycle began, for the idle wait.
  bool cycle_had_key_ = false;
};

}  // namespace kov::app
