// A preload library for the file tests of the real binary (tests only, never
// installed): it makes the file system misbehave in the ways a board's can.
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
//   no-attributes   setting or removing an extended attribute (fsetxattr,
//                   fremovexattr, setxattr, removexattr) fails with ENOTSUP,
//                   as on a file system that keeps none; reading them works.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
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
  if (fault_is("term-in-sync") && is_temporary_file(fd)) kill(getpid(), SIGTERM);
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

}  // extern "C"
