// The output window, the command window, the link warning and the
// port-mode notice.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "screen/console_keep.h"
#include "screen/screen.h"
#include "screen/screen_api.h"

namespace kov::screen {

namespace {

// Writes messages into the output window and runs the command line and link warning in the command
// window. Messages enter on the bottom row and scroll the older ones up; show_error_rows first
// breaks a long text into rows that fit. The command window is the resting place of the cursor:
// draw_command_window and echo_command_key leave it selected, while the other drawing methods put
// back the window and cursor they found. Two members carry state between calls: command_column_,
// the place of the next key, and link_warning_state_, what the warning's place shows now.
constexpr int kRxColumn = 40;
constexpr std::int16_t kBackspace = 8;
constexpr int kWarningColumn = 20;
constexpr int kNoticeColumn = 36;
constexpr int kBlinking = 16;
constexpr const char* kLinkWarning = "KOV not responding.  Check hardware and RESET";
constexpr const char* kModeNotice = "- PS/2 or ECP set to Byte Mode or PS/2 Mode -";

struct KindStyle {
  MessageKind kind;
  const char* prefix;
  int colour;
};

constexpr KindStyle kKindStyles[] = {
    {MessageKind::plain, "", colour_normal},    {MessageKind::tx, "TX> ", colour_tx},
    {MessageKind::rx, "RX> ", colour_rx},       {MessageKind::command, "cm> ", colour_echo},
    {MessageKind::error, "er> ", colour_error},
};

// Null for a kind without an entry; show_message then leaves just the blank row it has scrolled
// in.
const KindStyle* style_of(MessageKind kind) {
  for (const auto& style : kKindStyles) {
    if (style.kind == kind) return &style;
  }
  return nullptr;
}

}  // namespace

void Screen::show_message(const char* text, MessageKind kind) {
  KeptPlace place(console_);
  KeptColours colours(console_);
  use_window(current_output_rect_);
  const int last_row = current_output_rect_.bottom - current_output_rect_.top + 1;
  console_.move_cursor(last_row, 2);
  // On the last row this scrolls, so every message starts on a fresh row.
  console_.write_text("\n");

  const KindStyle* style = style_of(kind);
  if (style == nullptr) return;
  std::string shown = text != nullptr ? text : "";
  // Cut so that prefix and text stay on one row. Plain text is neither cut nor written raw, so
  // line feeds in it still take effect.
  if (kind != MessageKind::plain && shown.size() > kLongestMessage) shown.resize(kLongestMessage);
  use_colours(style->colour);
  if (kind == MessageKind::rx) console_.move_cursor(last_row, kRxColumn);
  console_.write_text(style->prefix);
  if (kind == MessageKind::plain) {
    console_.write_text(shown.c_str());
    return;
  }
  // One row each: a control byte (a received line feed among them) is
  // shown as its character and never moves the cursor.
  for (const char c : shown) console_.write_raw(static_cast<std::uint8_t>(c));
}

std::vector<std::string> message_rows(std::string_view text) {
  std::vector<std::string> rows;
  std::string row;
  auto add_word = [&](std::string_view word) {
    // The 1 counts the blank that joins the word to the row.
    if (!row.empty() && row.size() + 1 + word.size() <= kLongestMessage) {
      row += ' ';
      row += word;
      return;
    }
    if (!row.empty()) rows.push_back(row);
    // A word longer than a row (a long path) is cut where the row ends.
    while (word.size() > kLongestMessage) {
      rows.emplace_back(word.substr(0, kLongestMessage));
      word.remove_prefix(kLongestMessage);
    }
    // The rest of a cut word starts the current row, so the next word may still join it.
    row = word;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further blank, find returns npos and min turns it into the end of the text. Runs
    // of blanks give no empty words: "a  b" becomes the row "a b".
    const std::size_t blank = std::min(text.find(' ', start), text.size());
    if (blank > start) add_word(text.substr(start, blank - start));
    start = blank + 1;
  }
  // An empty text still gives one empty row, so show_error_rows shows at least one message.
  if (!row.empty() || rows.empty()) rows.push_back(row);
  return rows;
}

void show_error_rows(ScreenApi& screen, std::string_view text) {
  for (const std::string& row : message_rows(text))
    screen.show_message(row.c_str(), MessageKind::error);
}

void Screen::draw_command_window() {
  use_window(current_command_rect_);
  console_.clear_window();
  {
    KeptColours colours(console_);
    use_colours(colour_command_title);
    console_.move_cursor(1, 2);
    console_.write_text("Command");
  }
  console_.move_cursor(2, 2);
  console_.write_text(">");
  // Columns count from the prompt in column 2, so the first key is echoed at 2 + 1 = 3.
  command_column_ = 1;
  // Clearing blanked the warning's place.
  link_warning_state_ = 1;
}

void Screen::echo_command_key(std::int16_t key) {
  use_window(current_command_rect_);
  if (key == kBackspace) {
    // At 1 nothing has been typed, and stepping back further would erase the prompt.
    if (command_column_ > 1) {
      --command_column_;
      console_.move_cursor(2, 2 + command_column_);
      console_.write_text(" ");
    }
    // Writing the blank moved the cursor on; it goes back to where the next key belongs.
    console_.move_cursor(2, 2 + command_column_);
    return;
  }
  const int width = current_command_rect_.right - current_command_rect_.left + 1;
  // The command line never reaches the edge; a key beyond it is not echoed.
  if (2 + command_column_ > width) return;
  console_.move_cursor(2, 2 + command_column_);
  console_.write_raw(static_cast<std::uint8_t>(key & 0xFF));
  ++command_column_;
}

void Screen::show_link_warning(std::int16_t answering) {
  // Only a change is drawn, so repeated calls cost nothing. As draw_command_window resets the
  // state to 1, the next call with 0 draws the warning again after a redraw.
  if (answering == link_warning_state_) return;
  {
    KeptPlace place(console_);
    use_window(current_command_rect_);
    console_.move_cursor(1, kWarningColumn);
    KeptColours colours(console_);
    console_.set_text_colour(colour_table_[colour_normal].foreground + kBlinking);
    // As many blanks as the warning has characters, to wipe it without touching the rest of the
    // row.
    const std::string blanks(std::strlen(kLinkWarning), ' ');
    console_.write_text(answering == 0 ? kLinkWarning : blanks.c_str());
  }
  link_warning_state_ = answering;
}

void Screen::clear_output_window() {
  KeptPlace place(console_);
  use_window(current_output_rect_);
  console_.clear_window();
}

void Screen::show_mode_notice() {
  KeptPlace place(console_);
  KeptColours colours(console_);
  use_colours(colour_notice);
  use_window(notice_rect);
  console_.move_cursor(1, kNoticeColumn);
  console_.write_text(kModeNotice);
}

}  // namespace kov::screen
