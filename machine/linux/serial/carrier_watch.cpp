// The carrier watch thread: TIOCMIWAIT on the tty, and a pipe that wakes idle
// when carrier detect changes.

#include "machine/linux/serial/carrier_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

struct CarrierWatchThread {
  int in_use = 0;   ///< the record belongs to a thread (until it is joined)
  int line = -1;    ///< the thread's own descriptor of the line
  int wake = -1;    ///< write end of the wake pipe
  int stop = 0;     ///< set by the door: end the thread
  int refused = 0;  ///< set by the thread: TIOCMIWAIT does not serve this line
};

namespace {

// The records threads and the door share: a fixed few, so that nothing is
// allocated or freed on the way out. A thread a driver never lets go keeps
// its record for good.
CarrierWatchThread records[8];

CarrierWatchThread* claim_record() {
  for (CarrierWatchThread& r : records) {
    int free_now = 0;
    if (__atomic_compare_exchange_n(&r.in_use, &free_now, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      r.line = r.wake = -1;
      r.stop = r.refused = 0;
      return &r;
    }
  }
  return nullptr;
}

// The signal that takes the thread out of TIOCMIWAIT when the door lets the
// line go; its handler does nothing, and only the watching thread has it
// unblocked.
int wake_signal() { return SIGRTMIN + 5; }

void on_wake_signal(int) {}

/// How often, and how long each time, the stop signals the thread and waits
/// for it to end.
constexpr int kStopAttempts = 100;
constexpr long kStopAttemptNs = 10L * 1000 * 1000;

void wake_door(CarrierWatchThread* t) {
  char byte = 1;
  ssize_t ignored = write(t->wake, &byte, 1);
  (void)ignored;
}

void* watch(void* arg) {
  auto* t = static_cast<CarrierWatchThread*>(arg);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, wake_signal());
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  while (!__atomic_load_n(&t->stop, __ATOMIC_ACQUIRE)) {
    if (ioctl(t->line, TIOCMIWAIT, TIOCM_CD) == 0) {
      wake_door(t);
      continue;
    }
    if (errno == EINTR) continue;
    // Refused (EINVAL, ENOTTY, ENOIOCTLCMD) or the line gone (EIO): the
    // door looks at the carrier itself from now on, and the thread ends.
    __atomic_store_n(&t->refused, 1, __ATOMIC_RELEASE);
    wake_door(t);
    break;
  }
  return nullptr;
}

void close_all(CarrierWatchThread* t, int wake_read) {
  if (t->line >= 0) close(t->line);
  if (t->wake >= 0) close(t->wake);
  if (wake_read >= 0) close(wake_read);
  __atomic_store_n(&t->in_use, 0, __ATOMIC_RELEASE);
}

}  // namespace

bool carrier_watch_start(CarrierWatch* w, int fd) {
  *w = CarrierWatch{};
  static bool handler_installed = false;
  if (!handler_installed) {
    struct sigaction action{};
    action.sa_handler = on_wake_signal;  // no SA_RESTART: the ioctl must end
    sigemptyset(&action.sa_mask);
    if (sigaction(wake_signal(), &action, nullptr) != 0) return false;
    handler_installed = true;
  }
  CarrierWatchThread* t = claim_record();
  if (!t) return false;
  int pipe_fds[2] = {-1, -1};
  bool started = pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0 && (t->line = fcntl(fd, F_DUPFD_CLOEXEC, 3)) >= 0;
  t->wake = pipe_fds[1];
  if (started) {
    // The thread starts with every signal blocked, so that the door's own
    // signals (SIGHUP, SIGTERM, SIGWINCH) go to the door's thread; and the
    // door's handlers never run while it is being made.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    started = pthread_create(&w->thread, &attr, watch, t) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (!started) {
    close_all(t, pipe_fds[0]);
    return false;
  }
  w->running = true;
  w->wake_fd = pipe_fds[0];
  w->line_fd = t->line;
  w->shared = t;
  return true;
}

bool carrier_watch_active(const CarrierWatch* w) {
  return w->running && !__atomic_load_n(&w->shared->refused, __ATOMIC_ACQUIRE);
}

void carrier_watch_take_wake(CarrierWatch* w) {
  if (!w->running) return;
  char buf[64];
  while (read(w->wake_fd, buf, sizeof buf) > 0) {
  }
}

void carrier_watch_stop(CarrierWatch* w) {
  if (!w->running) return;
  w->running = false;
  __atomic_store_n(&w->shared->stop, 1, __ATOMIC_RELEASE);
  // The signal ends TIOCMIWAIT; one that comes just before the thread goes
  // into it is spent on nothing, so it is sent again until the thread has
  // ended. The thread's creation ran with every signal blocked, so a handler
  // that gets here cannot have cut into it, and the join takes no lock the
  // door's thread could hold.
  bool joined = false;
  for (int attempt = 0; attempt < kStopAttempts && !joined; ++attempt) {
    pthread_kill(w->thread, wake_signal());
    timespec by{};
    clock_gettime(CLOCK_MONOTONIC, &by);
    by.tv_nsec += kStopAttemptNs;
    if (by.tv_nsec >= 1000000000L) {
      by.tv_sec += 1;
      by.tv_nsec -= 1000000000L;
    }
    int rc = pthread_clockjoin_np(w->thread, nullptr, CLOCK_MONOTONIC, &by);
    joined = rc == 0;
    if (rc != 0 && rc != ETIMEDOUT) break;
  }
  if (joined) close_all(w->shared, w->wake_fd);
  else pthread_detach(w->thread);  // held in the driver: what it has stays with it
  w->shared = nullptr;
  w->wake_fd = -1;
  w->line_fd = -1;
}
