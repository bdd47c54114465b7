// Keeping console state across one drawing step and putting it back, so
// every screen operation leaves the console as its caller had it.
#pragma once

#include <cstdint>

#include "platform/text_console.h"

namespace kov::screen {

class KeptColours {
 public:
  explicit KeptColours(platform::TextConsole& console)
      : console_(console), background_(console.background()), text_(console.text_colour()) {}
  ~KeptColours() {
    console_.set_background(background_);
    console_.set_text_colour(text_);
  }
  KeptColours(const KeptColours&) = delete;
  KeptColours& operator=(const KeptColours&) = delete;

 private:
  platform::TextConsole& console_;
  std::int32_t background_;
  std::int16_t text_;
};

// The window first, then the cursor inside it.
class KeptPlace {
 public:
  explicit KeptPlace(platform::TextConsole& console)
      : console_(console),
        window_(console.window()),
        row_(console.cursor_row()),
        column_(console.cursor_column()) {}
  ~KeptPlace() {
    console_.set_window(window_);
    console_.move_cursor(row_, column_);
  }
  KeptPlace(const KeptPlace&) = delete;
  KeptPlace& operator=(const KeptPlace&) = delete;

 private:
  platform::TextConsole& console_;
  platform::TextWindow window_;
  int row_;
  int column_;
};

}  // namespace kov::screen
