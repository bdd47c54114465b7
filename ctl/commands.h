// kovctl's commands, run on an opened module link. Each writes its result
// to `out`, its one-line errors (which say what to do) to `err`, and
// returns the exit status.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "app/settings.h"
#include "ctl/ctl_command_line.h"
#include "ctl/memory_map.h"
#include "ctl/module_link.h"

namespace kov::ctl {

struct CtlStreams {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  // Whether `out` is a terminal: the range test then updates its status
  // line in place.
  bool out_is_terminal = false;
};

// Opens the driver with the settings of kov.dat, runs the command and
// closes the driver again.
int run_kovctl(const CtlRequest& request, CtlServices services, const app::Settings& settings,
               CtlStreams& streams);

// The command alone, on a link already open.
int run_command(const CtlRequest& request, ModuleLink& link, CtlStreams& streams);

// What `read` prints for the addresses from `first` to `last`.
std::string memory_listing(const MemoryImage& memory, int first, int last);

// A text Packet as one line of listen's output, without the line feed.
std::string listen_line(const ReceivedText& text, ListenFormat format);

}  // namespace kov::ctl
