// File sending: a list of up to five files sent line by line, once, or
// repeatedly with a delay between files; the test list of kov.dat; and the
// link check every two seconds.
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/application.h"

namespace kov {
namespace {

constexpr std::int16_t kFileKeyword = 4;
constexpr KeywordEntry kTestListTable[] = {{"file", kFileKeyword}, {nullptr, 0}};

constexpr std::uint32_t kLinkCheckMs = 2000;
constexpr std::uint32_t kDelayUnitMs = 250;  // the delay counts quarter seconds

}  // namespace

std::int16_t Application::start_file_list() {
  scanner_.scan_char('=');
  std::int16_t value = 0;
  scanner_.scan_int(value);
  // The delay is the 16-bit field as read, taken unsigned: 40000 quarter
  // seconds must wait, not become a negative delay that floods the queue.
  file_list_.delay = static_cast<std::uint16_t>(value);
  file_list_.repeat = value;
  file_list_.count = 0;
  file_list_.index = 0;
  // A delay left by an earlier list is not this list's: its first file
  // goes out at once.
  file_list_.next_send_set = false;
  while (file_list_.count < kFileListNames && !scanner_.scan_at_end()) {
    if (!scanner_.scan_word(file_list_.names[file_list_.count], kFileNameSize)) break;
    ++file_list_.count;
  }
  if (file_list_.count == 0) {
    file_list_.delay = 0;
    file_list_.repeat = 0;
  }
  return 1;
}

void Application::load_test_list() {
  std::unique_ptr<platform::TextFile> file = files_.open_text(kConfigFileName);
  if (!file) return;
  char line[platform::kMaxLineChars + 1];
  while (file->read_line(line, sizeof line)) {
    scanner_.scanner_load(line);
    if (scanner_.scan_keyword(kTestListTable) == kFileKeyword) start_file_list();
  }
}

std::int16_t Application::send_file(const char* name) {
  std::unique_ptr<platform::TextFile> file = files_.open_text(name);
  if (!file) {
    char message[64];
    std::snprintf(message, sizeof message, "Unable to open file %s", name);
    screen_.show_message(message, MessageKind::error);
    return 0;
  }
  char line[platform::kMaxLineChars + 1];
  while (file->read_line(line, sizeof line)) {
    const std::size_t length = std::strlen(line);
    // The line feed goes out as a 0 byte, so an empty line is one 0 byte.
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    if (!queue_.queue_text(line, static_cast<std::int16_t>(length), 0)) break;
    service_link();
    queue_.echo_tx_text(line);
  }
  return 1;
}

void Application::file_repeat_tick() {
  if (platform::deadline_passed(clock_.now_ms(), next_link_check_)) {
    refresh_memory_display(0);
    next_link_check_ = platform::deadline_after(clock_.now_ms(), kLinkCheckMs);
  }
  if (file_list_.count <= 0) return;
  FileList& list = file_list_;
  if (!list.next_send_set || platform::deadline_passed(clock_.now_ms(), list.next_send)) {
    list.next_send_set = false;
    const std::int16_t entry = list.index++;
    send_file(list.names[entry]);
    if (list.delay != 0) {
      list.next_send = platform::deadline_after(
          clock_.now_ms(), static_cast<std::uint32_t>(list.delay) * kDelayUnitMs);
      list.next_send_set = true;
    }
  }
  if (list.index >= list.count) {
    list.index = 0;
    if (list.repeat == 0) list.count = 0;
  }
}

void Application::stop_file_repeat() {
  file_list_.count = 0;
  file_list_.index = 0;
  file_list_.repeat = 0;
}

}  // namespace kov
