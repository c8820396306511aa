// The Linux local console: the model drawn on the sysop's terminal, a plain
// transcript, or nothing.

#include "machine/linux/terminal/console_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "machine/console.h"
#include "machine/io_error.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/terminal/charset.h"
#include "machine/linux/terminal/terminal_render.h"
#include "machine/machine.h"

namespace {

struct LinuxConsole {
  LinuxConsoleMode mode = LinuxConsoleMode::Transcript;
  std::string pending;      ///< bytes not yet written to standard output
  GlyphTable transcript;    ///< how the transcript shows each CP437 byte
  // Terminal mode:
  bool dirty = false;       ///< the model changed since the last drawing
  bool began = false;       ///< the terminal was taken over: giving it back is owed
  bool screen_open = false; ///< the door has set its window: the screen is its own
  bool size_known = false;  ///< the size was read since the terminal was taken over
  int wake_read = -1;       ///< a byte arrives here when the terminal's size changes
  int wake_write = -1;
  int failed = 0;           ///< a flush's write failed: the next character reports it
};

LinuxConsole lc;
// The door's own terminal, made when standard output is one: a door whose
// console is a file or nothing never touches its 22 KB.
std::unique_ptr<TerminalViewer> viewer;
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

void on_window_change(int) {
  int saved = errno;
  size_changed = 1;
  // Wakes idle, which then redraws at the new size.
  if (lc.wake_write >= 0 && write(lc.wake_write, "", 1) < 0) {
  }
  errno = saved;
}

// Gives the terminal back: default rendition, autowrap and cursor as a
// terminal has them, and the cursor where the door left it, on a fresh line
// when that one holds text, so what follows starts below the door's last
// words. Runs from signal handlers too: nothing here allocates.
void restore_terminal() {
  if (!lc.began) return;
  lc.began = false;
  char buf[512];
  std::size_t n = viewer_goodbye(*viewer, console, buf, sizeof buf);
  write_all(STDOUT_FILENO, buf, n);
}

void read_size() {
  lc.size_known = true;
  size_changed = 0;
  char drain[64];
  while (lc.wake_read >= 0 && read(lc.wake_read, drain, sizeof drain) > 0) {
  }
  winsize ws{};
  // A size that cannot be read, or 0 x 0 (some serial consoles), is unknown:
  // a PC screen is assumed.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  viewer_set_size(viewer.get(), ws.ws_row, ws.ws_col);
}

int draw(const ConsoleModel& model) {
  if (!lc.began) {
    // Taken over at the first drawing, so a door that ends before showing
    // anything leaves the terminal untouched.
    lc.began = true;
    lc.pending += viewer->caps.begin;
    machine_on_shutdown(restore_terminal);
  }
  // Redrawn whole at once after a change of size.
  if (!lc.size_known || size_changed) read_size();
  viewer_render(model, viewer.get(), &lc.pending);
  lc.dirty = false;
  if (lc.pending.empty()) return 0;
  int error = write_all(STDOUT_FILENO, lc.pending);
  lc.pending.clear();
  return error;
}

void start_terminal() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    lc.wake_read = fds[0];
    lc.wake_write = fds[1];
  }
  struct sigaction action{};
  action.sa_handler = on_window_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

void close_wake() {
  if (lc.wake_read >= 0) close(lc.wake_read);
  if (lc.wake_write >= 0) close(lc.wake_write);
  lc.wake_read = lc.wake_write = -1;
}

}  // namespace

void linux_console_start() {
  close_wake();
  lc = LinuxConsole{};
  size_changed = 0;
  if (linux_serial_names_device(STDOUT_FILENO)) {
    lc.mode = LinuxConsoleMode::Off;
    return;
  }
  if (!isatty(STDOUT_FILENO)) {
    // Logs and pipes get UTF-8, whatever the locale.
    lc.mode = LinuxConsoleMode::Transcript;
    glyph_table_build(&lc.transcript, "UTF-8", false);
    return;
  }
  // A terminal shows the glyphs in its own charset, drawn by its own entry;
  // one that cannot place its cursor gets the transcript.
  glyph_table_build(&lc.transcript, locale_codeset(), charset_wants_cp437());
  // Made on the heap: a temporary would take its 22 KB of stack, which
  // stays with the process once touched.
  viewer = std::make_unique<TerminalViewer>();
  viewer->glyphs = lc.transcript;
  if (terminal_caps_load(&viewer->caps, std::getenv("TERM"), STDOUT_FILENO)) {
    lc.mode = LinuxConsoleMode::Terminal;
    start_terminal();
  } else {
    lc.mode = LinuxConsoleMode::Transcript;
  }
}

void linux_console_set_mode(LinuxConsoleMode mode) {
  if (mode == lc.mode) return;
  // Only a terminal found at the start has a viewer to draw it with.
  if (mode == LinuxConsoleMode::Terminal && !viewer) return;
  if (lc.mode == LinuxConsoleMode::Terminal) {
    lc.pending.clear();
    restore_terminal();
  }
  lc.mode = mode;
  lc.size_known = false;
  lc.dirty = true;
}

// Only once the screen is drawn: before that a change of size is read at the
// first drawing, and the byte waiting would wake every idle.
int linux_console_wake_fd() {
  return lc.mode == LinuxConsoleMode::Terminal && lc.screen_open ? lc.wake_read : -1;
}

namespace {

// The transcript gathers what is written and goes out at the flushes, the
// door's own or the machine's gathering points: never a write per character.
int show_in_transcript(int ch) {
  if (ch < 0) return 0;
  if (ch == 8 || ch == 10 || ch == 13) lc.pending.push_back(static_cast<char>(ch));
  else lc.pending.append(glyph_of(lc.transcript, static_cast<std::uint8_t>(ch)));
  return 0;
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
      viewer_follow_cursor(console, viewer.get());
      lc.dirty = true;
      return 0;
    case LinuxConsoleMode::Transcript:
      return show_in_transcript(ch);
  }
  return 0;
}

int wrote(void*, std::uint8_t ch) {
  // A flush that failed is the failure of the character after it.
  if (int error = lc.failed) {
    lc.failed = 0;
    return error;
  }
  return show(ch);
}
void changed(void*) { show(-1); }

int wrote_run(void*, std::string_view run) {
  if (int error = lc.failed) {
    lc.failed = 0;
    return error;
  }
  // The screen follows the cursor, which stayed on one row: once is as each.
  if (lc.mode == LinuxConsoleMode::Terminal && lc.screen_open) return show(static_cast<std::uint8_t>(run.back()));
  for (char ch : run) show(static_cast<std::uint8_t>(ch));
  return 0;
}

int flush_now(const ConsoleModel& model) {
  switch (lc.mode) {
    case LinuxConsoleMode::Off:
      return 0;
    case LinuxConsoleMode::Terminal:
      if (lc.screen_open) return lc.dirty || size_changed || !lc.pending.empty() ? draw(model) : 0;
      break;  // plain lines until the door opens its screen
    case LinuxConsoleMode::Transcript:
      break;
  }
  if (lc.pending.empty()) return 0;
  int error = write_all(STDOUT_FILENO, lc.pending);
  lc.pending.clear();
  return error;
}

int flush(void*, const ConsoleModel& model) {
  int error = flush_now(model);
  if (error && !lc.failed) lc.failed = error;
  return error;
}

// The door's own terminal is the one viewer of this kind; its state is lc.
const ConsoleViewer own_terminal{nullptr, wrote, changed, open_screen, flush, wrote_run};

}  // namespace

const ConsoleViewer* linux_console_viewer() { return &own_terminal; }
