// Taking and releasing a serial device's UUCP lock file, stale locks taken
// over.

#include "machine/linux/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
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

// The process id in a lock file: ASCII digits (HDB), or a 4-byte binary
// number (the older UUCP form). 0 when it holds neither.
long lock_owner(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n == 4 && (buf[0] < ' ' || buf[3] < ' ')) {
    int binary = 0;
    std::memcpy(&binary, buf, 4);
    return binary > 0 ? binary : 0;
  }
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  return end != buf && pid > 0 ? pid : 0;
}

bool process_runs(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

bool no_locking_here(int err) { return err == ENOENT || err == EACCES || err == EROFS || err == EPERM; }

}  // namespace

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
  if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path) ||
      std::snprintf(temp, sizeof temp, "%s/LTMP.%d", dir, pid) >= static_cast<int>(sizeof temp))
    return UucpLockResult::Taken;

  // Written under a temporary name and linked into place, so no one ever
  // reads a lock file without its owner in it.
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
    if (link(temp, path) == 0) {
      result = UucpLockResult::Taken;
      lock->held = true;
      std::memcpy(lock->path, path, sizeof path);
      break;
    }
    if (errno != EEXIST) {
      result = no_locking_here(errno) ? UucpLockResult::Taken : UucpLockResult::Busy;
      break;
    }
    long owner = lock_owner(path);
    if (owner == pid) {  // ours already (the port opened twice)
      result = UucpLockResult::Taken;
      break;
    }
    if (owner > 0 && process_runs(owner)) {
      lock->owner = owner;
      break;
    }
    unlink(path);  // stale: its owner is gone, or it names none
  }
  unlink(temp);
  return result;
}

void uucp_lock_release(UucpLock* lock) {
  if (!lock->held) return;
  lock->held = false;
  // Only our own lock is removed: one taken over meanwhile is left alone.
  int fd = open(lock->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[16] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  long owner = 0;
  for (ssize_t i = 0; i < n; ++i)
    if (buf[i] >= '0' && buf[i] <= '9') owner = owner * 10 + (buf[i] - '0');
  if (owner == static_cast<long>(getpid())) unlink(lock->path);
}
