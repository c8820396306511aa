// The termios form of a serial line: a device the door opens itself or a
// descriptor inherited from the BBS. Raw and byte-transparent while the door
// runs, speed and line format as found; DTR and carrier through the modem
// control ioctls, the carrier waited for by a thread in TIOCMIWAIT where the
// driver has it; found settings put back on release. The line is never hung
// up by the door: on a device the door opened whose close could be the last
// one, HUPCL is cleared before that close, which would otherwise drop DTR.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/linux/linux_parts.h"
#include "machine/linux/serial/serial_port_linux.h"

namespace {

/// Pseudo-terminal slaves: the Unix 98 ones (eight majors from 136) and the
/// old BSD-style ones.
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kLegacyPtySlaveMajor = 3;

void tty_set_dtr(LinuxPort* p, bool raised);

bool lost_errno(int err) { return err == EIO || err == EPIPE || err == ENXIO || err == ENODEV || err == EBADF; }

int set_termios(LinuxPort* p) {
  int rc;
  do rc = tcsetattr(p->fd, TCSANOW, &p->tty.current);
  while (rc != 0 && errno == EINTR);
  // Some drivers lower DTR on a change of settings; the door's choice stands.
  if (rc == 0) tty_set_dtr(p, p->dtr);
  return rc;
}

// Raw: every byte as it is, both ways. The speed, character size, parity and
// stop bits stay as found, and so does hardware flow control until the door
// chooses its own.
void make_raw(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | IUCLC | IMAXBEL);
  t->c_iflag |= IGNPAR;
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
  t->c_cflag |= CREAD;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

bool take_line(LinuxPort* p) {
  TtyLine& t = p->tty;
  t.saved_flags = fcntl(p->fd, F_GETFL);
  if (t.saved_flags < 0) return false;
  // Non-blocking from here on: nothing the door does may wait in the kernel,
  // not even a write held up by flow control.
  fcntl(p->fd, F_SETFL, t.saved_flags | O_NONBLOCK);
  t.is_tty = tcgetattr(p->fd, &t.saved) == 0;
  if (t.is_tty) {
    t.current = t.saved;
    make_raw(&t.current);
    p->dtr = true;
    if (set_termios(p) != 0) {
      fcntl(p->fd, F_SETFL, t.saved_flags);
      return false;
    }
    int lines = 0;
    if (ioctl(p->fd, TIOCMGET, &lines) != 0 && (errno == ENOTTY || errno == EINVAL)) t.modem_lines = false;
    if (t.modem_lines) carrier_watch_start(&t.watch, p->fd);
  } else {
    t.modem_lines = false;
  }
  return true;
}

// getdents64 over a directory descriptor, calling each(name) for every entry
// whose name is all digits; stops when each returns true. Async-signal-safe.
template <typename Each>
bool each_numbered_entry(int dir, Each each) {
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) return false;
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<struct dirent64*>(buf + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      bool digits = *name != '\0';
      for (const char* c = name; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
      if (digits && each(name)) return true;
    }
  }
}

// The process holding flock(2) on the device fd is on, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 1234 00:1e:12 0 EOF", the file system's device
// in hex and the inode); 0 when it cannot be told.
long flock_holder(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return 0;
  long holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks)) {
    char kind[16] = {}, mode[16] = {};
    long pid = 0;
    unsigned major_dev = 0, minor_dev = 0;
    unsigned long inode = 0;
    // Waiters are listed as "1: -> FLOCK ...": the scan stops at the "->".
    if (std::sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%lu", kind, mode, &pid, &major_dev, &minor_dev, &inode) != 6)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && major_dev == major(st.st_dev) && minor_dev == minor(st.st_dev) &&
        inode == st.st_ino)
      holder = pid;
  }
  std::fclose(locks);
  return holder;
}

// Why the line is not the door's, and for a line another program holds,
// that program's pid (0: none known).
IoStatus line_refusal(int code, std::string reason, long holder = 0) {
  if (holder > 0) reason += " (locked by pid " + std::to_string(holder) + ")";
  return IoStatus{code, std::move(reason)};
}

