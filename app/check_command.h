// `kovdemo --check`: the bring-up check run from the command line, on the
// backend that KOV_LPT names and the settings of kov.dat, without taking
// over the terminal.
#pragma once

namespace kov {

// `arguments` are those after "--check" (none are taken). Prints the
// check's lines on standard output and returns the exit status: 0 when the
// module answered and every step passed, 1 when a step failed, 2 for a
// usage error.
int run_check_command(int argument_count, char** arguments);

}  // namespace kov
