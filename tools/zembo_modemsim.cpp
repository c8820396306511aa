// zembo-modemsim: the simulated modem line as a service in real time. The
// door reaches the BBS modem either through an RFC 2217 listener (a networked
// serial port) or on a pseudo-terminal (--door-tty), whose modem lines are
// served on a Unix socket to the test rig's preload library, for the door or
// for a getty that answers the line; the caller is the built-in scripted
// person, someone at a telnet client connected to the caller's modem, or a
// terminal program on a pseudo-terminal that is the caller's modem
// (--caller-tty). One poll() loop waits on every descriptor, a signal pipe
// and the world's next event.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/comport_server.h"
#include "sim/person_port.h"
#include "sim/sim.h"
#include "telnet/send_queue.h"

namespace {

struct Options {
  std::string listen = "127.0.0.1";
  int door_port = 0;
  bool door_tty = false;  // the door's line a pseudo-terminal instead of RFC 2217
  std::uint32_t dtr_delay_ms = 50;  // DTR low this long before the modem acts (S25 = 5)
  int caller_port = -1;  // a person on TCP when set
  bool caller_tty = false;  // the caller's modem on a pseudo-terminal, for a terminal program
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
    "  --door-tty            the door's line is a pseudo-terminal instead, its\n"
    "                        modem lines served to the test rig's preload library\n"
    "  --dtr-delay MS        DTR low this long before the modem hangs up (50)\n"
    "  --caller-port N       a person on telnet is the caller (0: a free one);\n"
    "                        without it the scripted caller acts\n"
    "  --caller-tty          the caller's modem is (also) a pseudo-terminal, for\n"
    "                        a terminal program (minicom, picocom) to dial with\n"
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
    "  --quiet               the BBS modem sends no result codes (Q1)\n"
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
    "Ports chosen are printed as \"door-port N\" and \"caller-port N\"; with\n"
    "--door-tty, \"door-tty PATH\" and \"modem-lines PATH\" instead of door-port;\n"
    "with --caller-tty, \"caller-tty PATH\" too.\n";

// ----------------------------------------------------------------- options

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

// An option without a value; false when a is none of them.
bool take_flag(std::string_view a, Options& o) {
  struct Flag {
    const char* name;
    bool* field;
    bool value;
  };
  const Flag flags[] = {
      {"--start-idle", &o.config.start_connected, false}, {"--ignore-dtr", &o.config.bbs_ignores_dtr, true},
      {"--no-answer", &o.config.caller_no_answer, true},  {"--busy", &o.config.caller_busy, true},
      {"--no-dialtone", &o.config.no_dialtone, true},     {"--keep-serving", &o.keep_serving, true},
      {"--trace", &o.config.trace, true},                 {"--no-escape", &o.no_escape, true},
      {"--door-tty", &o.door_tty, true},                  {"--quiet", &o.config.bbs_quiet, true},
      {"--caller-tty", &o.caller_tty, true},
  };
  for (const Flag& f : flags)
    if (a == f.name) {
      *f.field = f.value;
      return true;
    }
  return false;
}

// The number-valued options' fields, or nullptr.
std::uint32_t* number_field(std::string_view a, Options& o) {
  return a == "--answer-delay"    ? &o.answer_delay_ms
         : a == "--key-gap"       ? &o.config.key_gap_ms
         : a == "--rate"          ? &o.config.connect_rate
         : a == "--connect-delay" ? &o.config.connect_delay_ms
         : a == "--noise-every"   ? &o.config.noise_every_ms
         : a == "--dtr-delay"     ? &o.dtr_delay_ms
                                  : nullptr;
}

enum class Valued { Ok, Bad, Unknown };

// An option with its value v.
Valued take_valued(std::string_view a, const char* v, Options& o) {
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
  } else if (a == "--caller-number" || a == "--bbs-number") {
    (a == "--caller-number" ? o.config.caller_number : o.config.bbs_number) = v;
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
  } else if (std::uint32_t* field = number_field(a, o)) {
    ok = read_number(v, UINT32_MAX, n);
    *field = static_cast<std::uint32_t>(n);
  } else {
    return Valued::Unknown;
  }
  return ok ? Valued::Ok : Valued::Bad;
}

// The scripted caller: the default one, or the script file's.
bool load_script(Options& o) {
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

// Reads the command line; false (after a message) when it is wrong.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (take_flag(a, o)) continue;
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zembo-modemsim: %s needs a value or is unknown\n%s", argv[i], kUsage);
      return false;
    }
    const char* v = argv[++i];
    switch (take_valued(a, v, o)) {
      case Valued::Ok: break;
      case Valued::Unknown:
        std::fprintf(stderr, "zembo-modemsim: unknown option %s\n%s", argv[i - 1], kUsage);
        return false;
      case Valued::Bad:
        std::fprintf(stderr, "zembo-modemsim: bad value for %s: %s\n", argv[i - 1], v);
        return false;
    }
  }
  if ((o.door_tty || o.caller_tty) && o.doors != 1) {
    std::fprintf(stderr, "zembo-modemsim: %s serves one line\n", o.door_tty ? "--door-tty" : "--caller-tty");
    return false;
  }
  o.config.caller_scripted = o.caller_port < 0 && !o.caller_tty;
  return !o.config.caller_scripted || load_script(o);
}

