// PC-style key codes, as every Keyboard delivers them: the character code
// of an ordinary key; for an extended key (function and cursor keys) a 0
// followed by its scan code.
#pragma once

#include <cstdint>

namespace kov::platform::keys {

// Character codes.
inline constexpr std::uint8_t kExtendedPrefix = 0;
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kCtrlX = 24;
inline constexpr std::uint8_t kEsc = 27;
inline constexpr std::uint8_t kFirstPrintable = 32;
inline constexpr std::uint8_t kDel = 127;

// Scan codes, the second half of an extended key.
inline constexpr std::uint8_t kF1 = 59;
inline constexpr std::uint8_t kF3 = 61;  // ends the program
inline constexpr std::uint8_t kF6 = 64;
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;

static_assert(kF3 == kF1 + 2);

}  // namespace kov::platform::keys
