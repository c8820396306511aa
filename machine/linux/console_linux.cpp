// The Linux local console: the model drawn on the sysop's terminal, a plain
// transcript, or nothing.

#include "machine/linux/console_linux.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "machine/console.h"
#include "machine/io_error.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/terminal_render.h"
#include "machine/machine.h"

namespace {

constexpr char kTooSmall[] = "The local screen needs a terminal of at least 80 x 25; it is not shown.\r\n";

struct LinuxConsole {
  LinuxConsoleMode mode = LinuxConsoleMode::Transcript;
  std::string pending;     ///< bytes not yet written to standard output
  // Terminal mode:
  bool dirty = false;      ///< the model changed since the last drawing
  bool drawing = false;    ///< the terminal is big enough and has been taken over
  bool began = false;      ///< kTerminalBegin went out: the end sequence is owed
  bool said_too_small = false;
  bool screen_open = false; ///< the door has set its window: the screen is its own
  bool size_known = false; ///< the size was checked since the last change of it
  ShownScreen shown;
};

LinuxConsole lc;
volatile sig_atomic_t size_changed = 0;

int write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all(int fd, const std::string& bytes) { return write_all(fd, bytes.data(), bytes.size()); }

void on_window_change(int) { size_changed = 1; }

// Appends a decimal number without the library (the shutdown path may run in
// a signal handler).
char* put_number(char* p, int value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 8);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Gives the terminal back: colours, autowrap and cursor as a terminal has
// them by default, and the cursor where the door left it, on a fresh line
// when that one holds text, so what follows starts below the door's last words.
void restore_terminal() {
  if (!lc.began) return;
  lc.began = false;
  char buf[64];
  char* p = buf;
  std::memcpy(p, kTerminalEnd, sizeof kTerminalEnd - 1);
  p += sizeof kTerminalEnd - 1;
  *p++ = '\x1b';
  *p++ = '[';
  p = put_number(p, console.cursor_y);
  *p++ = ';';
  p = put_number(p, console.cursor_x);
  *p++ = 'H';
  if (console.cursor_x != 1) {
    *p++ = '\r';
    *p++ = '\n';
  }
  write_all(STDOUT_FILENO, buf, static_cast<std::size_t>(p - buf));
}

bool big_enough() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return true;  // size unknown: assume a PC screen
  // A terminal that reports 0 x 0 (some serial consoles) does not know its size.
  if (ws.ws_col == 0 && ws.ws_row == 0) return true;
  return ws.ws_col >= kConsoleColumns && ws.ws_row >= kConsoleRows;
}

// Decides whether to draw, after the start and after every change of size.
int check_size() {
  lc.size_known = true;
  size_changed = 0;
  if (big_enough()) {
    if (!lc.drawing) {
      lc.drawing = true;
      lc.shown = ShownScreen{};
      lc.pending += kTerminalBegin;
      lc.began = true;
      machine_on_shutdown(restore_terminal);
    }
    return 0;
  }
  lc.drawing = false;
  if (lc.said_too_small) return 0;
  lc.said_too_small = true;
  if (lc.began) {
    lc.pending += kTerminalEnd;
    lc.began = false;
  }
  lc.pending += kTooSmall;
  return 0;
}

int draw() {
  if (!lc.size_known || size_changed) check_size();
  if (lc.drawing && lc.dirty) terminal_render(console, &lc.shown, &lc.pending);
  lc.dirty = false;
  if (lc.pending.empty()) return 0;
  int error = write_all(STDOUT_FILENO, lc.pending);
  lc.pending.clear();
  return error;
}

void start_terminal() {
  struct sigaction action{};
  action.sa_handler = on_window_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

void linux_console_start() {
  lc = LinuxConsole{};
  if (linux_serial_names_device(STDOUT_FILENO)) {
    lc.mode = LinuxConsoleMode::Off;
  } else if (isatty(STDOUT_FILENO)) {
    // The terminal is taken over at the first drawing, so a door that ends
    // before showing anything leaves it untouched.
    lc.mode = LinuxConsoleMode::Terminal;
    start_terminal();
  } else {
    lc.mode = LinuxConsoleMode::Transcript;
  }
}

void linux_console_set_mode(LinuxConsoleMode mode) {
  if (mode == lc.mode) return;
  if (lc.mode == LinuxConsoleMode::Terminal) {
    lc.pending.clear();
    restore_terminal();
  }
  lc.mode = mode;
  lc.drawing = false;
  lc.size_known = false;
  lc.dirty = true;
}

namespace {

int show_in_transcript(int ch) {
  if (ch < 0) return 0;
  if (ch == 8 || ch == 10 || ch == 13) lc.pending.push_back(static_cast<char>(ch));
  else lc.pending.append(cp437_to_utf8(static_cast<std::uint8_t>(ch)));
  // The door flushes each character at once; the transcript is written per
  // character too, so what the sysop sees is never behind the door.
  int error = write_all(STDOUT_FILENO, lc.pending);
  lc.pending.clear();
  return error;
}

void open_screen(void*) {
  lc.screen_open = true;
  lc.dirty = true;
}

int show(int ch) {
  switch (lc.mode) {
    case LinuxConsoleMode::Off:
      return 0;
    case LinuxConsoleMode::Terminal:
      // Until the door opens its screen (a usage line, say), what it writes
      // goes out as plain lines and the terminal is left as it is.
      if (!lc.screen_open) return show_in_transcript(ch);
      lc.dirty = true;
      return 0;
    case LinuxConsoleMode::Transcript:
      return show_in_transcript(ch);
  }
  return 0;
}

int wrote(void*, std::uint8_t ch) { return show(ch); }
void changed(void*) { show(-1); }

int flush(void*, const ConsoleModel&) {
  switch (lc.mode) {
    case LinuxConsoleMode::Off:
      return 0;
    case LinuxConsoleMode::Terminal:
      if (!lc.screen_open) return 0;
      if (!lc.dirty && !size_changed && lc.pending.empty()) return 0;
      return draw();
    case LinuxConsoleMode::Transcript:
      break;
  }
  if (lc.pending.empty()) return 0;
  int error = write_all(STDOUT_FILENO, lc.pending);
  lc.pending.clear();
  return error;
}

// The door's own terminal is the one viewer of this kind; its state is lc.
const ConsoleViewer own_terminal{nullptr, wrote, changed, open_screen, flush};

}  // namespace

const ConsoleViewer* linux_console_viewer() { return &own_terminal; }
