// The attach session: the terminal taken (raw, with handlers that give it
// back on every ending signal), the door's frames drawn on it by its
// terminfo entry and size, and the sysop's keys sent to the door.

#include "tools/console_attach.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/linux/console/console_protocol.h"
#include "machine/linux/terminal/charset.h"
#include "machine/linux/terminal/key_decoder.h"
#include "machine/linux/terminal/terminal_render.h"
#include "tools/console_doors.h"

namespace cp = console_protocol;

namespace console_client {

namespace {

// The attached terminal: ours to give back on every way out.
struct Screen {
  TerminalViewer viewer;
  ConsoleModel model;
  bool raw = false;
  termios saved{};
  bool began = false;
  bool hint_shown = false;
  std::string hint;
  bool eight_bit = false;  ///< the terminal sends an Alt key as its byte with the eighth bit set
};

Screen screen;
volatile sig_atomic_t size_changed = 0;

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Allocates nothing: runs from the signal handlers too.
void give_back() {
  if (screen.began) {
    screen.began = false;
    char buf[512];
    std::size_t n = viewer_goodbye(screen.viewer, screen.model, buf, sizeof buf);
    write_all(buf, n);
  }
  if (screen.raw) {
    screen.raw = false;
    tcsetattr(STDIN_FILENO, TCSANOW, &screen.saved);
  }
}

void on_ending_signal(int sig) {
  give_back();
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_window_change(int) { size_changed = 1; }

void read_size() {
  size_changed = 0;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  viewer_set_size(&screen.viewer, ws.ws_row, ws.ws_col);
  screen.hint_shown = false;
}

void draw() {
  std::string out;
  if (!screen.began) {
    screen.began = true;
    out += screen.viewer.caps.begin;
  }
  if (size_changed) read_size();
  viewer_render(screen.model, &screen.viewer, &out);
  // Where the terminal has a row below the screen, the way out stays in sight.
  const TerminalViewer& v = screen.viewer;
  if (!screen.hint_shown && v.layout.note_row == 0 && v.rows > kConsoleRows) {
    screen.hint_shown = true;
    out += terminal_cursor_move(v.caps, kConsoleRows + 1, 1);
    out += terminal_rendition(v.caps, 0x07);
    out += screen.hint.substr(0, static_cast<std::size_t>(std::min(v.columns, kConsoleColumns) - 1));
    screen.viewer.shown.term_x = -1;
    screen.viewer.shown.sgr_attr = -1;
    viewer_render(screen.model, &screen.viewer, &out);
  }
  write_all(out.data(), out.size());
}

// The handlers that give the terminal back are in place before it is
// made raw, and it counts as raw from just before: a signal at any moment
// finds it restorable.
void take_terminal() {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGABRT, SIGSEGV, SIGBUS}) {
    struct sigaction action{};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &screen.saved) == 0) {
    termios raw = screen.saved;
    key_terminal_raw(&raw);
    screen.raw = true;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) screen.raw = false;
  }
  struct sigaction winch{};
  winch.sa_handler = on_window_change;
  sigemptyset(&winch.sa_mask);
  sigaction(SIGWINCH, &winch, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// What the sysop typed, as a UTF-8 terminal sends it; false on Ctrl-].
bool translate_keys(const char* in, std::size_t n, std::string* out) {
  for (std::size_t i = 0; i < n; ++i) {
    auto byte = static_cast<std::uint8_t>(in[i]);
    if (byte == cp::kDetachKey) return false;
    if (screen.eight_bit && byte >= 0x80) {
      out->push_back(27);
      out->push_back(static_cast<char>(byte & 0x7F));
    } else {
      out->push_back(static_cast<char>(byte));
    }
  }
  return true;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Takes this terminal for the door that said info: its terminfo entry,
// glyphs and keys' form, and the way out shown below the screen. False (said)
// when standard output is no terminal that can place its cursor.
bool prepare_screen(const cp::DoorInfo& info) {
  if (!isatty(STDOUT_FILENO) ||
      !terminal_caps_load(&screen.viewer.caps, std::getenv("TERM"), STDOUT_FILENO)) {
    if (const char* why = terminal_library_failure()) say(std::string(why) + ".");
    else
      say("standard output is no terminal that can place its cursor (TERM=" +
          std::string(std::getenv("TERM") ? std::getenv("TERM") : "") + ").");
    return false;
  }
  screen.viewer.glyphs = local_glyphs();
  screen.eight_bit = !codeset_is_utf8(locale_codeset());
  screen.hint = "zembo-console: node " + std::to_string(info.node) + " (pid " + std::to_string(info.pid) +
                "). Ctrl-] detaches.";
  return true;
}

// What one turn of the session does next.
enum class Turn {
  kGoOn,   ///< on to what else is ready
  kAgain,  ///< interrupted: wait once more
  kEnd,    ///< the session is over (the note says why)
};

// Reads what the door sent and draws the screen where a frame ended.
Turn from_door(ReachedDoor* door, std::string* end_note) {
  char buf[8192];
  ssize_t n = read(door->fd, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return Turn::kAgain;
  if (n <= 0) {
    *end_note = "the door on node " + std::to_string(door->info.node) + " has ended.";
    return Turn::kEnd;
  }
  cp::reader_feed(&door->reader, buf, static_cast<std::size_t>(n));
  bool frame = false;
  cp::Message m;
  while (cp::reader_next(&door->reader, &m)) {
    if (m.type == cp::kFrameEnd) frame = true;
    else cp::apply(&screen.model, m);
  }
  if (door->reader.broken) {
    *end_note = "the door sent something that is no console message; detached.";
    return Turn::kEnd;
  }
  if (frame || size_changed) draw();
  return Turn::kGoOn;
}

// Sends the door what the sysop typed, up to a Ctrl-].
Turn from_keys(const ReachedDoor& door, std::string* end_note) {
  char buf[256];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return Turn::kAgain;
  if (n <= 0) {
    *end_note = "the terminal has gone; detached.";
    return Turn::kEnd;
  }
  std::string keys;
  bool stay = translate_keys(buf, static_cast<std::size_t>(n), &keys);
  if (!keys.empty() && !send_all(door.fd, keys)) {
    *end_note = "the door on node " + std::to_string(door.info.node) + " has ended.";
    return Turn::kEnd;
  }
  if (!stay) {
    *end_note = "detached from node " + std::to_string(door.info.node) + "; the door goes on.";
    return Turn::kEnd;
  }
  return Turn::kGoOn;
}

// Waits on the door and the keyboard until the session ends; what the
// sysop is told then.
std::string run_session(ReachedDoor* door) {
  std::string end_note;
  for (;;) {
    pollfd fds[2] = {{door->fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno != EINTR) break;
      if (size_changed) draw();
      continue;
    }
    if (fds[0].revents) {
      Turn turn = from_door(door, &end_note);
      if (turn == Turn::kEnd) break;
      if (turn == Turn::kAgain) continue;
    }
    if (fds[1].revents) {
      Turn turn = from_keys(*door, &end_note);
      if (turn == Turn::kEnd) break;
      if (turn == Turn::kAgain) continue;
    }
  }
  return end_note;
}

}  // namespace

int attach(const std::string& arg) {
  ReachedDoor door;
  if (!reach_door(arg, &door)) return 1;
  if (!prepare_screen(door.info)) {
    close(door.fd);
    return 1;
  }
  const cp::DoorInfo& info = door.info;
  std::printf("Attached to node %d (pid %ld, caller %s). Ctrl-] detaches; the door goes on.\n", info.node,
              info.pid, shown(info.caller).c_str());
  std::fflush(stdout);
  take_terminal();
  read_size();
  draw();
  std::string end_note = run_session(&door);
  close(door.fd);
  give_back();
  say(end_note);
  return 0;
}

}  // namespace console_client
