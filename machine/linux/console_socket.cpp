// The node's console socket: the directory and the socket made safely, the
// consoles that attach to it as viewers and keyboards, and its removal on
// every way out.

#include "machine/linux/console_socket.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "machine/clock.h"
#include "machine/linux/console_protocol.h"
#include "machine/linux/key_decoder.h"
#include "machine/linux/linux_parts.h"
#include "machine/log.h"
#include "machine/machine.h"

namespace cp = console_protocol;

namespace {

constexpr int kMaxConsoles = 6;
/// What may wait for one console: a dozen whole screens.
constexpr std::size_t kMaxQueued = 64 * 1024;
/// What is read from one console at a time.
constexpr std::size_t kReadChunk = 512;
/// A console that has fallen behind and reads nothing for this long is closed.
constexpr std::uint64_t kStallLimitMs = 60000;
/// Connections taken per wake, so a connect flood cannot hold the door.
constexpr int kAcceptsPerWake = 8;

struct AttachedConsole {
  int fd = -1;
  KeyDecoder decoder;
  std::uint64_t last_byte_ms = 0;  ///< when its open key sequence last grew
  /// The screen as sent, rows of cells: allocated when a console attaches,
  /// so the slots no console uses take no memory.
  std::unique_ptr<ConsoleCell[][kConsoleColumns]> sent;
  int sent_x = 0, sent_y = 0;
  bool sent_valid = false;  ///< sent holds what it was sent; false: the whole screen is owed
  std::string out;          ///< bytes on their way, from out_done on
  std::size_t out_done = 0;
  bool behind = false;      ///< too much waited: nothing more until out is read
  bool stalled = false;             ///< it took no bytes at the last send
  std::uint64_t stalled_since = 0;  ///< when it stopped taking them, while stalled
};

struct ConsoleSocket {
  int listen_fd = -1;
  char path[sizeof(sockaddr_un::sun_path)] = {};  ///< kept as plain bytes for the signal path
  int node = 0;
  ConsoleDescriber describe = nullptr;
  bool group_set = false;
  gid_t group = 0;
  AttachedConsole consoles[kMaxConsoles];
  int attached = 0;
};

ConsoleSocket hub;

std::string system_error(int error) { return std::strerror(error); }

void warn(const std::string& sentence) { log_warning(sentence); }

void detach_if_last();

// Runs on every way out, signal handlers included: nothing here allocates.
void remove_socket() {
  if (hub.listen_fd >= 0) close(hub.listen_fd);
  hub.listen_fd = -1;
  if (hub.path[0]) unlink(hub.path);
  hub.path[0] = 0;
  for (AttachedConsole& c : hub.consoles)
    if (c.fd >= 0) {
      close(c.fd);
      c.fd = -1;
    }
  hub.attached = 0;
  detach_if_last();
}

// ZEMBO_CONSOLE_GROUP by name or number; false (with a warning) for one
// that does not exist.
bool read_group() {
  const char* name = std::getenv("ZEMBO_CONSOLE_GROUP");
  if (!name || !*name) return true;
  if (const group* g = getgrnam(name)) {
    hub.group = g->gr_gid;
  } else {
    char* end = nullptr;
    long number = std::strtol(name, &end, 10);
    if (*end || end == name || number < 0 || !getgrgid(static_cast<gid_t>(number))) {
      warn("Console group refused: ZEMBO_CONSOLE_GROUP=" + std::string(name) +
           " names no group; no console socket.");
      return false;
    }
    hub.group = static_cast<gid_t>(number);
  }
  hub.group_set = true;
  return true;
}

// Makes the directory when it is missing, then checks it: a directory (no
// link), the door's user's or root's, and writable by nobody else (by the
// console group only, when one is set). "" when it will do, else why not.
std::string prepare_directory(const std::string& dir) {
  mode_t mode = hub.group_set ? 0770 : 0700;
  if (mkdir(dir.c_str(), mode) == 0) {
    // The umask may have taken bits off; the group is set explicitly.
    if (hub.group_set && chown(dir.c_str(), static_cast<uid_t>(-1), hub.group) != 0)
      return "cannot give it to the console group (" + system_error(errno) + ")";
    if (chmod(dir.c_str(), mode) != 0) return "cannot set its mode (" + system_error(errno) + ")";
  } else if (errno != EEXIST) {
    return "cannot create it (" + system_error(errno) + ")";
  }
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != geteuid() && st.st_uid != 0) return "it belongs to uid " + std::to_string(st.st_uid);
  if (st.st_mode & S_IWOTH) return "it is writable by others";
  if ((st.st_mode & S_IWGRP) && !(hub.group_set && st.st_gid == hub.group))
    return "it is writable by its group";
  return {};
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// True when a live door listens on path. The probe never waits: a door
// whose queue of connections is full (a flood) is busy, not gone.
bool someone_listens(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr = address_of(path);
  bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
  close(fd);
  return live;
}

// Binds fd to path, replacing a stale socket there; false with errno set.
bool bind_replacing_stale(int fd, const std::string& path) {
  sockaddr_un addr = address_of(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EADDRINUSE || someone_listens(path)) return false;
  unlink(path.c_str());
  return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void drop(AttachedConsole* c) {
  close(c->fd);
  *c = AttachedConsole{};
  --hub.attached;
  detach_if_last();
}

// Hands over what waits, as much as the console takes now. False when the
// console was dropped.
bool send_waiting(AttachedConsole* c);

// Appends the frame that brings c from what it was sent to the model.
void add_frame(AttachedConsole* c, const ConsoleModel& model) {
  if (c->behind) return;
  if (c->out.size() - c->out_done > kMaxQueued) {
    c->behind = true;
    c->sent_valid = false;
    return;
  }
  std::size_t before = c->out.size();
  for (int row = 1; row <= kConsoleRows; ++row) {
    if (c->sent_valid &&
        std::memcmp(c->sent[row - 1], model.cells[row - 1], sizeof c->sent[row - 1]) == 0)
      continue;
    cp::append_row(&c->out, model, row);
    std::memcpy(c->sent[row - 1], model.cells[row - 1], sizeof c->sent[row - 1]);
  }
  if (!c->sent_valid || c->sent_x != model.cursor_x || c->sent_y != model.cursor_y) {
    cp::append_cursor(&c->out, model);
    c->sent_x = model.cursor_x;
    c->sent_y = model.cursor_y;
  }
  c->sent_valid = true;
  if (c->out.size() != before) cp::append_message(&c->out, cp::kFrameEnd, {});
}

bool send_waiting(AttachedConsole* c) {
  for (;;) {
    while (c->out_done < c->out.size()) {
      ssize_t n = send(c->fd, c->out.data() + c->out_done, c->out.size() - c->out_done,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        c->out_done += static_cast<std::size_t>(n);
        c->stalled = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        std::uint64_t now = clock_now_ms();
        if (!c->stalled) {
          c->stalled = true;
          c->stalled_since = now;
        }
        if (c->behind && now - c->stalled_since >= kStallLimitMs) {
          drop(c);
          return false;
        }
        // Bytes already sent leave the buffer now and then, not at every send.
        if (c->out_done >= kMaxQueued / 4) {
          c->out.erase(0, c->out_done);
          c->out_done = 0;
        }
        return true;
      }
      drop(c);  // gone
      return false;
    }
    c->out.clear();
    c->out_done = 0;
    if (!c->behind) return true;
    // Caught up: the whole screen, once more.
    c->behind = false;
    add_frame(c, console);
  }
}

// The consoles' viewer: a flush point sends each console what changed.
int flush_consoles(void*, const ConsoleModel& model) {
  for (AttachedConsole& c : hub.consoles) {
    if (c.fd < 0) continue;
    add_frame(&c, model);
    send_waiting(&c);
  }
  return 0;  // a console's trouble is never the door's
}

const ConsoleViewer consoles_viewer{nullptr, nullptr, nullptr, nullptr, flush_consoles};

void detach_if_last() {
  if (hub.attached == 0) console_detach_viewer(&consoles_viewer);
}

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
  if (peer.uid == geteuid() || peer.uid == 0) return true;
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
  *c = AttachedConsole{};
  c->sent = std::make_unique<ConsoleCell[][kConsoleColumns]>(kConsoleRows);
  c->fd = fd;
  if (hub.attached++ == 0) console_attach_viewer(&consoles_viewer);
  cp::DoorInfo info;
  info.node = hub.node;
  info.pid = static_cast<long>(getpid());
  if (hub.describe) {
    ConsoleCaption caption = hub.describe();
    info.caller = caption.caller;
    info.minutes = caption.minutes;
    info.activity = caption.activity;
  }
  cp::append_message(&c->out, cp::kInfo, cp::info_payload(info));
  add_frame(c, console);
  send_waiting(c);
}

void accept_connections() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    int fd = accept4(hub.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // none waiting, or none to be had now (out of descriptors): the next wake tries again
    }
    take_connection(fd);
  }
}

