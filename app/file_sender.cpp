#include "app/file_sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "app/settings.h"

namespace kov::app {

using input::KeywordEntry;
using screen::MessageKind;
namespace {

constexpr std::int16_t kFileKeyword = 4;
constexpr KeywordEntry kTestListTable[] = {{"file", kFileKeyword}, {nullptr, 0}};

constexpr std::uint32_t kDelayUnitMs = 250;  // the delay counts quarter seconds
// How often a long file send shows the screen, so that the TX and RX lines
// and the counters keep moving while it runs.
constexpr std::uint32_t kSendPresentMs = 50;
// How often a long file send looks at the keys: Ctrl-X stops it well
// within a tenth of a second.
constexpr std::uint32_t kSendKeysMs = 20;

}  // namespace

FileSender::FileSender(FileSenderServices services)
    : link_(services.link),
      scanner_(services.scanner),
      screen_(services.screen),
      keyboard_(services.keyboard),
      files_(services.files),
      clock_(services.clock),
      present_(std::move(services.present)),
      keys_say_stop_(std::move(services.keys_say_stop)) {}

std::int16_t FileSender::start_file_list() {
  scanner_.scan_char('=');
  std::int16_t value = 0;
  scanner_.scan_int(value);
  // The delay is the 16-bit field as read, taken unsigned: 40000 quarter
  // seconds must wait, not become a negative delay that floods the queue.
  file_list_.delay = static_cast<std::uint16_t>(value);
  file_list_.repeat = value;
  file_list_.count = 0;
  file_list_.index = 0;
  // A delay the earlier list set still holds this list's first file back;
  // one that has ended, however long ago, holds nothing.
  forget_ended_delay();
  while (file_list_.count < kFileListNames && !scanner_.scan_at_end()) {
    if (!scanner_.scan_file_name(file_list_.names[file_list_.count], kFileNameSize)) break;
    ++file_list_.count;
  }
  if (file_list_.count == 0) {
    file_list_.delay = 0;
    file_list_.repeat = 0;
  }
  return 1;
}

void FileSender::load_test_list() {
  std::unique_ptr<platform::TextFile> file = files_.open_text(kConfigFileName);
  if (!file) return;
  char line[platform::kMaxLineChars + 1];
  while (file->read_line(line, sizeof line)) {
    scanner_.scanner_load(line);
    if (scanner_.scan_keyword(kTestListTable) == kFileKeyword) start_file_list();
  }
}

std::int16_t FileSender::send_file(const char* name) {
  std::unique_ptr<platform::TextFile> file = files_.open_text(name);
  if (!file) {
    char message[64];
    std::snprintf(message, sizeof message, "Unable to open file %s", name);
    screen_.show_message(message, MessageKind::error);
    return 0;
  }
  char line[platform::kMaxLineChars + 1];
  std::int32_t next_present = platform::deadline_after(clock_.now_ms(), kSendPresentMs);
  std::int32_t next_key_look = platform::deadline_after(clock_.now_ms(), kSendKeysMs);
  int line_number = 1;
  // Keys wait until the file is queued, but Ctrl-X, F3 or a request to stop
  // ends the send.
  while (!keyboard_.quit_requested() && file->read_line(line, sizeof line)) {
    const std::size_t length = std::strlen(line);
    if (length == 0) {
      // A line that begins with a 0 byte ends the file; the user is told.
      tell_stopped_at(name, line_number);
      break;
    }
    // The line feed goes out as a 0 byte, so an empty line is one 0 byte.
    if (line[length - 1] == '\n') {
      line[length - 1] = '\0';
      ++line_number;
    }
    if (!link_.tx_queue().queue_text(line, static_cast<std::int16_t>(length), 0)) break;
    link_.service_link();
    link_.tx_queue().echo_tx_text(line);
    if (present_ && platform::deadline_passed(clock_.now_ms(), next_present)) {
      present_();
      next_present = platform::deadline_after(clock_.now_ms(), kSendPresentMs);
    }
    if (keys_say_stop_ && platform::deadline_passed(clock_.now_ms(), next_key_look)) {
      if (keys_say_stop_()) break;
      next_key_look = platform::deadline_after(clock_.now_ms(), kSendKeysMs);
    }
  }
  return 1;
}

void FileSender::tell_stopped_at(const char* name, int line_number) {
  char message[96];
  std::snprintf(message, sizeof message, "File %s stopped at line %d: 0 byte", name, line_number);
  screen::show_error_rows(screen_, message);
}

void FileSender::forget_ended_delay() {
  FileList& list = file_list_;
  if (!list.next_send_set) return;
  const auto waited =
      static_cast<std::uint32_t>(clock_.now_ms()) - static_cast<std::uint32_t>(list.next_send_from);
  const auto wait =
      static_cast<std::uint32_t>(list.next_send) - static_cast<std::uint32_t>(list.next_send_from);
  if (waited > wait) list.next_send_set = false;
}

void FileSender::tick() {
  // Also while no list runs, so that a delay left behind ends on time.
  forget_ended_delay();
  if (file_list_.count <= 0) return;
  FileList& list = file_list_;
  forget_ended_delay();
  if (!list.next_send_set) {
    const std::int16_t entry = list.index++;
    send_file(list.names[entry]);
    if (list.delay != 0) {
      list.next_send_from = clock_.now_ms();
      list.next_send = platform::deadline_after(
          list.next_send_from, static_cast<std::uint32_t>(list.delay) * kDelayUnitMs);
      list.next_send_set = true;
    }
  }
  if (list.index >= list.count) {
    list.index = 0;
    if (list.repeat == 0) list.count = 0;
  }
}

std::int32_t FileSender::ms_until_next_file(std::int32_t now, std::int32_t longest) const {
  if (file_list_.count <= 0) return longest;
  if (!file_list_.next_send_set) return 0;
  return std::min(longest, platform::ms_until_passed(now, file_list_.next_send));
}

void FileSender::stop() {
  file_list_.count = 0;
  file_list_.index = 0;
  file_list_.repeat = 0;
}

}  // namespace kov::app
