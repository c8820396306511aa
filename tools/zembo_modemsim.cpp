// zembo-modemsim: the simulated modem line as a network service in real time.
// The door connects to an RFC 2217 listener (a networked serial port in front
// of the BBS modem); the caller is either the built-in scripted person or
// someone on a plain TCP connection to the caller's modem. One poll() loop
// waits on the sockets, a signal pipe and the world's next event.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/comport_server.h"
#include "sim/sim.h"

namespace {

struct Options {
  std::string listen = "127.0.0.1";
  int door_port = 0;
  int caller_port = -1;  // a person on TCP when set
  std::string script_file;
  std::string menu_keys = "DYY";
  std::string caller_name = "John Smith";
  std::uint32_t answer_delay_ms = 2000;
  bool keep_serving = false;
  int doors = 1;               // lines served at once, each with a door of its own
  bool no_escape = false;      // the BBS modem takes no "+++" escape (S2 above 127)
  std::string screen_file;     // where the caller's screen is written at the end
  SimConfig config;
};

const char kUsage[] =
    "usage: zembo-modemsim [options]\n"
    "  --listen ADDR         address to listen on (127.0.0.1)\n"
    "  --door-port N         RFC 2217 port for the door (0: a free one)\n"
    "  --caller-port N       a person on TCP is the caller (0: a free one);\n"
    "                        without it the scripted caller acts\n"
    "  --caller-number D     digits that ring the caller (7361234)\n"
    "  --bbs-number D        digits that ring the BBS (5550100)\n"
    "  --script FILE         the caller's script (wait/type/pause/answer/hangup)\n"
    "  --caller-name NAME    name the scripted caller types (John Smith)\n"
    "  --menu-keys KEYS      keys he types at the menu (DYY)\n"
    "  --answer-delay MS     from RING to his ATA (2000)\n"
    "  --key-gap MS          between his keys (150)\n"
    "  --rate N              CONNECT rate (14400)\n"
    "  --connect-delay MS    handshake before CONNECT (3000)\n"
    "  --start-idle          the line starts idle instead of connected\n"
    "  --ignore-dtr          the BBS modem ignores DTR\n"
    "  --no-escape           the BBS modem takes no +++ escape (S2=128)\n"
    "  --caller-screen FILE  write all the caller's screen showed to FILE at the end\n"
    "  --no-answer           the caller never answers\n"
    "  --busy                the caller's line is busy\n"
    "  --no-dialtone         the BBS line has no dial tone\n"
    "  --drop-at MS          the line breaks MS after the start\n"
    "  --drop-on TEXT        the line breaks once the caller sees TEXT\n"
    "  --noise-every MS      a noise byte reaches the BBS side this often\n"
    "  --keep-serving        serve the next door connection after one ends\n"
    "  --doors N             serve N doors at once, each on a line of its own\n"
    "                        with its own caller (1); persons on the caller\n"
    "                        port take the lines in turn\n"
    "  --trace               line events on standard error\n"
    "Ports chosen are printed as \"door-port N\" and \"caller-port N\".\n";

bool read_number(const char* text, std::uint64_t max, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
  out = v;
  return true;
}

bool digits_only(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads the command line; false (after a message) when it is wrong.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto flag = [&](const char* name, bool& field) {
      if (a != name) return false;
      field = true;
      return true;
    };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (flag("--start-idle", o.config.start_connected)) {
      o.config.start_connected = false;
      continue;
    }
    if (flag("--ignore-dtr", o.config.bbs_ignores_dtr) || flag("--no-answer", o.config.caller_no_answer) ||
        flag("--busy", o.config.caller_busy) || flag("--no-dialtone", o.config.no_dialtone) ||
        flag("--keep-serving", o.keep_serving) || flag("--trace", o.config.trace) ||
        flag("--no-escape", o.no_escape)) {
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zembo-modemsim: %s needs a value or is unknown\n%s", argv[i], kUsage);
      return false;
    }
    const char* v = argv[++i];
    std::uint64_t n = 0;
    bool ok = true;
    if (a == "--listen") {
      o.listen = v;
    } else if (a == "--doors") {
      ok = read_number(v, 1024, n) && n >= 1;
      o.doors = static_cast<int>(n);
    } else if (a == "--door-port" || a == "--caller-port") {
      ok = read_number(v, 65535, n);
      (a == "--door-port" ? o.door_port : o.caller_port) = static_cast<int>(n);
    } else if (a == "--caller-number") {
      o.config.caller_number = v;
      ok = digits_only(v);
    } else if (a == "--bbs-number") {
      o.config.bbs_number = v;
      ok = digits_only(v);
    } else if (a == "--caller-screen") {
      o.screen_file = v;
      o.config.keep_screen = true;
    } else if (a == "--script") {
      o.script_file = v;
    } else if (a == "--caller-name") {
      o.caller_name = v;
    } else if (a == "--menu-keys") {
      o.menu_keys = v;
    } else if (a == "--drop-on") {
      o.config.drop_on_text = v;
      ok = !o.config.drop_on_text.empty();
    } else if (a == "--drop-at") {
      ok = read_number(v, UINT32_MAX, n);
      o.config.drop_at_ms = n;
    } else {
      std::uint32_t* field = a == "--answer-delay"    ? &o.answer_delay_ms
                             : a == "--key-gap"       ? &o.config.key_gap_ms
                             : a == "--rate"          ? &o.config.connect_rate
                             : a == "--connect-delay" ? &o.config.connect_delay_ms
                             : a == "--noise-every"   ? &o.config.noise_every_ms
                                                      : nullptr;
      if (field == nullptr) {
        std::fprintf(stderr, "zembo-modemsim: unknown option %s\n%s", argv[i - 1], kUsage);
        return false;
      }
      ok = read_number(v, UINT32_MAX, n);
      *field = static_cast<std::uint32_t>(n);
    }
    if (!ok) {
      std::fprintf(stderr, "zembo-modemsim: bad value for %s: %s\n", argv[i - 1], v);
      return false;
    }
  }
  o.config.caller_scripted = o.caller_port < 0;
  if (!o.config.caller_scripted) return true;
  if (o.script_file.empty()) {
    o.config.script = sim_default_script(o.menu_keys, o.caller_name, o.answer_delay_ms);
    return true;
  }
  std::ifstream file(o.script_file, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string error;
  if (!file || !sim_parse_script(text.str(), o.config.script, error)) {
    std::fprintf(stderr, "zembo-modemsim: %s: %s\n", o.script_file.c_str(), file ? error.c_str() : "cannot read");
    return false;
  }
  return true;
}

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

std::uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// A listening socket on addr:port; prints the port chosen under name.
int listen_on(const std::string& addr, int port, const char* name, int backlog) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    std::fprintf(stderr, "zembo-modemsim: not an IPv4 address: %s\n", addr.c_str());
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, std::max(4, backlog)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::fprintf(stderr, "zembo-modemsim: cannot listen on %s:%d: %s\n", addr.c_str(), port, std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  std::printf("%s %u\n", name, ntohs(sa.sin_port));
  std::fflush(stdout);
  return fd;
}

int accept_one(int listener) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // modem-state notices go out at once
  return fd;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

/// The most that may wait for a peer that does not read. Sends never block:
/// a door or a person that lets more pile up than this is dropped, as a
/// line whose far end has gone, so one stalled peer never stops the rest.
constexpr std::size_t kMaxQueued = 256 * 1024;

/// One connection (a door or a person) and what waits to go to it.
struct Peer {
  int fd = -1;
  std::string out;
};

void peer_close(Peer& p) {
  close_fd(p.fd);
  p.out.clear();
}

// Sends what the connection takes now, without waiting.
void peer_send(Peer& p) {
  std::size_t done = 0;
  while (p.fd >= 0 && done < p.out.size()) {
    ssize_t n = send(p.fd, p.out.data() + done, p.out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      peer_close(p);
      return;
    }
  }
  p.out.erase(0, done);
}

void peer_queue(Peer& p, std::string_view bytes) {
  if (p.fd < 0 || bytes.empty()) return;
  p.out.append(bytes);
  peer_send(p);
  if (p.out.size() > kMaxQueued) peer_close(p);
}

// Reads what is there; false when the peer closed or broke.
bool receive(int fd, std::string& out) {
  char buf[4096];
  ssize_t n;
  do {
    n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  out.clear();
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) return false;
  out.assign(buf, static_cast<std::size_t>(n));
  return true;
}

/// One simulated line: its world, and the door and person on it.
struct Line {
  SimWorld world;
  ComPortServer server;
  Peer door;
  Peer person;
  bool served = false;  ///< a door has been connected to it
};

// Everything the world has for the door and the person, and its trace.
void flush(Line& line) {
  if (line.door.fd >= 0) peer_queue(line.door, comport_server_output(line.server, line.world));
  if (!line.world.config.caller_scripted) {
    std::string to_person = sim_dte_take(line.world, SimSide::Caller);
    // With nobody at the terminal what the modem says goes unseen.
    peer_queue(line.person, to_person);
  }
  std::string log = sim_take_log(line.world);
  if (!log.empty()) std::fputs(log.c_str(), stderr);
}

// The first line with no peer of that kind, or nullptr.
Line* free_line(std::vector<std::unique_ptr<Line>>& lines, Peer Line::*which) {
  for (auto& line : lines)
    if (((*line).*which).fd < 0) return line.get();
  return nullptr;
}

int run(const Options& o) {
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int door_listener = listen_on(o.listen, o.door_port, "door-port", o.doors);
  if (door_listener < 0) return 1;
  int person_listener = -1;
  if (o.caller_port >= 0) {
    person_listener = listen_on(o.listen, o.caller_port, "caller-port", o.doors);
    if (person_listener < 0) return 1;
  }

  std::uint64_t start_ms = monotonic_ms();
  std::vector<std::unique_ptr<Line>> lines;
  for (int i = 0; i < o.doors; ++i) {
    lines.push_back(std::make_unique<Line>());
    sim_init(lines.back()->world, o.config, 0);
    if (o.no_escape) lines.back()->world.modems[static_cast<int>(SimSide::Bbs)].set.s[2] = 128;
  }
  auto move_clocks = [&] {
    std::uint64_t now = monotonic_ms() - start_ms;
    for (auto& line : lines) sim_advance(line->world, now);
  };
  std::vector<pollfd> fds;
  for (;;) {
    move_clocks();
    bool all_done = true;
    for (auto& line : lines) {
      flush(*line);
      all_done = all_done && line->served && line->door.fd < 0;
    }
    if (all_done && !o.keep_serving) break;

    fds.clear();
    auto watch = [&](const Peer* p, int fd) {
      short events = POLLIN;
      if (p && !p->out.empty()) events |= POLLOUT;
      fds.push_back(pollfd{fd, static_cast<short>(fd >= 0 ? events : 0), 0});
    };
    watch(nullptr, signal_pipe[0]);
    watch(nullptr, door_listener);
    watch(nullptr, person_listener);
    std::uint64_t next = kSimNever;
    for (auto& line : lines) {
      watch(&line->door, line->door.fd);
      watch(&line->person, line->person.fd);
      next = std::min(next, sim_next_event(line->world));
    }
    std::uint64_t now = lines.front()->world.now;
    int timeout = next == kSimNever ? -1 : static_cast<int>(std::min<std::uint64_t>(next - std::min(next, now), 60000));
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout) < 0) {
      if (errno == EINTR) continue;
      std::perror("zembo-modemsim: poll");
      return 1;
    }
    move_clocks();
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int fd = accept_one(door_listener);
      Line* line = fd >= 0 ? free_line(lines, &Line::door) : nullptr;
      if (fd >= 0 && !line) {
        close(fd);  // every line has its door
      } else if (line) {
        line->door.fd = fd;
        line->served = true;
        peer_queue(line->door, comport_server_open(line->server));
      }
    }
    if (person_listener >= 0 && (fds[2].revents & POLLIN)) {
      int fd = accept_one(person_listener);
      Line* line = fd >= 0 ? free_line(lines, &Line::person) : nullptr;
      if (fd >= 0 && !line) close(fd);
      else if (line) line->person.fd = fd;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Line& line = *lines[i];
      const pollfd& door_fd = fds[3 + 2 * i];
      const pollfd& person_fd = fds[4 + 2 * i];
      if (line.door.fd >= 0 && door_fd.fd == line.door.fd && door_fd.revents != 0) {
        if (door_fd.revents & POLLOUT) peer_send(line.door);
        std::string bytes;
        if (line.door.fd >= 0 && !receive(line.door.fd, bytes)) peer_close(line.door);
        else if (!bytes.empty()) peer_queue(line.door, comport_server_input(line.server, line.world, bytes));
      }
      if (line.person.fd >= 0 && person_fd.fd == line.person.fd && person_fd.revents != 0) {
        if (person_fd.revents & POLLOUT) peer_send(line.person);
        std::string bytes;
        if (line.person.fd >= 0 && !receive(line.person.fd, bytes)) peer_close(line.person);
        else if (!bytes.empty()) sim_dte_send(line.world, SimSide::Caller, bytes);
      }
    }
  }
  for (auto& line : lines) {
    peer_close(line->door);
    peer_close(line->person);
  }
  close(door_listener);
  if (!o.screen_file.empty()) {
    if (std::FILE* f = std::fopen(o.screen_file.c_str(), "wb")) {
      const std::string& seen = lines.front()->world.person.seen;
      std::fwrite(seen.data(), 1, seen.size(), f);
      std::fclose(f);
    }
  }
  if (person_listener >= 0) close(person_listener);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) return 2;
  return run(options);
}