void push_keys(AttachedConsole* c, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    KeyPeek keys[kMaxKeysPerByte];
    linux_keyboard_queue_keys(keys, key_decoder_feed(&c->decoder, bytes[i], keys));
  }
}

// Reads one console's keys; false when it was dropped.
bool read_keys(AttachedConsole* c) {
  std::uint8_t buf[kReadChunk];
  ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) {  // detached, or gone
    drop(c);
    return false;
  }
  push_keys(c, buf, static_cast<std::size_t>(n));
  c->last_byte_ms = clock_now_ms();
  return true;
}

void expire_sequences() {
  std::uint64_t now = 0;
  for (AttachedConsole& c : hub.consoles) {
    if (c.fd < 0 || !key_decoder_open(c.decoder)) continue;
    if (!now) now = clock_now_ms();
    if (now - c.last_byte_ms < kKeySequenceQuietMs) continue;
    KeyPeek keys[kMaxKeysPerByte];
    linux_keyboard_queue_keys(keys, key_decoder_expire(&c.decoder, keys));
  }
}

}  // namespace

void linux_console_socket_offer(int node, ConsoleDescriber describe) {
  remove_socket();
  hub.node = node;
  hub.describe = describe;
  hub.group_set = false;
  if (!read_group()) return;
  std::string dir = cp::socket_directory();
  if (std::string why = prepare_directory(dir); !why.empty()) {
    warn("Console directory refused: " + dir + ": " + why + "; no console socket.");
    return;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    warn("Console socket not offered: " + system_error(errno) + ".");
    return;
  }
  std::string path = dir + "/" + cp::socket_name(node, 0);
  std::string own_path = dir + "/" + cp::socket_name(node, static_cast<long>(getpid()));
  if (own_path.size() >= sizeof hub.path) {
    close(fd);
    warn("Console directory refused: " + dir + ": its name is too long for a socket; no console socket.");
    return;
  }
  if (!bind_replacing_stale(fd, path)) {
    // Another live door has the node's name.
    path = own_path;
    if (!bind_replacing_stale(fd, path)) {
      warn("Console socket not offered: " + path + ": " + system_error(errno) + ".");
      close(fd);
      return;
    }
  }
  std::memcpy(hub.path, path.c_str(), path.size() + 1);
  machine_on_shutdown(remove_socket);
  // Whoever may reach the directory may connect; who is let in is decided
  // by the peer's credentials.
  if (hub.group_set && chown(hub.path, static_cast<uid_t>(-1), hub.group) != 0)
    warn("Console socket " + path + ": cannot give it to the console group (" + system_error(errno) +
         "); only the door's user and root can attach.");
  chmod(hub.path, hub.group_set ? 0770 : 0700);
  if (listen(fd, 16) != 0) {
    warn("Console socket not offered: " + path + ": " + system_error(errno) + ".");
    close(fd);
    unlink(hub.path);
    hub.path[0] = 0;
    return;
  }
  hub.listen_fd = fd;
}

