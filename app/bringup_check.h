// The bring-up check behind `kovdemo --check`: one line per step, OK, FAIL
// or SKIP, and on a FAIL a line saying what to do.
//
//   backend         the port backend that KOV_LPT names opened
//   settings        the driver opens with the port and IRQ of kov.dat; which
//                   kov.dat was read, or that the defaults hold, and a
//                   warning for each line that looks like a setting but
//                   is not read as one
//   ECR mode        where the ECR can be reached: PS/2 (byte) mode
//   port modes      in its place for ppdev: the modes the kernel found
//   status at rest  PAPER END and SELECT both 1 while the link is idle
//   reset and read  a reset into normal operation, then memory reads of
//                   addresses 0 and 1 answered within the driver's time-out,
//                   with no transfer run timing out on the way
//   round trip      the time of one port access and the Packets per second
//                   that allows
//
// The check reads the ECR and the status register, and writes nothing to
// the port but the line settings of the driver's open, reset and close, the
// handshakes of the two read requests and of taking what the module offers:
// module memory, the ECR and the air stay as they were.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "app/settings.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/port_io.h"
#include "protocol/packet_format.h"

namespace kov::app {

// Exit status of `kovdemo --check`.
inline constexpr int kCheckPassed = 0;  // every step passed: the module answered
inline constexpr int kCheckFailed = 1;  // a step failed

// Port accesses of one 28-byte text Packet sent by the driver to a module
// that answers every handshake step at the first status read: 8 per byte,
// 3 for the request before each further byte, and 5 to open the Packet (the
// request, its acknowledgement and turning the data lines to outputs).
inline constexpr int kAccessesPerFullPacket =
    8 * platform::kPacketMax + 3 * (platform::kPacketMax - 1) + 5;

// What the check works on, opened by the caller.
struct CheckTarget {
  // The port backend's name for the backend line ("bridge /tmp/kov.sock").
  std::string backend_name;
  // The port with the printer port registers, or null when the backend
  // could not be opened; then `open_error` says why, with the fix.
  platform::PortIo* port = nullptr;
  platform::Error open_error;
  // The port through which the ECR at base + 0x402 is reached (it may be
  // `port` itself), or null; then `ecr_unreachable` says why.
  platform::PortIo* ecr_port = nullptr;
  std::string ecr_unreachable;
  // The modes the kernel reports for the port, where the backend can ask
  // (ppdev, which refuses a port that cannot turn its data lines round);
  // reported in place of the ECR.
  std::string port_modes;
  // A warning about the open backend, shown under its line.
  std::string backend_warning;
  // The folder in which kov.dat was looked for, and what reading it found;
  // the settings line names the file read or says the defaults hold. An
  // empty folder leaves the source out.
  std::string config_folder = {};
  ConfigReport config = {};
};

// Runs every step that can run and writes its lines to `out`. `clock` times
// the time-outs and the round trip. Returns kCheckPassed or kCheckFailed.
int run_bringup_check(const Settings& settings, const CheckTarget& target, platform::Clock& clock,
                      std::ostream& out);

}  // namespace kov::app
