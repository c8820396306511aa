#include <poll.h>
#include <time.h>

#include <cerrno>

#include "machine/linux/linux_parts.h"

namespace {

timespec monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

}  // namespace

std::uint16_t linux_clock_minute() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<std::uint16_t>(local.tm_min);
}

std::uint64_t linux_clock_now() {
  timespec ts = monotonic();
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

void linux_clock_delay(std::uint32_t ms) {
  timespec until = monotonic();
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void linux_clock_idle() {
  // Wake for a local key, or after a short interval in which nothing the
  // door polls could be seen to change.
  pollfd fds[1];
  int count = 0;
  if (int fd = linux_keyboard_fd(); fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  poll(fds, static_cast<nfds_t>(count), 20);
}
