// Taking and releasing a serial device's UUCP lock file, stale locks taken
// over.

#include "machine/linux/serial/uucp_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char* lock_dir() {
  const char* dir = std::getenv("ZEMBO_LOCK_DIR");
  return dir && *dir ? dir : "/var/lock";
}

/// What the lock file at path says of its owner.
struct LockFile {
  bool regular = false;  ///< a regular file (not a link, FIFO, device or directory)
  long owner = 0;        ///< the process id in it; 0 when it names none (or cannot be read)
  time_t changed = 0;    ///< when it was last written
};

// The process id in a lock's first bytes: ASCII digits, with blanks before
// them and a blank, a newline or the end after them (HDB: "%10d\n"; some
// programs write "%d\n", which may be four bytes too); otherwise, in exactly
// four bytes, a binary number (the older UUCP form). 0 when it names none.
// Async-signal-safe.
long lock_owner_in(const char* buf, long n) {
  long at = 0;
  while (at < n && (buf[at] == ' ' || buf[at] == '\t')) ++at;
  long pid = 0;
  long digits = 0;
  for (; at < n && buf[at] >= '0' && buf[at] <= '9' && digits < 10; ++at, ++digits) pid = pid * 10 + (buf[at] - '0');
  bool ascii = digits > 0 && (at == n || buf[at] == '\n' || buf[at] == ' ' || buf[at] == '\t');
  if (ascii) return pid;
  if (n == 4) {
    int binary = 0;
    std::memcpy(&binary, buf, 4);
    return binary > 0 ? binary : 0;
  }
  return 0;
}

// Reads the lock at path without following a link and without waiting on a
// FIFO. false when nothing is there any more.
bool read_lock(const char* path, LockFile* lock) {
  *lock = LockFile{};
  struct stat st{};
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    // A regular file we may not read is a lock that names no one we can
    // see; a link (ELOOP) or anything else is not a lock file we can judge.
    if (errno == EACCES && lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      lock->regular = true;
      lock->changed = st.st_mtime;
    }
    return true;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  lock->regular = true;
  lock->changed = st.st_mtime;
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n > 0) lock->owner = lock_owner_in(buf, n);
  return true;
}

// A lock that names no process is a dead program's once it has stood so for
// a while (or carries a time that cannot be right): a live one writes its
// process id as soon as it has made the file.
bool old_enough_to_be_dead(time_t changed) {
  time_t now = time(nullptr);
  return now - changed >= kUucpLockDeadAgeS || changed - now > kUucpLockDeadAgeS;
}

std::uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// Waits until something in the lock directory changes (the lock written,
// replaced or removed), at most ms; watch is an inotify descriptor on it, or
// -1 where there is none, and then the wait is a short sleep.
void wait_for_the_directory(int watch, int ms) {
  if (watch >= 0) {
    pollfd w{watch, POLLIN, 0};
    if (poll(&w, 1, ms) > 0) {
      alignas(inotify_event) char events[1024];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
    return;
  }
  timespec pause{0, static_cast<long>(std::min(ms, 100)) * 1000000L};
  nanosleep(&pause, nullptr);
}

bool process_runs(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

bool no_locking_here(int err) { return err == ENOENT || err == EACCES || err == EROFS || err == EPERM; }

// The parent of pid, from /proc; 0 when it cannot be told.
long parent_of(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[512] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything, so the fields
  // are counted from its closing parenthesis.
  const char* close_paren = std::strrchr(buf, ')');
  if (!close_paren) return 0;
  char state = 0;
  long ppid = 0;
  if (std::sscanf(close_paren + 1, " %c %ld", &state, &ppid) != 2) return 0;
  return ppid;
}

// Creates the temporary file the lock is written under: a name of its own
// that nothing else can have made a link or a file of beforehand.
int create_temp(const char* dir, int pid, char* temp, std::size_t size) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    int n = attempt == 0 ? std::snprintf(temp, size, "%s/LTMP.%d", dir, pid)
                         : std::snprintf(temp, size, "%s/LTMP.%d.%d", dir, pid, attempt);
    if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      fchmod(fd, 0644);  // readable by every dial-out program, whatever the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Puts the finished temporary file in place as the lock, never over an
// existing one: link(2), or where the file system has no hard links an
// exclusive rename.
int put_in_place(const char* temp, const char* path) {
  if (link(temp, path) == 0) return 0;
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  return renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE);
}

// Writes the owner into the temporary lock file and closes it; the file is
// removed again when that fails.
bool write_owner(int fd, int pid, const char* temp) {
  char text[16];
  int len = std::snprintf(text, sizeof text, "%10d\n", pid);
  bool written = write(fd, text, static_cast<std::size_t>(len)) == len;
  close(fd);
  if (!written) unlink(temp);
  return written;
}

// The wait for a lock that names no process yet to settle: its deadline,
// set at the first look, and the watch on the lock directory.
struct Settling {
  std::uint64_t by = 0;
  int watch = -1;

  Settling() = default;
  Settling(const Settling&) = delete;
  Settling& operator=(const Settling&) = delete;
  ~Settling() {
    if (watch >= 0) close(watch);
  }

  // Waits for the directory to change; false once the wait is over.
  bool wait(const char* dir) {
    std::uint64_t now = monotonic_ms();
    if (by == 0) {
      by = now + kUucpLockSettleMs;
      watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      if (watch >= 0 &&
          inotify_add_watch(watch, dir, IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_TO) < 0) {
        close(watch);
        watch = -1;
      }
    }
    if (now >= by) return false;
    // Looked at again at least every quarter second: the lock may also
    // grow old enough while nothing happens to it.
    wait_for_the_directory(watch, static_cast<int>(std::min<std::uint64_t>(by - now, 250)));
    return true;
  }
};

}  // namespace

