/*
 * Carries out at most one typed command per call, on behalf of the main loop. A finished command
 * line is copied for the echo, its first word is looked up in the command table, and a handler
 * reads the arguments through the scanner it shares with the keyword search. Handlers therefore
 * depend on scanning in the order of the line. Their zero or nonzero results choose how the typed
 * line is shown back, while the work itself goes to the driver, the transmit queue, the screen or
 * the file sender.
 */
#include "app/command_interpreter.h"

#include <cstdio>
#include <cstring>

#include "app/command_table.h"
#include "protocol/link_settings.h"
#include "protocol/packet_format.h"

namespace kov::app {

using driver::DriverStatus;
using input::kLineChars;
using screen::MessageKind;
namespace {

// Shares one variable with the MessageKind values: while the kind is still 0 after dispatch, no
// message is shown.
constexpr std::int16_t kEchoNone = 0;

constexpr const char* kUpdateRefused = ">>> Switch to memory display <TAB> to use this command";

constexpr const char* kHelpText =
    "\n KOV Demonstration Help"
    "\n === ============= ===="
    "\n Reset [n]       - Reset the KOV; Test mode (n = 0 - 8)"
    "\n reaD address    - Read from memory address (Addr = 0 - 3F)"
    "\n Send [$] str    - Transmit string via KOV; $ selects preamble"
    "\n Write addr data - Write data to KOV memory address (0 - 3F)"
    "\n Clear           - Clear the display output window"
    "\n switcH or <TAB> - toggle memory display window On/Off"
    "\n stAtus          - Display KOV driver statistical information"
    "\n File [dly] file [file...] - Send a file(s) to the KOV"
    "\n                 - dly = delay between files (1/4 sec incs)"
    "\n Test            - execute the file send test list"
    "\n stoP or <^X>    - to stop repeating file send (Test & File)"
    "\n Help            - Display this help information"
    "\n eXit or <F3>    - Exit from this demo program"
    "\n <ESC>           - Erase current command line";

// The conversions must keep the order and types of the arguments in show_status. The test mode is
// a string because it can be a word or a number; %#10x pads port 0x378 on the left to ten
// characters.
constexpr const char* kStatusFormat =
    "\n KOV Driver Status Information\n"
    " === ====== ====== ===========\n"
    "  KOV General Information\n"
    "    Printer Port  : %#10x,  Hardware IRQ  : %10i\n"
    "    TxQueue Depth : %10i,  KOV Test Mode :  %9s\n"
    "  KOV API Function Call Statistics\n"
    "    KOV Reset     : %10li\n"
    "    Send Pkt      : %10li,  Receive Pkt   : %10li\n"
    "  KOV Data Statistics\n"
    "    Tx Pkts Out   : %10li,  Rx Pkts In    : %10li\n"
    "    Tx Pkts Bad   : %10li,  Rx Pkts Bad   : %10li\n"
    "    Tx Interrupts : %10li,  Rx Interrupts : %10li\n"
    "    Tx Bytes Sent : %10li,  Rx Bytes In   : %10li\n";

// The 32-bit counters as the listing prints them.
long counter(std::uint32_t value) {
  // Each %li takes a long, which is wider than 32 bits on some platforms, so a counter cannot be
  // passed to snprintf as it is.
  return static_cast<long>(value);
}

}  // namespace

CommandInterpreter::CommandInterpreter(CommandServices services)
    : input_(services.input),
      scanner_(services.scanner),
      driver_(services.driver),
      screen_(services.screen),
      link_(services.link),
      files_(services.files) {}

// Returns 0 only for the exit command, which ends the main loop through run_cycle. A line not yet
// ready and a refused command both return 1.
std::int16_t CommandInterpreter::execute_command() {
  if (!input_.cmdline_ready()) return 1;
  char echo[kLineChars + 1];
  // Copied before any scanning, so the echo does not depend on what a handler does with the line.
  std::snprintf(echo, sizeof echo, "%s", input_.cmdline_text());
  const std::int16_t id = scanner_.scan_keyword(command_table);
  // Exit leaves before dispatch, so words after it are not checked and nothing is echoed.
  if (id == kCmdExit) return 0;
  std::int16_t kind = kEchoNone;
  const char* text = echo;
  dispatch(id, kind, text);
  if (kind != kEchoNone) screen_.show_message(text, static_cast<MessageKind>(kind));
  return 1;
}

// Both references are outputs: kind starts as no echo and text as the typed line, and a case
// changes them only where it wants something else shown.
void CommandInterpreter::dispatch(std::int16_t id, std::int16_t& kind, const char*& text) {
  const auto echo = [&kind](std::int16_t ok, MessageKind on_success) {
    kind =
        ok ? static_cast<std::int16_t>(on_success) : static_cast<std::int16_t>(MessageKind::error);
  };
  // Success leaves kind alone, so such a command shows the typed line only when it is refused.
  const auto error_if_failed = [&kind](std::int16_t ok) {
    if (!ok) kind = static_cast<std::int16_t>(MessageKind::error);
  };
  switch (id) {
    case kCmdWrite:
      echo(cmd_write(), MessageKind::tx);
      break;
    case kCmdSend:
      error_if_failed(cmd_send());  // the text itself was echoed
      break;
    case kCmdClear:
      screen_.clear_output_window();
      break;
    case kCmdSwitch:
      if (screen_.toggle_memory_display()) link_.refresh_memory_display(1);
      break;
    case kCmdReset: {
      // The queue is emptied before the argument is looked at, so a reset refused for its mode
      // also drops the waiting Packets.
      link_.tx_queue().tx_queue_clear();
      const std::int16_t ok = cmd_reset();
      link_.refresh_memory_display(1);
      echo(ok, MessageKind::tx);
      break;
    }
    case kCmdUpdate: {
      // Here the refresh is the command itself, so its result decides the echo; the reset and read
      // cases ignore it.
      const std::int16_t ok = link_.refresh_memory_display(1);
      echo(ok, MessageKind::tx);
      if (!ok) text = kUpdateRefused;
      break;
    }
    case kCmdHelp:
      show_help();
      break;
    case kCmdStatus:
      show_status();
      break;
    case kCmdRead: {
      const std::int16_t ok = cmd_read();
      link_.refresh_memory_display(1);
      echo(ok, MessageKind::tx);
      break;
    }
    case kCmdLpt:
      echo(cmd_lpt(), MessageKind::command);
      break;
    case kCmdFile:
      // The file sender shares the scanner and reads the delay and file names from the rest of the
      // line.
      error_if_failed(files_.start_file_list());
      break;
    case kCmdStop:
      files_.stop();
      break;
    case kCmdTest:
      files_.load_test_list();
      break;
    default:  // no word, or a word not in the table
      error_if_failed(0);
      break;
  }
}

std::int16_t CommandInterpreter::cmd_write() {
  std::int16_t address = 0;
  std::int16_t value = 0;
  if (!scanner_.scan_hex(address) || !platform::is_memory_address(address)) return 0;
  // The result is ignored because the sign is optional: "10=3F" and "10 3F" both write 0x3F to
  // address 0x10.
  scanner_.scan_char('=');
  if (!scanner_.scan_hex(value) || value < 0 || value > 0xFF) return 0;
  // The whole line is checked before anything is queued, so trailing text means no write at all.
  if (!scanner_.scan_at_end()) return 0;
  if (!link_.queue_memory_write(address, value)) return 0;
  return link_.refresh_memory_display(1);
}

std::int16_t CommandInterpreter::cmd_send() {
  const std::int16_t preamble = scanner_.scan_char('$');
  char text[255];
  if (!scanner_.scan_rest(text, sizeof text)) return 0;
  if (!scanner_.scan_at_end()) return 0;
  if (!link_.tx_queue().queue_text(text, static_cast<std::int16_t>(std::strlen(text)), preamble))
    return 0;
  // Echoed only once the queue has taken the text; a refused text appears just as the error line.
  link_.tx_queue().echo_tx_text(text);
  return 1;
}

std::int16_t CommandInterpreter::cmd_reset() {
  std::int16_t mode = -1;
  // A missing number is no error here: mode stays -1, normal operation. If something other than a
  // number follows, the end-of-line check below refuses it.
  if (scanner_.scan_hex(mode) && !platform::is_test_mode(mode)) return 0;
  if (!scanner_.scan_at_end()) return 0;
  driver_.kov_reset(mode);
  link_.note_reset();
  return 1;
}

std::int16_t CommandInterpreter::cmd_read() {
  std::int16_t address = 0;
  if (!scanner_.scan_hex(address) || !platform::is_memory_address(address)) return 0;
  if (!scanner_.scan_at_end()) return 0;
  // Success means only that the request was queued; the value read is not available here. The
  // address is hexadecimal, so "1F" asks for address 31.
  return link_.tx_queue().queue_memory_request(address, 0, 0);
}

std::int16_t CommandInterpreter::cmd_lpt() {
  std::int16_t port = 0;
  std::int16_t irq = 0;
  if (!scanner_.scan_hex(port) || (port != 0x3F8 && port != 0x2F8)) return 0;
  scanner_.scan_char(',');
  if (!scanner_.scan_hex(irq) || !platform::is_port_irq(irq)) return 0;
  return scanner_.scan_at_end();
}

void CommandInterpreter::show_help() {
  screen_.show_message(kHelpText, MessageKind::plain);
}

void CommandInterpreter::show_status() {
  DriverStatus status{};
  driver_.kov_get_status(status);
  char mode[16];
  // -1 is the mode that a reset without a number passes to the driver.
  if (status.test_mode == -1)
    std::snprintf(mode, sizeof mode, "Normal");
  else
    std::snprintf(mode, sizeof mode, "%i", status.test_mode);
  char text[1024];
  // The queue depth comes from the link service's transmit queue, the other figures from the
  // driver's status.
  std::snprintf(text, sizeof text, kStatusFormat, static_cast<unsigned>(status.port), status.irq,
                link_.tx_queue().tx_queue_depth(), mode, counter(status.reset_calls),
                counter(status.send_calls), counter(status.receive_calls),
                counter(status.tx_pkts_out), counter(status.rx_pkts_in),
                counter(status.tx_pkts_bad), counter(status.rx_pkts_bad),
                counter(status.tx_interrupts), counter(status.rx_interrupts),
                counter(status.tx_bytes_sent), counter(status.rx_bytes_in));
  screen_.show_message(text, MessageKind::plain);
}

}  // namespace kov::app
