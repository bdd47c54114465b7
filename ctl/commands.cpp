/*
 * Runs one parsed command against the module over a ModuleLink and turns the outcome into output
 * text and an exit code. run_kovctl opens the link, and run_command picks the CommandRun method
 * that does the work. Memory commands read an image, and those that change it queue writes, drain
 * the link and read the bytes back. Traffic commands instead loop over service_once, then empty
 * the received texts with take_text, watching for interruption or a failed link as they go.
 * Results go to the output stream, while failures go to the error stream through fail.
 */
#include "ctl/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/packet_log.h"
#include "ctl/memory_map.h"
#include "ctl/profile.h"
#include "ctl/range_tally.h"
#include "driver/driver_api.h"
#include "protocol/packet_format.h"

namespace kov::ctl {

using app::escaped_text;
using app::iso8601_utc;
using app::kPacketLogHeader;
using app::packet_log_line;
using app::PacketDirection;
using app::Settings;
using driver::DriverResult;
using driver::DriverStatus;
using driver::KOV_OK;
namespace {

// Time for the replies to a read of every address, over the slowest port.
constexpr std::int32_t kReadTimeoutMs = 5000;
// Time for the module to take what is queued; the driver itself gives up
// on a module that stops answering after a second.
constexpr std::int32_t kDrainTimeoutMs = 30000;
// Texts queued ahead of the link while `send -` reads its input: enough to
// keep the link busy, few enough that memory stays flat however long the
// pipe.
constexpr std::int16_t kSendAhead = 64;
// The limit is 1,048,576 bytes, tested after each block is appended, so the text in memory can
// pass it by less than one block before reading stops.
constexpr std::size_t kProfileMaxBytes = 1 << 20;
constexpr std::int32_t kStatusEveryMs = 1000;
// How long the range test takes in what the module holds before it starts.
constexpr std::int32_t kSettleMs = 100;
constexpr std::int32_t kTerminalStatusEveryMs = 100;

// Ordered from bit 7 down to bit 0, so the name of a bit is at index 7 - bit.
constexpr const char* kSwitchBitNames[8] = {"PC1", "PC0", "HTO", "RTO", "WE", "ST", "LBT", "DBT"};

constexpr const char* kNoAnswer =
    "the module does not answer (check the cable, kov.dat and KOV_LPT or --port, or start "
    "kovsim)";

// Keeps the low eight bits, so the result is two digits: 10 gives "0A".
std::string hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// Holds references to the request, link and streams, so all three must outlive the run. The name
// is used to prefix error messages.
class CommandRun {
 public:
  CommandRun(const CtlRequest& request, ModuleLink& link, CtlStreams& streams, std::string name)
      : request_(request), link_(link), s_(streams), name_(std::move(name)) {}

  // Returns the failure code as well as printing, so a command can report and leave in one return
  // statement.
  int fail(const std::string& message) {
    s_.err << "kovctl " << name_ << ": " << message << "\n";
    return kExitFailed;
  }

  int status();
  int reset();
  int read();
  int write();
  int save();
  int load();
  int send();
  int listen();
  int echo();
  int range();

 private:
  // Writes the changes and reads them back; every address that does not
  // read back as `expected` is named in one error line.
  int write_and_verify(const std::vector<MemoryChange>& changes, const MemoryImage& expected,
                       const AddressSet& check);
  // Reports its own error before returning false, so the caller must only pass the failure on, not
  // print again.
  bool read_text_file(const std::string& path, std::string& text);
  void show_range_status(const RangeTally& tally, std::int32_t now, bool final_line);