// The locks other programs on the box look for besides the UUCP lock file:
// flock(2) on the device (picocom, and others that lock that way) and
// TIOCEXCL, which keeps anyone but root from opening it while the door holds
// it. A device another program has flocked is refused, unless that program
// is the BBS that started the door (then it is lending its line, as with a
// lock file). false when refused, with why.
bool lock_device(LinuxPort* p, IoStatus* why) {
  TtyLine& t = p->tty;
  int rc;
  do rc = flock(p->fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    t.flocked = true;
  } else if (errno == EWOULDBLOCK) {
    long holder = flock_holder(p->fd);
    if (!uucp_lock_owner_is_kin(holder)) {
      *why = line_refusal(kIoAccessDenied, "held with flock by another program", holder);
      return false;
    }
    t.lent = true;
  }
  // Where the driver does not say, TIOCEXCL is taken as not set: the door's
  // own is cleared on release only when it set it.
  int exclusive = 0;
  if (ioctl(p->fd, TIOCGEXCL, &exclusive) != 0) exclusive = 0;
  if (!exclusive && ioctl(p->fd, TIOCEXCL) == 0) t.made_exclusive = true;
  return true;
}

// Undoes lock_device. Safe in a signal handler.
void unlock_device(LinuxPort* p) {
  TtyLine& t = p->tty;
  if (t.made_exclusive) ioctl(p->fd, TIOCNXCL);
  if (t.flocked) flock(p->fd, LOCK_UN);
  t.made_exclusive = t.flocked = false;
}

}  // namespace

bool tty_open_device(LinuxPort* p, const char* path, IoStatus* why) {
  UucpLockResult locked = uucp_lock_take(path, &p->tty.lock);
  p->tty.lent = locked == UucpLockResult::Lent;
  if (locked == UucpLockResult::Busy) {
    *why = line_refusal(kIoAccessDenied, std::strerror(EBUSY), p->tty.lock.owner);
    return false;
  }
  if (locked == UucpLockResult::Odd) {
    // Something planted where the lock should be: the port is left alone.
    *why = line_refusal(kIoRefused, std::string("its lock ") + p->tty.lock.path + " is not a lock file");
    return false;
  }
  if (locked == UucpLockResult::Unsettled) {
    // Another program may be writing its lock this moment: its line.
    *why = line_refusal(kIoAccessDenied, std::string("its lock ") + p->tty.lock.path +
                                             " names no process and is under " + std::to_string(kUucpLockDeadAgeS) +
                                             " s old: another program may be taking the line");
    return false;
  }
  // O_NONBLOCK: the open must not wait for a carrier; O_NOCTTY: the line
  // must not become the door's controlling terminal.
  do p->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (p->fd < 0 && errno == EINTR);
  if (p->fd < 0) *why = io_status_from_errno(errno);
  if (p->fd >= 0 && !lock_device(p, why)) {
    close(p->fd);
    p->fd = -1;
  }
  if (p->fd < 0 || !take_line(p)) {
    if (p->fd >= 0) {
      unlock_device(p);
      close(p->fd);
    }
    p->fd = -1;
    uucp_lock_release(&p->tty.lock);
    return false;
  }
  return true;
}

bool tty_adopt_fd(LinuxPort* p, int fd) {
  p->fd = fd;
  if (take_line(p)) return true;
  p->fd = -1;
  return false;
}

namespace {

long tty_write(LinuxPort* p, const std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t n = write(p->fd, data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return lost_errno(errno) ? -1 : 0;
  }
}

long tty_read(LinuxPort* p, std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t n = read(p->fd, data, size);
    if (n > 0) return n;
    if (n == 0) return -1;  // end of file: the line was hung up or its far end closed
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return lost_errno(errno) ? -1 : 0;
  }
}

void tty_query(LinuxPort* p) {
  if (!p->tty.is_tty) {
    p->carrier = true;
    p->driver_empty = true;
    return;
  }
  int lines = 0;
  if (p->tty.modem_lines) {
    if (ioctl(p->fd, TIOCMGET, &lines) == 0) p->carrier = (lines & TIOCM_CD) != 0;
    else if (errno == ENOTTY || errno == EINVAL) p->tty.modem_lines = false;  // no modem lines: the line itself is the carrier
    else if (lost_errno(errno)) p->lost = true;
  }
  if (!p->tty.modem_lines) p->carrier = true;
  int queued = 0;
  bool empty = ioctl(p->fd, TIOCOUTQ, &queued) != 0 || queued == 0;
  // The driver's queue can be empty while the UART still shifts out its last
  // bytes; where the driver tells, wait for the transmitter too.
  unsigned int lsr = 0;
  if (empty && ioctl(p->fd, TIOCSERGETLSR, &lsr) == 0) empty = (lsr & TIOCSER_TEMT) != 0;
  p->driver_empty = empty;
}

void tty_set_dtr(LinuxPort* p, bool raised) {
  p->dtr = raised;
  if (!p->tty.is_tty || !p->tty.modem_lines) return;
  int bit = TIOCM_DTR;
  ioctl(p->fd, raised ? TIOCMBIS : TIOCMBIC, &bit);
}

void tty_purge_output(LinuxPort* p) {
  if (p->tty.is_tty) tcflush(p->fd, TCOFLUSH);
}

