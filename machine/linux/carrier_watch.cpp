// The carrier watch thread: TIOCMIWAIT on the tty, and a pipe that wakes idle
// when carrier detect changes.

#include "machine/linux/carrier_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

struct CarrierWatchThread {
  int line = -1;    ///< the thread's own descriptor of the line
  int wake = -1;    ///< write end of the wake pipe
  int stop = 0;     ///< set by the door: end the thread
  int refused = 0;  ///< set by the thread: TIOCMIWAIT does not serve this line
};

namespace {

// The signal that takes the thread out of TIOCMIWAIT when the door lets the
// line go; its handler does nothing, and only the watching thread has it
// unblocked.
int wake_signal() { return SIGRTMIN + 5; }

void on_wake_signal(int) {}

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
    // door looks at the carrier itself from now on. The thread lets go of
    // the line at once and waits to be ended.
    close(t->line);
    t->line = -1;
    __atomic_store_n(&t->refused, 1, __ATOMIC_RELEASE);
    wake_door(t);
    while (!__atomic_load_n(&t->stop, __ATOMIC_ACQUIRE)) pause();
  }
  if (t->line >= 0) close(t->line);
  close(t->wake);
  delete t;
  return nullptr;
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
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto* t = new (std::nothrow) CarrierWatchThread;
  int line = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (!t || line < 0) {
    delete t;
    if (line >= 0) close(line);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  t->line = line;
  t->wake = pipe_fds[1];
  // The thread starts with every signal blocked, so that the door's own
  // signals (SIGHUP, SIGTERM, SIGWINCH) go to the door's thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  // Joinable, and never joined (the end may come in a signal handler): so
  // the thread's id stays valid for pthread_kill however soon it ends.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  bool started = pthread_create(&w->thread, &attr, watch, t) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    close(line);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    delete t;
    return false;
  }
  w->running = true;
  w->wake_fd = pipe_fds[0];
  w->line_fd = line;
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
  pthread_kill(w->thread, wake_signal());
  w->shared = nullptr;  // the thread frees it on its way out
  close(w->wake_fd);
  w->wake_fd = -1;
}
