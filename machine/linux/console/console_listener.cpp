// The listener's rules for taking a connection: a few at once and a few a
// second after that (tokens), a descriptor held in reserve to turn one away
// when none is left, and the peer's credentials: the door's own user, root,
// or a member of the console group; anyone else is refused, and so is a
// console beyond the slots.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "machine/clock.h"
#include "machine/linux/console/console_hub.h"
#include "machine/linux/console/console_protocol.h"

namespace cp = console_protocol;

namespace console_hub {

namespace {

bool in_group(uid_t uid, gid_t gid) {
  if (gid == hub.group) return true;
  const passwd* pw = getpwuid(uid);
  if (!pw) return false;
  if (pw->pw_gid == hub.group) return true;
  const group* g = getgrgid(hub.group);
  if (!g) return false;
  for (char** member = g->gr_mem; member && *member; ++member)
    if (std::strcmp(*member, pw->pw_name) == 0) return true;
  return false;
}

bool allowed(const ucred& peer) {
  if (cp::peer_is(peer.uid, geteuid())) return true;
  return hub.group_set && in_group(peer.uid, peer.gid);
}

void refuse(int fd, const std::string& text) {
  std::string out;
  cp::append_message(&out, cp::kRefusal, text);
  // A refusal is a few bytes on a fresh socket: it goes out whole or not at all.
  if (send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
  }
  close(fd);
}

// Lets a connection in when its peer may attach and a slot is free, else
// refuses it.
void take_connection(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !allowed(peer)) {
    std::string who = "uid " + std::to_string(peer.uid);
    warn("Console refused: " + who + " may not attach to node " + std::to_string(hub.node) + ".");
    refuse(fd, who + " may not attach to node " + std::to_string(hub.node) + ".");
    return;
  }
  AttachedConsole* c = nullptr;
  for (AttachedConsole& slot : hub.consoles)
    if (slot.fd < 0) {
      c = &slot;
      break;
    }
  if (!c) {
    refuse(fd, "node " + std::to_string(hub.node) + " has " + std::to_string(kMaxConsoles) +
                   " consoles attached already.");
    return;
  }
  greet(c, fd);
}

// Fills the connections that may be taken up to now.
void fill_tokens(std::uint64_t now) {
  if (hub.tokens >= kConnectionBurst) {
    hub.tokens_at = now;
    return;
  }
  std::uint64_t gained = (now - hub.tokens_at) / kConnectionGapMs;
  if (gained == 0) return;
  hub.tokens = static_cast<int>(std::min<std::uint64_t>(kConnectionBurst, hub.tokens + gained));
  hub.tokens_at += gained * kConnectionGapMs;
}

// Out of descriptors: the one held back makes room to take the connection
// and tell it so, so that it leaves the queue and wakes the door no more.
// With none held back (or no memory) the socket is not watched for a
// while. True when a connection was taken off the queue.
bool turn_away_for_lack_of_descriptors(std::uint64_t now, int error) {
  if (hub.spare_fd >= 0 && (error == EMFILE || error == ENFILE)) {
    close(hub.spare_fd);
    hub.spare_fd = -1;
    int fd = accept4(hub.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    error = errno;
    if (fd >= 0)
      refuse(fd, "node " + std::to_string(hub.node) + " has no descriptor to spare for a console now.");
    hold_spare();
    if (fd >= 0) return true;
    if (error == EAGAIN || error == EWOULDBLOCK) return false;
  }
  hub.listen_again_at = now + kNoDescriptorPauseMs;
  return false;
}

}  // namespace

bool listening_now(std::uint64_t now) {
  if (hub.listen_fd < 0 || now < hub.listen_again_at) return false;
  fill_tokens(now);
  return hub.tokens > 0;
}

void hold_spare() {
  if (hub.spare_fd < 0) hub.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void accept_connections() {
  std::uint64_t now = clock_now_ms();
  while (listening_now(now)) {
    int fd = accept4(hub.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      --hub.tokens;
      take_connection(fd);
      continue;
    }
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return;  // none waiting
    if (error == EINTR || error == ECONNABORTED) continue;
    --hub.tokens;
    if (!turn_away_for_lack_of_descriptors(now, error)) return;
  }
}

}  // namespace console_hub