  const CtlRequest& request_;
  ModuleLink& link_;
  CtlStreams& s_;
  std::string name_;
};

int CommandRun::status() {
  // The read is the test of whether the module answers. It comes before the status snapshot so
  // that the counters shown are those after this exchange.
  const std::optional<MemoryImage> switches = link_.read_memory(0, 0, kReadTimeoutMs);
  const DriverStatus after = link_.status();
  std::ostream& out = s_.out;
  out << "link: " << (after.ready ? "ready" : "not ready") << "\n";
  out << "test mode: "
      << (after.test_mode == -1 ? std::string("normal") : std::to_string(after.test_mode)) << "\n";
  out << "module: "
      << (switches ? "answering (switches " + hex2((*switches)[0]) + ")" : "not answering") << "\n";
  char port[16];
  std::snprintf(port, sizeof port, "0x%X", static_cast<unsigned>(after.port));
  out << "port: " << port << "\n"
      << "irq: " << after.irq << "\n"
      << "reset calls: " << after.reset_calls << "\n"
      << "send calls: " << after.send_calls << "\n"
      << "receive calls: " << after.receive_calls << "\n"
      << "tx packets out: " << after.tx_pkts_out << "\n"
      << "tx packets bad: " << after.tx_pkts_bad << "\n"
      << "tx interrupts: " << after.tx_interrupts << "\n"
      << "tx bytes sent: " << after.tx_bytes_sent << "\n"
      << "rx packets in: " << after.rx_pkts_in << "\n"
      << "rx packets bad: " << after.rx_pkts_bad << "\n"
      << "rx interrupts: " << after.rx_interrupts << "\n"
      << "rx bytes in: " << after.rx_bytes_in << "\n";
  // A silent module still gets the whole report, since the driver's counters help to find the
  // cause; the error follows it.
  return switches ? kExitOk : fail(kNoAnswer);
}

int CommandRun::reset() {
  link_.reset(request_.mode);
  if (request_.mode == -1)
    s_.out << "reset into normal operation\n";
  else
    s_.out << "reset into test mode " << request_.mode << "\n";
  return kExitOk;
}

int CommandRun::read() {
  const std::optional<MemoryImage> memory =
      link_.read_memory(request_.first, request_.last, kReadTimeoutMs);
  if (!memory) return fail(kNoAnswer);
  s_.out << memory_listing(*memory, request_.first, request_.last);
  return kExitOk;
}

// Works in three steps: queue every change in the given order, wait until the link has drained,
// then read back. Reading before the drain could compare bytes whose writes are still waiting.
// Only addresses in check are compared, so expected needs meaningful values just there.
int CommandRun::write_and_verify(const std::vector<MemoryChange>& changes,
                                 const MemoryImage& expected, const AddressSet& check) {
  for (const MemoryChange& change : changes)
    if (!link_.queue_write(change.address, change.to)) return fail("out of memory queuing writes");
  if (!link_.drain(kDrainTimeoutMs)) return fail(kNoAnswer);
  if (check.none()) return kExitOk;
  // One read covers the lowest to the highest checked address. With 3 and 9 in check it reads 3 to
  // 9, and the loop below passes over 4 to 8.
  int first = platform::kMemorySize, last = -1;
  for (int address = 0; address < platform::kMemorySize; ++address)
    if (check.test(address)) first = std::min(first, address), last = address;
  const std::optional<MemoryImage> back = link_.read_memory(first, last, kReadTimeoutMs);
  if (!back) return fail(kNoAnswer);
  std::string wrong;
  // Collects all mismatches before failing, so one run names every byte that did not take its
  // value.
  for (int address = first; address <= last; ++address) {
    if (!check.test(address) || (*back)[address] == expected[address]) continue;
    if (!wrong.empty()) wrong += ", ";
    wrong += address_label(address) + " reads back " + hex2((*back)[address]) + ", not " +
             hex2(expected[address]);
  }
  if (!wrong.empty())
    return fail(wrong + " (the module did not take the write; check that the byte can be written)");
  return kExitOk;
}

int CommandRun::write() {
  // The switches first, so that write enable keeps the others as they are.
  if (!link_.read_memory(0, 0, kReadTimeoutMs)) return fail(kNoAnswer);
  // Zeros here are only filler: named marks the addresses whose expected value counts.
  MemoryImage expected{};
  AddressSet named;
  std::vector<MemoryChange> changes;
  std::optional<MemoryChange> switches;
  for (const auto& [address, value] : request_.writes) {
    expected[address] = value;
    named.set(address);
    // The zero in each change stands in for the old value, which is not read here;
    // write_and_verify uses just the address and the new value.
    if (address == platform::kSwitchesAddress)
      switches = MemoryChange{address, 0, value};
    else
      changes.push_back({address, 0, value});
  }
  // The switches go last: the write enable set before every other write
  // would overwrite them, and a new value may take write enable away.
  if (switches) changes.push_back(*switches);
  // Passes named as the check set, so the switches byte is verified too when the request includes
  // it.
  return write_and_verify(changes, expected, named);
}

// Reads standard input for "-", otherwise the named file in binary mode. Line endings arrive
// untouched, so the parser sees the bytes as stored.
bool CommandRun::read_text_file(const std::string& path, std::string& text) {
  std::istream* in = &s_.in;
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      fail("cannot read " + path + " (check the name and that it is readable)");
      return false;
    }
    in = &file;
  }
  text.clear();
  char buffer[4096];
  // The last short block makes read fail but still leaves a count, and without the gcount test it
  // would be lost. A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
  while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in->gcount()));
    if (text.size() > kProfileMaxBytes) {
      fail(path + " is larger than a profile can be; nothing was written");
      return false;
    }
  }
  return true;
}

