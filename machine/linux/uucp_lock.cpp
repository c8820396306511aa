// Taking and releasing a serial device's UUCP lock file, stale locks taken
// over.

#include "machine/linux/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* lock_dir() {
  const char* dir = std::getenv("ZEMBO_LOCK_DIR");
  return dir && *dir ? dir : "/var/lock";
}

/// What the lock file at path says of its owner.
struct LockFile {
  bool regular = false;  ///< a regular file (not a link, FIFO, device or directory)
  long owner = 0;        ///< the process id in it; 0 when it holds none
};

// Reads the lock at path without following a link and without waiting on a
// FIFO. The process id is ASCII digits (HDB) or a 4-byte binary number (the
// older UUCP form). false when nothing is there any more.
bool read_lock(const char* path, LockFile* lock) {
  *lock = LockFile{};
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return true;  // a link (ELOOP) or something we may not read: not a lock file we can judge
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  lock->regular = true;
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n == 4 && (buf[0] < ' ' || buf[3] < ' ')) {
    int binary = 0;
    std::memcpy(&binary, buf, 4);
    lock->owner = binary > 0 ? binary : 0;
    return true;
  }
  if (n <= 0) return true;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  lock->owner = end != buf && pid > 0 ? pid : 0;
  return true;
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

}  // namespace

bool uucp_lock_owner_is_kin(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(getsid(0))) return true;
  long at = static_cast<long>(getppid());
  for (int depth = 0; at > 1 && depth < 64; ++depth) {
    if (at == pid) return true;
    at = parent_of(at);
  }
  return at == pid;
}

bool uucp_lock_name(const char* device, char* name, std::size_t size) {
  char real[PATH_MAX];
  const char* path = realpath(device, real) ? real : device;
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
  int fd = create_temp(dir, pid, temp, sizeof temp);
  if (fd < 0) return no_locking_here(errno) ? UucpLockResult::Taken : UucpLockResult::Busy;
  char text[16];
  int len = std::snprintf(text, sizeof text, "%10d\n", pid);
  bool written = write(fd, text, static_cast<std::size_t>(len)) == len;
  close(fd);
  if (!written) {
    unlink(temp);
    return UucpLockResult::Taken;
  }
  UucpLockResult result = UucpLockResult::Busy;
  for (int attempt = 0; attempt < 3; ++attempt) {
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
    if (!read_lock(path, &found)) continue;  // gone meanwhile: try again
    if (!found.regular) {
      result = UucpLockResult::Odd;
      break;
    }
    lock->owner = found.owner;
    if (found.owner == pid) {  // ours already (the port opened twice)
      result = UucpLockResult::Taken;
      break;
    }
    if (found.owner > 0 && process_runs(found.owner)) {
      result = uucp_lock_owner_is_kin(found.owner) ? UucpLockResult::Lent : UucpLockResult::Busy;
      break;
    }
    unlink(path);  // stale: a regular file whose owner is gone, or that names none
    lock->owner = 0;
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
  char buf[16] = {};
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, buf, sizeof buf - 1) : 0;
  close(fd);
  long owner = 0;
  for (ssize_t i = 0; i < n; ++i)
    if (buf[i] >= '0' && buf[i] <= '9') owner = owner * 10 + (buf[i] - '0');
  if (owner == static_cast<long>(getpid())) unlink(lock->path);
}
