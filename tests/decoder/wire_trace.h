// Hand-made traces of the link's lines for the protocol decoder: each step
// sets some lines, 10 us after the one before, and the whole is written as
// a Value Change Dump with the signal names and order of kovdemo's trace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kov::testing {

class WireTrace {
 public:
  struct Options {
    // Whether the trace has the DIR line, as kovdemo's does (an analyser
    // on a real port has none).
    bool with_dir = true;
    // STROBE and AUTO_FEED as on the pins of a real port, inverted from
    // the register values the steps are given in.
    bool pin_levels = false;
  };

  // All lines idle: STROBE and AUTO_FEED 0, INIT, SELECT and PAPER_END 1,
  // D0-D3 0, DIR 1.
  WireTrace();
  explicit WireTrace(const Options& options);

  // One step: the lines named, in register values.
  WireTrace& step(const std::map<std::string, int>& lines);
  // D0-D3 set to `nibble` in one step.
  WireTrace& data(int nibble);

  // A nibble whose handshake is done right; the PC's goes out on STROBE
  // against PAPER END, the module's on SELECT against AUTO_FEED, its data
  // lines settling just after SELECT rises, as kovdemo's trace shows them.
  WireTrace& pc_nibble(int nibble);
  WireTrace& module_nibble(int nibble);
  // Bytes, low nibble first, with DIR turned the bytes' way first.
  WireTrace& pc_sends(const std::vector<std::uint8_t>& bytes);
  WireTrace& module_sends(const std::vector<std::uint8_t>& bytes);
  // A reset into normal mode (-1) or into test mode `mode`, as the driver
  // makes it: for a test mode the mode on D0-D3 and STROBE raised with INIT
  // low. The module's lines go idle while it is held in reset.
  WireTrace& reset(int mode);

  std::string vcd() const;

 private:
  Options options_;
  std::map<std::string, int> lines_;
  std::vector<std::map<std::string, int>> steps_;
};

}  // namespace kov::testing
