// A preload library for the file tests of the real binary (tests only, never
// installed): it makes the file system misbehave in the ways a board's can,
// and lands a request to stop at a chosen point of the door's life.
//
//   LD_PRELOAD=libzembo_file_faults.so ZEMBO_FILE_FAULT=<fault> zembo ...
//
//   no-locks        every record-lock call (F_SETLK, F_SETLKW, F_OFD_SETLK,
//                   F_OFD_SETLKW) fails with ENOLCK, as on NFS whose lock
//                   daemon cannot be reached; every other fcntl goes through.
//   locks-unsupported  the same with EOPNOTSUPP, as from a file system that
//                   has no record locks at all.
//   term-in-sync    the process sends itself SIGTERM when it flushes a
//                   write-back's temporary file (a descriptor named
//                   .zembo-*.tmp), so the signal lands inside the write-back
//                   at the same point on every run.
//   term-in-directory-sync  the same when it flushes a directory (after a
//                   write-back's temporary file was renamed into place).
//   term-when-raw   the process sends itself SIGTERM right after it makes a
//                   terminal raw (a tcsetattr that turns ICANON off).
//   no-attributes   setting or removing an extended attribute (fsetxattr,
//                   fremovexattr, setxattr, removexattr) fails with ENOTSUP,
//                   as on a file system that keeps none; reading them works.
//
// With the faults that send SIGTERM:
//   ZEMBO_FAULT_AT=N      only at the N-th such point (1 is the first), not
//                         at every one: the second write-back of a call-back
//                         is the verified caller's.
//   ZEMBO_FAULT_TIMES=N   the signal sent N times in a row (default 1).
//   ZEMBO_FAULT_STALL=PATH  the flush then takes 30 s, as on a disk that
//                         stalls (signals do not cut it short), and PATH is
//                         created when it is over: a door that ended before
//                         that leaves no PATH.
//   ZEMBO_FAULT_NO_ALARM=1  alarm() does nothing, so only what the door
//                         does at a signal itself can end it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fault_is(const char* name) {
  const char* fault = std::getenv("ZEMBO_FILE_FAULT");
  return fault && std::strcmp(fault, name) == 0;
}

bool is_lock_command(int command) {
  switch (command) {
    case F_SETLK:
    case F_SETLKW:
#ifdef F_OFD_SETLK
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
#endif
      return true;
    default: return false;
  }
}

using FcntlFn = int (*)(int, int, ...);

int pass_fcntl(const char* symbol, int fd, int command, va_list args) {
  static FcntlFn next_fcntl = reinterpret_cast<FcntlFn>(dlsym(RTLD_NEXT, "fcntl"));
  static FcntlFn next_fcntl64 = reinterpret_cast<FcntlFn>(dlsym(RTLD_NEXT, "fcntl64"));
  FcntlFn next = std::strcmp(symbol, "fcntl64") == 0 && next_fcntl64 ? next_fcntl64 : next_fcntl;
  // Every fcntl command takes at most one argument, an int or a pointer.
  void* argument = va_arg(args, void*);
  return next(fd, command, argument);
}

int faulty_fcntl(const char* symbol, int fd, int command, va_list args) {
  if (is_lock_command(command) && (fault_is("no-locks") || fault_is("locks-unsupported"))) {
    errno = fault_is("no-locks") ? ENOLCK : EOPNOTSUPP;
    return -1;
  }
  return pass_fcntl(symbol, fd, command, args);
}

// True when fd is open on a write-back's temporary file.
bool is_temporary_file(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[4096];
  ssize_t n = readlink(link, name, sizeof name - 1);
  if (n <= 0) return false;
  name[n] = '\0';
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  std::size_t length = std::strlen(base);
  return std::strncmp(base, ".zembo-", 7) == 0 && length > 4 && std::strcmp(base + length - 4, ".tmp") == 0;
}

bool is_directory(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

long number_setting(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 10) : otherwise;
}

// Counts the points at which fault would act; true when this one is its.
bool at_chosen_point(const char* fault) {
  if (!fault_is(fault)) return false;
  static long seen = 0;
  ++seen;
  long chosen = number_setting("ZEMBO_FAULT_AT", 0);
  return chosen == 0 || seen == chosen;
}

void send_stops() {
  for (long i = number_setting("ZEMBO_FAULT_TIMES", 1); i > 0; --i) kill(getpid(), SIGTERM);
}

// 30 s that no signal cuts short, then the mark that they are over.
void stall() {
  const char* mark = std::getenv("ZEMBO_FAULT_STALL");
  if (!mark || !*mark) return;
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += 30;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

extern "C" {

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  int result = faulty_fcntl("fcntl", fd, command, args);
  va_end(args);
  return result;
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  int result = faulty_fcntl("fcntl64", fd, command, args);
  va_end(args);
  return result;
}

int fsync(int fd) {
  using FsyncFn = int (*)(int);
  static FsyncFn next = reinterpret_cast<FsyncFn>(dlsym(RTLD_NEXT, "fsync"));
  if ((is_temporary_file(fd) && at_chosen_point("term-in-sync")) ||
      (is_directory(fd) && at_chosen_point("term-in-directory-sync"))) {
    send_stops();
    stall();
  }
  return next(fd);
}

// A file system that keeps no extended attributes refuses to set any.
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  using Fn = int (*)(int, const char*, const void*, size_t, int);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsetxattr"));
  if (fault_is("no-attributes")) return errno = ENOTSUP, -1;
  return next(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  using Fn = int (*)(int, const char*);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fremovexattr"));
  if (fault_is("no-attributes")) return errno = ENOTSUP, -1;
  return next(fd, name);
}

int tcsetattr(int fd, int when, const struct termios* settings) {
  using TcsetattrFn = int (*)(int, int, const struct termios*);
  static TcsetattrFn next = reinterpret_cast<TcsetattrFn>(dlsym(RTLD_NEXT, "tcsetattr"));
  int result = next(fd, when, settings);
  if (result == 0 && !(settings->c_lflag & ICANON) && at_chosen_point("term-when-raw")) send_stops();
  return result;
}

unsigned alarm(unsigned seconds) {
  using AlarmFn = unsigned (*)(unsigned);
  static AlarmFn next = reinterpret_cast<AlarmFn>(dlsym(RTLD_NEXT, "alarm"));
  if (number_setting("ZEMBO_FAULT_NO_ALARM", 0)) return 0;
  return next(seconds);
}

}  // extern "C"