int CommandRun::save() {
  // Memory is read before the file is opened, because opening truncates it: a module that does not
  // answer leaves an earlier profile intact.
  const std::optional<MemoryImage> memory =
      link_.read_memory(0, platform::kLastMemoryAddress, kReadTimeoutMs);
  if (!memory) return fail(kNoAnswer);
  const std::string text = format_profile(*memory, iso8601_utc(link_.unix_ms()));
  if (request_.file == "-") {
    s_.out << text;
    return kExitOk;
  }
  std::ofstream file(request_.file, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes the buffer, so the test after it also catches a write that fails only at the
  // end, such as on a full disk.
  file.close();
  if (!file) return fail("cannot write " + request_.file + " (check the folder and its rights)");
  return kExitOk;
}

// Everything that can be refused is checked before the first write: the file must parse, each
// address named for loading must have a value, and the module must answer. After that the changes
// are planned from the current memory, listed, and written unless this is a dry run.
int CommandRun::load() {
  std::string text;
  if (!read_text_file(request_.file, text)) return kExitFailed;
  ProfileError error;
  const std::optional<Profile> profile = parse_profile(text, error);
  if (!profile)
    return fail(request_.file + " line " + std::to_string(error.line) + ": " + error.message +
                "; nothing was written (mend the line and load again)");
  // An address may be named on the request or in the profile itself; either is enough.
  const AddressSet acting = request_.load_acting | profile->load_acting;
  for (int address = 0; address < platform::kMemorySize; ++address)
    if (acting.test(address) && !profile->values[address])
      return fail(address_label(address) + " is named to be loaded but " + request_.file +
                  " has no line for it; nothing was written");
  const std::optional<MemoryImage> current =
      link_.read_memory(0, platform::kLastMemoryAddress, kReadTimeoutMs);
  if (!current) return fail(kNoAnswer);
  const std::vector<MemoryChange> changes = plan_load(*profile, *current, acting);
  // The list is printed before writing, so it also shows what was attempted if the write then
  // fails.
  for (const MemoryChange& change : changes) s_.out << change_line(change) << "\n";
  if (request_.dry_run) {
    s_.out << changes.size() << " bytes differ; nothing written (--dry-run)\n";
    return kExitOk;
  }
  // The switches are written last, so every byte reads back exactly.
  MemoryImage expected = *current;
  AddressSet check;
  for (const MemoryChange& change : changes) {
    // Only changed addresses enter the check set. With no changes, write_and_verify stops after
    // the drain and the command reports 0 bytes loaded.
    expected[change.address] = change.to;
    check.set(change.address);
  }
  const int status = write_and_verify(changes, expected, check);
  if (status == kExitOk) s_.out << changes.size() << " bytes loaded and verified\n";
  return status;
}

// Success is judged by the driver's count of Packets out, not by what was queued. The count is
// taken before and after, so Packets from earlier runs do not enter the result.
int CommandRun::send() {
  const std::uint32_t out_before = link_.status().tx_pkts_out;
  std::uint64_t packets = 0;
  std::uint64_t empty_lines = 0;
  const auto queue = [&](const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // Rounds up to whole Packets: were the chunk limit 30, 31 bytes would count as (31 + 29) / 30
    // = 2. Counted before queuing, so a text that cannot be queued still shows as unsent.
    packets += (bytes.size() + platform::kTextChunkMax - 1) / platform::kTextChunkMax;
    return link_.queue_text(bytes, request_.preamble);
  };
  bool queued_all = true;
  if (request_.from_stdin) {
    std::string line;
    // getline stands last in the condition, so no further input is consumed once queuing or the
    // link has failed.
    while (queued_all && link_.ready() && std::getline(s_.in, line)) {
      // Input with CR LF line ends would otherwise send the CR as part of each text. A line
      // holding just a CR becomes empty and is skipped.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        ++empty_lines;
        continue;
      }
      // After each text the link is served until the queue is back to kSendAhead, so a fast pipe
      // waits for the module.
      queued_all = queue(line);
      while (link_.ready() && link_.queue_depth() > kSendAhead) link_.service_once();
    }
  } else {
    // The first failure stops the rest: later texts are neither queued nor added to packets.
    for (const std::string& text : request_.texts) queued_all = queued_all && queue(text);
  }
  // The result is not needed, because Packets left over after a time-out show up in the count
  // below.
  link_.drain(kDrainTimeoutMs);
  const std::uint64_t taken = link_.status().tx_pkts_out - out_before;
  if (empty_lines > 0)
    s_.err << "kovctl send: " << empty_lines << " empty lines skipped (a Packet needs a text)\n";
  // The subtraction is unsigned, so min keeps it from wrapping when the driver counted more
  // Packets out than this command expected.
  if (taken < packets || !queued_all)
    return fail(std::to_string(packets - std::min(taken, packets)) + " of " +
                std::to_string(packets) + " Packets were not sent" +
                (queued_all ? "" : ", and the input stopped there") + " (" + kNoAnswer + ")");
  return kExitOk;
}