bool uucp_lock_owner_is_kin(long pid) {
  if (pid <= 1) return false;
  if (pid == static_cast<long>(getsid(0))) return true;
  long at = static_cast<long>(getppid());
  for (int depth = 0; at > 1 && depth < 64; ++depth) {
    if (at == pid) return true;
    at = parent_of(at);
  }
  return at == pid;
}

bool uucp_lock_name(const char* device, char* name, std::size_t size) {
  // The resolved path is the C library's allocation, not a PATH_MAX buffer
  // on the stack, which would stay with the process once touched.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(device, nullptr), &std::free);
  const char* path = real ? real.get() : device;
  const char* tail = std::strncmp(path, "/dev/", 5) == 0 ? path + 5 : nullptr;
  if (!tail) {
    tail = std::strrchr(path, '/');
    tail = tail ? tail + 1 : path;
  }
  int n = std::snprintf(name, size, "LCK..%s", tail);
  if (n < 0 || static_cast<std::size_t>(n) >= size) return false;
  for (char* p = name + 5; *p; ++p)
    if (*p == '/') *p = '_';
  return true;
}

namespace {

// Whether the owner a lock in the way names settles the matter: the door
// itself (the port opened twice) or a live process (lent to the door when it
// is the BBS that started it); result then says how.
bool owner_decides(const LockFile& found, int pid, UucpLockResult* result) {
  if (found.owner == pid) {
    *result = UucpLockResult::Taken;
    return true;
  }
  if (found.owner > 0 && process_runs(found.owner)) {
    *result = uucp_lock_owner_is_kin(found.owner) ? UucpLockResult::Lent : UucpLockResult::Busy;
    return true;
  }
  return false;
}

}  // namespace

UucpLockResult uucp_lock_take(const char* device, UucpLock* lock) {
  *lock = UucpLock{};
  char name[128];
  if (!uucp_lock_name(device, name, sizeof name)) return UucpLockResult::Taken;
  char path[sizeof lock->path];
  char temp[sizeof lock->path];
  const char* dir = lock_dir();
  int pid = static_cast<int>(getpid());
  if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path))
    return UucpLockResult::Taken;
  std::memcpy(lock->path, path, sizeof path);

  // Written under a temporary name and linked into place, so no one ever
  // reads a lock file without its owner in it.
  if (int fd = create_temp(dir, pid, temp, sizeof temp); fd < 0 || !write_owner(fd, pid, temp))
    return fd < 0 && !no_locking_here(errno) ? UucpLockResult::Busy : UucpLockResult::Taken;
  UucpLockResult result = UucpLockResult::Busy;
  // A lock that names no process is looked at again as the directory
  // changes, until it settles or the wait is over.
  Settling settling;
  for (int attempt = 0; attempt < 3;) {
    if (put_in_place(temp, path) == 0) {
      result = UucpLockResult::Taken;
      lock->held = true;
      break;
    }
    if (errno != EEXIST) {
      result = no_locking_here(errno) ? UucpLockResult::Taken : UucpLockResult::Busy;
      break;
    }
    LockFile found;
    if (!read_lock(path, &found)) {  // gone meanwhile: try again
      ++attempt;
      continue;
    }
    if (!found.regular) {
      result = UucpLockResult::Odd;
      break;
    }
    lock->owner = found.owner;
    if (owner_decides(found, pid, &result)) break;
    if (found.owner == 0 && !old_enough_to_be_dead(found.changed)) {
      if (!settling.wait(dir)) {
        result = UucpLockResult::Unsettled;
        break;
      }
      continue;
    }
    unlink(path);  // stale: a regular file whose owner is gone, or that has named none for long
    lock->owner = 0;
    ++attempt;
  }
  unlink(temp);
  if (result == UucpLockResult::Taken && !lock->held) lock->path[0] = '\0';
  return result;
}

void uucp_lock_release(UucpLock* lock) {
  if (!lock->held) return;
  lock->held = false;
  // Only our own lock is removed: one taken over meanwhile is left alone.
  int fd = open(lock->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st{};
  char buf[32] = {};
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, buf, sizeof buf - 1) : 0;
  close(fd);
  if (n > 0 && lock_owner_in(buf, n) == static_cast<long>(getpid())) unlink(lock->path);
}
