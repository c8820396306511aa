// zembo-console: the sysop's window onto a running door. With no argument it
// lists the doors whose console sockets it can reach; with a node number or
// a socket path it attaches: the door's 80 x 25 screen drawn on this
// terminal by its own terminfo entry, size and locale, and the keys typed
// here sent to the door, until Ctrl-] detaches (the messages:
// machine/linux/console_protocol.h; the manual: doc/zembo-console.1).
//
// Exit status: 0 after a listing, a detach or the door's end; 1 when the
// door cannot be reached or refuses; 2 for a wrong command line.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/linux/charset.h"
#include "machine/linux/console_protocol.h"
#include "machine/linux/key_decoder.h"
#include "machine/linux/terminal_render.h"

namespace cp = console_protocol;

namespace {

/// How long a door may take to say who it is (it answers from its waits,
/// and the longest of them is a few seconds of dialling).
constexpr int kGreetingMs = 10000;
/// How long a listing waits for each door.
constexpr int kListingMs = 3000;

void say(const std::string& text) { std::fprintf(stderr, "zembo-console: %s\n", text.c_str()); }

// What a door says of itself (the caller's name is the BBS's bytes, code
// page 437) as this terminal shows the code page: never a control code,
// whatever the door sent.
const GlyphTable& local_glyphs() {
  static GlyphTable table;
  static bool built = false;
  if (!built) {
    glyph_table_build(&table, locale_codeset(), charset_wants_cp437());
    built = true;
  }
  return table;
}

std::string shown(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) out += glyph_of(local_glyphs(), static_cast<std::uint8_t>(ch));
  return out;
}

// shown, then blanks up to width columns (each glyph takes one), and a
// blank after a longer text.
std::string shown_in(std::string_view cp437, std::size_t width) {
  return shown(cp437) + std::string(cp437.size() < width ? width - cp437.size() : 1, ' ');
}

int connect_to(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Reads until the door's first message (who it is, or a refusal); false on
// a timeout, an end or a broken stream.
bool read_greeting(int fd, cp::Reader* reader, cp::Message* m, int timeout_ms) {
  for (;;) {
    if (cp::reader_next(reader, m)) return m->type == cp::kInfo || m->type == cp::kRefusal;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    cp::reader_feed(reader, buf, static_cast<std::size_t>(n));
  }
}

struct Door {
  std::string path;
  cp::DoorInfo info;
};

std::vector<std::string> sockets_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    int node = 0;
    if (cp::parse_socket_name(e->d_name, &node)) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int list_doors() {
  std::string dir = cp::socket_directory();
  std::vector<Door> doors;
  for (const std::string& name : sockets_in(dir)) {
    Door door{dir + "/" + name, {}};
    int fd = connect_to(door.path);
    if (fd < 0) continue;  // stale: no door behind it
    cp::Reader reader;
    cp::Message m;
    bool greeted = read_greeting(fd, &reader, &m, kListingMs);
    close(fd);
    if (!greeted) continue;
    if (m.type == cp::kRefusal) {
      say(shown(name) + ": " + shown(m.payload));
      continue;
    }
    if (cp::parse_info(m.payload, &door.info)) doors.push_back(door);
  }
  if (doors.empty()) {
    std::printf("No door is running (looked in %s).\n", dir.c_str());
    return 0;
  }
  std::sort(doors.begin(), doors.end(),
            [](const Door& a, const Door& b) { return a.info.node < b.info.node || (a.info.node == b.info.node && a.info.pid < b.info.pid); });
  std::printf("%-5s %-8s %-25s %-8s %s\n", "NODE", "PID", "CALLER", "MINUTES", "ACTIVITY");
  for (const Door& d : doors)
    std::printf("%-5d %-8ld %s%-8d %s\n", d.info.node, d.info.pid, shown_in(d.info.caller, 25).c_str(),
                d.info.minutes, shown(d.info.activity).c_str());
  return 0;
}

// The socket an argument names: a node number (its own name, or the first
// of the names a second door on that node takes), or a path.
std::string socket_for(const std::string& arg) {
  bool number = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number) return arg;
  std::string dir = cp::socket_directory();
  int wanted = std::atoi(arg.c_str());
  std::string fallback;
  for (const std::string& name : sockets_in(dir)) {
    int node = -1;
    cp::parse_socket_name(name, &node);
    if (node != wanted) continue;
    if (name == cp::socket_name(wanted, 0)) return dir + "/" + name;
    if (fallback.empty()) fallback = dir + "/" + name;
  }
  return fallback.empty() ? dir + "/" + cp::socket_name(wanted, 0) : fallback;
}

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
    out += v.caps.sgr[0x07];
    out += screen.hint.substr(0, static_cast<std::size_t>(std::min(v.columns, kConsoleColumns) - 1));
    screen.viewer.shown.term_x = -1;
    screen.viewer.shown.sgr_attr = -1;
    viewer_render(screen.model, &screen.viewer, &out);
  }
  write_all(out.data(), out.size());
}

