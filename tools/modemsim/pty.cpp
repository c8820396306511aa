// Pseudo-terminals as the modems' terminal sides.
#include "tools/modemsim/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/modemsim/ports.h"

namespace modemsim {

// Gives a modem a pseudo-terminal and holds both of its ends open. pty_write feeds the master
// through the backlog and pty_read takes from it; the master is non-blocking, so both return
// instead of waiting. After a failed open the master may still be held in p, and close_pty is what
// releases it.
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

void pty_write(Pty& p, std::string_view bytes) {
  if (p.master < 0) return;
  p.backlog.append(bytes);
  // The resize cuts the tail, so the newest bytes are lost and those already waiting keep their
  // order.
  if (p.backlog.size() > kMaxTtyBacklog) p.backlog.resize(kMaxTtyBacklog);
  while (!p.backlog.empty()) {
    ssize_t n = write(p.master, p.backlog.data(), p.backlog.size());
    if (n < 0 && errno == EINTR) continue;
    // A full pseudo-terminal ends the loop here; the rest stays in backlog for the next call.
    if (n <= 0) break;
    p.backlog.erase(0, static_cast<std::size_t>(n));
  }
}

std::string pty_read(Pty& p) {
  char buf[4096];
  ssize_t n;
  do n = read(p.master, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace modemsim
