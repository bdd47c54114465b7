// Small helpers shared by both ends of the port bridge.
#pragma once

#include <sys/un.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/error.h"

namespace kov::platform::bridge {

// Fills `address` for the socket file `path`. False, with `error` set to
// one line naming the cause and the fix, if the path does not fit
// (sun_path is about 108 bytes) or is empty.
bool make_address(const std::string& path, sockaddr_un& address, Error& error);

// Connects a stream socket to `address` without waiting for the server:
// a server whose queue of connections is full fails at once with EAGAIN.
// The connected socket blocks, and a receive on it gives up after
// `answer_timeout`. -1 with `err` set to the errno of the failed call,
// every call checked.
int connect_to(const sockaddr_un& address, std::chrono::milliseconds answer_timeout, int& err);

// Sends all `size` bytes without raising SIGPIPE; false once the
// connection is broken.
bool send_all(int fd, const void* data, std::size_t size);
// Receives exactly `size` bytes; false on end of file, error or time-out.
bool receive_all(int fd, void* data, std::size_t size);

// Within a burst of requests each side of the bridge hears from the other
// a few microseconds after it has spoken, while waking a process that has
// blocked takes tens of microseconds when the two run on different CPUs.
// So a side that expects an answer soon looks for it without blocking for
// a short while before it blocks. Only in a burst: a side at rest blocks
// at once and costs nothing. Between two looks it offers its CPU to any
// other runnable task: the peer may be waiting for this very CPU (both
// pinned to one, or placed so by a busy scheduler), and a look that kept
// the CPU would then only delay the answer it waits for.
inline constexpr std::chrono::microseconds kBurstGap{200};  // closer exchanges make a burst
inline constexpr std::chrono::microseconds kSpinTime{50};   // the most one look costs

// Tells whether the last exchange was so recent that the next is part of
// the same burst, and whether a side that has just answered within a burst
// should still look for the next request without blocking. The answering
// side looks only in a run of kBurstRun close exchanges: a program at rest
// reads the port a few times in a row every few milliseconds, and a look
// after the last of them would find nothing every time.
inline constexpr int kBurstRun = 4;

class BurstTracker {
 public:
  using Time = std::chrono::steady_clock::time_point;
  void exchanged(Time now = std::chrono::steady_clock::now()) {
    run_ = now - last_ < kBurstGap ? run_ + 1 : 0;
    last_ = now;
  }
  bool in_burst(Time now = std::chrono::steady_clock::now()) const {
    return now - last_ < kBurstGap;
  }
  bool looking(Time now = std::chrono::steady_clock::now()) const {
    return run_ >= kBurstRun && now - last_ < kSpinTime;
  }

 private:
  Time last_{};
  int run_ = 0;  // exchanges in a row, each within kBurstGap of the one before
};

// Receives what is waiting, looking again without blocking for at most
// `spin` (once when 0), and yielding the CPU between looks: the bytes
// received (above 0), 0 when nothing came in time, or -1 when the
// connection has ended or broken.
ssize_t receive_spinning(int fd, void* data, std::size_t size,
                         std::chrono::microseconds spin = kSpinTime);

}  // namespace kov::platform::bridge
