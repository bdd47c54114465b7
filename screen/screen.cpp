// Taking over and giving back the console, the colour table, the frames,
// the title box and the two layouts.
#include <algorithm>
#include <cstddef>

#include "screen/console_keep.h"
#include "screen/screen.h"

namespace kov::screen {

namespace {

// Takes over the console, draws the frames, title and headings from tables, and gives the console
// back. screen_open saves the console's settings before changing them, and screen_close relies on
// those saved values, so it must come second. Both opening and toggling run draw_layout and then
// draw_command_window; the latter comes last because it leaves the cursor at the prompt. The
// memory flag and the two current rectangles must change together, since they decide where the
// layout, messages and commands go.
constexpr std::int16_t kDoubleHorizontal = 0xCD;
constexpr std::int16_t kDoubleVertical = 0xBA;
constexpr std::int16_t kSingleHorizontal = 0xC4;
constexpr std::int16_t kSingleVertical = 0xB3;
// Row 0 ends a table; real entries count rows from 1.
constexpr FrameEntry kEnd{0, 0, 0, 0};

constexpr FrameEntry kTitleHorizontals[] = {
    {1, 2, kDoubleHorizontal, 78},
    {4, 2, kDoubleHorizontal, 78},
    {24, 2, kDoubleHorizontal, 78},
    kEnd,
};
// The count runs downwards here: 22 from row 2 reaches row 23, just between the corners on rows 1
// and 24.
constexpr FrameEntry kTitleVerticals[] = {
    {2, 1, kDoubleVertical, 22},
    {2, 80, kDoubleVertical, 22},
    kEnd,
};
constexpr FrameEntry kTitleSingles[] = {
    {1, 1, 0xC9, 0},
    {1, 80, 0xBB, 0},
    {24, 1, 0xC8, 0},
    {24, 80, 0xBC, 0},
    {4, 1, 0xCC, 0},
    {4, 80, 0xB9, 0},
    kEnd,
};

constexpr FrameEntry kShownHorizontals[] = {
    {13, 51, kSingleHorizontal, 29},
    {16, 2, kDoubleHorizontal, 78},
    {19, 2, kSingleHorizontal, 78},
    kEnd,
};
constexpr FrameEntry kShownVerticals[] = {
    {8, 26, kSingleVertical, 8},
    {5, 50, kSingleVertical, 11},
    kEnd,
};
// The junctions, and the plain side frame put back on row 7 where the
// hidden layout has its junctions.
constexpr FrameEntry kShownSingles[] = {
    {4, 50, 0xD1, 0},  {13, 50, 0xC3, 0},          {13, 80, 0xB6, 0},           {16, 50, 0xCF, 0},
    {16, 1, 0xCC, 0},  {16, 26, 0xCF, 0},          {16, 80, 0xB9, 0},           {19, 1, 0xC7, 0},
    {19, 80, 0xB6, 0}, {7, 1, kDoubleVertical, 0}, {7, 80, kDoubleVertical, 0}, kEnd,
};

constexpr FrameEntry kHiddenHorizontals[] = {
    {7, 2, kSingleHorizontal, 78},
    kEnd,
};
constexpr FrameEntry kHiddenVerticals[] = {kEnd};
// The junctions, and the plain outer frame put back where the shown layout
// has its junctions.
constexpr FrameEntry kHiddenSingles[] = {
    {4, 50, kDoubleHorizontal, 0},
    {16, 1, kDoubleVertical, 0},
    {16, 80, kDoubleVertical, 0},
    {19, 1, kDoubleVertical, 0},
    {19, 80, kDoubleVertical, 0},
    {7, 1, 0xC7, 0},
    {7, 80, 0xB6, 0},
    {13, 80, kDoubleVertical, 0},
    kEnd,
};

constexpr const char* kTitle = " KOV Demonstration Program V1.3b ";
constexpr const char* kOutgoingHeading = " OUTGOING (TX) ";
constexpr const char* kIncomingHeading = " INCOMING (RX) ";
constexpr int kOutgoingOffset = 12;
constexpr int kIncomingOffset = 52;

// A missing table draws nothing, like an empty one.
const FrameEntry* entries(const FrameEntry* table) {
  return table != nullptr ? table : &kEnd;
}

void write_code(platform::TextConsole& console, std::int16_t code) {
  console.write_raw(static_cast<std::uint8_t>(code & 0xFF));
}

}  // namespace

std::string format_maker_line(const std::string& backend, const std::string& note) {
  std::string text = "Port: " + backend;
  const std::string suffix = note.empty() ? "" : " (" + note + ")";
  // The note has priority: the backend's name is shortened to make room for it. A note that fills
  // the line alone leaves no room for the name and is itself cut below.
  const std::size_t room = suffix.size() < kMakerLineLength ? kMakerLineLength - suffix.size() : 0;
  if (text.size() > room) text.resize(room);
  text += suffix;
  if (text.size() > kMakerLineLength) text.resize(kMakerLineLength);
  // A newline or other control byte would move the cursor off row 3.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; }, '?');
  // An odd spare column goes to the right: with 5 spare, 2 blanks go before the text and 3 after
  // it.
  const std::size_t left = (kMakerLineLength - text.size()) / 2;
  std::string line(left, ' ');
  line += text;
  // Always padded to the full length, so a shorter line wipes out a longer one drawn before it.
  line.resize(kMakerLineLength, ' ');
  return line;
}

// Nothing is drawn yet. The backend's name is kept apart from the finished line so that
// show_port_note can rebuild the line with a note.
Screen::Screen(platform::TextConsole& console, const std::string& backend)
    : console_(console), backend_(backend), maker_line_(format_maker_line(backend)) {}

void Screen::show_port_note(const std::string& note) {
  maker_line_ = format_maker_line(backend_, note);
  KeptColours colours(console_);
  const platform::TextWindow window = console_.window();
  const int row = console_.cursor_row();
  const int column = console_.cursor_column();
  use_window(full_window);
  use_colours(colour_title);
  draw_maker_line();
  // The window comes before the cursor, whose saved position is relative to that window.
  use_window(window);
  console_.move_cursor(row, column);
}

void Screen::draw_maker_line() {
  console_.move_cursor(3, 18);
  console_.write_text(maker_line_.c_str());
}

void Screen::use_window(platform::TextWindow rect) {
  console_.set_window(rect);
}

void Screen::use_colours(int index) {
  console_.set_background(colour_table_[index].background);
  console_.set_text_colour(colour_table_[index].foreground);
}

void Screen::screen_open(std::int16_t colour) {
  // Without colour every index gives the same pair, so the drawing code needs no separate
  // monochrome path.
  if (colour == 0) colour_table_.fill(kMonochrome);
  saved_wrap_ = console_.wrap();
  // The frames write in column 80, where wrapping would carry the cursor to the next row.
  console_.set_wrap(false);
  saved_background_ = console_.background();
  saved_text_colour_ = console_.text_colour();
  saved_window_ = console_.window();
  console_.set_rows(platform::kConsoleRows);
  use_window(full_window);
  use_colours(colour_normal);
  console_.clear_screen();
  draw_title_box();
  draw_layout();
  draw_command_window();
}

void Screen::screen_close() {
  console_.set_wrap(saved_wrap_);
  console_.set_background(saved_background_);
  console_.set_text_colour(saved_text_colour_);
  console_.set_window(saved_window_);
  // Cleared only after the saved colours and window are back, so that the clearing uses them and
  // not the program's own.
  console_.clear_screen();
  console_.move_cursor(1, 1);
}

std::int16_t Screen::toggle_memory_display() {
  memory_display_flag_ = memory_display_flag_ == 0 ? 1 : 0;
  // Both rectangles change before draw_layout, which places the headings by the output rectangle.
  // Earlier messages, memory values and a half-typed command are not redrawn; the returned flag
  // tells the caller whether the display is now on.
  current_output_rect_ = memory_display_flag_ == 1 ? output_rect_on : output_rect_off;
  current_command_rect_ = memory_display_flag_ == 1 ? command_rect_on : command_rect_off;
  draw_layout();
  draw_command_window();
  return memory_display_flag_;
}

void Screen::draw_title_box() {
  draw_frames(kTitleSingles, kTitleHorizontals, kTitleVerticals);
  KeptColours colours(console_);
  use_colours(colour_title);
  console_.move_cursor(2, 14);
  console_.write_text(kTitle);
  draw_maker_line();
}

void Screen::draw_layout() {
  KeptColours colours(console_);
  use_window(body_area);
  console_.clear_window();
  // The frame and label tables hold full-screen positions, so the body window serves for the
  // clearing alone.
  use_window(full_window);
  if (memory_display_flag_ == 1) {
    // Sets the background too, which draw_memory_labels leaves alone.
    use_colours(colour_normal);
    draw_memory_labels();
    draw_frames(kShownSingles, kShownHorizontals, kShownVerticals);
  } else {
    draw_frames(kHiddenSingles, kHiddenHorizontals, kHiddenVerticals);
  }
  use_colours(colour_heading);
  // The headings lie on the row just above the output rectangle and are written after the frames,
  // which could otherwise draw over them.
  const int heading_row = current_output_rect_.top - 1;
  console_.move_cursor(heading_row, current_output_rect_.left + kOutgoingOffset);
  console_.write_text(kOutgoingHeading);
  console_.move_cursor(heading_row, current_output_rect_.left + kIncomingOffset);
  console_.write_text(kIncomingHeading);
}

void Screen::draw_frames(const FrameEntry* singles, const FrameEntry* horizontals,
                         const FrameEntry* verticals) {
  KeptColours colours(console_);
  use_colours(colour_frame);
  for (const FrameEntry* e = entries(horizontals); e->row != 0; ++e) {
    console_.move_cursor(e->row, e->column);
    // The cursor is placed once and each written character moves it on; the vertical lines below
    // must place it anew for every row.
    for (int i = 0; i < e->count; ++i) write_code(console_, e->code);
  }
  for (const FrameEntry* e = entries(verticals); e->row != 0; ++e) {
    for (int i = 0; i < e->count; ++i) {
      console_.move_cursor(e->row + i, e->column);
      write_code(console_, e->code);
    }
  }
  // Single characters come last because they replace parts of the lines: the junction at row 16,
  // column 50 overwrites the horizontal line that covers columns 2 to 79. Their count is not read.
  for (const FrameEntry* e = entries(singles); e->row != 0; ++e) {
    console_.move_cursor(e->row, e->column);
    write_code(console_, e->code);
  }
}

}  // namespace kov::screen
