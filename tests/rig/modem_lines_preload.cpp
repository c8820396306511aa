// The modem-line rig's preload library (for the tests, and installed with
// the package beside zembo-modemsim, for its --door-tty): it
// gives a pseudo-terminal the modem lines that a real serial port has, so the
// door's own modem-control ioctls can be tested through the real binary, and
// any other program on the line (a getty, mgetty resetting the modem with
// TIOCMBIC and TIOCMBIS and reading the lines with TIOCMGET) is served the same.
//
//   zembo-modemsim --door-tty ...   prints  door-tty /dev/pts/N
//                                           modem-lines /tmp/zembo-modemsim-XXXXXX/lines
//   LD_PRELOAD=libzembo_modem_lines.so ZEMBO_RIG_TTY=/dev/pts/N
//   ZEMBO_RIG_LINES=/tmp/.../lines ZEMBO_COM1=/dev/pts/N zembo DOOR.SYS zembo.cfg
//
// On a descriptor of that pseudo-terminal (any descriptor of the same
// device: the path, fd:0, a dup), TIOCMGET reports DCD, DSR, CTS and RI as
// the simulated modem drives them and DTR and RTS as the door set them;
// TIOCMBIS, TIOCMBIC and TIOCMSET reach the modem, which hangs up once DTR has
// been low for its DTR detect time (&D2); TIOCMIWAIT waits until one of the
// lines asked for changes, or, with ZEMBO_RIG_REFUSE_MIWAIT set, is refused
// (EINVAL) as by a driver that lacks it. Each call is one request on zembo-modemsim's
// modem-lines socket. With ZEMBO_RIG_SERIAL_DRIVER set, TIOCGSERIAL answers
// as a serial driver does (a pseudo-terminal refuses it), so the door takes
// the line for a serial port, whose last close drops DTR under HUPCL. Every
// other ioctl, and these on any other descriptor, go to the system as they are.
#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn real_ioctl() {
  static IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return next;
}

// True when fd is on the rig's pseudo-terminal.
bool on_rig_line(int fd) {
  const char* tty = std::getenv("ZEMBO_RIG_TTY");
  if (!tty || !std::getenv("ZEMBO_RIG_LINES")) return false;
  struct stat want{}, got{};
  return stat(tty, &want) == 0 && fstat(fd, &got) == 0 && S_ISCHR(got.st_mode) && got.st_rdev == want.st_rdev;
}

// One request to zembo-modemsim; the lines it answers with, or -1 (errno
// EIO when the rig is gone, EINTR when a signal came while waiting).
int ask(const char* verb, int bits) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", std::getenv("ZEMBO_RIG_LINES"));
  char request[32];
  int len = std::snprintf(request, sizeof request, "%s %d\n", verb, bits);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      send(fd, request, static_cast<std::size_t>(len), MSG_NOSIGNAL) != len) {
    close(fd);
    errno = EIO;
    return -1;
  }
  char reply[32] = {};
  std::size_t got = 0;
  while (got < sizeof reply - 1 && !std::memchr(reply, '\n', got)) {
    ssize_t n = recv(fd, reply + got, sizeof reply - 1 - got, 0);
    if (n < 0 && errno == EINTR) {
      close(fd);
      errno = EINTR;  // the wait is given up, as the kernel's is
      return -1;
    }
    if (n <= 0) {
      close(fd);
      errno = EIO;
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return std::atoi(reply);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request == TIOCGSERIAL && std::getenv("ZEMBO_RIG_SERIAL_DRIVER") && on_rig_line(fd)) {
    std::memset(arg, 0, sizeof(serial_struct));
    static_cast<serial_struct*>(arg)->type = PORT_16550A;
    return 0;
  }
  if ((request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
       request == TIOCMIWAIT) &&
      on_rig_line(fd)) {
    if (request == TIOCMIWAIT && std::getenv("ZEMBO_RIG_REFUSE_MIWAIT")) {
      errno = EINVAL;
      return -1;
    }
    int lines = -1;
    switch (request) {
      case TIOCMGET: lines = ask("get", 0); break;
      case TIOCMBIS: lines = ask("bis", *static_cast<int*>(arg)); break;
      case TIOCMBIC: lines = ask("bic", *static_cast<int*>(arg)); break;
      case TIOCMSET: lines = ask("set", *static_cast<int*>(arg)); break;
      case TIOCMIWAIT: lines = ask("wait", static_cast<int>(reinterpret_cast<unsigned long>(arg))); break;
    }
    if (lines < 0) return -1;
    if (request == TIOCMGET) *static_cast<int*>(arg) = lines;
    return 0;
  }
  return real_ioctl()(fd, request, arg);
}
