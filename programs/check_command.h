// `kovdemo --check`: the bring-up check run from the command line, on the
// backend that KOV_LPT names and the settings of kov.dat, without taking
// over the terminal.
#pragma once

#include <ostream>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "programs/select_backend.h"

namespace kov::programs {

// What the check reads and works through; each must outlive the check.
struct CheckEnvironment {
  const char* kov_lpt;          // KOV_LPT, null when unset
  const char* kov_trace;        // KOV_TRACE, null when unset
  const char* kov_trace_limit;  // KOV_TRACE_LIMIT, null when unset
  platform::FileSystem& files;
  platform::Clock& clock;
  platform::MicrosecondClock& trace_clock;
  HardwareCalls hardware;
  PrivilegeDrop drop;  // called once the port is open
  // The folder `files` finds kov.dat in, for the settings line; empty
  // leaves it out.
  std::string config_folder = {};
};

// Writes the check's lines to `out` and returns the exit status: 0 when the
// module answered and every step passed, 1 when a step failed.
int run_check(const CheckEnvironment& environment, std::ostream& out);

// The same on this machine: the environment's variables, the files of the
// current folder, the real ports, standard output.
int run_check_command();

}  // namespace kov::programs