// Without a count, listening goes on until an interruption, the time-out, or a link or output
// failure. A count of 0 ends it at once.
int CommandRun::listen() {
  link_.keep_texts(true);
  const std::int32_t start = link_.now_ms();
  // Seconds may have a fraction: 1.5 becomes 1500 ms. No time-out is held as -1, which the test in
  // the loop skips.
  const std::int64_t timeout_ms =
      request_.timeout_s ? static_cast<std::int64_t>(*request_.timeout_s * 1000.0) : -1;
  if (request_.format == ListenFormat::kCsv) s_.out << kPacketLogHeader << std::endl;
  std::uint32_t heard = 0;
  while (!request_.count || heard < *request_.count) {
    if (link_.interrupted()) return kExitOk;
    if (!link_.ready()) return fail(std::string("the link failed: ") + kNoAnswer);
    if (timeout_ms >= 0 && link_.now_ms() - start >= timeout_ms) {
      // Running out of time is the normal end when no count was asked for, but a failure when
      // fewer Packets came than requested.
      if (!request_.count) return kExitOk;
      return fail(std::to_string(heard) + " of " + std::to_string(*request_.count) +
                  " Packets came within the time-out");
    }
    link_.service_once();
    while (std::optional<ReceivedText> text = link_.take_text()) {
      // The flush after each line hands it to a reader at once and lets the next test notice a
      // closed pipe.
      s_.out << listen_line(*text, request_.format) << std::endl;
      if (!s_.out) return fail("cannot write the output (the reader went away)");
      // heard is at least 1 here, so the 0 that stands for no count does not match. The break
      // leaves any further texts untaken once the count is reached.
      if (++heard == request_.count.value_or(0)) break;
    }
  }
  return kExitOk;
}

