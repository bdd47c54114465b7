// A fault as a value: what went wrong and what the user can do about it.
// It is built where the fault is seen, handed up unchanged and turned into
// text once, at the edge that shows it (stderr, the check report, the
// screen), so no caller takes a message apart again.
#pragma once

#include <string>
#include <string_view>

namespace kov::platform {

struct Error {
  std::string cause;  // "cannot open /dev/parport0: No such file or directory"
  std::string fix;    // "load the ppdev module", or empty when there is none
};

// "CAUSE (FIX)", or the cause alone without a fix.
inline std::string describe(const Error& error) {
  return error.fix.empty() ? error.cause : error.cause + " (" + error.fix + ")";
}

// "PROGRAM: CAUSE (FIX)", the one line a program prints on stderr.
inline std::string error_line(std::string_view program, const Error& error) {
  return std::string(program) + ": " + describe(error);
}

}  // namespace kov::platform
