// File sending: a list of up to five files sent line by line, once, or
// repeatedly with a delay between files; and the test list of kov.dat.
#pragma once

#include <cstdint>
#include <functional>

#include "app/link_service.h"
#include "input/scanner.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "screen/screen_api.h"

namespace kov::app {

inline constexpr int kFileListNames = 5;
inline constexpr int kFileNameSize = 20;

// The list of files being sent. count 0: no list is running.
struct FileList {
  char names[kFileListNames][kFileNameSize];
  std::int16_t count;
  std::int16_t index;
  std::int16_t repeat;  // not 0: the list starts again after its last name
  std::int32_t delay;   // between files, in quarter seconds
  std::int32_t next_send;
  bool next_send_set;  // next_send holds a deadline that has not passed yet
  // When next_send was set: the wait is measured from here, so that it
  // ends however far the clock has since run (up to 2^32 ms between ticks,
  // and each tick forgets a wait that has ended).
  std::int32_t next_send_from;
};

struct FileSenderServices {
  LinkService& link;
  input::Scanner& scanner;
  screen::ScreenApi& screen;
  platform::Keyboard& keyboard;
  platform::FileSystem& files;
  platform::Clock& clock;
  // Called every 50 ms of a long send, so that a terminal shows the lines
  // going out; may be empty.
  std::function<void()> present;
  // Called every 20 ms of a long send, to look at the keys typed: true
  // when the send is to stop (Ctrl-X, or F3 to end the program); may be
  // empty.
  std::function<bool()> keys_say_stop;
};

class FileSender {
 public:
  explicit FileSender(FileSenderServices services);
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Starts a list from the scanner's "[=]delay name ..." arguments.
  std::int16_t start_file_list();
  // Starts the lists of the "file" lines of kov.dat.
  void load_test_list();
  // Queues the named file line by line, servicing the link between lines.
  // 0 when it cannot be opened.
  std::int16_t send_file(const char* name);
  // Sends the next file of the list once its delay has passed.
  void tick();
  void stop();
  // Milliseconds the idle loop may wait before the next file is due.
  std::int32_t ms_until_next_file(std::int32_t now, std::int32_t longest) const;

  const FileList& file_list() const { return file_list_; }

 private:
  void tell_stopped_at(const char* name, int line_number);
  // Clears next_send_set once the wait it stands for has ended.
  void forget_ended_delay();

  LinkService& link_;
  input::Scanner& scanner_;
  screen::ScreenApi& screen_;
  platform::Keyboard& keyboard_;
  platform::FileSystem& files_;
  platform::Clock& clock_;
  std::function<void()> present_;
  std::function<bool()> keys_say_stop_;
  FileList file_list_{};
};

}  // namespace kov::app
