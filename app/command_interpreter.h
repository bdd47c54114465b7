// The command interpreter: reads the command word of a completed command
// line, runs the command, whose handler scans its own arguments, and echoes
// the line as a TX, command or error message, or not at all.
#pragma once

#include <cstdint>

#include "app/file_sender.h"
#include "app/link_service.h"
#include "driver/driver_api.h"
#include "input/command_input.h"
#include "input/scanner.h"
#include "screen/screen_api.h"

namespace kov::app {

struct CommandServices {
  input::CommandInput& input;
  input::Scanner& scanner;
  driver::DriverApi& driver;
  screen::ScreenApi& screen;
  LinkService& link;
  FileSender& files;
};

class CommandInterpreter {
 public:
  explicit CommandInterpreter(CommandServices services);
  CommandInterpreter(const CommandInterpreter&) = delete;
  CommandInterpreter& operator=(const CommandInterpreter&) = delete;

  // Runs the command line once it is complete; 0 when it asks to exit.
  std::int16_t execute_command();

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

  input::CommandInput& input_;
  input::Scanner& scanner_;
  driver::DriverApi& driver_;
  screen::ScreenApi& screen_;
  LinkService& link_;
  FileSender& files_;
};

}  // namespace kov::app
