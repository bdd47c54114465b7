// The memory display: its label lines and the value of one byte at a time.
#include <cstdint>
#include <cstdio>

#include "screen/console_keep.h"
#include "screen/screen.h"

namespace kov::screen {

namespace {

// Draws the fixed labels of the memory display and fills in one byte at a time beside them. The
// labels stand at full-window positions and are drawn by draw_memory_labels, which draw_layout
// calls while the display is on; value_place gives the digits positions inside memory_area
// instead. No value is stored here, so after a toggle the fields stay blank until show_memory_cell
// is called again for them.
constexpr std::int16_t kPlain = 0;
constexpr std::int16_t kHighlighted = 1;

constexpr LabelEntry kLabels[] = {
    {kHighlighted, 5, 14, "--- RESERVED MEMORY ---"},
    {kHighlighted, 5, 58, "- USER EEPROM -"},
    {kPlain, 6, 3, "(00H) Switches PC1 PC0 HTO RTO WE  ST  LBT DBT |    00 01 02 03 04 05 06 07"},
    {kPlain, 7, 52, "10"},
    {kPlain, 8, 3, "(00H) Switches    :      (08H) Reset      :    | 18"},
    {kPlain, 9, 3, "(01H) Preamble    :      (09H) Reserved   :    | 20"},
    {kPlain, 10, 3, "(02H) Wakeup      :      (0AH) Reserved   :    | 28"},
    {kPlain, 11, 3, "(03H) Sleep       :      (0BH) Reserved   :    | 30"},
    {kPlain, 12, 3, "(04H) TX>Rx delay :      (0CH) Reserved   :    | 38"},
    {kPlain, 13, 3, "(05H) RX power up :      (0DH) Reserved   :"},
    {kPlain, 14, 3, "(06H) TX backoff  :      (0EH) Reserved   :    | <TAB> - Toggle mem display"},
    {kPlain, 15, 3, "(07H) Slot number :      (0FH) Reserved   :    |  Help | eXit <F3> | Reset"},
    {kPlain, 0, 0, nullptr},
};

constexpr int kMemorySize = 64;
constexpr int kSettingsSize = 16;
constexpr int kSwitchBitsRow = 3;
constexpr int kSwitchBitsColumn = 18;

struct WindowPlace {
  int row;
  int column;
};

// Where a byte's two digits go inside memory_area.
WindowPlace value_place(int address) {
  // The settings fill two columns of eight rows: address 9 goes to row 5, column 46.
  if (address < kSettingsSize) return {address % 8 + 4, address < 8 ? 22 : 46};
  // The rest form rows of eight, three columns to a byte: address 16 lands on row 3, column 54,
  // and address 63 on row 8, column 75.
  return {address / 8 + 1, 3 * (address % 8 + 18)};
}

}  // namespace

void Screen::draw_memory_labels() {
  // No label has class -1, so the first one sets its colour. Only the foreground changes here; the
  // background is the one the caller chose.
  std::int16_t previous_class = -1;
  for (const LabelEntry* label = kLabels; label->text != nullptr; ++label) {
    if (label->colour_class != previous_class) {
      const int pair = label->colour_class == kHighlighted ? colour_highlight : colour_normal;
      console_.set_text_colour(colour_table_[pair].foreground);
      previous_class = label->colour_class;
    }
    console_.move_cursor(label->row, label->column);
    console_.write_text(label->text);
  }
}

void Screen::show_memory_cell(std::int16_t address, std::int16_t value) {
  if (memory_display_flag_ == 0) return;
  // Anything else is no byte of the module's memory; drawn, it would land
  // on the frame or spill past its two digits.
  if (address < 0 || address >= kMemorySize || value < 0 || value > 0xFF) return;
  KeptPlace place(console_);
  KeptColours colours(console_);
  use_colours(colour_memory_value);
  use_window(memory_area);
  const WindowPlace at = value_place(address);
  console_.move_cursor(at.row, at.column);
  char digits[3];
  // The range check above keeps the value to two digits, which with the terminator just fill the
  // buffer.
  std::snprintf(digits, sizeof digits, "%02X", value);
  console_.write_text(digits);
  if (address != 0) return;
  use_colours(colour_highlight);
  // Bit 7 comes first, one bit every four columns to match the label spacing: a value of 0x08
  // shows its 1 at i = 4, column 34, under WE.
  for (int i = 0; i < 8; ++i) {
    console_.move_cursor(kSwitchBitsRow, kSwitchBitsColumn + 4 * i);
    console_.write_text((value >> (7 - i)) & 1 ? "1" : "0");
  }
}

}  // namespace kov::screen
