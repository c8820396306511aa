// The node's console socket: the directory and the socket made safely, the
// consoles that attach to it as viewers and keyboards, and its removal on
// every way out.

#include "machine/linux/console/console_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "machine/clock.h"
#include "machine/linux/console/console_protocol.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/terminal/key_decoder.h"
#include "machine/log.h"
#include "machine/machine.h"

namespace cp = console_protocol;

namespace {

constexpr int kMaxConsoles = kMaxAttachedConsoles;
/// What may wait for one console: a dozen whole screens.
constexpr std::size_t kMaxQueued = 64 * 1024;
/// What is read from one console at a time.
constexpr std::size_t kReadChunk = 512;
/// A console that leaves what it was sent unread for this long is closed,
/// whether it fell behind or sits on a screenful: it frees its slot.
constexpr std::uint64_t kUnreadLimitMs = 60000;
/// Connections taken at once, and one more each gap after that: a console
/// attaching at once, a connect loop costing the door a few a second.
constexpr int kConnectionBurst = 8;
constexpr std::uint64_t kConnectionGapMs = 250;
/// Out of descriptors with none in reserve, the socket is left unwatched
/// this long before accepting is tried again.
constexpr std::uint64_t kNoDescriptorPauseMs = 1000;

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
  bool unread = false;             ///< it leaves bytes unread, reading none since unread_since
  std::uint64_t unread_since = 0;
  int unread_seen = 0;             ///< what it left in the socket then (bytes, as the kernel counts them)
};

struct ConsoleSocket {
  int listen_fd = -1;
  int spare_fd = -1;  ///< a descriptor held back for accepting when none is left
  int tokens = kConnectionBurst;        ///< connections that may be taken now
  std::uint64_t tokens_at = 0;          ///< when tokens was last filled up
  std::uint64_t listen_again_at = 0;    ///< out of descriptors: not watched until then
  char path[sizeof(sockaddr_un::sun_path)] = {};  ///< kept as plain bytes for the signal path
  int node = 0;
  ConsoleDescriber describe = nullptr;
  bool group_set = false;
  gid_t group = 0;
  AttachedConsole consoles[kMaxConsoles];
  int attached = 0;
  std::string notice;  ///< what the sysop should know about the offer ("" when nothing)
};

ConsoleSocket hub;

std::string system_error(int error) { return std::strerror(error); }

void warn(const std::string& sentence) { log_warning(sentence); }

void detach_if_last();

// Runs on every way out, signal handlers included: nothing here allocates.
void remove_socket() {
  if (hub.listen_fd >= 0) close(hub.listen_fd);
  hub.listen_fd = -1;
  if (hub.spare_fd >= 0) close(hub.spare_fd);
  hub.spare_fd = -1;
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

// Whether this process may give a file to group: root, or a member of it.
bool may_use_group(gid_t group) {
  if (geteuid() == 0 || getegid() == group) return true;
  gid_t groups[NGROUPS_MAX];
  int n = getgroups(NGROUPS_MAX, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] == group) return true;
  return false;
}

// ZEMBO_CONSOLE_GROUP: false (with a warning) for one that names no group.
// A group the door's user is not in cannot be given the directory: the
// sysop is told what to do, and the console is the door's user's and root's.
bool read_group() {
  cp::ConsoleGroup group = cp::console_group();
  if (!group.problem.empty()) {
    warn("Console group refused: " + group.problem + "; no console socket.");
    return false;
  }
  if (group.set && !may_use_group(group.gid)) {
    std::string uid = std::to_string(geteuid());
    hub.notice = "Console group " + group.name + " not used: the door's user (uid " + uid +
                 ") is not in it, so only that user and root can attach. Add the user to the group "
                 "(usermod -a -G " + group.name + " USER) or unset ZEMBO_CONSOLE_GROUP.";
    warn(hub.notice);
    log_standard_error("zembo: " + hub.notice);
    group.set = false;
  }
  hub.group_set = group.set;
  hub.group = group.gid;
  return true;
}

