// The text-mode screen of kovdemo: the title box and frames, the two
// layouts (memory display shown or hidden), the output window, the command
// window, the link warning, the port-mode notice and the memory display.
// Every drawing goes through the text console handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_console.h"

namespace kov::screen {

// How show_message presents a text. Values outside 1-5 can occur and only
// scroll the output window by one empty row.
enum class MessageKind : std::int16_t { plain = 1, tx = 2, rx = 3, command = 4, error = 5 };

// The longest text a message of any kind but plain shows.
inline constexpr std::size_t kLongestMessage = 38;

// The screen operations the rest of the program calls; the application and
// the key handling depend on this interface so that their tests can record
// the calls.
class ScreenApi {
 public:
  virtual ~ScreenApi() = default;
  virtual void screen_open(std::int16_t colour) = 0;
  virtual void screen_close() = 0;
  // Switches the layout and returns the new flag: 1 shown, 0 hidden.
  virtual std::int16_t toggle_memory_display() = 0;
  virtual std::int16_t memory_display_on() const = 0;
  virtual void show_message(const char* text, MessageKind kind) = 0;
  virtual void draw_command_window() = 0;
  // key is 8 (Backspace) or a printable character just accepted.
  virtual void echo_command_key(std::int16_t key) = 0;
  virtual void show_link_warning(std::int16_t answering) = 0;
  virtual void clear_output_window() = 0;
  virtual void show_mode_notice() = 0;
  virtual void show_memory_cell(std::int16_t address, std::int16_t value) = 0;
};

// `text` cut at its blanks into rows that a message shows whole; a word
// longer than a row is cut where the row ends. At least one row.
std::vector<std::string> message_rows(std::string_view text);

// `text` as error messages, one per row of message_rows.
void show_error_rows(ScreenApi& screen, std::string_view text);

}  // namespace kov::screen
