#include "machine/linux/console_linux.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "machine/console.h"
#include "machine/io_error.h"

namespace {

struct LinuxConsole {
  LinuxConsoleMode mode = LinuxConsoleMode::Transcript;
  std::string pending;  // bytes not yet written to standard output
};

LinuxConsole linux_console;

int write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void linux_console_start() {
  // The full-screen terminal form is drawn by the terminal console; until the
  // door knows its terminal, a terminal gets the transcript like a pipe.
  linux_console.mode = LinuxConsoleMode::Transcript;
}

LinuxConsoleMode linux_console_mode() { return linux_console.mode; }
void linux_console_set_mode(LinuxConsoleMode mode) { linux_console.mode = mode; }

int linux_console_show(int ch) {
  if (linux_console.mode != LinuxConsoleMode::Transcript || ch < 0) return 0;
  if (ch == 8 || ch == 10 || ch == 13) linux_console.pending.push_back(static_cast<char>(ch));
  else linux_console.pending.append(cp437_to_utf8(static_cast<std::uint8_t>(ch)));
  // The door flushes each character at once; the transcript is written per
  // character too, so what the sysop sees is never behind the door.
  return linux_console_flush();
}

int linux_console_flush() {
  if (linux_console.pending.empty()) return 0;
  int error = write_all(STDOUT_FILENO, linux_console.pending);
  linux_console.pending.clear();
  return error;
}