// Sends each received text back without its header byte, and ends by draining the link so that
// replies still queued go out.
int CommandRun::echo() {
  link_.keep_texts(true);
  std::uint32_t answered = 0;
  while (!request_.count || answered < *request_.count) {
    if (link_.interrupted()) break;
    if (!link_.ready()) return fail(std::string("the link failed: ") + kNoAnswer);
    link_.service_once();
    while (std::optional<ReceivedText> text = link_.take_text()) {
      // The first byte is the header, so bytes must hold at least that one. What follows is the
      // text to return.
      const std::vector<std::uint8_t> body(text->bytes.begin() + 1, text->bytes.end());
      // The reply uses a preamble if the received Packet had one. A text without a body, or one
      // that could not be queued, is not counted as answered.
      if (body.empty() || !link_.queue_text(body, platform::has_preamble(text->bytes[0]))) continue;
      ++answered;
    }
  }
  // An interruption may cut the drain short; that is a requested end, not a failure of the module.
  if (!link_.drain(kDrainTimeoutMs) && !link_.interrupted()) return fail(kNoAnswer);
  s_.out << "echoed " << answered << "\n";
  return kExitOk;
}

// Lost means overdue at this moment, so an echo still within its time-out is not yet counted. With
// 50 sent and 2 overdue the loss is 4.0 %; before the first send it is shown as 0.0 rather than
// divided by zero.
void CommandRun::show_range_status(const RangeTally& tally, std::int32_t now, bool final_line) {
  const std::uint32_t lost = tally.overdue(now, request_.timeout_ms);
  const std::uint32_t sent = tally.sent_count();
  char line[160];
  const std::optional<std::int32_t> rtt = tally.last_round_trip();
  std::snprintf(line, sizeof line, "sent %u  echoed %u  lost %u  loss %.1f %%  last round trip %s",
                sent, tally.echoed_count(), lost, sent ? 100.0 * lost / sent : 0.0,
                rtt ? (std::to_string(*rtt) + " ms").c_str() : "-");
  // On a terminal the line is redrawn in place, and the escape sequence erases what a longer
  // earlier line left behind. Elsewhere each status gets its own line, so a log stays readable.
  if (s_.out_is_terminal)
    s_.out << "\r" << line << "\033[K" << (final_line ? "\n" : "") << std::flush;
  else
    s_.out << line << std::endl;
}

