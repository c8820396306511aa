// The floor under the door's exit: a plain program that holds what a door
// waiting at its menu holds, started as the door is (the line from
// ZEMBO_COM1, the lock directory from ZEMBO_LOCK_DIR, the console directory
// from ZEMBO_CONSOLE_DIR, the sysop's terminal on standard input):
//
//   - the line open, its termios changed, TIOCEXCL and flock on it;
//   - a UUCP lock file of its own in the lock directory;
//   - a listening Unix socket in the console directory;
//   - the sysop's terminal in raw mode.
//
// It writes "Choice: " to the line when it holds them all, then waits; on
// SIGTERM it lets go of exactly those, as the door does, and ends by the
// signal. Only the C library: what is left is the kernel's own cost.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t stopped = 0;

void on_term(int) { stopped = 1; }

int fail(const char* what) {
  std::fprintf(stderr, "zembo_bench_exit_floor: %s: %s\n", what, strerror(errno));
  return 2;
}

}  // namespace

int main() {
  const char* line_path = getenv("ZEMBO_COM1");
  const char* lock_dir = getenv("ZEMBO_LOCK_DIR");
  const char* console_dir = getenv("ZEMBO_CONSOLE_DIR");
  if (line_path == nullptr || lock_dir == nullptr || console_dir == nullptr) {
    std::fprintf(stderr, "zembo_bench_exit_floor: ZEMBO_COM1, ZEMBO_LOCK_DIR and ZEMBO_CONSOLE_DIR must be set\n");
    return 2;
  }

  struct sigaction term {};
  term.sa_handler = on_term;
  sigemptyset(&term.sa_mask);
  sigaction(SIGTERM, &term, nullptr);

  // The UUCP lock first, as a door takes it before opening the line.
  const char* base = strrchr(line_path, '/');
  base = base ? base + 1 : line_path;
  char lock_path[512];
  std::snprintf(lock_path, sizeof lock_path, "%s/LCK..%s", lock_dir, base);
  if (strncmp(line_path, "/dev/pts/", 9) == 0)
    std::snprintf(lock_path, sizeof lock_path, "%s/LCK..pts_%s", lock_dir, line_path + 9);
  int lock = open(lock_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (lock < 0) return fail("lock file");
  char pid_text[16];
  int pid_size = std::snprintf(pid_text, sizeof pid_text, "%10d\n", static_cast<int>(getpid()));
  if (write(lock, pid_text, static_cast<size_t>(pid_size)) != pid_size) return fail("lock file");
  close(lock);

  int line = open(line_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0) return fail("line");
  ioctl(line, TIOCEXCL);
  flock(line, LOCK_EX | LOCK_NB);
  termios line_found{}, line_raw{};
  tcgetattr(line, &line_found);
  line_raw = line_found;
  cfmakeraw(&line_raw);
  tcsetattr(line, TCSANOW, &line_raw);

  mkdir(console_dir, 0755);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::snprintf(where.sun_path, sizeof where.sun_path, "%s/node1.sock", console_dir);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener, 16) != 0)
    return fail("console socket");

  termios sysop_found{}, sysop_raw{};
  bool sysop_terminal = tcgetattr(0, &sysop_found) == 0;
  if (sysop_terminal) {
    sysop_raw = sysop_found;
    cfmakeraw(&sysop_raw);
    tcsetattr(0, TCSANOW, &sysop_raw);
  }

  static const char menu_end[] = "Choice: ";
  if (write(line, menu_end, sizeof menu_end - 1) < 0) return fail("line");

  sigset_t none;
  sigemptyset(&none);
  while (!stopped) sigsuspend(&none);

  // Undone in the door's order: the line, its lock file, the console socket,
  // the sysop's terminal; then the signal again, with its default action.
  tcsetattr(line, TCSANOW, &line_found);
  ioctl(line, TIOCNXCL);
  flock(line, LOCK_UN);
  close(line);
  lock = open(lock_path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0) {
    char held[32];
    ssize_t n = read(lock, held, sizeof held - 1);
    close(lock);
    if (n > 0) {
      held[n] = '\0';
      if (atoi(held) == getpid()) unlink(lock_path);
    }
  }
  close(listener);
  unlink(where.sun_path);
  if (sysop_terminal) tcsetattr(0, TCSANOW, &sysop_found);
  signal(SIGTERM, SIG_DFL);
  raise(SIGTERM);
  return 1;
}
