// A preload library for the end-to-end tests (tests only, never installed):
// it runs a program's monotonic clock, and so every wait measured on it,
// SPEED times faster than the real one.
//
//   LD_PRELOAD=libzembo_fast_clock.so ZEMBO_TEST_CLOCK_SPEED=<speed> zembo ...
//
// Put on the door and on zembo-modemsim alike, the whole line keeps its
// order and its proportions (the door's 7 s wait before the hang-up, the
// modem's guard times, the caller's typing) while taking 1/SPEED of the
// time; only the kernel's and the network's own delays stay real, which on
// loopback are a few milliseconds. For the tests that check what a run
// leaves behind, not how many seconds it takes.
//
// Scaled: clock_gettime on the monotonic clocks (what the door's
// clock_now_ms, std::chrono::steady_clock and the simulator read), the
// sleeps (clock_nanosleep on them, nanosleep) and the time-outs of poll and
// ppoll (their _FORTIFY_SOURCE forms too). The wall clock (CLOCK_REALTIME,
// time()) stays true, so the minute of the hour, the time left and every
// time stamp are the real ones; with ZEMBO_TEST_CLOCK_WALL=1 it runs fast
// too, from the real time at the start, for a run that waits for minutes to
// turn (the caller's time running out). A SPEED that is not a whole number
// from 1 to 1000 leaves the clocks as they are.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr std::int64_t kNanos = 1000000000;

std::int64_t speed() {
  static const std::int64_t value = [] {
    const char* text = std::getenv("ZEMBO_TEST_CLOCK_SPEED");
    if (!text) return std::int64_t{1};
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    return *end == '\0' && n >= 1 && n <= 1000 ? std::int64_t{n} : std::int64_t{1};
  }();
  return value;
}

bool fast_wall() {
  static const bool value = [] {
    const char* text = std::getenv("ZEMBO_TEST_CLOCK_WALL");
    return text && text[0] == '1' && text[1] == '\0';
  }();
  return value;
}

bool is_monotonic(clockid_t id) {
  return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_MONOTONIC_RAW ||
         id == CLOCK_BOOTTIME;
}

// The clocks that run fast.
bool is_scaled(clockid_t id) {
  return is_monotonic(id) || (fast_wall() && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE));
}

template <typename Fn>
Fn next(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

using ClockGettimeFn = int (*)(clockid_t, timespec*);
ClockGettimeFn real_clock_gettime() {
  static ClockGettimeFn fn = next<ClockGettimeFn>("clock_gettime");
  return fn;
}

std::int64_t nanos_of(const timespec& ts) { return static_cast<std::int64_t>(ts.tv_sec) * kNanos + ts.tv_nsec; }

timespec timespec_of(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / kNanos), static_cast<long>(ns % kNanos)};
}

// The real monotonic time at which the program started: the fast clock
// agrees with the real one there and runs SPEED times faster from then on.
std::int64_t origin(clockid_t id) {
  static std::int64_t start[16] = {};
  static bool known[16] = {};
  auto slot = static_cast<unsigned>(id) % 16;
  if (!known[slot]) {
    timespec now{};
    real_clock_gettime()(id, &now);
    start[slot] = nanos_of(now);
    known[slot] = true;
  }
  return start[slot];
}

// Each clock's origin is taken as the library loads, before any thread.
__attribute__((constructor)) void take_origins() {
  for (clockid_t id : {CLOCK_MONOTONIC, CLOCK_MONOTONIC_COARSE, CLOCK_MONOTONIC_RAW, CLOCK_BOOTTIME, CLOCK_REALTIME,
                       CLOCK_REALTIME_COARSE})
    origin(id);
}

std::int64_t fast_from_real(clockid_t id, std::int64_t real) { return origin(id) + (real - origin(id)) * speed(); }

std::int64_t real_from_fast(clockid_t id, std::int64_t fast) {
  return origin(id) + (fast - origin(id) + speed() - 1) / speed();
}

// A relative wait cut to 1/SPEED, rounded up so nothing waits less than
// its share.
timespec shortened(const timespec& wait) {
  return timespec_of((nanos_of(wait) + speed() - 1) / speed());
}

int shortened_ms(int timeout) {
  if (timeout <= 0) return timeout;
  return static_cast<int>((timeout + speed() - 1) / speed());
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, timespec* ts) {
  int result = real_clock_gettime()(id, ts);
  if (result == 0 && is_scaled(id) && speed() > 1) *ts = timespec_of(fast_from_real(id, nanos_of(*ts)));
  return result;
}

time_t time(time_t* out) {
  using Fn = time_t (*)(time_t*);
  static Fn real = next<Fn>("time");
  if (!fast_wall() || speed() == 1) return real(out);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}

int clock_nanosleep(clockid_t id, int flags, const timespec* request, timespec* remain) {
  using Fn = int (*)(clockid_t, int, const timespec*, timespec*);
  static Fn real = next<Fn>("clock_nanosleep");
  if (!is_scaled(id) || speed() == 1) return real(id, flags, request, remain);
  if (flags & TIMER_ABSTIME) {
    timespec until = timespec_of(real_from_fast(id, nanos_of(*request)));
    return real(id, flags, &until, remain);
  }
  timespec wait = shortened(*request);
  int result = real(id, flags, &wait, remain);
  if (result == EINTR && remain) *remain = timespec_of(nanos_of(*remain) * speed());
  return result;
}

int nanosleep(const timespec* request, timespec* remain) {
  using Fn = int (*)(const timespec*, timespec*);
  static Fn real = next<Fn>("nanosleep");
  if (speed() == 1) return real(request, remain);
  timespec wait = shortened(*request);
  int result = real(&wait, remain);
  if (result != 0 && errno == EINTR && remain) *remain = timespec_of(nanos_of(*remain) * speed());
  return result;
}

int poll(pollfd* fds, nfds_t count, int timeout) {
  using Fn = int (*)(pollfd*, nfds_t, int);
  static Fn real = next<Fn>("poll");
  return real(fds, count, shortened_ms(timeout));
}

// What poll and ppoll become in a program built with _FORTIFY_SOURCE when
// the array's size is known.
int __poll_chk(pollfd* fds, nfds_t count, int timeout, std::size_t fds_length) {
  using Fn = int (*)(pollfd*, nfds_t, int, std::size_t);
  static Fn real = next<Fn>("__poll_chk");
  return real(fds, count, shortened_ms(timeout), fds_length);
}

int __ppoll_chk(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask, std::size_t fds_length) {
  using Fn = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*, std::size_t);
  static Fn real = next<Fn>("__ppoll_chk");
  if (!timeout || speed() == 1) return real(fds, count, timeout, mask, fds_length);
  timespec wait = shortened(*timeout);
  return real(fds, count, &wait, mask, fds_length);
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  using Fn = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  static Fn real = next<Fn>("ppoll");
  if (!timeout || speed() == 1) return real(fds, count, timeout, mask);
  timespec wait = shortened(*timeout);
  return real(fds, count, &wait, mask);
}

}  // extern "C"