// Sends numbered payloads at a fixed interval and matches the texts that come back through a
// RangeTally. One loop does both, so sending, receiving and status lines share the thread and no
// step may block for long. The summary is printed after an interruption or a link failure too, so
// a test cut short keeps its results.
int CommandRun::range() {
  std::ofstream csv;
  if (!request_.csv_file.empty()) {
    // Opened before the test starts, so a bad path is reported at once and not after a long run.
    csv.open(request_.csv_file, std::ios::trunc);
    if (!csv)
      return fail("cannot write " + request_.csv_file + " (check the folder and its rights)");
  }
  const std::uint32_t count = request_.count.value_or(100);
  link_.keep_texts(true);
  // Texts the module received before the test, while no program read it,
  // would count as corrupted echoes: they are passed over.
  link_.serve_for(kSettleMs);
  std::uint32_t stale = 0;
  while (link_.take_text()) ++stale;
  if (stale > 0)
    s_.err << "kovctl range: passed over " << stale
           << " texts the module held from before the test\n";
  RangeTally tally;
  std::uint32_t next = 0;
  std::int32_t next_send = link_.now_ms();
  std::int32_t last_sent = next_send;
  std::int32_t last_heard = next_send;
  const std::int32_t status_every = s_.out_is_terminal ? kTerminalStatusEveryMs : kStatusEveryMs;
  std::int32_t next_status = platform::deadline_after(next_send, status_every);
  bool link_failed = false;
  bool first_alone = true;
  for (;;) {
    if (link_.interrupted()) break;
    if (!link_.ready()) {
      link_failed = true;
      break;
    }
    const std::int32_t now = link_.now_ms();
    // The first Packet goes alone, so that its round trip is the link's
    // without traffic; the series follows its echo or its time-out.
    if (first_alone && next == 1 &&
        (tally.echoed_count() > 0 ||
         platform::deadline_passed(now,
                                   platform::deadline_after(last_sent, request_.timeout_ms)))) {
      first_alone = false;
      // Restarts the schedule after the lone first Packet. With an interval of 100 ms and an echo
      // after 350 ms, the old schedule would already be behind at 100, 200 and 300, and three
      // Packets would follow in a burst.
      next_send = now;
    }
    // A Packet waits while the one before has not gone to the module: the
    // test measures the air, not a queue growing on a slow port.
    const bool held = (first_alone && next == 1) || link_.queue_depth() > 0;
    // The arguments are swapped on purpose: it asks whether the due time still lies ahead of now,
    // and sends when it does not.
    if (next < count && !held && !platform::deadline_passed(next_send, now)) {
      const std::string payload = range_payload(next, request_.size);
      if (!link_.queue_text({payload.begin(), payload.end()}, false))
        return fail("out of memory queuing Packet " + std::to_string(next));
      // Recorded only after queuing succeeded, with the index used in the payload.
      tally.sent(next++, now);
      last_sent = now;
      // Counts from the planned time, not from now, so delays do not add up: at 100 ms intervals,
      // a Packet due at 100 but sent at 103 is followed by one due at 200.
      next_send = platform::deadline_after(next_send, request_.interval_ms);
    }
    link_.service_once();
    while (std::optional<ReceivedText> text = link_.take_text()) {
      // Drops the header byte, leaving the payload for the tally to match.
      const std::string body(text->bytes.begin() + 1, text->bytes.end());
      // Uses the time stamped on the text, not the time it is taken here, so waiting in the list
      // does not lengthen the round trip.
      tally.echo(body, text->clock_ms);
      last_heard = text->clock_ms;
    }
    // The end: every Packet echoed, or the time-out since the last send
    // and the last echo, so that echoes still coming in keep it going.
    const std::int32_t quiet_since =
        platform::deadline_passed(last_heard, last_sent) ? last_heard : last_sent;
    const std::int32_t end = platform::deadline_after(quiet_since, request_.timeout_ms);
    // Nothing ends here before all Packets have been sent, even if every one so far has been
    // echoed.
    if (next == count && (tally.all_echoed() || platform::deadline_passed(link_.now_ms(), end)))
      break;
    if (platform::deadline_passed(link_.now_ms(), next_status)) {
      show_range_status(tally, link_.now_ms(), false);
      next_status = platform::deadline_after(link_.now_ms(), status_every);
    }
  }
  // The closing line is printed whatever ended the loop, and on a terminal it adds the newline
  // that the redrawn lines leave out.
  show_range_status(tally, link_.now_ms(), true);
  s_.out << range_table(tally.summary(request_.interval_ms), request_.interval_ms);
  if (csv.is_open()) {
    csv << tally.csv();
    // Closed before the test so that a failure to flush the last rows is noticed.
    csv.close();
    if (!csv) return fail("cannot write " + request_.csv_file);
  }
  // Reported last, after the table and the CSV file, so the figures gathered up to the failure are
  // kept.
  if (link_failed)
    return fail("the link failed after " + std::to_string(tally.sent_count()) +
                " Packets: " + kNoAnswer);
  return kExitOk;
}

// JSON string contents: quotes, backslashes and every byte outside
// printable ASCII escaped, so that any Packet gives valid JSON.
std::string json_string(const std::uint8_t* bytes, int length) {
  std::string text = "\"";
  for (int i = 0; i < length; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte < 0x20 || byte > 0x7E) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      text += escape;
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text + "\"";
}

}  // namespace

