// The Linux clock: local minute, monotonic delays, and an idle that blocks in
// poll() on the keyboard and the lines.

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "machine/console.h"
#include "machine/linux/console/console_socket.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/terminal/console_linux.h"

namespace {

// The longest idle waits while a line must be looked at: a tty's carrier is
// read from its modem status, which wakes no descriptor, so a drop is seen
// within this time. When every line wakes poll() itself (a socket, an RFC
// 2217 port whose carrier comes as a notice) and nothing is draining, idle
// sleeps until the minute turns, a key comes or a line wakes it.
constexpr int kIdleMs = 40;
/// Every line, the keyboard, the terminal's size, the console socket and
/// each console attached to it.
constexpr int kMaxIdleFds = kLinuxSerialIdleFds + 2 + kConsoleSocketIdleFds;

timespec clock_of(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts;
}

// Milliseconds until the wall clock's minute turns over (time zones keep
// whole minutes, so local minutes turn with UTC ones).
int ms_to_next_minute() {
  timespec now = clock_of(CLOCK_REALTIME);
  long into = static_cast<long>(now.tv_sec % 60) * 1000 + now.tv_nsec / 1000000;
  return static_cast<int>(60000 - into) + 1;
}

// Whatever the door showed or sent is on its way before it waits.
void flush_before_waiting() {
  console_flush();
  linux_serial_flush_all();
}

std::uint16_t linux_clock_minute() {
  // The door asks for every character it sends; the local time is worked
  // out again only when the second has changed.
  static time_t known_second = -1;
  static std::uint16_t known_minute = 0;
  time_t now = time(nullptr);
  if (now != known_second) {
    tm local{};
    localtime_r(&now, &local);
    known_second = now;
    known_minute = static_cast<std::uint16_t>(local.tm_min);
  }
  return known_minute;
}

std::uint64_t linux_clock_now() {
  timespec ts = clock_of(CLOCK_MONOTONIC);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

void linux_clock_delay(std::uint32_t ms) {
  linux_serve_stop();
  flush_before_waiting();
  timespec until = clock_of(CLOCK_MONOTONIC);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // A signal cuts the sleep short; a change of the terminal's size is drawn
  // at once, a hang-up looked into, and the sleep goes on to its end. The
  // console socket is served meanwhile (a console attaching, or catching
  // up), so the sleep is a wait on it when there is one.
  pollfd fds[kMaxIdleFds];
  while (int count = linux_console_socket_prepare_idle(fds, kMaxIdleFds)) {
    std::int64_t left = static_cast<std::int64_t>(until.tv_sec) * 1000 + until.tv_nsec / 1000000 -
                        static_cast<std::int64_t>(linux_clock_now());
    if (left <= 0) break;
    // Something of the consoles' may fall due first (one that reads nothing).
    if (int limit = linux_console_socket_wait_limit_ms(); limit >= 0 && limit < left) left = limit;
    int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left));
    if (ready < 0) {
      console_flush();
      linux_serve_hangup();
      continue;
    }
    linux_console_socket_idle_done(fds, count);
    if (ready > 0) console_flush();
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    console_flush();
    linux_serve_hangup();
  }
  linux_serial_idle_done(nullptr, 0);
  linux_keyboard_look_now();
}

void linux_clock_idle() {
  linux_serve_stop();
  console_flush();
  // Wake for a local key, for input on a line (or room on one that has
  // output waiting), for a change of the terminal's size, at the turn of the
  // minute, when a started key sequence is due to be cut off, or after a
  // short interval.
  pollfd fds[kMaxIdleFds];
  // Asked before output is handed over: a loop waiting for its output to
  // drain must look again soon, since the hand-over itself wakes nothing.
  bool look_again_soon = linux_serial_needs_polling();
  int lines = linux_serial_prepare_idle(fds, kLinuxSerialIdleFds);
  int count = lines;
  int keyboard = -1;
  if (int fd = linux_keyboard_fd(); fd >= 0) {
    keyboard = count;
    fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (int fd = linux_console_wake_fd(); fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  int consoles_at = count;
  count += linux_console_socket_prepare_idle(fds + count, kMaxIdleFds - count);
  int timeout = ms_to_next_minute();
  if (look_again_soon) timeout = std::min(timeout, kIdleMs);
  if (int key_limit = linux_keyboard_wait_limit_ms(); key_limit >= 0) timeout = std::min(timeout, key_limit);
  if (int key_limit = linux_console_socket_wait_limit_ms(); key_limit >= 0) timeout = std::min(timeout, key_limit);
  // Keys already queued are the door's to act on before it sleeps.
  if (linux_keyboard_take_fresh()) timeout = 0;
  if (poll(fds, static_cast<nfds_t>(count), timeout) < 0) count = lines = consoles_at = 0;
  linux_serial_idle_done(fds, lines);
  linux_console_socket_idle_done(fds + consoles_at, count - consoles_at);
  linux_serve_hangup();
  // A terminal that has gone would wake every poll at once from now on.
  if (keyboard >= 0 && count > keyboard && (fds[keyboard].revents & (POLLHUP | POLLERR | POLLNVAL)))
    linux_keyboard_stop();
  linux_keyboard_look_now();
  // The terminal may have changed its size meanwhile: redrawn before the
  // door looks for its next key.
  console_flush();
}

}  // namespace

const ClockPart& linux_clock() {
  static const ClockPart part{linux_clock_minute, linux_clock_delay, linux_clock_idle, linux_clock_now};
  return part;
}
