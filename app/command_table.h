// The command words of the command line, with their one-letter aliases.
#pragma once

#include <cstdint>

#include "input/scanner.h"

namespace kov::app {

// Ids start at 1 because 0 belongs to the entry that ends command_table. The switches on these ids
// need no case for aliases, since a word and its letter share one id.
enum CommandId : std::int16_t {
  kCmdWrite = 1,
  kCmdSend = 2,
  kCmdExit = 3,
  kCmdClear = 4,
  kCmdSwitch = 5,
  kCmdReset = 6,
  kCmdUpdate = 7,
  kCmdHelp = 8,
  kCmdStatus = 9,
  kCmdRead = 10,
  kCmdLpt = 11,
  kCmdFile = 12,
  kCmdStop = 13,
  kCmdTest = 14,
};

// Where a first letter is taken, another stands in: s is send, so status is a and stop is p. The
// nullptr entry must stay last, as it marks the end.
inline constexpr input::KeywordEntry command_table[] = {
    {"write", kCmdWrite},   {"w", kCmdWrite},     {"send", kCmdSend},   {"s", kCmdSend},
    {"exit", kCmdExit},     {"x", kCmdExit},      {"clear", kCmdClear}, {"c", kCmdClear},
    {"switch", kCmdSwitch}, {"reset", kCmdReset}, {"r", kCmdReset},     {"update", kCmdUpdate},
    {"u", kCmdUpdate},      {"help", kCmdHelp},   {"h", kCmdHelp},      {"status", kCmdStatus},
    {"a", kCmdStatus},      {"read", kCmdRead},   {"d", kCmdRead},      {"lpt", kCmdLpt},
    {"file", kCmdFile},     {"f", kCmdFile},      {"stop", kCmdStop},   {"p", kCmdStop},
    {"test", kCmdTest},     {"t", kCmdTest},      {nullptr, 0},
};

}  // namespace kov::app
