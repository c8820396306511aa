// zembo-console: the sysop's window onto a running door. With no argument it
// lists the doors whose console sockets it can reach; with a node number or
// a socket path it attaches: the door's 80 x 25 screen drawn on this
// terminal by its own terminfo entry, size and locale, and the keys typed
// here sent to the door, until Ctrl-] detaches (the messages:
// machine/linux/console/console_protocol.h; the manual: doc/zembo-console.1).
//
// It talks only to what it can trust, by the door's own rules: a console
// directory that is a directory, belongs to this user or root and is
// writable by nobody else (its group only when that is the console group),
// and a door that was running as that directory's owner or as root when it
// made its socket. Anything else is named and left alone: never listed,
// never sent a key.
//
// Exit status: 0 after a listing, a detach or the door's end; 1 when the
// door cannot be reached, refuses or is not to be trusted; 2 for a wrong
// command line.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "machine/linux/console/console_protocol.h"
#include "machine/linux/terminal/charset.h"
#include "machine/linux/terminal/key_decoder.h"
#include "machine/linux/terminal/terminal_render.h"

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

// The directory the sockets are looked for in, as far as this sysop may
// trust it.
struct Place {
  std::string dir;
  bool missing = false;  ///< no such directory: no door has offered a console there
  std::string trouble;   ///< what the sysop is told: why it will not do; "" when it will
  uid_t owner = 0;       ///< whose it is: the one user besides root a door may run as
};

Place place_of(const std::string& dir) {
  Place place{dir, false, {}, 0};
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) place.missing = true;
    else place.trouble = dir + ": the console directory cannot be reached (" + std::strerror(errno) + ").";
    return place;
  }
  cp::ConsoleGroup group = cp::console_group();
  if (!group.problem.empty()) {
    place.trouble = group.problem + ".";
    return place;
  }
  // A directory of another user's doors, given to the console group, is the
  // sysop's to trust when he names both.
  const char* named = std::getenv("ZEMBO_CONSOLE_DIR");
  auto bare = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  };
  bool foreign_owner = group.set && named && bare(dir) == bare(named);
  if (std::string why = cp::directory_problem(st, geteuid(), group, foreign_owner); !why.empty())
    place.trouble = dir + ": " + why + "; not trusted.";
  place.owner = st.st_uid;
  return place;
}


// Why the door behind fd (at path in place) is not to be trusted, "" when
// it is: it must have made its socket as the directory's owner or as root.
std::string peer_trouble(int fd, const Place& place) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return std::string("its credentials cannot be read (") + std::strerror(errno) + "); not trusted.";
  if (cp::peer_is(peer.uid, place.owner)) return {};
  return "served by uid " + std::to_string(peer.uid) + ", neither the directory's owner (uid " +
         std::to_string(place.owner) + ") nor root; not trusted.";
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

// The socket names in dir; false (errno set) when it cannot be read.
bool sockets_in(const std::string& dir, std::vector<std::string>* out) {
  std::vector<std::string>& names = *out;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    int node = 0;
    if (cp::parse_socket_name(e->d_name, &node)) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return true;
}

std::string cannot_read(const std::string& dir, int error) {
  return dir + ": the console directory cannot be read (" + std::strerror(error) +
         "); the door's user, root and members of its console group may read it.";
}

int list_doors() {
  Place place = place_of(cp::socket_directory());
  const std::string& dir = place.dir;
  if (!place.trouble.empty()) {
    say(place.trouble);
    return 1;
  }
  std::vector<std::string> names;
  if (!place.missing && !sockets_in(dir, &names)) {
    if (errno != ENOENT) {
      say(cannot_read(dir, errno));
      return 1;
    }
  }
  std::vector<Door> doors;
  for (const std::string& name : names) {
    Door door{dir + "/" + name, {}};
    int fd = connect_to(door.path);
    if (fd < 0) continue;  // stale: no door behind it
    if (std::string why = peer_trouble(fd, place); !why.empty()) {
      close(fd);
      say(shown(name) + ": " + why);
      continue;
    }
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

bool is_node_number(const std::string& arg) {
  return !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The directory a socket argument is in.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The socket an argument names: a node number (its own name, or the first
// of the names a second door on that node takes), or a path.
std::string socket_for(const std::string& arg) {
  if (!is_node_number(arg)) return arg;
  std::string dir = cp::socket_directory();
  int wanted = std::atoi(arg.c_str());
  std::string fallback;
  std::vector<std::string> names;
  sockets_in(dir, &names);
  for (const std::string& name : names) {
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

int attach(const std::string& arg) {
  Place place = place_of(is_node_number(arg) ? cp::socket_directory() : directory_of(arg));
  if (!place.trouble.empty()) {
    say(place.trouble);
    return 1;
  }
  if (is_node_number(arg) && !place.missing) {
    std::vector<std::string> names;
    if (!sockets_in(place.dir, &names) && errno != ENOENT) {
      say(cannot_read(place.dir, errno));
      return 1;
    }
  }
  std::string path = socket_for(arg);
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    say(path + ": it is not a socket; not trusted.");
    return 1;
  }
  int fd = connect_to(path);
  if (fd < 0) {
    say(path + ": " + std::strerror(errno) + (errno == ECONNREFUSED ? " (no door behind it)" : ""));
    return 1;
  }
  // Asked before a byte is read or sent: an impostor is told nothing.
  if (std::string why = peer_trouble(fd, place); !why.empty()) {
    close(fd);
    say(path + ": " + why);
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

constexpr const char* kUsage = "usage: zembo-console [NODE | SOCKET]\n";
constexpr const char* kHelp =
    "       zembo-console --help | --version\n"
    "\n"
    "With no argument, lists the running doors whose console sockets it can\n"
    "reach: node, pid, caller, minutes left, what the door is doing. With a\n"
    "node number or a socket's path, attaches: the door's screen on this\n"
    "terminal and the keys typed here the sysop's (Up, Down, Alt-H, Alt-C).\n"
    "Ctrl-] detaches; the door goes on.\n"
    "\n"
    "The sockets are in ZEMBO_CONSOLE_DIR, else $XDG_RUNTIME_DIR/zembo, else\n"
    "/run/zembo, else /tmp/zembo-UID. See zembo-console(1).\n";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::string arg = argc == 2 ? argv[1] : "";
  if (arg == "-h" || arg == "--help") {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (arg == "--version") {
    std::printf("zembo-console %s\n", ZEMBO_VERSION);
    return 0;
  }
  if (argc > 2 || (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (argc == 1) return list_doors();
  return attach(arg);
}
