/*
 * Picks the number of serving threads and runs the loop that settles the air. run alternates
 * settle, which tells how long until the next Packet ends, with a poll that sleeps that long or
 * until the stop or wake descriptor is readable. wake leaves a count in an eventfd, so a call made
 * between the two still cuts the poll short.
 */
#include "programs/kovsim_serving.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace kov::programs {

std::size_t serving_threads(std::size_t stations) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                               : std::max(1u, std::thread::hardware_concurrency());
  // Six stations on four CPUs get 4 threads; no stations still give 1.
  return std::clamp<std::size_t>(stations, 1, cpus);
}

AirSettler::AirSettler(sim::Air& air, platform::Clock& clock, std::mutex& lock, Report report)
    : air_(air),
      clock_(clock),
      lock_(lock),
      report_(std::move(report)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AirSettler::~AirSettler() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void AirSettler::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

int AirSettler::settle() {
  sim::Air::Ended ended;
  int wait = -1;
  {
    const std::lock_guard<std::mutex> held(lock_);
    ended = air_.take_ended();
    if (air_.busy())
      wait = std::max(0, static_cast<int>(platform::ms_after(air_.next_end(), clock_.now_ms())));
  }
  for (const sim::AirReport& report : air_.hand_out(std::move(ended))) report_(report);
  return wait;
}

void AirSettler::run(int stop_fd) {
  if (!ready()) return;
  for (;;) {
    const int wait = settle();
    pollfd watched[2] = {{stop_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(watched, 2, wait);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && watched[0].revents != 0) break;
    if (n > 0 && watched[1].revents != 0) {
      // Reading resets the count to 0; left there, it would make each later poll return at once.
      std::uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
  }
  settle();
}

}  // namespace kov::programs
