// `kovdemo --check`: the bring-up check run from the command line, on the
// backend that KOV_LPT names and the settings of kov.dat, without taking
// over the terminal.
#pragma once

namespace kov::programs {

// Prints the check's lines on standard output and returns the exit status:
// 0 when the module answered and every step passed, 1 when a step failed.
int run_check_command();

}  // namespace kov::programs
