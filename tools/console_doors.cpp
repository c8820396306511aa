// Finding the doors zembo-console may trust: the console directory checked
// by the door's own rules, its sockets listed, the one a node number names
// chosen, and a door's credentials and greeting read before anything is
// sent to it.

#include "tools/console_doors.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace cp = console_protocol;

namespace console_client {

namespace {

/// How long a door may take to say who it is (it answers from its waits,
/// and the longest of them is a few seconds of dialling).
constexpr int kGreetingMs = 10000;
/// How long a listing waits for each door.
constexpr int kListingMs = 3000;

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

// The socket arg names, in the directory place is made the trusted one
// for; false, the reason said, when it is not to be used.
bool find_socket(const std::string& arg, Place* place, std::string* path) {
  *place = place_of(is_node_number(arg) ? cp::socket_directory() : directory_of(arg));
  if (!place->trouble.empty()) {
    say(place->trouble);
    return false;
  }
  if (is_node_number(arg) && !place->missing) {
    std::vector<std::string> names;
    if (!sockets_in(place->dir, &names) && errno != ENOENT) {
      say(cannot_read(place->dir, errno));
      return false;
    }
  }
  *path = socket_for(arg);
  struct stat st{};
  if (lstat(path->c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    say(*path + ": it is not a socket; not trusted.");
    return false;
  }
  return true;
}

}  // namespace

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

bool reach_door(const std::string& arg, ReachedDoor* door) {
  Place place;
  if (!find_socket(arg, &place, &door->path)) return false;
  const std::string& path = door->path;
  int fd = connect_to(path);
  if (fd < 0) {
    say(path + ": " + std::strerror(errno) + (errno == ECONNREFUSED ? " (no door behind it)" : ""));
    return false;
  }
  // Asked before a byte is read or sent: an impostor is told nothing.
  if (std::string why = peer_trouble(fd, place); !why.empty()) {
    close(fd);
    say(path + ": " + why);
    return false;
  }
  cp::Message m;
  if (!read_greeting(fd, &door->reader, &m, kGreetingMs)) {
    close(fd);
    say(path + ": the door did not answer.");
    return false;
  }
  if (m.type == cp::kRefusal) {
    close(fd);
    say("refused: " + shown(m.payload));
    return false;
  }
  cp::parse_info(m.payload, &door->info);
  door->fd = fd;
  return true;
}

}  // namespace console_client