std::string linux_console_socket_path() { return hub.listen_fd >= 0 ? hub.path : ""; }

int linux_console_socket_prepare_idle(pollfd* fds, int max) {
  int n = 0;
  if (hub.listen_fd >= 0 && n < max) fds[n++] = pollfd{hub.listen_fd, POLLIN, 0};
  for (AttachedConsole& c : hub.consoles) {
    if (c.fd < 0 || n >= max) continue;
    short events = POLLIN;
    if (c.out_done < c.out.size()) events |= POLLOUT;
    fds[n++] = pollfd{c.fd, events, 0};
  }
  return n;
}

void linux_console_socket_idle_done(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (!fds[i].revents) continue;
    if (fds[i].fd == hub.listen_fd) {
      accept_connections();
      continue;
    }
    for (AttachedConsole& c : hub.consoles) {
      if (c.fd != fds[i].fd) continue;
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !read_keys(&c)) break;
      if (fds[i].revents & POLLOUT) send_waiting(&c);
      break;
    }
  }
  expire_sequences();
}

void linux_console_socket_take_keys() {
  if (hub.attached == 0) return;
  for (AttachedConsole& c : hub.consoles)
    if (c.fd >= 0) read_keys(&c);
  expire_sequences();
}

int linux_console_socket_wait_limit_ms() {
  int limit = -1;
  std::uint64_t now = 0;
  for (const AttachedConsole& c : hub.consoles) {
    if (c.fd < 0 || !key_decoder_open(c.decoder)) continue;
    if (!now) now = clock_now_ms();
    std::uint64_t waited = now - c.last_byte_ms;
    int left = waited >= kKeySequenceQuietMs ? 0 : static_cast<int>(kKeySequenceQuietMs - waited);
    if (limit < 0 || left < limit) limit = left;
  }
  return limit;
}

int linux_console_socket_attached() { return hub.attached; }

const ConsoleSharePart& linux_console_share() {
  static const ConsoleSharePart part{linux_console_socket_offer};
  return part;
}
