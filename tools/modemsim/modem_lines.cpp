// The modem-lines socket of the rig and its requests.
#include "tools/modemsim/modem_lines.h"

#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/modemsim/door_tty.h"
#include "tools/modemsim/line.h"
#include "tools/modemsim/ports.h"

namespace modemsim {

// Takes the directory of the running program from /proc/self/exe, then tries each entry of a
// colon-separated list of directories relative to it and returns the first where the library
// exists.
std::string rig_preload_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  std::string_view dirs = ZEMBO_RIG_PRELOAD_DIRS;
  while (!dirs.empty()) {
    std::string_view one = dirs.substr(0, dirs.find(':'));
    // Drops the entry and its colon; the minimum guards the last entry, which has no colon. "a:bc"
    // loses 2 characters and leaves "bc", then loses 2 and not 3.
    dirs.remove_prefix(std::min(dirs.size(), one.size() + 1));
    std::string path = dir + std::string(one) + "/" + ZEMBO_RIG_PRELOAD;
    // realpath fails on a file that does not exist, so it serves as the test as well as tidying
    // the path. Its buffer comes from malloc and is freed once copied.
    if (char* found = realpath(path.c_str(), nullptr)) {
      path = found;
      std::free(found);
      return path;
    }
  }
  return "";
}

int tty_lines(const Line& line) {
  SimLines l = sim_lines(line.world, SimSide::Bbs);
  int bits = 0;
  // DTR and RTS are read as the program set them, so a lowered DTR shows here at once, while the
  // modem acts on it only after its detect time.
  if (line.tty.dtr) bits |= TIOCM_DTR;
  if (line.tty.rts) bits |= TIOCM_RTS;
  if (l.dcd) bits |= TIOCM_CAR;
  if (l.dsr) bits |= TIOCM_DSR;
  if (l.cts) bits |= TIOCM_CTS;
  if (l.ring) bits |= TIOCM_RNG;
  return bits;
}

bool open_modem_lines(DoorTty& t) {
  char dir[] = "/tmp/zembo-modemsim-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("zembo-modemsim: mkdtemp");
    return false;
  }
  // Both paths are kept before the socket is made, so that close_modem_lines can remove the
  // directory even when a step below fails.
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
  return true;
}

void close_modem_lines(DoorTty& t) {
  for (LineClient& c : t.clients) close_fd(c.fd);
  close_fd(t.lines_listener);
  // The socket goes before its directory, as rmdir removes only an empty one. A line that never
  // made them has empty paths and skips both.
  if (!t.lines_path.empty()) unlink(t.lines_path.c_str());
  if (!t.lines_dir.empty()) rmdir(t.lines_dir.c_str());
}

namespace {

// The lines as the answer to a request; a few bytes, which a Unix socket
// always has room for.
void answer(LineClient& c, int lines) {
  std::string text = std::to_string(lines) + "\n";
  // A client that has gone must not kill the rig with SIGPIPE, nor may a slow one stall the loop.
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
    // Returning true keeps the connection open with the lines as they are now; answer_waits
    // compares against them in the upkeep of each turn.
    c.waiting = true;
    c.mask = bits;
    c.seen = tty_lines(line);
    return true;
  }
  if (v == "bis" || v == "bic" || v == "set") {
    int now = tty_lines(line);
    // With DTR and RTS up, 6 on x86 Linux, "bic 2" wants 4: DTR falls and RTS stays. Only these
    // two are applied, since the other lines belong to the modem.
    int wanted = v == "bis" ? now | bits : v == "bic" ? now & ~bits : bits;
    door_sets_dtr(line, (wanted & TIOCM_DTR) != 0);
    line.tty.rts = (wanted & TIOCM_RTS) != 0;
  } else if (v != "get") {
    return false;
  }
  answer(c, tty_lines(line));
  // False after a good answer too: a connection carries one request.
  return false;
}

}  // namespace

void accept_line_client(DoorTty& t) {
  int fd = accept4(t.lines_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  for (LineClient& c : t.clients)
    if (c.fd < 0) {
      // The slot may still hold the last client's request and wait, which must not pass to the new
      // one.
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
  // A stream may deliver a request in pieces, so they are gathered until the newline; more than 64
  // bytes without one ends the connection.
  c.request += bytes;
  std::size_t end = c.request.find('\n');
  if (end == std::string::npos) {
    if (c.request.size() > 64) close_fd(c.fd);
    return;
  }
  if (!serve_line_request(line, c, std::string_view(c.request).substr(0, end))) close_fd(c.fd);
}

void answer_waits(Line& line) {
  int now = tty_lines(line);
  for (LineClient& c : line.tty.clients) {
    // The exclusive or leaves the bits that changed: seen 6 and now 70 differ in 64, so a wait
    // with mask 64 is answered and one with mask 2 stays open.
    if (c.fd < 0 || !c.waiting || ((now ^ c.seen) & c.mask) == 0) continue;
    answer(c, now);
    close_fd(c.fd);
  }
}

}  // namespace modemsim
