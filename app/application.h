// The life of kovdemo once its settings are read: the driver, the transmit
// queue and the screen brought up in a fixed order, the main loop that
// interleaves the keyboard, command execution, the link to the module and
// the timers, and everything taken down again in a fixed order. The
// command interpreter and file sending are part of it.
#pragma once

#include <cstdint>
#include <functional>

#include "app/settings.h"
#include "app/tx_queue.h"
#include "driver/driver_api.h"
#include "input/command_input.h"
#include "input/scanner.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/keyboard.h"
#include "platform/text_console.h"
#include "screen/screen_api.h"

namespace kov {

// Everything the application reaches outside itself, handed in.
struct AppServices {
  DriverApi& driver;
  ScreenApi& screen;
  platform::Keyboard& keyboard;
  platform::TextConsole& console;  // for the bell
  platform::FileSystem& files;
  platform::Clock& clock;
  platform::Heap& heap;
  // Called at the end of every main-loop cycle and every 50 ms of a file
  // send, so that a terminal shows what was drawn; may be empty.
  std::function<void()> end_of_cycle;
};

inline constexpr int kFileListNames = 5;
inline constexpr int kFileNameSize = 20;

// The list of files being sent. count 0: no list is running.
struct FileList {
  char names[kFileListNames][kFileNameSize];
  std::int16_t count;
  std::int16_t index;
  std::int16_t repeat;  // not 0: the list starts again after its last name
  std::int32_t delay;   // between files, in quarter seconds
  std::int32_t next_send;
  bool next_send_set;  // next_send holds a deadline that has not passed yet
};

class Application : private KeyActions {
 public:
  explicit Application(AppServices services);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Brings the program up with the settings, runs the main loop while the
  // driver accepts them, and takes everything down. Returns the result of
  // kov_open: KOV_OK, or why the settings were refused.
  DriverResult run(const Settings& settings);

  // The parts of the main loop, public so that a test can drive the program
  // one step at a time.
  void run_main_loop();
  void start_main_loop();
  // One cycle of the main loop; false when the user has left.
  bool run_cycle();
  std::int16_t execute_command();
  void service_link();
  void handle_incoming_packet();
  std::int16_t transmit_next();
  std::int16_t refresh_memory_display(std::int16_t all) override;

  // File sending.
  std::int16_t start_file_list();
  void load_test_list();
  std::int16_t send_file(const char* name);
  void file_repeat_tick();
  void stop_file_repeat() override;

  std::uint8_t module_switches() const { return module_switches_; }
  const FileList& file_list() const { return file_list_; }
  TxQueue& tx_queue() { return queue_; }
  CommandInput& command_input() { return input_; }
  Scanner& scanner() { return scanner_; }

 private:
  // Command handlers: 1 for success, 0 for failure.
  std::int16_t cmd_write();
  std::int16_t cmd_send();
  std::int16_t cmd_reset();
  std::int16_t cmd_read();
  std::int16_t cmd_lpt();
  void show_help();
  void show_status();
  // Runs the command with the id; sets `kind` to the echo its outcome asks
  // for (0: none) and may point `text` at a replacement echo text.
  void dispatch(std::int16_t id, std::int16_t& kind, const char*& text);

  void driver_event_callback(DriverEvent event);
  bool cycle_was_idle() const;
  int idle_wait_ms();

  // KeyActions: what keys do on the screen.
  void echo_command_key(std::int16_t key) override { screen_.echo_command_key(key); }
  void draw_command_window() override { screen_.draw_command_window(); }
  std::int16_t toggle_memory_display() override { return screen_.toggle_memory_display(); }
  void bell() override { console_.bell(); }

  DriverApi& driver_;
  ScreenApi& screen_;
  platform::Keyboard& keyboard_;
  platform::TextConsole& console_;
  platform::FileSystem& files_;
  platform::Clock& clock_;
  std::function<void()> end_of_cycle_;

  TxQueue queue_;
  LineBuffer command_record_{};
  Scanner scanner_{&command_record_};
  CommandInput input_;

  std::uint8_t module_switches_ = 0;
  FileList file_list_{};
  std::int32_t next_link_check_ = 0;

  // What the current cycle did, for the idle wait.
  bool cycle_had_key_ = false;
  bool cycle_received_ = false;
  bool send_in_flight_ = false;
};

}  // namespace kov