// Lists the addresses below kFirstEepromAddress one to a line with their names, and those from
// there on in rows of kEepromRowBytes. Both bounds are inclusive, and a range may span the two
// parts.
std::string memory_listing(const MemoryImage& memory, int first, int last) {
  std::string text;
  for (int address = first; address <= last && address < kFirstEepromAddress; ++address) {
    char line[96];
    std::snprintf(line, sizeof line, "(%02XH) %-12s: %02X", address, memory_name(address),
                  memory[address]);
    text += line;
    if (address == platform::kSwitchesAddress) {
      text += "   ";
      // Highest bit first, to match the name table: 0x81 shows PC1=1 and DBT=1 with the other six
      // at 0.
      for (int bit = 7; bit >= 0; --bit)
        text += std::string(" ") + kSwitchBitNames[7 - bit] + "=" +
                ((memory[address] >> bit & 1) ? "1" : "0");
    }
    text += "\n";
  }
  // Rows start at fixed addresses whatever the range, so a byte keeps the same column in every
  // listing. Rows that end before first are skipped.
  for (int row = kFirstEepromAddress; row <= last; row += kEepromRowBytes) {
    if (row + kEepromRowBytes <= first) continue;
    text += '(';
    text += address_label(row);
    text += ')';
    for (int address = row; address < row + kEepromRowBytes; ++address) {
      text += ' ';
      // Addresses outside the range become blanks and memory is not read for them. Those before
      // first keep later bytes in their columns; those after last are trimmed below.
      text += address >= first && address <= last ? hex2(memory[address]) : "  ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += "\n";
  }
  return text;
}

// Formats one received text, which must hold at least its header byte. CSV and JSON include the
// header and count it in the length, while plain text shows only what follows it.
std::string listen_line(const ReceivedText& text, ListenFormat format) {
  const std::uint8_t* bytes = text.bytes.data();
  const int length = static_cast<int>(text.bytes.size());
  switch (format) {
    case ListenFormat::kCsv:
      return packet_log_line(text.unix_ms, PacketDirection::rx, bytes, length);
    case ListenFormat::kJson: {
      std::string hex;
      for (int i = 0; i < length; ++i) {
        if (i > 0) hex += ' ';
        hex += hex2(bytes[i]);
      }
      // The hex field carries every byte exactly, and the text field repeats the body in readable
      // form without the header.
      return "{\"time\":\"" + iso8601_utc(text.unix_ms) + "\",\"header\":\"" + hex2(bytes[0]) +
             "\",\"length\":" + std::to_string(length) +
             ",\"preamble\":" + (platform::has_preamble(bytes[0]) ? "true" : "false") +
             ",\"bytes\":\"" + hex + "\",\"text\":" + json_string(bytes + 1, length - 1) + "}";
    }
    case ListenFormat::kText:
      break;
  }
  return escaped_text(bytes + 1, length - 1);
}

int run_command(const CtlRequest& request, ModuleLink& link, CtlStreams& streams) {
  // Indexed by the numeric value of the command, so the order must follow the CommandId
  // enumerators; a new command needs its name here and a case below.
  static constexpr const char* kNames[] = {"status", "reset", "read",   "write", "save",
                                           "load",   "send",  "listen", "echo",  "range"};
  CommandRun run(request, link, streams, kNames[static_cast<int>(request.command)]);
  switch (request.command) {
    case CommandId::kStatus:
      return run.status();
    case CommandId::kReset:
      return run.reset();
    case CommandId::kRead:
      return run.read();
    case CommandId::kWrite:
      return run.write();
    case CommandId::kSave:
      return run.save();
    case CommandId::kLoad:
      return run.load();
    case CommandId::kSend:
      return run.send();
    case CommandId::kListen:
      return run.listen();
    case CommandId::kEcho:
      return run.echo();
    case CommandId::kRange:
      return run.range();
  }
  // Reached only when the value matches none of the cases above.
  return kExitUsage;
}

// The link must open before a command can run. A refusal is explained from the settings and the
// driver's result, under the program name alone because no command has started.
int run_kovctl(const CtlRequest& request, CtlServices services, const Settings& settings,
               CtlStreams& streams) {
  ModuleLink link(std::move(services));
  const DriverResult opened = link.open(settings);
  if (opened != KOV_OK) {
    streams.err << "kovctl: " << platform::describe(app::open_refusal(settings, opened)) << "\n";
    return kExitFailed;
  }
  return run_command(request, link, streams);
}

}  // namespace kov::ctl
