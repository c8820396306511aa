// The node's socket offered: the console group checked, the directory made
// or checked by the rules zembo-console checks it by, the socket bound
// (replacing a stale one, or under a name of its own beside another live
// door's) and given its group and mode; and removed on every way out.

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "machine/clock.h"
#include "machine/linux/console/console_hub.h"
#include "machine/linux/console/console_protocol.h"
#include "machine/linux/linux_parts.h"
#include "machine/log.h"
#include "machine/machine.h"

namespace cp = console_protocol;

namespace console_hub {

namespace {

std::string system_error(int error) { return std::strerror(error); }

// Whether this process may give a file to group: root, or a member of it.
bool may_use_group(gid_t group) {
  if (geteuid() == 0 || getegid() == group) return true;
  // As many entries as the process has, not NGROUPS_MAX (256 KB of stack).
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<std::size_t>(i)] == group) return true;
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

}  // namespace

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

}  // namespace console_hub

using console_hub::bind_replacing_stale;
using console_hub::hold_spare;
using console_hub::hub;
using console_hub::kConnectionBurst;
using console_hub::prepare_directory;
using console_hub::read_group;
using console_hub::remove_socket;
using console_hub::system_error;
using console_hub::warn;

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

std::string linux_console_socket_notice() { return hub.notice; }

const ConsoleSharePart& linux_console_share() {
  static const ConsoleSharePart part{linux_console_socket_offer, linux_console_socket_notice};
  return part;
}