// Makes the directory when it is missing, then checks it by the rules
// zembo-console checks it by. "" when it will do, else why not.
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
  cp::ConsoleGroup group;
  group.set = hub.group_set;
  group.gid = hub.group;
  return cp::directory_problem(st, geteuid(), group);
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

// What c has been sent and not read yet: what waits here and what is still
// in its socket.
bool leaves_unread(const AttachedConsole& c, int* in_socket) {
  *in_socket = 0;
  if (ioctl(c.fd, SIOCOUTQ, in_socket) != 0) *in_socket = 0;
  return *in_socket > 0 || c.out_done < c.out.size();
}

// Notes whether c has read since it was last looked at; closes it (false)
// when it has left bytes unread, reading none, for the limit.
bool still_reading(AttachedConsole* c, std::uint64_t now) {
  int in_socket = 0;
  if (!leaves_unread(*c, &in_socket)) {
    c->unread = false;
  } else if (!c->unread || in_socket < c->unread_seen) {
    c->unread = true;
    c->unread_since = now;
  } else if (now - c->unread_since >= kUnreadLimitMs) {
    drop(c);
    return false;
  }
  c->unread_seen = in_socket;
  return true;
}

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
        std::memcmp(c->sent[row - 1], &model.cell(row, 1), sizeof c->sent[row - 1]) == 0)
      continue;
    cp::append_row(&c->out, model, row);
    std::memcpy(c->sent[row - 1], &model.cell(row, 1), sizeof c->sent[row - 1]);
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
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!still_reading(c, clock_now_ms())) return false;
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

// True when the listening socket is to be watched now.
bool listening_now(std::uint64_t now) {
  if (hub.listen_fd < 0 || now < hub.listen_again_at) return false;
  fill_tokens(now);
  return hub.tokens > 0;
}

void hold_spare() {
  if (hub.spare_fd < 0) hub.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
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

// Closes the consoles that have left what they were sent unread too long.
void look_at_readers() {
  if (hub.attached == 0) return;
  std::uint64_t now = clock_now_ms();
  for (AttachedConsole& c : hub.consoles)
    if (c.fd >= 0) still_reading(&c, now);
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
  hub.notice.clear();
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
  hub.tokens = kConnectionBurst;
  hub.tokens_at = clock_now_ms();
  hub.listen_again_at = 0;
  hold_spare();
}

std::string linux_console_socket_path() { return hub.listen_fd >= 0 ? hub.path : ""; }

int linux_console_socket_prepare_idle(pollfd* fds, int max) {
  int n = 0;
  if (hub.listen_fd >= 0 && n < max && listening_now(clock_now_ms())) fds[n++] = pollfd{hub.listen_fd, POLLIN, 0};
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
  look_at_readers();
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
  std::uint64_t now = clock_now_ms();
  auto due_at = [&](std::uint64_t when) {
    int left = when <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(when - now, 3600000));
    if (limit < 0 || left < limit) limit = left;
  };
  for (const AttachedConsole& c : hub.consoles) {
    if (c.fd < 0) continue;
    if (key_decoder_open(c.decoder)) due_at(c.last_byte_ms + kKeySequenceQuietMs);
    if (c.unread) due_at(c.unread_since + kUnreadLimitMs);
  }
  // The listening socket left out of the wait is watched again.
  if (hub.listen_fd >= 0 && !listening_now(now))
    due_at(now < hub.listen_again_at ? hub.listen_again_at : hub.tokens_at + kConnectionGapMs);
  return limit;
}

int linux_console_socket_attached() { return hub.attached; }

std::string linux_console_socket_notice() { return hub.notice; }

const ConsoleSharePart& linux_console_share() {
  static const ConsoleSharePart part{linux_console_socket_offer, linux_console_socket_notice};
  return part;
}