void take_terminal() {
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &screen.saved) == 0) {
    termios raw = screen.saved;
    key_terminal_raw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) screen.raw = true;
  }
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGABRT, SIGSEGV, SIGBUS}) {
    struct sigaction action{};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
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

int attach(const std::string& arg) {
  std::string path = socket_for(arg);
  int fd = connect_to(path);
  if (fd < 0) {
    say(path + ": " + std::strerror(errno) + (errno == ECONNREFUSED ? " (no door behind it)" : ""));
    return 1;
  }
  cp::Reader reader;
  cp::Message m;
  if (!read_greeting(fd, &reader, &m, kGreetingMs)) {
    say(path + ": the door did not answer.");
    return 1;
  }
  if (m.type == cp::kRefusal) {
    say("refused: " + shown(m.payload));
    return 1;
  }
  cp::DoorInfo info;
  cp::parse_info(m.payload, &info);
  if (!isatty(STDOUT_FILENO) ||
      !terminal_caps_load(&screen.viewer.caps, std::getenv("TERM"), STDOUT_FILENO)) {
    say("standard output is no terminal that can place its cursor (TERM=" +
        std::string(std::getenv("TERM") ? std::getenv("TERM") : "") + ").");
    return 1;
  }
  screen.viewer.glyphs = local_glyphs();
  screen.eight_bit = !codeset_is_utf8(locale_codeset());
  screen.hint = "zembo-console: node " + std::to_string(info.node) + " (pid " + std::to_string(info.pid) +
                "). Ctrl-] detaches.";
  std::printf("Attached to node %d (pid %ld, caller %s). Ctrl-] detaches; the door goes on.\n", info.node,
              info.pid, shown(info.caller).c_str());
  std::fflush(stdout);
  take_terminal();
  read_size();
  draw();
  std::string end_note;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno != EINTR) break;
      if (size_changed) draw();
      continue;
    }
    if (fds[0].revents) {
      char buf[8192];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        end_note = "the door on node " + std::to_string(info.node) + " has ended.";
        break;
      }
      cp::reader_feed(&reader, buf, static_cast<std::size_t>(n));
      bool frame = false;
      while (cp::reader_next(&reader, &m)) {
        if (m.type == cp::kFrameEnd) frame = true;
        else cp::apply(&screen.model, m);
      }
      if (reader.broken) {
        end_note = "the door sent something that is no console message; detached.";
        break;
      }
      if (frame || size_changed) draw();
    }
    if (fds[1].revents) {
      char buf[256];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        end_note = "the terminal has gone; detached.";
        break;
      }
      std::string keys;
      bool stay = translate_keys(buf, static_cast<std::size_t>(n), &keys);
      if (!keys.empty() && !send_all(fd, keys)) {
        end_note = "the door on node " + std::to_string(info.node) + " has ended.";
        break;
      }
      if (!stay) {
        end_note = "detached from node " + std::to_string(info.node) + "; the door goes on.";
        break;
      }
    }
  }
  close(fd);
  give_back();
  say(end_note);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
    std::fprintf(argc > 2 ? stderr : stdout, "usage: zembo-console [NODE | SOCKET]\n");
    return argc > 2 ? 2 : 0;
  }
  if (argc == 1) return list_doors();
  return attach(argv[1]);
}