void tty_purge_input(LinuxPort* p) {
  if (p->tty.is_tty) tcflush(p->fd, TCIFLUSH);
}

void tty_set_flow(LinuxPort* p, std::uint8_t mask) {
  if (!p->tty.is_tty) return;
  termios& t = p->tty.current;
  // XON/XOFF on transmit: the caller's XOFF holds our output. CTS/RTS: the
  // modem's CTS holds it, and our RTS holds the modem.
  if (mask & 1) t.c_iflag |= IXON;
  else t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  if (mask & 2) t.c_cflag |= CRTSCTS;
  else t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  set_termios(p);
}

void tty_tolerate(LinuxPort* p, bool tolerate) {
  if (!p->tty.is_tty) return;
  termios& t = p->tty.current;
  if (tolerate || (p->tty.saved.c_cflag & CLOCAL)) t.c_cflag |= CLOCAL;
  else t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  set_termios(p);
  linux_ignore_hangup(tolerate);
}

}  // namespace

int tty_carrier_fd(const LinuxPort* p) { return carrier_watch_active(&p->tty.watch) ? p->tty.watch.wake_fd : -1; }

void tty_carrier_woke(LinuxPort* p) { carrier_watch_take_wake(&p->tty.watch); }

bool door_holds_line_elsewhere(int fd, int also_ours) {
  struct stat line{};
  if (fstat(fd, &line) != 0 || !S_ISCHR(line.st_mode)) return false;
  int fds = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  bool found = each_numbered_entry(fds, [&](const char* entry) {
    int number = 0;
    for (const char* c = entry; *c; ++c) number = number * 10 + (*c - '0');
    if (number == fd || number == also_ours || number == fds) return false;
    struct stat st{};
    return fstat(number, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == line.st_rdev;
  });
  close(fds);
  return found;
}

bool closing_may_hang_up(const LinuxPort* p, int also_ours) {
  const TtyLine& t = p->tty;
  // The BBS that lent the line (its lock or its flock) has it open.
  if (t.lent) return false;
  // A pseudo-terminal has no DTR for its last close to drop; a driver that
  // reports a serial line (TIOCGSERIAL) has, and so may anything else.
  struct serial_struct serial{};
  struct stat st{};
  bool pseudo = fstat(p->fd, &st) == 0 && S_ISCHR(st.st_mode) &&
                ((major(st.st_rdev) >= kPtySlaveMajor && major(st.st_rdev) < kPtySlaveMajor + 8) ||
                 major(st.st_rdev) == kLegacyPtySlaveMajor);
  if (pseudo && ioctl(p->fd, TIOCGSERIAL, &serial) != 0) return false;
  // The line is the door's controlling terminal: its session, under a
  // leader that is not the door (a getty's login, the BBS), holds it.
  pid_t session = 0;
  if (ioctl(p->fd, TIOCGSID, &session) == 0 && session > 0 && session != getpid()) return false;
  return !door_holds_line_elsewhere(p->fd, also_ours);
}

namespace {

void tty_release(LinuxPort* p) {
  TtyLine& t = p->tty;
  carrier_watch_stop(&t.watch);
  if (t.is_tty) {
    termios back = t.saved;
    // A device the door opened and no one else holds is closed now for the
    // last time; with HUPCL that close would hang up the caller the BBS is
    // about to take back. (A watch the driver kept in its wait still has
    // its copy of the line: that one is the door's own.)
    if (p->kind == LinuxPortKind::Tty && (back.c_cflag & HUPCL) && closing_may_hang_up(p, t.watch.line_fd))
      back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(p->fd, TCSANOW, &back);
  }
  if (t.saved_flags >= 0) fcntl(p->fd, F_SETFL, t.saved_flags);
  if (p->tolerate) linux_ignore_hangup(false);
  if (p->kind == LinuxPortKind::Tty) {
    unlock_device(p);
    close(p->fd);
    uucp_lock_release(&t.lock);
  }
  p->fd = -1;
}

}  // namespace

const LineForm& tty_line_form() {
  static const LineForm form{tty_write,        tty_read,        tty_query,     tty_set_dtr, tty_purge_output,
                             tty_purge_input, tty_set_flow, tty_tolerate, tty_release};
  return form;
}

namespace {
// The same line: the same character device, or the same file for anything else.
bool same_entry(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

bool same_line(int a, int b) {
  struct stat sa{}, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && same_entry(sa, sb);
}

bool same_line_as_path(int fd, const char* path) {
  struct stat sa{}, sb{};
  return fstat(fd, &sa) == 0 && stat(path, &sb) == 0 && same_entry(sa, sb);
}
