// A preload library for the terminal tests of the real binaries (tests
// only, never installed): it lands a signal at the one moment a program
// is most likely to leave the sysop's terminal broken.
//
//   LD_PRELOAD=libzembo_terminal_faults.so ZEMBO_TERMINAL_FAULT=<fault> program ...
//
//   term-when-raw   the process sends itself SIGTERM as soon as tcsetattr
//                   has made a terminal raw (canonical input off), so the
//                   signal lands between raw mode and whatever the program
//                   does next, on every run.
//   no-terminfo     the terminfo library cannot be loaded (dlopen of
//                   libtinfo fails), as on a machine without it.
#include <dlfcn.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int tcsetattr(int fd, int actions, const struct termios* settings) {
  using TcsetattrFn = int (*)(int, int, const struct termios*);
  static TcsetattrFn next = reinterpret_cast<TcsetattrFn>(dlsym(RTLD_NEXT, "tcsetattr"));
  int result = next(fd, actions, settings);
  const char* fault = std::getenv("ZEMBO_TERMINAL_FAULT");
  if (result == 0 && fault && std::strcmp(fault, "term-when-raw") == 0 && !(settings->c_lflag & ICANON))
    kill(getpid(), SIGTERM);
  return result;
}

extern "C" void* dlopen(const char* name, int flags) {
  using DlopenFn = void* (*)(const char*, int);
  static DlopenFn next = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
  const char* fault = std::getenv("ZEMBO_TERMINAL_FAULT");
  if (fault && std::strcmp(fault, "no-terminfo") == 0 && name && std::strstr(name, "libtinfo")) return nullptr;
  return next(name, flags);
}
