// The screen drawn on a text console: the rectangles of both layouts, the
// colour table, the frame and label tables, and the Screen that draws them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/text_console.h"
#include "screen/screen_api.h"

namespace kov::screen {

// The screen's rectangles are the console's windows (1-based, bounds
// included).
inline constexpr platform::TextWindow full_window{1, 1, 24, 80};
inline constexpr platform::TextWindow body_area{5, 2, 23, 79};
inline constexpr platform::TextWindow memory_area{5, 2, 15, 79};
inline constexpr platform::TextWindow command_rect_on{17, 2, 18, 79};
inline constexpr platform::TextWindow command_rect_off{5, 2, 6, 79};
inline constexpr platform::TextWindow output_rect_on{20, 2, 23, 79};
inline constexpr platform::TextWindow output_rect_off{8, 2, 23, 79};
inline constexpr platform::TextWindow notice_rect{25, 1, 25, 80};

struct ColourPair {
  std::int32_t background;
  std::int16_t foreground;
  friend bool operator==(const ColourPair&, const ColourPair&) = default;
};

// Indexes into the colour table.
enum ColourIndex : int {
  colour_normal,
  colour_frame,
  colour_title,
  colour_heading,
  colour_memory_value,
  colour_highlight,
  colour_command_title,
  colour_tx,
  colour_rx,
  colour_error,
  colour_echo,
  colour_notice,
  kColourCount
};

using ColourTable = std::array<ColourPair, kColourCount>;

inline constexpr ColourTable kColourTable{{
    {1, 7},    // normal
    {1, 15},   // frame
    {2, 15},   // title
    {15, 0},   // heading; background shows as light grey
    {7, 0},    // memory value
    {1, 14},   // highlight
    {4, 14},   // command title
    {1, 14},   // tx
    {1, 11},   // rx
    {1, 3},    // error
    {1, 7},    // echo
    {13, 15},  // notice; background shows as magenta
}};
inline constexpr ColourPair kMonochrome{0, 7};

// One entry of a frame table: a run (count cells) or a single character
// (count unused). A table ends with an entry whose row is 0.
struct FrameEntry {
  std::int16_t row;
  std::int16_t column;
  std::int16_t code;  // code page 437 in the low eight bits
  std::int16_t count;
};

// One label line of the memory display; the table ends with a null text.
struct LabelEntry {
  std::int16_t colour_class;  // 0 plain, 1 highlighted
  std::int16_t row;
  std::int16_t column;
  const char* text;
};

inline constexpr int kMakerLineLength = 44;

// The maker's line for the named port backend: "Port: <backend>" centred
// in 44 characters, cut at 44, control characters shown as '?'. A note
// follows in parentheses, "Port: <backend> (<note>)", the backend's name
// cut so that the note stays whole.
std::string format_maker_line(const std::string& backend, const std::string& note = "");

class Screen : public ScreenApi {
 public:
  // backend names the active port backend for the maker's line.
  Screen(platform::TextConsole& console, const std::string& backend);

  void screen_open(std::int16_t colour) override;
  void screen_close() override;
  std::int16_t toggle_memory_display() override;
  std::int16_t memory_display_on() const override { return memory_display_flag_; }
  void show_message(const char* text, MessageKind kind) override;
  void draw_command_window() override;
  void echo_command_key(std::int16_t key) override;
  void show_link_warning(std::int16_t answering) override;
  void clear_output_window() override;
  void show_mode_notice() override;
  void show_memory_cell(std::int16_t address, std::int16_t value) override;

  // The drawing steps the operations above are made of.
  void draw_title_box();
  void draw_layout();
  void draw_frames(const FrameEntry* singles, const FrameEntry* horizontals,
                   const FrameEntry* verticals);
  void draw_memory_labels();

  const ColourTable& colour_table() const { return colour_table_; }
  const std::string& maker_line() const { return maker_line_; }
  // Adds a note about the port to the maker's line ("trace full") and
  // redraws it; window, cursor and colours stay as they were.
  void show_port_note(const std::string& note);

 private:
  // At row 3 of the full screen, in the colours set.
  void draw_maker_line();
  void use_window(platform::TextWindow rect);
  void use_colours(int index);

  platform::TextConsole& console_;
  const std::string backend_;
  std::string maker_line_;
  ColourTable colour_table_ = kColourTable;

  std::int16_t memory_display_flag_ = 1;
  platform::TextWindow current_command_rect_ = command_rect_on;
  platform::TextWindow current_output_rect_ = output_rect_on;

  // The console as screen_open found it, for screen_close.
  bool saved_wrap_ = true;
  std::int32_t saved_background_ = 0;
  std::int16_t saved_text_colour_ = 7;
  platform::TextWindow saved_window_{1, 1, platform::kConsoleRows, platform::kConsoleColumns};

  std::int16_t command_column_ = 1;
  std::int16_t link_warning_state_ = 1;
};

}  // namespace kov::screen