// ------------------------------------------------------------ descriptors

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// SIGINT and SIGTERM end the loop through the signal pipe.
bool catch_ending_signals() {
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

std::uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

void announce(const char* name, const std::string& value) {
  std::printf("%s %s\n", name, value.c_str());
  std::fflush(stdout);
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
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, std::max(4, backlog)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::fprintf(stderr, "zembo-modemsim: cannot listen on %s:%d: %s\n", addr.c_str(), port, std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  announce(name, std::to_string(ntohs(sa.sin_port)));
  return fd;
}

int accept_one(int listener) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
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
  if (p.fd >= 0 && !telnet_send_queued(p.fd, p.out)) peer_close(p);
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

// ------------------------------------------------------------ pseudo-terminals

constexpr std::size_t kMaxTtyBacklog = 1 << 20;  // what the program has not read; beyond it bytes are lost

/// A modem's terminal side on a pseudo-terminal: the program on the line
/// (the door, a getty, a terminal program) opens the slave, the master is
/// the modem's end.
struct Pty {
  int master = -1;
  int slave = -1;  ///< kept open, so the line stays when the program closes it
  std::string path;
  std::string backlog;  ///< the modem's bytes not yet taken by the pseudo-terminal
};

// Opens a pseudo-terminal, raw until the program on it sets the line as it
// likes (nothing echoed back); false after a message.
bool open_pty(Pty& p) {
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0 ||
      ptsname_r(p.master, name, sizeof name) != 0) {
    std::perror("zembo-modemsim: pseudo-terminal");
    return false;
  }
  p.path = name;
  p.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.slave < 0) {
    std::perror("zembo-modemsim: pseudo-terminal slave");
    return false;
  }
  termios raw{};
  tcgetattr(p.slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(p.slave, TCSANOW, &raw);
  fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
  return true;
}

void close_pty(Pty& p) {
  close_fd(p.master);
  close_fd(p.slave);
}

// Writes what the pseudo-terminal takes now of bytes and what waited before.
void pty_write(Pty& p, std::string_view bytes) {
  if (p.master < 0) return;
  p.backlog.append(bytes);
  if (p.backlog.size() > kMaxTtyBacklog) p.backlog.resize(kMaxTtyBacklog);
  while (!p.backlog.empty()) {
    ssize_t n = write(p.master, p.backlog.data(), p.backlog.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p.backlog.erase(0, static_cast<std::size_t>(n));
  }
}

// What the program on the pseudo-terminal wrote, for the modem.
std::string pty_read(Pty& p) {
  char buf[4096];
  ssize_t n;
  do n = read(p.master, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// ------------------------------------------------- the BBS modem on a pseudo-terminal

constexpr int kMaxLineClients = 16;
/// A serial port keeps DTR low this long after a hang-up before it opens
/// again (the driver's close_delay, 0.5 s unless setserial changed it).
constexpr std::uint64_t kCloseDelayMs = 500;

/// One request of the rig's preload library on the modem-lines socket: a
/// line "get", "bis BITS", "bic BITS", "set BITS" or "wait MASK", answered by
/// the lines as TIOCM bits in decimal; "wait" is answered once a line in
/// MASK differs from what it was when the request came.
struct LineClient {
  int fd = -1;
  std::string request;
  bool waiting = false;
  int mask = 0;
  int seen = 0;
};

/// The BBS modem's pseudo-terminal and its modem lines. It acts as a serial
/// port's driver does around the programs that use it: when the session
/// whose controlling terminal the line is ends (the getty's login, the BBS)
/// and HUPCL is set, the line is hung up: DTR and RTS fall, and what the
/// modem says then reaches nobody; the next open of the line raises them
/// once the close delay has passed, and what the program writes before
/// that waits for it, as it would in a serial driver's open.
struct DoorTty {
  Pty pty;
  bool dtr = true, rts = true;          ///< as the program on the line set them
  std::uint64_t dtr_low_at = kSimNever; ///< when the modem acts on the door's lowered DTR
  std::uint32_t dtr_delay_ms = 50;      ///< the modem's DTR detect time
  bool dcd_was = false;
  bool hung_up = false;
  pid_t session = 0;       ///< the session the line is the controlling terminal of, or 0
  int session_ended = -1;  ///< a pidfd of that session's leader, readable once it has ended
  bool shut_down = false;  ///< hung up at the end of a session, until the line is opened again
  std::uint64_t shut_at = 0;         ///< when it was
  std::uint64_t reopen_at = kSimNever;  ///< when an open of the hung-up line raises DTR and RTS
  std::string held;        ///< written to the line before then, for the modem after
  int opens = -1;          ///< inotify on the slave: each open of the line
  int lines_listener = -1;
  std::string lines_dir, lines_path;
  LineClient clients[kMaxLineClients];
};

// ------------------------------------------------------------------ the line

/// One simulated line: its world, and the door and person on it.
struct Line {
  SimWorld world;
  ComPortServer server;
  Peer door;            ///< the door on RFC 2217
  Peer person;          ///< the person at a telnet (or raw TCP) client
  PersonPort person_telnet;
  bool served = false;  ///< a door has been connected to it
  bool on_tty = false;  ///< the door is on the pseudo-terminal tty instead
  DoorTty tty;
  bool caller_on_tty = false;  ///< the caller's modem is the pseudo-terminal caller_tty
  Pty caller_tty;
};

// A line event of the rig itself, in the world's trace.
void note(Line& line, const char* what) {
  if (!line.world.config.trace) return;
  char head[48];
  std::snprintf(head, sizeof head, "%llu rig: ", static_cast<unsigned long long>(line.world.now));
  line.world.log += head;
  line.world.log += what;
  line.world.log += '\n';
}

int tty_lines(const Line& line) {
  SimLines l = sim_lines(line.world, SimSide::Bbs);
  int bits = 0;
  if (line.tty.dtr) bits |= TIOCM_DTR;
  if (line.tty.rts) bits |= TIOCM_RTS;
  if (l.dcd) bits |= TIOCM_CAR;
  if (l.dsr) bits |= TIOCM_DSR;
  if (l.cts) bits |= TIOCM_CTS;
  if (l.ring) bits |= TIOCM_RNG;
  return bits;
}

bool open_door_tty(DoorTty& t) {
  if (!open_pty(t.pty)) return false;
  // Every open of the line after ours, seen without looking for it.
  t.opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (t.opens < 0 || inotify_add_watch(t.opens, t.pty.path.c_str(), IN_OPEN) < 0) {
    std::perror("zembo-modemsim: inotify on the pseudo-terminal");
    return false;
  }

  char dir[] = "/tmp/zembo-modemsim-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("zembo-modemsim: mkdtemp");
    return false;
  }
  t.lines_dir = dir;
  t.lines_path = t.lines_dir + "/lines";
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", t.lines_path.c_str());
  t.lines_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (t.lines_listener < 0 || bind(t.lines_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(t.lines_listener, kMaxLineClients) != 0) {
    std::perror("zembo-modemsim: modem-lines socket");
    return false;
  }
  announce("door-tty", t.pty.path);
  announce("modem-lines", t.lines_path);
  return true;
}

void close_door_tty(DoorTty& t) {
  close_pty(t.pty);
  close_fd(t.opens);
  close_fd(t.session_ended);
  for (LineClient& c : t.clients) close_fd(c.fd);
  close_fd(t.lines_listener);
  if (!t.lines_path.empty()) unlink(t.lines_path.c_str());
  if (!t.lines_dir.empty()) rmdir(t.lines_dir.c_str());
}

// The door changed DTR: a rise reaches the modem at once, a drop once it has
// lasted the modem's DTR detect time.
void door_sets_dtr(Line& line, bool raised) {
  DoorTty& t = line.tty;
  if (raised == t.dtr) return;
  t.dtr = raised;
  note(line, raised ? "DTR high" : "DTR low");
  if (raised) {
    t.dtr_low_at = kSimNever;
    sim_set_dtr(line.world, SimSide::Bbs, true);
  } else {
    t.dtr_low_at = line.world.now + t.dtr_delay_ms;
  }
}

// The modem acts on a drop of DTR that has lasted its detect time.
void apply_dtr_delay(Line& line) {
  DoorTty& t = line.tty;
  if (t.dtr_low_at > line.world.now) return;
  t.dtr_low_at = kSimNever;
  sim_set_dtr(line.world, SimSide::Bbs, false);
}

// The lines as the answer to a request; a few bytes, which a Unix socket
// always has room for.
void answer(LineClient& c, int lines) {
  std::string text = std::to_string(lines) + "\n";
  ssize_t ignored = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

// Serves one request line; false when the client is done with.
bool serve_line_request(Line& line, LineClient& c, std::string_view request) {
  char verb[8] = {};
  int bits = 0;
  std::string text(request);
  if (std::sscanf(text.c_str(), "%7s %d", verb, &bits) < 1) return false;
  std::string_view v = verb;
  if (v == "wait") {
    c.waiting = true;
    c.mask = bits;
    c.seen = tty_lines(line);
    return true;
  }
  if (v == "bis" || v == "bic" || v == "set") {
    int now = tty_lines(line);
    int wanted = v == "bis" ? now | bits : v == "bic" ? now & ~bits : bits;
    door_sets_dtr(line, (wanted & TIOCM_DTR) != 0);
    line.tty.rts = (wanted & TIOCM_RTS) != 0;
  } else if (v != "get") {
    return false;
  }
  answer(c, tty_lines(line));
  return false;
}

void accept_line_client(DoorTty& t) {
  int fd = accept4(t.lines_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  for (LineClient& c : t.clients)
    if (c.fd < 0) {
      c = LineClient{};
      c.fd = fd;
      return;
    }
  close(fd);  // too many at once
}

void serve_line_client(Line& line, LineClient& c) {
  std::string bytes;
  if (!receive(c.fd, bytes)) {
    close_fd(c.fd);
    return;
  }
  if (bytes.empty()) return;
  if (c.waiting) return;  // nothing more is asked of a wait
  c.request += bytes;
  std::size_t end = c.request.find('\n');
  if (end == std::string::npos) {
    if (c.request.size() > 64) close_fd(c.fd);
    return;
  }
  if (!serve_line_request(line, c, std::string_view(c.request).substr(0, end))) close_fd(c.fd);
}

// Answers every wait whose lines have changed.
void answer_waits(Line& line) {
  int now = tty_lines(line);
  for (LineClient& c : line.tty.clients) {
    if (c.fd < 0 || !c.waiting || ((now ^ c.seen) & c.mask) == 0) continue;
    answer(c, now);
    close_fd(c.fd);
  }
}

// The line's settings (the master reads the slave's); false when they cannot be read.
bool line_cflag(const DoorTty& t, tcflag_t flag) {
  termios settings{};
  return tcgetattr(t.pty.master, &settings) == 0 && (settings.c_cflag & flag) != 0;
}

// A serial driver hangs a line up when its carrier drops and CLOCAL is clear:
// the pseudo-terminal is hung up the same way, by closing its master. A line
// already hung up at the end of its session has nobody on it to hang up.
void hang_up_on_carrier_loss(Line& line) {
  DoorTty& t = line.tty;
  bool dcd = sim_dcd(line.world, SimSide::Bbs);
  bool dropped = t.dcd_was && !dcd;
  t.dcd_was = dcd;
  if (!dropped || t.shut_down || t.pty.master < 0 || line_cflag(t, CLOCAL)) return;
  note(line, "carrier lost without CLOCAL: the line is hung up");
  close_pty(t.pty);
  t.hung_up = true;
}

// Follows the session whose controlling terminal the line is: a new one is
// watched for its leader's end; at the end, with HUPCL, the line is hung up
// as the kernel hangs up a serial line whose session ends.
void follow_session(Line& line) {
  DoorTty& t = line.tty;
  if (t.pty.master < 0) return;
  pid_t sid = 0;
  if (ioctl(t.pty.master, TIOCGSID, &sid) != 0) sid = 0;
  if (sid == t.session) return;
  close_fd(t.session_ended);
  t.session = sid;
  if (sid <= 0) return;
  t.session_ended = static_cast<int>(syscall(SYS_pidfd_open, sid, 0));
  if (t.session_ended < 0) t.session = 0;  // ended already: seen at the next turn, as no session
}

void session_over(Line& line) {
  DoorTty& t = line.tty;
  close_fd(t.session_ended);
  t.session = 0;
  if (!line_cflag(t, HUPCL)) {
    note(line, "the line's session ended (HUPCL clear: the line stays up)");
    return;
  }
  note(line, "the line's session ended with HUPCL: the line is hung up");
  door_sets_dtr(line, false);
  t.rts = false;
  t.shut_down = true;
  t.shut_at = line.world.now;
  t.pty.backlog.clear();
  tcflush(t.pty.slave, TCIFLUSH);
}

// An open of the line: after a hang-up it brings DTR and RTS up again once
// the close delay is over, as a serial driver does on the first open.
void line_opened(Line& line) {
  DoorTty& t = line.tty;
  alignas(inotify_event) char events[4096];
  while (read(t.opens, events, sizeof events) > 0) {
  }
  if (t.shut_down && t.reopen_at == kSimNever) t.reopen_at = std::max(line.world.now, t.shut_at + kCloseDelayMs);
}

void finish_reopen(Line& line) {
  DoorTty& t = line.tty;
  if (t.reopen_at > line.world.now) return;
  t.reopen_at = kSimNever;
  t.shut_down = false;
  note(line, "the line is opened: DTR and RTS up");
  door_sets_dtr(line, true);
  t.rts = true;
  std::string held;
  held.swap(t.held);
  if (!held.empty()) sim_dte_send(line.world, SimSide::Bbs, held);
}

void feed_tty(Line& line) {
  std::string bytes = sim_dte_take(line.world, SimSide::Bbs);
  if (!line.tty.shut_down) pty_write(line.tty.pty, bytes);  // a line hung up passes nothing on
}

void take_from_tty(Line& line) {
  DoorTty& t = line.tty;
  std::string bytes = pty_read(t.pty);
  if (t.shut_down) {
    t.held += bytes;  // the program's open has not returned yet
    if (t.held.size() > kMaxTtyBacklog) t.held.resize(kMaxTtyBacklog);
  } else if (!bytes.empty()) {
    sim_dte_send(line.world, SimSide::Bbs, bytes);
  }
}

// ------------------------------------------------------------ the other sides

// Everything the world has for the door and the person, and its trace.
void flush(Line& line) {
  if (line.on_tty) feed_tty(line);
  else if (line.door.fd >= 0) peer_queue(line.door, comport_server_output(line.server, line.world));
  if (!line.world.config.caller_scripted) {
    // The caller's modem talks to its pseudo-terminal and to the person on
    // telnet, whichever is there; with nobody at either what it says goes unseen.
    std::string to_caller = sim_dte_take(line.world, SimSide::Caller);
    if (line.caller_on_tty) pty_write(line.caller_tty, to_caller);
    peer_queue(line.person, person_port_output(to_caller));
  }
  std::string log = sim_take_log(line.world);
  if (!log.empty()) std::fputs(log.c_str(), stderr);
}

using Lines = std::vector<std::unique_ptr<Line>>;

// The first line with no peer of that kind, or nullptr.
Line* free_line(Lines& lines, Peer Line::*which) {
  for (auto& line : lines)
    if (!line->on_tty && ((*line).*which).fd < 0) return line.get();
  return nullptr;
}

void accept_door(Lines& lines, int listener) {
  int fd = accept_one(listener);
  Line* line = fd >= 0 ? free_line(lines, &Line::door) : nullptr;
  if (fd >= 0 && !line) {
    close(fd);  // every line has its door
  } else if (line) {
    line->door.fd = fd;
    line->served = true;
    peer_queue(line->door, comport_server_open(line->server));
  }
}

void accept_person(Lines& lines, int listener) {
  int fd = accept_one(listener);
  Line* line = nullptr;
  for (auto& l : lines)
    if (!line && l->person.fd < 0) line = l.get();
  if (fd >= 0 && !line) {
    close(fd);
  } else if (line) {
    line->person.fd = fd;
    peer_queue(line->person, person_port_open(line->person_telnet));
  }
}

// A peer's descriptor woke: what it takes goes out, what it sent is read.
// false when it closed.
bool serve_peer(Peer& peer, short revents, std::string& bytes) {
  bytes.clear();
  if (revents & POLLOUT) peer_send(peer);
  if (peer.fd < 0) return false;
  if (receive(peer.fd, bytes)) return true;
  peer_close(peer);
  return false;
}

void write_screen_file(const Line& line, const std::string& path) {
  if (path.empty()) return;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(line.world.person.seen.data(), 1, line.world.person.seen.size(), f);
    std::fclose(f);
  }
}

/// The descriptors of one turn of the loop, and which is whose.
struct Watched {
  std::vector<pollfd> fds;
  int add(int fd, short events = POLLIN) {
    if (fd < 0) return -1;
    fds.push_back(pollfd{fd, events, 0});
    return static_cast<int>(fds.size()) - 1;
  }
  int add_peer(const Peer& p) {
    return add(p.fd, static_cast<short>(POLLIN | (p.out.empty() ? 0 : POLLOUT)));
  }
  short got(int at) const { return at >= 0 ? fds[static_cast<std::size_t>(at)].revents : 0; }
};

/// Where one line's descriptors sit in a turn's Watched.
struct LineSlots {
  int door = -1, person = -1, master = -1, lines_listener = -1, session_ended = -1, opens = -1, caller = -1;
  int clients[kMaxLineClients];
};

LineSlots watch_line(Watched& w, const Line& line) {
  LineSlots at;
  auto pty_events = [](const Pty& p) { return static_cast<short>(POLLIN | (p.backlog.empty() ? 0 : POLLOUT)); };
  at.door = w.add_peer(line.door);
  at.person = w.add_peer(line.person);
  at.master = w.add(line.tty.pty.master, pty_events(line.tty.pty));
  at.session_ended = w.add(line.tty.session_ended);
  at.opens = w.add(line.tty.opens);
  at.caller = w.add(line.caller_tty.master, pty_events(line.caller_tty));
  at.lines_listener = w.add(line.tty.lines_listener);
  for (int i = 0; i < kMaxLineClients; ++i) at.clients[i] = w.add(line.tty.clients[i].fd);
  return at;
}

void serve_line(Line& line, const Watched& w, const LineSlots& at) {
  std::string bytes;
  if (w.got(at.door) != 0 && serve_peer(line.door, w.got(at.door), bytes) && !bytes.empty())
    peer_queue(line.door, comport_server_input(line.server, line.world, bytes));
  if (w.got(at.person) != 0 && serve_peer(line.person, w.got(at.person), bytes) && !bytes.empty()) {
    std::string reply;
    sim_dte_send(line.world, SimSide::Caller, person_port_input(line.person_telnet, bytes, reply));
    peer_queue(line.person, reply);
  }
  if (w.got(at.master) & POLLIN) take_from_tty(line);
  if (w.got(at.opens) & POLLIN) line_opened(line);
  if (w.got(at.session_ended) & POLLIN) session_over(line);
  if (w.got(at.caller) & POLLIN) {
    std::string typed = pty_read(line.caller_tty);
    if (!typed.empty()) sim_dte_send(line.world, SimSide::Caller, typed);
  }
  if (w.got(at.lines_listener) & POLLIN) accept_line_client(line.tty);
  for (int i = 0; i < kMaxLineClients; ++i)
    if (w.got(at.clients[i]) != 0) serve_line_client(line, line.tty.clients[i]);
}

// The world's own upkeep of a turn: the rig's modem lines, then what goes out.
void tend_line(Line& line) {
  if (line.on_tty) {
    apply_dtr_delay(line);
    finish_reopen(line);
    hang_up_on_carrier_loss(line);
    follow_session(line);
    answer_waits(line);
  }
  flush(line);
}

// The lines, each with its world; the first on the pseudo-terminal with --door-tty.
bool make_lines(const Options& o, Lines& lines) {
  for (int i = 0; i < o.doors; ++i) {
    lines.push_back(std::make_unique<Line>());
    Line& line = *lines.back();
    sim_init(line.world, o.config, 0);
    if (o.no_escape) line.world.modems[static_cast<int>(SimSide::Bbs)].set.s[2] = 128;
    line.on_tty = o.door_tty;
    line.tty.dtr_delay_ms = o.dtr_delay_ms;
    line.tty.dcd_was = sim_dcd(line.world, SimSide::Bbs);
    if (line.on_tty && !open_door_tty(line.tty)) return false;
    line.caller_on_tty = o.caller_tty;
    if (line.caller_on_tty) {
      if (!open_pty(line.caller_tty)) return false;
      announce("caller-tty", line.caller_tty.path);
    }
  }
  return true;
}

int run(const Options& o) {
  if (!catch_ending_signals()) return 1;
  Lines lines;
  int door_listener = -1, person_listener = -1;
  bool opened = make_lines(o, lines);
  if (opened && !o.door_tty) opened = (door_listener = listen_on(o.listen, o.door_port, "door-port", o.doors)) >= 0;
  if (opened && o.caller_port >= 0)
    opened = (person_listener = listen_on(o.listen, o.caller_port, "caller-port", o.doors)) >= 0;

  std::uint64_t start_ms = monotonic_ms();
  auto move_clocks = [&] {
    std::uint64_t now = monotonic_ms() - start_ms;
    for (auto& line : lines) sim_advance(line->world, now);
  };
  std::vector<LineSlots> slots(lines.size());
  for (;;) {
    if (!opened) break;
    move_clocks();
    bool all_done = true, hung_up = false;
    for (auto& line : lines) {
      tend_line(*line);
      all_done = all_done && line->served && line->door.fd < 0;
      hung_up = hung_up || line->tty.hung_up;
    }
    if ((all_done && !o.keep_serving) || hung_up) break;

    Watched w;
    int sig_at = w.add(signal_pipe[0]);
    int door_listener_at = w.add(door_listener);
    int person_listener_at = w.add(person_listener);
    std::uint64_t next = kSimNever;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      slots[i] = watch_line(w, *lines[i]);
      next = std::min({next, sim_next_event(lines[i]->world), lines[i]->tty.dtr_low_at, lines[i]->tty.reopen_at});
    }
    std::uint64_t now = lines.front()->world.now;
    int timeout = next == kSimNever ? -1 : static_cast<int>(std::min<std::uint64_t>(next - std::min(next, now), 60000));
    if (poll(w.fds.data(), static_cast<nfds_t>(w.fds.size()), timeout) < 0) {
      if (errno == EINTR) continue;
      std::perror("zembo-modemsim: poll");
      return 1;
    }
    move_clocks();
    if (w.got(sig_at) != 0) break;
    if (w.got(door_listener_at) & POLLIN) accept_door(lines, door_listener);
    if (w.got(person_listener_at) & POLLIN) accept_person(lines, person_listener);
    for (std::size_t i = 0; i < lines.size(); ++i) serve_line(*lines[i], w, slots[i]);
  }
  for (auto& line : lines) {
    peer_close(line->door);
    peer_close(line->person);
    close_door_tty(line->tty);
    close_pty(line->caller_tty);
  }
  if (door_listener >= 0) close(door_listener);
  if (person_listener >= 0) close(person_listener);
  if (!opened) return 1;
  write_screen_file(*lines.front(), o.screen_file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) return 2;
  return run(options);
}
